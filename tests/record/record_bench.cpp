// What recording costs: each call on the control loop's thread (copy and
// queue; the disk is the recorder's thread's), and whole 100-robot passes
// written to disk, plain and compressed, with the bytes each pass takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "RecordSink.h"
#include "RunRecorder.h"
#include "ViewSnapshot.h"
#include "test_net.h"

namespace {

const int kRobots = 100;

ViewSnapshot fullSnapshot() {
    ViewSnapshot s;
    s.time = 1766380012.5;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 30;
    s.patternSize = "big";
    for (int i = 0; i < kRobots; ++i) {
        ViewRobot r;
        r.address = 2000 + i;
        r.particle = i;
        r.x = 100.25 + i * 4.5;
        r.y = 200.5 + i * 2.25;
        r.markX = r.x - 10.5;
        r.markY = r.y + 3.25;
        r.theta = -170.5 + i * 3.3;
        r.targetX = 300 + i;
        r.targetY = 200;
        r.dist = 123.456 + i;
        r.left = 40 - i % 80;
        r.right = 35;
        r.led[1] = 50;
        r.battery = 87;
        s.robots.push_back(r);
        s.pattern.emplace_back(100 + i * 4, 100 + i * 3);
    }
    return s;
}

std::vector<RobotCommand> fullCommands() {
    std::vector<RobotCommand> c;
    for (int i = 0; i < kRobots; ++i) c.push_back({2000 + i, 40 - i % 80, 35, 0, 50, 0});
    return c;
}

// One 300-byte tracker read: ten $PARTICLE sentences.
std::string trackerRead() {
    std::string bytes;
    while (bytes.size() < 300) bytes += "$PARTICLE,42,312.25,187.50*5A\r\n";
    bytes.resize(300);
    return bytes;
}

// A frame's sentences for the robots where s has them, as the tracker sends them.
std::string trackerFrame(const ViewSnapshot& s, long frame) {
    std::string bytes = "$STEP_START*0D\r\n$FRAMENUMBER," + std::to_string(frame) + "*00\r\n";
    char sentence[64];
    for (const ViewRobot& r : s.robots) {
        std::snprintf(sentence, sizeof sentence, "$PARTICLE,%d,%.2f,%.2f*00\r\n", r.particle, r.markX, r.markY);
        bytes += sentence;
    }
    return bytes + "$STEP_STOP*01\r\n";
}

// Moves every robot a little, as one frame does (a fixed pseudo-random walk).
void moveRobots(ViewSnapshot& s, unsigned& seed) {
    for (ViewRobot& r : s.robots) {
        seed = seed * 1103515245u + 12345u;
        const double step = static_cast<double>((seed >> 16) % 200) / 100.0 - 1.0;  // [px] -1 .. 1
        r.x += step;
        r.y -= step * 0.5;
        r.markX = r.x - 10.5 + step * 0.1;
        r.markY = r.y + 3.25;
        r.theta += step * 3;
        r.dist = std::abs(r.targetX - r.x) + std::abs(r.targetY - r.y);
        r.left = static_cast<int>(40 + step * 20);
        r.right = static_cast<int>(40 - step * 20);
    }
}

// A recorder into a sink that takes bytes and keeps none: only the caller's side is measured.
class NullSink : public RecordSink {
public:
    bool Write(const char*, std::size_t size, std::string*) override {
        mBytes += size;
        return true;
    }
    bool Flush(std::string*) override { return true; }
    bool Close(std::string*) override { return true; }
    std::uint64_t BytesStored() const override { return mBytes; }

private:
    std::uint64_t mBytes = 0;
};

// The calls measured alone, into a queue deep enough for every one of them
// (the benchmark sets the count), so no call meets a full queue: dropped stays 0.
template <typename Call>
void callerCost(benchmark::State& state, Call call) {
    RecorderLimits limits;
    limits.maxRecords = 1u << 20;
    limits.maxBytes = std::size_t(1) << 32;
    RunRecorder recorder(limits);
    std::string error;
    recorder.Open(std::unique_ptr<RecordSink>(new NullSink), "null", &error);
    double t = 0;
    for (auto _ : state) {
        call(recorder, t);
        t += 1e-4;
    }
    recorder.Close();
    state.counters["dropped"] = static_cast<double>(recorder.Dropped());
}

void BM_TrackerBytes(benchmark::State& state) {
    const std::string bytes = trackerRead();
    callerCost(state, [&](RunRecorder& r, double t) { r.TrackerBytes(t, bytes.data(), static_cast<int>(bytes.size())); });
}
BENCHMARK(BM_TrackerBytes)->Iterations(200000);

void BM_Commands100(benchmark::State& state) {
    const std::vector<RobotCommand> commands = fullCommands();
    callerCost(state, [&](RunRecorder& r, double t) { r.Commands(t, commands); });
}
BENCHMARK(BM_Commands100)->Iterations(100000);

void BM_Snapshot100(benchmark::State& state) {
    const ViewSnapshot s = fullSnapshot();
    callerCost(state, [&](RunRecorder& r, double t) { r.Snapshot(t, s); });
}
BENCHMARK(BM_Snapshot100)->Iterations(20000);

// The snapshot's JSON made on the caller's thread instead, for comparison.
void BM_SnapshotJsonOnCaller100(benchmark::State& state) {
    const ViewSnapshot s = fullSnapshot();
    callerCost(state, [&](RunRecorder& r, double t) { r.Snapshot(t, snapshotJson(s)); });
}
BENCHMARK(BM_SnapshotJsonOnCaller100)->Iterations(5000);

void BM_Event(benchmark::State& state) {
    const nlohmann::json fields = {{"reason", "tracker silent"}};
    callerCost(state, [&](RunRecorder& r, double t) { r.Event(t, "halt", fields); });
}
BENCHMARK(BM_Event)->Iterations(200000);

// Whole passes of 100 robots to a real file: the frame's tracker reads
// (300 bytes each), the commands, the snapshot, the robots moving a little
// each pass. Timed to the file's close, so it is the recorder's thread's
// pace (its 10 ms looks included); bytes per pass as counters, and the
// CPU of both threads per pass (std::clock: the process's CPU time here):
// plain against zstd splits the lines' cost from the compression's.
void writePasses(benchmark::State& state, const char* extension) {
    std::vector<RobotCommand> commands = fullCommands();
    ViewSnapshot s = fullSnapshot();
    const std::string stem = testTempFile("record-bench");
    const std::string path = stem + extension;
    const int passes = 300;  // 10 s at 30 Hz
    double stored = 0, dropped = 0;
    std::clock_t cpu = 0;
    for (auto _ : state) {
        std::remove(path.c_str());  // the last iteration's: a recording is never replaced unasked
        const std::clock_t cpuStart = std::clock();
        RunRecorder recorder;
        std::string error;
        if (!recorder.Open(path, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        unsigned seed = 1;
        for (int p = 0; p < passes; ++p) {
            const double t = p / 30.0;
            moveRobots(s, seed);
            const std::string frame = trackerFrame(s, p);
            for (std::size_t at = 0; at < frame.size(); at += 300) {  // read as the loop reads: 300 bytes at a time
                const std::size_t n = std::min<std::size_t>(300, frame.size() - at);
                recorder.TrackerBytes(t, frame.data() + at, static_cast<int>(n));
            }
            for (std::size_t i = 0; i < commands.size(); ++i) {
                commands[i].left = s.robots[i].left;
                commands[i].right = s.robots[i].right;
            }
            recorder.Commands(t + 0.001, commands);
            recorder.Snapshot(t + 0.002, s);
        }
        recorder.Close();
        cpu += std::clock() - cpuStart;
        stored = static_cast<double>(recorder.BytesStored());
        dropped = static_cast<double>(recorder.Dropped());
    }
    state.counters["passes/s"] = benchmark::Counter(passes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/pass"] = stored / passes;
    state.counters["cpu us/pass"] = static_cast<double>(cpu) * 1e6 / CLOCKS_PER_SEC /
                                    (static_cast<double>(state.iterations()) * passes);
    state.counters["dropped"] = dropped;
    std::remove(path.c_str());
    std::remove(stem.c_str());
}

void BM_PassesToPlainFile(benchmark::State& state) { writePasses(state, ".jsonl"); }
BENCHMARK(BM_PassesToPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassesToZstdFile(benchmark::State& state) { writePasses(state, ".zst"); }
BENCHMARK(BM_PassesToZstdFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
