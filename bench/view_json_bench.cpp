// Building one live-view update of 100 robots: the snapshot's JSON through an
// nlohmann-json document (how the view built it before), with the direct
// writer, the delta of 10 moved robots and of all 100 moved, and the whole
// update the builder thread makes per snapshot (whole state, its event, the
// delta). Bytes per update are reported beside the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "ViewDelta.h"
#include "ViewSnapshot.h"

namespace {

const int kRobots = 100;

// A driving run's snapshot: positions with all their digits, as tracked.
ViewSnapshot driving(int n) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> px(0, 640), deg(-180, 180);
    ViewSnapshot s;
    s.time = 1766380012.533;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 30;
    s.patternSize = "small";
    for (int k = 0; k < n; ++k) s.pattern.emplace_back(100 + k, 200 + k);
    for (int k = 0; k < n; ++k) {
        ViewRobot r;
        r.address = 2001 + k;
        r.particle = k;
        r.x = px(random);
        r.y = px(random);
        r.markX = r.x - 7.3;
        r.markY = r.y + 4.1;
        r.theta = deg(random);
        r.targetX = 100 + k;
        r.targetY = 200 + k;
        r.dist = px(random);
        r.left = 40;
        r.right = 42;
        r.led[k % 3] = 50;
        r.battery = 93;
        s.robots.push_back(r);
    }
    return s;
}

// The next frame: the first `moved` robots a little further on.
ViewSnapshot moved(const ViewSnapshot& s, int count) {
    ViewSnapshot next = s;
    next.time += 0.033;
    for (int k = 0; k < count; ++k) {
        ViewRobot& r = next.robots[static_cast<std::size_t>(k)];
        r.x += 0.8;
        r.y -= 0.6;
        r.markX += 0.8;
        r.markY -= 0.6;
        r.theta += 0.4;
        r.dist -= 1;
    }
    return next;
}

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// The view's JSON as it was built before the direct writer: a document per snapshot.
std::string nlohmannJson(const ViewSnapshot& s) {
    nlohmann::json robots = nlohmann::json::array();
    for (const ViewRobot& r : s.robots) {
        robots.push_back({{"address", r.address}, {"particle", r.particle}, {"x", number(r.x)}, {"y", number(r.y)},
                          {"markX", number(r.markX)}, {"markY", number(r.markY)}, {"theta", number(r.theta)},
                          {"targetX", r.targetX}, {"targetY", r.targetY}, {"dist", number(r.dist)},
                          {"left", r.left}, {"right", r.right}, {"led", {r.led[0], r.led[1], r.led[2]}},
                          {"battery", r.battery}, {"arrived", r.arrived}, {"misses", r.misses}, {"lost", r.lost}});
    }
    nlohmann::json pattern = nlohmann::json::array();
    for (const auto& p : s.pattern) pattern.push_back({p.first, p.second});
    nlohmann::json j = {{"time", number(s.time)}, {"phase", s.phase}, {"reason", s.reason},
                        {"tracker", s.tracker}, {"controllerFreq", number(s.controllerFreq)},
                        {"patternSize", s.patternSize}, {"pattern", pattern}, {"robots", robots}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void BM_SnapshotNlohmann(benchmark::State& state) {
    const ViewSnapshot s = driving(kRobots);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = nlohmannJson(s);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotNlohmann);

void BM_SnapshotDirect(benchmark::State& state) {
    const ViewSnapshot s = driving(kRobots);
    std::string out;  // reused, as the builder's scratch string
    for (auto _ : state) {
        out.clear();
        appendSnapshotJson(out, s);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SnapshotDirect);

// The delta of state.range(0) moved robots out of 100.
void BM_Delta(benchmark::State& state) {
    const ViewSnapshot before = driving(kRobots);
    const ViewSnapshot after = moved(before, static_cast<int>(state.range(0)));
    ViewDelta delta;
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (!delta.append(out, before, after, 2)) state.SkipWithError("no delta");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Delta)->Arg(10)->Arg(100);

// All the builder thread makes of one snapshot with 10 robots moved, with
// the whole state (a client asked for it: Arg 1) or, as for a stream in
// step, the delta alone (Arg 0), each a shared string.
void BM_UpdateTenMoved(benchmark::State& state) {
    const ViewSnapshot frames[2] = {driving(kRobots), moved(driving(kRobots), 10)};
    const bool whole = state.range(0) != 0;
    ViewUpdateBuilder builder;
    const auto t0 = std::chrono::steady_clock::now();
    builder.build(frames[1], t0, true);
    int k = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Never a second on: every update past the first has its delta.
        const ViewUpdate u = builder.build(frames[k & 1], t0 + std::chrono::milliseconds(k % 30), whole);
        bytes = u.delta ? u.delta->size() : 0;
        benchmark::DoNotOptimize(u.full.get());
        ++k;
    }
    state.counters["delta_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UpdateTenMoved)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
