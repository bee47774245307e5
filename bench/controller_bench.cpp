// One control pass (tracker read, particle update, step logic, geometry and
// commands) for 4 and 100 robots, with a link that does nothing; and one
// whole tracker frame, as the main loop meets it: the passes it takes and the
// status screen after each, written to /dev/null; and the same frame of a
// swarm run (100 robots on a grid of points, the safety filter and the
// heading estimate on) beside the plain pass on the same frames; and the
// swarm pass beside the plain pass on identical frames: the same grid of
// points, the same marks driving towards them, only the settings differ.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "NetworkConnection.h"
#include "nmea_sentence.h"
#include "PositionController.h"
#include "StatusScreen.h"
#include "Utility.h"
#include "platform/Os.h"
// The controller's own headers, for a white-box set-up of n robots.
#include "Avoidance.h"
#include "ControlPass.h"
#include "HeadingEstimate.h"
#include "Identification.h"
#include "MotionCheck.h"
#include "Patterns.h"
#include "RobotTable.h"
#include "Tunables.h"

namespace {

// n robots driving, a real loopback tracker connection as the program has,
// and 60 frames of every robot moving on a circle.
struct Bench {
    OsSocket listener = kNoSocket, feed = kNoSocket;
    std::vector<std::string> frames;
    std::string stream;  // the frames one after the other

    // grid: robots on a grid of points 1.5 diameters apart, each mark
    // driving a little along x so its heading is known, leadPx short of its
    // point and closing on it; else the square's four points and marks on a
    // circle. swarm: the swarm settings on, else the plain ones.
    bool setUp(benchmark::State& state, unsigned int n, bool swarm, bool grid, double leadPx) {
        resetTunables();
        resetRobotTable();
        resetControlPass();
        resetStatusScreen();
        resetPatterns();
        resetAvoidance();
        RunSettings settings = runSettings();
        settings.avoidCollisions = swarm;
        settings.assignOptimal = swarm;
        setRunSettings(settings);
        numRobotsToControl = n;
        Scale scaled = scale();
        scaled.robotDiamPixels = 30;
        scaled.speedFactor = 0.045;
        scaled.pixelToCm = 4.5 / scaled.robotDiamPixels;
        setScale(scaled);
        if (grid) {
            PatternTables& tables = writablePatternTables();
            tables.numTargetPoints = n;
            for (unsigned int i = 0; i < n; ++i) {
                const int x = 100 + 45 * static_cast<int>(i % 10), y = 40 + 45 * static_cast<int>(i / 10);
                tables.patternXSmall[i] = tables.patternXMiddle[i] = tables.patternXBig[i] = x;
                tables.patternYSmall[i] = tables.patternYMiddle[i] = tables.patternYBig[i] = y;
            }
        }
        for (unsigned int i = 0; i < n; ++i) {
            robots[i].robotAddress = initAddress[i] = static_cast<int>(2001 + i);
            const unsigned int point = grid ? i : i % 4;
            robots[i].patternIndex = static_cast<unsigned char>(point);
            robots[i].targetX = patternX(0)[point];
            robots[i].targetY = patternY(0)[point];
            // Its heading found already, as after the search that follows an
            // identification: a straight drive along x (the odometry at 0).
            for (int k = 0; grid && k <= 20; ++k) {
                HeadingInput in;
                in.markX = robots[i].targetX - 40 + k;
                in.markY = robots[i].targetY;
                in.left = in.right = 20;
                in.seconds = 1.0 / 30;
                robots[i].heading.update(in);
            }
        }
        startControllerClocks();
        OsEndpoint addr;
        addr.address = 0x7f000001u;  // 127.0.0.1, any free port
        std::string error;
        listener = osListenTcp(addr, 1, &error);
        if (listener == kNoSocket || !osLocalEndpoint(listener, &addr)) {
            state.SkipWithError("no loopback listener");
            return false;
        }
        if (!trackerSource.Connect("127.0.0.1", addr.port, steadyTicks())) {
            state.SkipWithError("cannot connect");
            return false;
        }
        bool waiting = false;
        osWait(&listener, 1, &waiting, 1000, false);  // [ms] the connection is there
        feed = osAccept(listener);
        char body[64];
        for (int frame = 0; frame < 60; ++frame) {
            std::string bytes = sentence("STEP_START");
            for (unsigned int i = 0; i < n; ++i) {
                double a = frame * 0.1 + i;
                // A grid robot's mark: leadPx short of its point and closing on
                // it, 10 px over the 60 frames; their round starts again 10 px
                // back (1.5 cm), less than a mark may jump in no time before
                // the robot's identity is doubted.
                const double x = grid ? patternX(0)[i] - leadPx + frame / 6.0 : 320 + 120 * std::cos(a);
                const double y = grid ? patternY(0)[i] : 240 + 90 * std::sin(a);
                std::snprintf(body, sizeof body, "PARTICLE,%u,%.2f,%.2f", i, x, y);
                bytes += sentence(body);
            }
            bytes += sentence("STEP_STOP");
            frames.push_back(bytes);
            stream += bytes;
        }
        return true;
    }
    // Sends bytes and waits (1 s at most) until the controller's socket holds them all.
    bool send(const char* data, std::size_t size) {
        if (osSendStream(feed, data, size) != static_cast<long>(size)) return false;
        for (int k = 0; k < 1000; ++k) {
            int unread = 0;
            if (ioctl(static_cast<int>(trackerSource.Descriptor()), FIONREAD, &unread) == 0 &&
                static_cast<std::size_t>(unread) >= size) {
                return true;
            }
            osSleepMs(1);
        }
        return false;
    }
    ~Bench() {
        trackerSource.Close();
        if (feed != kNoSocket) osClose(feed);
        if (listener != kNoSocket) osClose(listener);
    }
};

// One pass on one 300-byte read.
void BM_ControlPass(benchmark::State& state) {
    Bench b;
    if (!b.setUp(state, static_cast<unsigned int>(state.range(0)), false, false, 0)) return;
    std::size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t chunk = std::min<std::size_t>(kReceiveChunk, b.stream.size() - at);
        if (!b.send(b.stream.data() + at, chunk)) state.SkipWithError("write failed");
        at = (at + chunk) % b.stream.size();
        state.ResumeTiming();
        positionControlExec();
    }
}
BENCHMARK(BM_ControlPass)->Arg(4)->Arg(100)->Unit(benchmark::kMicrosecond);

