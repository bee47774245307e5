// --skip-missing against the real arena-sim: a robot that ignores the radio
// (its mark lit, so seen) is left out whichever particle number the tracker
// gives its mark, first, a middle one or the last; the others form on their
// points and its mark is an obstacle nobody touches. Without the option the
// run names the robot by its address and points to the option. The
// simulator's trace says what the robots really did.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_process.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "trace_reader.h"
#include "wait_until.h"

namespace {

// [px] arena-sim's robot diameter (4.5 cm at 0.15 cm/px).
const double kDiameterPx = 4.5 / kSimCmPerPx;

// The points of every size of a pattern file [px].
std::vector<std::vector<std::pair<double, double>>> patternSizes(const std::string& path) {
    std::ifstream in(path);
    const nlohmann::json pattern = nlohmann::json::parse(in);
    std::vector<std::vector<std::pair<double, double>>> sizes;
    for (const char* size : {"small", "middle", "big"}) {
        std::vector<std::pair<double, double>> points;
        for (const auto& p : pattern.at(size)) points.emplace_back(p.at(0).get<double>(), p.at(1).get<double>());
        sizes.push_back(points);
    }
    return sizes;
}

// Whether each robot's centre is within radius [px] of a point of one size,
// no two robots at one point.
bool onDistinctPoints(const std::vector<TraceRow>& robots,
                      const std::vector<std::vector<std::pair<double, double>>>& sizes, double radius) {
    for (const auto& points : sizes) {
        std::set<std::size_t> taken;
        bool all = true;
        for (const TraceRow& r : robots) {
            bool placed = false;
            for (std::size_t k = 0; k < points.size() && !placed; ++k) {
                if (taken.count(k) == 0 && std::hypot(r.centerX - points[k].first, r.centerY - points[k].second) <= radius) {
                    taken.insert(k);
                    placed = true;
                }
            }
            all = all && placed;
        }
        if (all) return true;
    }
    return false;
}

// The address arena-sim (with this seed and robot count) numbers particle,
// and where that robot starts [px].
TraceRow robotOfParticle(const std::string& seed, int robots, int particle) {
    SimProcess probe({"--seed", seed, "--robots", std::to_string(robots)});
    EXPECT_TRUE(probe.ok());
    std::vector<TraceRow> first;
    EXPECT_TRUE(waitUntil([&] { return (first = probe.trace()).size() >= static_cast<std::size_t>(robots); }, 10000));
    for (std::size_t i = 0; i < first.size() && i < static_cast<std::size_t>(robots); ++i) {
        if (first[i].particle == particle) return first[i];
    }
    return TraceRow();
}

struct MissingCase {
    const char* name;
    int robots;
    const char* pattern;
    const char* seed;
    int particle;  // the muted robot's mark's particle number
    int formSeconds;  // [s] how long forming may take, at most
    // Dense figures may step on before the last few robots reach their first
    // points (the formation's own 60 s bound): then at most that many may
    // still be short of them, and the others must be on theirs.
    int mayStepOnShort;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class SkipMissing : public ::testing::TestWithParam<MissingCase> {};

// The muted robot's mark lit: the tracker sees it, as the particle the case
// names. The run goes on with the others, which form on their points, and
// nobody touches anybody, the muted robot least.
TEST_P(SkipMissing, TheOthersFormAndItsMarkIsKeptFrom) {
    const MissingCase& c = GetParam();
    const std::string patternPath = std::string(PATTERNS_DIR) + "/" + c.pattern;
    const TraceRow mutedStart = robotOfParticle(c.seed, c.robots, c.particle);
    const int muted = mutedStart.address;
    ASSERT_NE(muted, 0);
    SimProcess sim({"--seed", c.seed, "--robots", std::to_string(c.robots), "--mute", std::to_string(muted), "--lit",
                    std::to_string(muted)});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller(swarmRunArgs(sim.trackerPort(), c.robots, patternPath, {"--skip-missing"}),
                                 sim.gateway(), false);
    const std::string goingOn = "Going on with " + std::to_string(c.robots - 1) + " of " + std::to_string(c.robots) +
                                " robots (--skip-missing); not found: " + std::to_string(muted) + "\n";
    ASSERT_TRUE(controller.waitFor(goingOn, 120000)) << controller.output();
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    const double from = trace.now();
    const std::string formedText = "Formed: every robot at its first point";
    const std::string steppedOnText = "Not formed after ";
    std::string said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said = controller.output();
            return said.find(formedText) != std::string::npos ||
                   (c.mayStepOnShort > 0 && said.find(steppedOnText) != std::string::npos);
        },
        c.formSeconds * 1000))
        << said;
    if (said.find(formedText) != std::string::npos) {
        // In a frame of the trace just before it said so, every robot but the
        // muted one on a point of its own (the arrival radius, 0.6 diameters,
        // and a frame's travel). The first step may begin at once, so the
        // frames looked at reach back 2 s from when the text was seen: a
        // test slowed by a sanitizer sees it late.
        const double seen = trace.now();
        std::map<int, std::vector<TraceRow>> frames;
        for (const TraceRow& r : trace.rows(0, seen - 2.0, seen)) {
            if (r.address != muted) frames[r.frame].push_back(r);
        }
        const auto sizes = patternSizes(patternPath);
        bool wasFormed = false;
        for (const auto& frame : frames) {
            wasFormed = wasFormed || (frame.second.size() == static_cast<std::size_t>(c.robots - 1) &&
                                      onDistinctPoints(frame.second, sizes, 0.8 * kDiameterPx));
        }
        EXPECT_TRUE(wasFormed) << frames.size() << " frames in the 2 s before " << seen << " s";
    } else {
        // "Not formed after 60 s: 96 of 99 robots at their first points".
        int seconds = 0, there = 0, of = 0;
        const std::size_t at = said.find(steppedOnText);
        ASSERT_EQ(std::sscanf(said.c_str() + at, "Not formed after %d s: %d of %d", &seconds, &there, &of), 3) << said.substr(at, 120);
        EXPECT_EQ(of, c.robots - 1);
        EXPECT_GE(there, of - c.mayStepOnShort) << said.substr(at, 120);
    }
    // The muted robot stayed where it started: nobody pushed it.
    const TraceRow mutedNow = trace.latest(muted);
    EXPECT_LT(std::hypot(mutedNow.centerX - mutedStart.centerX, mutedNow.centerY - mutedStart.centerY), 1.0);
    // Driving on round the pattern for a while.
    const double formed = trace.now();
    ASSERT_TRUE(waitUntil([&] { return trace.now() > formed + 15; }, 60000));
    const double to = trace.now();
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    const std::vector<TraceRow> rows = trace.rows(0, 0, to);
    long own = 0;
    EXPECT_EQ(contactsBegun(rows, from, to, muted, &own), 0);
    EXPECT_EQ(own, 0) << "the muted robot " << muted;
    const std::string out = controller.output();
    EXPECT_EQ(out.find("identification failed"), std::string::npos) << out;
    EXPECT_NE(out.find(" steps, every robot arrived at "), std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// The muted robot is whichever one the seed gives the case's particle number.
INSTANTIATE_TEST_SUITE_P(
    Particles, SkipMissing,
    ::testing::Values(MissingCase{"first", 12, "loop12.json", "21", 0, 60, 0},
                      MissingCase{"middle", 12, "loop12.json", "21", 5, 60, 0},
                      MissingCase{"last", 12, "loop12.json", "21", 11, 60, 0},
                      MissingCase{"middle_of_100", 100, "grid100.json", "3", 50, 90, 5}),
    [](const ::testing::TestParamInfo<MissingCase>& p) { return std::string(p.param.name); });

// Without the option the run does not go on: each failed identification
// names the robot not seen by its address and points to --skip-missing.
TEST(SkipMissingOff, AFailedIdentificationNamesTheRobotAndTheOption) {
    struct Case {
        const char* identify;
        const char* notSeen;
    };
    for (const Case& c : {Case{"binary", "identification: robot 2005 was not seen in its rounds"},
                          Case{"single", "identification: robot 2005 was not seen moving"}}) {
        SCOPED_TRACE(c.identify);
        SimProcess sim({"--seed", "21", "--robots", "6", "--mute", "2005"});
        ASSERT_TRUE(sim.ok());
        std::vector<std::string> args = swarmRunArgs(sim.trackerPort(), 6, std::string(PATTERNS_DIR) + "/loop12.json");
        args.back() = c.identify;  // --identify's value
        ControllerProcess controller(args, sim.gateway(), false);
        const std::string failed =
            "identification failed; trying again (not found: 2005; start with --skip-missing to drive the robots found "
            "without them)\n";
        ASSERT_TRUE(controller.waitFor(failed, 60000)) << controller.output();
        controller.signal(SIGTERM);
        EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
        const std::string out = controller.output();
        EXPECT_NE(out.find(c.notSeen), std::string::npos) << out;
        EXPECT_EQ(out.find("(address 2005)"), std::string::npos) << out;
        // Nobody drove: the robots stood between the spins.
        EXPECT_EQ(out.find("robots round "), std::string::npos) << out;
    }
}

}  // namespace
