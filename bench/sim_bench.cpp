// Simulator and robot link costs: one world step for 4 and 100 robots, and
// the link's command round trip (setter to acknowledged) against arena-sim.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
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

// arena-sim with 4 robots and the link started against it; ok() tells.
struct LinkedSim {
    SimProcess sim{{"--robots", "4"}};
    int addresses[4] = {2001, 2002, 2003, 2004};
    explicit LinkedSim(benchmark::State& state) {
        if (!sim.ok()) {
            state.SkipWithError("arena-sim did not start");
            return;
        }
        setenv("ROBOTLINK_GATEWAY", sim.gateway().c_str(), 1);
        startCommunication(addresses, 4);
    }
    ~LinkedSim() { stopCommunication(); }
    bool ok() const { return sim.ok(); }
};

// Times fn to the acknowledgement of address's latest change [us].
template <typename Fn>
bool timeToAck(benchmark::State& state, int address, Fn fn, std::vector<double>* samples) {
    auto start = std::chrono::steady_clock::now();
    fn();
    if (waitForUpdate(address, 1000000) != 0) {
        state.SkipWithError("no acknowledgement");
        return false;
    }
    samples->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return true;
}

void reportPercentiles(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_LinkRoundTrip(benchmark::State& state) {
    LinkedSim linked(state);
    if (!linked.ok()) return;
    std::vector<double> samples;
    int level = 0;
    for (auto _ : state) {
        if (!timeToAck(state, 2002, [&] { setRed(2002, static_cast<unsigned char>(level++ % 50)); }, &samples)) break;
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_LinkRoundTrip)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Acknowledgement time of a control pass's burst of changes (LEDs, speeds,
// avoidance) when bursts come a few hundred microseconds apart, as they do
// with one pass per split tracker read. A lost wake-up would leave changes
// waiting for the 50 ms refresh.
void BM_LinkBurstAck(benchmark::State& state) {
    LinkedSim linked(state);
    if (!linked.ok()) return;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> gapUs(100, 600);
    std::vector<double> samples;
    int level = 0;
    auto burst = [&] {
        confirmMotion();
        for (int a : linked.addresses) {
            setRed(a, static_cast<unsigned char>(level % 50));
            setGreen(a, static_cast<unsigned char>((level + 1) % 50));
            setBlue(a, 0);
            setLeftSpeed(a, static_cast<signed char>(level % 7));
            setRightSpeed(a, static_cast<signed char>(level % 5));
            disableObstacleAvoidance(a);
        }
        ++level;
    };
    for (auto _ : state) {
        // Nineteen passes go by unwatched, the twentieth is timed to its acknowledgement.
        for (int k = 0; k < 19; ++k) {
            burst();
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
        }
        if (!timeToAck(state, 2004, burst, &samples)) break;
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_LinkBurstAck)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
