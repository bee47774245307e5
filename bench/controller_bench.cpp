// One control pass (tracker read, particle update, step logic, geometry and
// commands) for 4 and 100 robots, with a link that does nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "NetworkConnection.h"
#include "nmea_sentence.h"
#include "PositionController.h"
#include "Utility.h"
#include "platform/Os.h"
// The controller's own headers, for a white-box set-up of n robots.
#include "ControlPass.h"
#include "RobotTable.h"
#include "Tunables.h"

namespace {

void BM_ControlPass(benchmark::State& state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    resetTunables();
    resetRobotTable();
    resetControlPass();
    numRobotsToControl = n;
    robotDiamPixels = 30;
    speedFactor = 0.045;
    for (unsigned int i = 0; i < n; ++i) {
        robots[i].robotAddress = initAddress[i] = static_cast<int>(2001 + i);
        robots[i].patternIndex = static_cast<unsigned char>(i % 4);
        robots[i].targetX = patternXSmall[i % 4];
        robots[i].targetY = patternYSmall[i % 4];
    }
    startControllerClocks();
    // A real loopback tracker connection, as the program has.
    OsEndpoint addr;
    addr.address = 0x7f000001u;  // 127.0.0.1, any free port
    std::string error;
    const OsSocket listener = osListenTcp(addr, 1, &error);
    if (listener == kNoSocket || !osLocalEndpoint(listener, &addr)) {
        state.SkipWithError("no loopback listener");
        return;
    }
    if (!trackerSource.Connect("127.0.0.1", addr.port, steadyTicks())) {
        state.SkipWithError("cannot connect");
        return;
    }
    bool waiting = false;
    osWait(&listener, 1, &waiting, 1000, false);  // [ms] the connection is there
    const OsSocket feed = osAccept(listener);

    // A stream of frames, every robot moving on a circle; one 300-byte read per pass.
    std::string stream;
    char body[64];
    for (int frame = 0; frame < 60; ++frame) {
        stream += sentence("STEP_START");
        for (unsigned int i = 0; i < n; ++i) {
            double a = frame * 0.1 + i;
            std::snprintf(body, sizeof body, "PARTICLE,%u,%.2f,%.2f", i, 320 + 120 * std::cos(a), 240 + 90 * std::sin(a));
            stream += sentence(body);
        }
        stream += sentence("STEP_STOP");
    }
    std::size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t chunk = std::min<std::size_t>(kReceiveChunk, stream.size() - at);
        if (osSendStream(feed, stream.data() + at, chunk) != static_cast<long>(chunk)) state.SkipWithError("write failed");
        const OsSocket tracker = trackerSource.Descriptor();
        osWait(&tracker, 1, nullptr, 1000, false);  // [ms] the bytes are there before the pass is timed
        at = (at + chunk) % stream.size();
        state.ResumeTiming();
        positionControlExec();
    }
    trackerSource.Close();
    osClose(feed);
    osClose(listener);
}
BENCHMARK(BM_ControlPass)->Arg(4)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
