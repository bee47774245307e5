// What the formation units cost per call: the optimal assignment of 100
// robots to 100 points, and one safety-filter pass over 100 robots in a dense
// formation (recorded from a unicycle run under the speed law, so the
// neighbourhoods are those a real pass meets). Each call is timed on its own;
// the counters median_us and p99_us are over every call of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "Assignment.h"
#include "SafetyFilter.h"
#include "unicycle_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Per-call times [us], and the median and p99 of them as counters.
class CallTimes {
public:
    explicit CallTimes(std::size_t expected) { mTimes.reserve(expected); }
    void add(Clock::duration d) { mTimes.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    void report(benchmark::State& state) {
        if (mTimes.empty()) return;
        std::sort(mTimes.begin(), mTimes.end());
        const auto at = [&](double q) {
            const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(mTimes.size() - 1));
            return mTimes[k];
        };
        state.counters["median_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["calls"] = static_cast<double>(mTimes.size());
    }

private:
    std::vector<double> mTimes;
};

void BM_Assignment(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    // A few random instances on the camera frame, taken in turn.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> x(0, 640), y(0, 480);
    std::vector<std::vector<PlanePoint>> robots(16), points(16);
    for (std::size_t k = 0; k < 16; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            robots[k].push_back({x(rng), y(rng)});
            points[k].push_back({x(rng), y(rng)});
        }
    }
    CallTimes times(1 << 16);
    std::size_t k = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Assignment a = assignPoints(robots[k], points[k]);
        times.add(Clock::now() - start);
        benchmark::DoNotOptimize(a.cost);
        if (!a.ok) state.SkipWithError(a.error.c_str());
        k = (k + 1) % 16;
    }
    times.report(state);
}
BENCHMARK(BM_Assignment)->Arg(100)->Unit(benchmark::kMicrosecond);

// 100 robots on a 10 x 10 grid 8 cm apart (the barrier's centre distance is
// 7.95 cm), random headings. Swap: each bound for the cell mirrored through
// the middle, so all cross at once. March: each bound for the next cell of
// its row, the formation moving on together as when stepping round a figure.
std::vector<SimRobotState> denseGrid(bool swap) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> heading(-M_PI, M_PI);
    std::vector<SimRobotState> v;
    for (int i = 0; i < 100; ++i) {
        const int col = i % 10, row = i / 10;
        const int goalCol = swap ? 9 - col : (col + 1) % 10, goalRow = swap ? 9 - row : row;
        SimRobotState r{};
        r.x = 12 + 8.0 * col;
        r.y = 0 + 8.0 * row;
        r.theta = heading(rng);
        r.goalX = 12 + 8.0 * goalCol;
        r.goalY = 0 + 8.0 * goalRow;
        v.push_back(r);
    }
    return v;
}

void BM_SafetyFilterDense(benchmark::State& state) {
    useTableTunables();
    const bool swap = state.range(0) == 0;
    // 300 passes of the run, after 30 to get going, recorded as the filter saw them.
    UnicycleSim sim(SafetySettings(), denseGrid(swap));
    sim.run(30);
    std::vector<std::vector<FilterRobot>> frames;
    for (int k = 0; k < 300; ++k) {
        sim.step();
        frames.push_back(sim.lastInputs());
    }
    SafetyFilter filter;
    std::vector<FilterCommand> out(100);
    CallTimes times(1 << 16);
    std::size_t k = 0;
    double held = 0, changed = 0, passes = 0;
    for (auto _ : state) {
        const std::vector<FilterRobot>& in = frames[k];
        const Clock::time_point start = Clock::now();
        filter.filter(in.data(), in.size(), out.data());
        times.add(Clock::now() - start);
        benchmark::ClobberMemory();
        for (std::size_t i = 0; i < in.size(); ++i) {
            held += out[i].held ? 1 : 0;
            changed += (out[i].left != in[i].leftIn || out[i].right != in[i].rightIn) ? 1 : 0;
        }
        passes += 1;
        k = (k + 1) % frames.size();
    }
    times.report(state);
    // How busy the filter was: robots per pass it changed, and held.
    state.counters["changed"] = changed / std::max(1.0, passes);
    state.counters["held"] = held / std::max(1.0, passes);
}
BENCHMARK(BM_SafetyFilterDense)->ArgName("march")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