// One whole frame waiting, as the main loop finds it: passes until the
// socket is empty, the screen after each pass that had bytes. The counter
// passes is the passes with bytes per frame.
void BM_ControlFrame(benchmark::State& state) {
    Bench b;
    const bool swarm = state.range(1) != 0;
    if (!b.setUp(state, static_cast<unsigned int>(state.range(0)), swarm, swarm, 20)) return;
    // The screens go to /dev/null, not into the benchmark's report.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0 || dup2(null, 1) < 0) {
        state.SkipWithError("cannot send the screens to /dev/null");
        return;
    }
    osScreenOutputReplaced();
    std::size_t frame = 0;
    long passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string& bytes = b.frames[frame];
        frame = (frame + 1) % b.frames.size();
        if (!b.send(bytes.data(), bytes.size())) state.SkipWithError("write failed");
        state.ResumeTiming();
        for (;;) {
            positionControlExec();
            if (recv_size <= 0) break;
            ++passes;
            printAllOnTerminal();
        }
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    osScreenOutputReplaced();
    setRunSettings(RunSettings());
    state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
    // A swarm frame costs its filter only once the headings are known.
    unsigned int known = 0, held = 0, doubted = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        known += robots[i].heading.known();
        held += robots[i].held;
        doubted += identityDoubted(i);
    }
    state.counters["doubted"] = doubted;
    state.counters["again"] = reidentificationCount();
    state.counters["headings"] = known;
    state.counters["held"] = held;
}
BENCHMARK(BM_ControlFrame)
    ->ArgNames({"robots", "swarm"})
    ->Args({4, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMicrosecond);

// The swarm pass beside the plain pass on identical frames: 100 robots, the
// same grid of points and the same marks, each 80 px (12 cm) short of its
// point and closing on it, so that every robot drives in both (farther than
// the plain run's 55 px arrival radius) and none stands jammed. The passes
// of one whole frame, the screen left out (its cost is in ControlFrame). The
// counters say what the passes did: robots the filter held back, headings
// known, robots that had arrived.
void BM_SameFrames(benchmark::State& state) {
    Bench b;
    const bool swarm = state.range(0) != 0;
    if (!b.setUp(state, 100, swarm, true, 80)) return;
    std::size_t frame = 0;
    double held = 0, arrived = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string& bytes = b.frames[frame];
        frame = (frame + 1) % b.frames.size();
        if (!b.send(bytes.data(), bytes.size())) state.SkipWithError("write failed");
        state.ResumeTiming();
        for (;;) {
            positionControlExec();
            if (recv_size <= 0) break;
        }
        state.PauseTiming();
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            held += robots[i].held;
            arrived += robots[i].targetReached;
        }
        state.ResumeTiming();
    }
    setRunSettings(RunSettings());
    unsigned int known = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) known += robots[i].heading.known();
    state.counters["held"] = benchmark::Counter(held, benchmark::Counter::kAvgIterations);
    state.counters["arrived"] = benchmark::Counter(arrived, benchmark::Counter::kAvgIterations);
    state.counters["headings"] = known;
    state.counters["again"] = reidentificationCount();
}
BENCHMARK(BM_SameFrames)->ArgName("swarm")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
