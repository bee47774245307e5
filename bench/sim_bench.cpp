// Simulator and robot link costs: one world step for 4 and 100 robots, and
// the link's command round trip (setter to acknowledged) against arena-sim.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Arena.h"
#include "robotlink.h"
#include "sim_process.h"

namespace {

void BM_WorldStep(benchmark::State& state) {
    std::vector<int> addresses;
    for (int k = 0; k < state.range(0); ++k) addresses.push_back(2001 + k);
    Arena arena(addresses, 1);
    for (SimRobot* r : arena.robots()) {
        r->commandLeft = 30;  // moving robots: collisions and sensors at work
        r->commandRight = 25;
        r->avoidance = true;
    }
    for (auto _ : state) {
        for (SimRobot* r : arena.robots()) r->lastCommandTime = arena.time();
        arena.step();
    }
    // Real time needs 100 steps per simulated second.
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorldStep)->Arg(4)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_LinkRoundTrip(benchmark::State& state) {
    SimProcess sim({"--robots", "4"});
    if (!sim.ok()) {
        state.SkipWithError("arena-sim did not start");
        return;
    }
    setenv("ROBOTLINK_GATEWAY", sim.gateway().c_str(), 1);
    int addresses[4] = {2001, 2002, 2003, 2004};
    startCommunication(addresses, 4);
    std::vector<double> samples;
    int level = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        setRed(2002, static_cast<unsigned char>(level++ % 50));
        if (waitForUpdate(2002, 1000000) != 0) {
            state.SkipWithError("no acknowledgement");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    stopCommunication();
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}
BENCHMARK(BM_LinkRoundTrip)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
