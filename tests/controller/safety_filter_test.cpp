// The safety filter: single passes over hand-made neighbourhoods, and runs of
// unicycles under the controller's speed law with one frame of latency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SafetyFilter.h"
#include "allocation_counter.h"
#include "unicycle_sim.h"

namespace {

const SafetySettings kDefaults;
const double kInf = std::numeric_limits<double>::infinity();

// [cm] How far a pair kept apart at every frame can come closer between
// frames: its relative motion over a frame is nearly a chord of length at
// most 2 * 30 cm/s * 1/30 s = 2 cm (both at 100 units), and a chord of a
// circle of radius safetyCm dips inside it by at most its sagitta,
// 2^2 / (8 * 5.85) = 0.085 cm.
const double kBetweenFramesCm = 4.0 / (8 * kDefaults.safetyCm);

FilterRobot driving(double x, double y, double headingDeg, int left, int right) {
    FilterRobot r;
    r.x = x;
    r.y = y;
    r.headingRad = headingDeg * M_PI / 180;
    r.leftIn = left;
    r.rightIn = right;
    r.leftNow = left;
    r.rightNow = right;
    return r;
}

SimRobotState at(double x, double y, double headingDeg, double goalX, double goalY) {
    SimRobotState r{};
    r.x = x;
    r.y = y;
    r.theta = headingDeg * M_PI / 180;
    r.goalX = goalX;
    r.goalY = goalY;
    return r;
}

// The arena's facts every run must keep, whatever it is for.
void expectSafeAndBounded(const UnicycleSim& sim) {
    EXPECT_GE(sim.leastDistanceCm(), sim.settingsSafetyCm() - kBetweenFramesCm);
    EXPECT_GE(sim.leastUnit(), -100);
    EXPECT_LE(sim.mostUnit(), 100);
}

class SafetyFilterRuns : public ::testing::Test {
protected:
    void SetUp() override { useTableTunables(); }
};

TEST(SafetyFilterSettings, BadValuesAreRefusedByName) {
    struct Case {
        const char* name;
        void (*spoil)(SafetySettings&);
    };
    const Case cases[] = {
        {"safetyCm", [](SafetySettings& s) { s.safetyCm = 0; }},
        {"safetyCm", [](SafetySettings& s) { s.safetyCm = std::nan(""); }},
        {"cmPerSecondPerUnit", [](SafetySettings& s) { s.cmPerSecondPerUnit = -0.3; }},
        {"wheelBaseCm", [](SafetySettings& s) { s.wheelBaseCm = kInf; }},
        {"periodSeconds", [](SafetySettings& s) { s.periodSeconds = 0; }},
        {"latencySeconds", [](SafetySettings& s) { s.latencySeconds = -0.01; }},
        {"maxUnits", [](SafetySettings& s) { s.maxUnits = 101; }},
        {"maxUnits", [](SafetySettings& s) { s.maxUnits = 0; }},
        {"lookAheadCm", [](SafetySettings& s) { s.lookAheadCm = 2.5; }},  // beyond half the 4 cm wheel base
        {"marginCm", [](SafetySettings& s) { s.marginCm = -1; }},
        {"gamma", [](SafetySettings& s) { s.gamma = 1.5; }},
        {"heldFraction", [](SafetySettings& s) { s.heldFraction = 0; }},
        {"yieldTurn", [](SafetySettings& s) { s.yieldTurn = -1; }},
    };
    EXPECT_EQ(checkSafetySettings(kDefaults), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafetySettings s;
        c.spoil(s);
        SafetyFilter filter(s);
        EXPECT_FALSE(filter.ok());
        EXPECT_NE(filter.error().find(std::string("safety filter: ") + c.name + " must be"), std::string::npos) << filter.error();
        // Nothing drives on settings that make no sense.
        std::vector<FilterCommand> out;
        EXPECT_FALSE(filter.filter({driving(10, 10, 0, 50, 50), driving(80, 60, 90, 30, 40)}, out));
        ASSERT_EQ(out.size(), 2u);
        for (const FilterCommand& c2 : out) {
            EXPECT_EQ(c2.left, 0);
            EXPECT_EQ(c2.right, 0);
            EXPECT_TRUE(c2.invalid);
        }
    }
}

TEST(SafetyFilterPass, RobotsAloneOrDrivingApartAreUnchangedBitForBit) {
    SafetyFilter filter;
    ASSERT_TRUE(filter.ok()) << filter.error();
    const double apart = filter.searchRadiusCm() + 0.5;
    struct Case {
        const char* name;
        std::vector<FilterRobot> robots;
        double nearest;  // [cm] expected for robot 0
    };
    const Case cases[] = {
        {"alone", {driving(40, 30, 17, 73, -12)}, kInf},
        {"two beyond the search radius, nose to nose", {driving(10, 30, 0, 100, 100), driving(10 + apart, 30, 180, 100, 100)}, kInf},
        {"back to back, 7 cm, driving apart", {driving(40, 30, 180, 60, 60), driving(47, 30, 0, 60, 60)}, 7},
        {"side by side, 8 cm, same way, same speed", {driving(40, 30, 90, 45, 45), driving(48, 30, 90, 45, 45)}, 8},
        {"one driving away from one standing", {driving(40, 30, 90, 70, 70), driving(40, 37, 0, 0, 0)}, 7},
        {"turning away at full speed", {driving(40, 30, 0, -100, 100), driving(40, 40, 0, 0, 0)}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FilterCommand> out;
        ASSERT_TRUE(filter.filter(c.robots, out));
        ASSERT_EQ(out.size(), c.robots.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].left, c.robots[i].leftIn);
            EXPECT_EQ(out[i].right, c.robots[i].rightIn);
            EXPECT_FALSE(out[i].held);
            EXPECT_FALSE(out[i].invalid);
        }
        if (std::isinf(c.nearest)) {
            EXPECT_TRUE(std::isinf(out[0].nearestCm));
        } else {
            EXPECT_NEAR(out[0].nearestCm, c.nearest, 1e-9);
        }
    }
}

TEST(SafetyFilterPass, ClosingRobotsAreCutAndReportedHeld) {
    SafetyFilter filter;
    // Nose to nose 9 cm apart at full speed; a third far away.
    std::vector<FilterRobot> robots = {driving(40, 30, 0, 70, 70), driving(49, 30, 180, 70, 70), driving(5, 70, 90, 70, 70)};
    std::vector<FilterCommand> out;
    ASSERT_TRUE(filter.filter(robots, out));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(out[i].left + out[i].right, 70) << "forward progress more than halved";
        EXPECT_TRUE(out[i].held);
        EXPECT_NEAR(out[i].nearestCm, 9, 1e-9);
    }
    EXPECT_EQ(out[2].left, 70);
    EXPECT_EQ(out[2].right, 70);
    EXPECT_FALSE(out[2].held);
    // Slower, at a standing one: cut by less than half, so not held.
    robots = {driving(40, 30, 0, 30, 30), driving(49.5, 30, 180, 0, 0)};
    ASSERT_TRUE(filter.filter(robots, out));
    EXPECT_LT(out[0].left + out[0].right, 60);
    EXPECT_GT(out[0].left + out[0].right, 30);
    EXPECT_FALSE(out[0].held);
    EXPECT_EQ(out[1].left, 0);
    EXPECT_EQ(out[1].right, 0);
}

TEST(SafetyFilterPass, LostRobotsAreNeverMovedAndUnknownPosesAreStopped) {
    SafetyFilter filter;
    const double nan = std::nan("");
    std::vector<FilterRobot> robots = {driving(40, 30, 0, 70, 70), driving(48, 30, 90, 55, -20), driving(20, 60, 0, 50, 50),
                                       driving(nan, 60, 0, 50, 50), driving(2e6, 0, 0, 40, 40)};
    robots[1].lost = true;
    robots[1].headingRad = nan;  // a lost robot's heading is not needed
    std::vector<FilterCommand> out;
    ASSERT_TRUE(filter.filter(robots, out));
    // The lost one keeps whatever it was given; the one driving at it is held.
    EXPECT_EQ(out[1].left, 55);
    EXPECT_EQ(out[1].right, -20);
    EXPECT_FALSE(out[1].held);
    EXPECT_TRUE(out[0].held);
    EXPECT_NEAR(out[0].nearestCm, 8, 1e-9);
    // Robot 2 would be nose to tail with robot 3, were robot 3's position known.
    EXPECT_EQ(out[2].left, 50);
    EXPECT_EQ(out[2].right, 50);
    for (int i : {3, 4}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(out[i].invalid);
        EXPECT_EQ(out[i].left, 0);
        EXPECT_EQ(out[i].right, 0);
    }
}

// Grown and standing obstacles: robot 0 drives east at 60 units towards
// robot 1, 8.5 cm ahead (the barrier is 7.05 cm). A lost one grown by 5 cm
// puts robot 0 inside: it comes no closer (it may back away). Ordered, robot 0 follows robot 1
// driving away as fast as it leaves, unless robot 1 stands (told to drive,
// it did not move): then robot 0 takes all of the allowance against it.
TEST(SafetyFilterPass, GrownAndStandingObstaclesAreKeptFrom) {
    struct Case {
        const char* name;
        bool lost, stands;
        double growCm;
        double mostForward, leastForward;  // [units] robot 0's answer
    };
    const Case cases[] = {
        {"lost, not grown", true, false, 0, 55, 10},
        {"lost, grown by 5 cm", true, false, 5, 1, -100},
        {"leaving ahead", false, false, 0, 60, 60},
        {"told to leave, standing", false, true, 0, 55, 10},
        {"told to leave, standing, grown by 5 cm", false, true, 5, 1, -100},
    };
    SafetySettings settings;
    settings.ordered = true;
    SafetyFilter filter(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FilterRobot> robots = {driving(0, 0, 0, 60, 60), driving(8.5, 0, 0, 60, 60)};
        robots[0].rank = 1;  // decided after the one ahead
        robots[1].lost = c.lost;
        robots[1].stands = c.stands;
        robots[1].growCm = c.growCm;
        std::vector<FilterCommand> out;
        ASSERT_TRUE(filter.filter(robots, out));
        const double forward = (out[0].left + out[0].right) / 2.0;
        EXPECT_LE(forward, c.mostForward);
        EXPECT_GE(forward, c.leastForward);
        EXPECT_NEAR(out[0].nearestCm, 8.5, 1e-9);  // the centre distance, not the grown one
    }
    // A growth that is not a number: nobody's obstacle, and stopped.
    std::vector<FilterRobot> robots = {driving(0, 0, 0, 60, 60), driving(12, 0, 0, 60, 60)};
    robots[1].growCm = std::nan("");
    std::vector<FilterCommand> out;
    ASSERT_TRUE(filter.filter(robots, out));
    EXPECT_TRUE(out[1].invalid);
    EXPECT_EQ(out[1].left, 0);
    EXPECT_EQ(out[0].left, 60);
}

TEST(SafetyFilterPass, SpeedsOutAreIntegersWithinMaxUnits) {
    SafetySettings s;
    s.maxUnits = 60;
    SafetyFilter filter(s);
    std::vector<FilterRobot> robots = {driving(10, 10, 0, 100, -100), driving(40, 30, 0, 90, 100), driving(47, 31, 200, 100, 80)};
    std::vector<FilterCommand> out;
    ASSERT_TRUE(filter.filter(robots, out));
    EXPECT_EQ(out[0].left, 60);  // alone: only clamped
    EXPECT_EQ(out[0].right, -60);
    for (const FilterCommand& c : out) {
        EXPECT_LE(std::abs(c.left), 60);
        EXPECT_LE(std::abs(c.right), 60);
    }
}

TEST(SafetyFilterPass, TheMotionDuringTheLatencyIsAccountedFor) {
    // Nose to nose 14 cm apart, told to drive on at full speed: driving now,
    // they meet the command 2 cm closer than when standing now.
    const auto forwardOfFirst = [](const SafetySettings& s, int now) {
        SafetyFilter filter(s);
        std::vector<FilterRobot> robots = {driving(40, 30, 0, 100, 100), driving(54, 30, 180, 100, 100)};
        for (FilterRobot& r : robots) r.leftNow = r.rightNow = now;
        std::vector<FilterCommand> out;
        EXPECT_TRUE(filter.filter(robots, out));
        return out[0].left + out[0].right;
    };
    EXPECT_LT(forwardOfFirst(kDefaults, 100), forwardOfFirst(kDefaults, 0));
    SafetySettings none;
    none.latencySeconds = 0;
    EXPECT_EQ(forwardOfFirst(none, 100), forwardOfFirst(none, 0));
}

// A pose moved along its exact arc (image axes, heading with y up).
void arc(double& x, double& y, double& theta, int left, int right, double seconds) {
    const double v = kDefaults.cmPerSecondPerUnit * (left + right) / 2;
    const double w = kDefaults.cmPerSecondPerUnit * (right - left) / kDefaults.wheelBaseCm;
    if (w == 0) {
        x += v * seconds * std::cos(theta);
        y -= v * seconds * std::sin(theta);
        return;
    }
    const double next = theta + w * seconds;
    x += v / w * (std::sin(next) - std::sin(theta));
    y -= v / w * (std::cos(theta) - std::cos(next));
    theta = next;
}

TEST(SafetyFilterSettings, RetimingTakesGoodValuesOnlyAndWidensTheSearch) {
    SafetyFilter filter;
    const double search = filter.searchRadiusCm(), interaction = filter.interactionRadiusCm();
    EXPECT_FALSE(filter.retime(-0.01, 0.04));
    EXPECT_FALSE(filter.retime(0.015, 0));
    EXPECT_FALSE(filter.retime(std::nan(""), 0.04));
    EXPECT_EQ(filter.settings().latencySeconds, kDefaults.latencySeconds);
    EXPECT_EQ(filter.searchRadiusCm(), search);
    // A slower camera: longer holds reach farther, a longer latency moves the centres more.
    ASSERT_TRUE(filter.retime(0.1, 0.12));
    EXPECT_EQ(filter.settings().latencySeconds, 0.1);
    EXPECT_EQ(filter.settings().periodSeconds, 0.12);
    EXPECT_GT(filter.interactionRadiusCm(), interaction);
    EXPECT_GT(filter.searchRadiusCm(), search);
    // The same as a filter made with those settings.
    SafetySettings slow = kDefaults;
    slow.latencySeconds = 0.1;
    slow.periodSeconds = 0.12;
    EXPECT_DOUBLE_EQ(filter.searchRadiusCm(), SafetyFilter(slow).searchRadiusCm());
    SafetyFilter bad(SafetySettings{0});
    EXPECT_FALSE(bad.retime(0.015, 0.04));
}

TEST(SafetyFilterPass, EveryPairKeepsTheBarrierItsCommandsAreCertifiedFor) {
    // The guarantee in one pass: from where the robots are when the command
    // takes effect (after the latency) to where it leaves them a period
    // later, every pair's h = |p_i - p_j|^2 - barrier^2 of its points ahead
    // (a lost robot's: its centre) falls by at most gamma * h, and not at
    // all once negative. Random crowds, random commands now and wanted.
    const SafetySettings& s = kDefaults;
    const double barrier = s.safetyCm + 2 * s.lookAheadCm + s.marginCm;
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> pos(0, 30), heading(-M_PI, M_PI), unit(-1, 1);
    std::uniform_int_distribution<int> speed(-100, 100), count(2, 14);
    SafetyFilter filter(s);
    int pairsChecked = 0, pairsCut = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<FilterRobot> robots(static_cast<std::size_t>(count(rng)));
        for (FilterRobot& r : robots) {
            r.x = pos(rng);
            r.y = pos(rng);
            r.headingRad = heading(rng);
            // Mostly forward, as the speed law drives; sometimes anything.
            const bool any = trial % 4 == 0;
            const int forward = any ? speed(rng) : std::abs(speed(rng)) * 7 / 10;
            const int turn = static_cast<int>(unit(rng) * (any ? 100 : 20));
            r.leftIn = std::clamp(forward - turn, -100, 100);
            r.rightIn = std::clamp(forward + turn, -100, 100);
            r.leftNow = speed(rng) / 2;
            r.rightNow = speed(rng) / 2;
            r.lost = unit(rng) > 0.8;
        }
        std::vector<FilterCommand> out;
        ASSERT_TRUE(filter.filter(robots, out));
        // Each robot's point at the command's start and end.
        const std::size_t n = robots.size();
        std::vector<double> x0(n), y0(n), x1(n), y1(n);
        for (std::size_t i = 0; i < n; ++i) {
            const FilterRobot& r = robots[i];
            double x = r.x, y = r.y, t = r.headingRad;
            if (r.lost) {
                x0[i] = x1[i] = x;
                y0[i] = y1[i] = y;
                EXPECT_EQ(out[i].left, r.leftIn);
                EXPECT_EQ(out[i].right, r.rightIn);
                continue;
            }
            arc(x, y, t, r.leftNow, r.rightNow, s.latencySeconds);
            x0[i] = x + s.lookAheadCm * std::cos(t);
            y0[i] = y - s.lookAheadCm * std::sin(t);
            arc(x, y, t, out[i].left, out[i].right, s.periodSeconds);
            x1[i] = x + s.lookAheadCm * std::cos(t);
            y1[i] = y - s.lookAheadCm * std::sin(t);
            if (out[i].left != r.leftIn || out[i].right != r.rightIn) ++pairsCut;
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (robots[i].lost && robots[j].lost) continue;
                const double h0 = std::pow(x0[i] - x0[j], 2) + std::pow(y0[i] - y0[j], 2) - barrier * barrier;
                const double h1 = std::pow(x1[i] - x1[j], 2) + std::pow(y1[i] - y1[j], 2) - barrier * barrier;
                EXPECT_GE(h1, h0 - s.gamma * std::max(h0, 0.0) - 1e-9) << "trial " << trial << ", robots " << i << " and " << j;
                ++pairsChecked;
            }
        }
    }
    // The crowds were dense enough for the filter to have work.
    EXPECT_GT(pairsChecked, 5000);
    EXPECT_GT(pairsCut, 500);
}

struct Scenario {
    const char* name;
    std::vector<SimRobotState> robots;
    int passes;  // within which every robot must reach its goal
};

std::vector<SimRobotState> headOn(double offsetCm) {
    return {at(30, 36, 0, 66, 36 + offsetCm), at(66, 36 + offsetCm, 180, 30, 36)};
}

// Four robots on the corners of a square, each bound for the opposite corner.
std::vector<SimRobotState> diagonalSwap() {
    std::vector<SimRobotState> v;
    for (int k = 0; k < 4; ++k) {
        const double a = 45 + 90 * k;
        const double x = 48 + 18 * std::cos(a * M_PI / 180), y = 36 - 18 * std::sin(a * M_PI / 180);
        v.push_back(at(x, y, a + 180, 96 - x, 72 - y));
    }
    return v;
}

TEST_F(SafetyFilterRuns, PairsAndCrossesStayApartAndArrive) {
    std::vector<Scenario> scenarios = {
        {"exactly head-on swap", headOn(0), 300},
        {"head-on, 1 cm off", headOn(1), 300},
        {"crossing at right angles, same time", {at(28, 36, 0, 68, 36), at(48, 16, -90, 48, 56)}, 300},
        {"four swapping diagonally", diagonalSwap(), 300},
        {"round a lost robot standing in the way", {at(20, 36, 0, 76, 36), at(48, 36, 90, 48, 36)}, 400},
    };
    scenarios.back().robots[1].lost = true;
    for (Scenario& c : scenarios) {
        SCOPED_TRACE(c.name);
        // A bystander far from everyone, driving a curve of its own.
        c.robots.push_back(at(150, 150, 0, 190, 170));
        UnicycleSim sim(kDefaults, c.robots);
        sim.run(c.passes);
        expectSafeAndBounded(sim);
        for (std::size_t i = 0; i < c.robots.size(); ++i) {
            if (c.robots[i].lost) continue;
            EXPECT_GE(sim.reachedAt(i), 0) << "robot " << i << " never arrived";
        }
        EXPECT_TRUE(sim.alwaysUnchanged(c.robots.size() - 1)) << "the bystander's commands were changed";
        // The lost robot stood where it was.
        if (c.robots[1].lost) {
            EXPECT_EQ(sim.robot(1).x, c.robots[1].x);
            EXPECT_EQ(sim.robot(1).y, c.robots[1].y);
        }
        // Without the filter the same run touches: the case is a real one.
        UnicycleSim bare(kDefaults, c.robots);
        bare.setFilterOn(false);
        bare.run(c.passes);
        EXPECT_LT(bare.leastDistanceCm(), kDefaults.safetyCm);
    }
}

TEST_F(SafetyFilterRuns, WithoutTheYieldRuleAnExactHeadOnSwapStaysStuck) {
    // What the rule is for: the least change alone stops both nose to nose.
    SafetySettings s;
    s.yieldTurn = 0;
    UnicycleSim sim(s, headOn(0));
    sim.run(600);
    expectSafeAndBounded(sim);
    EXPECT_EQ(sim.reachedCount(), 0u);
    EXPECT_TRUE(sim.lastCommand(0).held);
    EXPECT_TRUE(sim.lastCommand(1).held);
}

TEST_F(SafetyFilterRuns, ARobotBoxedInByFourIsHeldAndNobodyTouches) {
    // The middle robot wants out to the right through four standing at 9 cm
    // (a gap between two of them is narrower than the barrier allows).
    std::vector<SimRobotState> box = {at(48, 36, 0, 78, 36)};
    for (int k = 0; k < 4; ++k) {
        const double x = 48 + 9 * std::cos(k * M_PI / 2), y = 36 - 9 * std::sin(k * M_PI / 2);
        box.push_back(at(x, y, 180 + 90 * k, x, y));
    }
    UnicycleSim sim(kDefaults, box);
    sim.run(300);
    expectSafeAndBounded(sim);
    EXPECT_TRUE(sim.lastCommand(0).held);
    EXPECT_LT(std::hypot(sim.robot(0).x - 48, sim.robot(0).y - 36), 3.0);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(sim.alwaysUnchanged(i)) << "box robot " << i << " was moved";

    // Four driving in on a standing robot, bound for its very centre (the
    // arrival distance made small so that they keep pushing): they go no
    // closer than the barrier, it is not pushed, and all four are held or
    // circling it.
    Scale nearer = scale();
    nearer.arrivalRadiusPx = 10;
    setScale(nearer);
    std::vector<SimRobotState> in = {at(48, 36, 0, 48, 36)};
    for (int k = 0; k < 4; ++k) {
        const double x = 48 + 20 * std::cos(k * M_PI / 2), y = 36 - 20 * std::sin(k * M_PI / 2);
        in.push_back(at(x, y, 180 + 90 * k, 48, 36));
    }
    UnicycleSim pressed(kDefaults, in);
    pressed.run(300);
    expectSafeAndBounded(pressed);
    EXPECT_EQ(pressed.robot(0).x, 48);
    EXPECT_EQ(pressed.robot(0).y, 36);
    EXPECT_TRUE(pressed.alwaysUnchanged(0));
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_LT(std::hypot(pressed.robot(i).x - 48, pressed.robot(i).y - 36), 12) << "robot " << i << " gave up";
    }
}

// 100 robots on a jittered 10 x 10 grid over 200 x 150 cm, random headings,
// each bound for a random other cell of the same grid: every path crosses
// the middle.
std::vector<SimRobotState> hundredAtRandom(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-1, 1), heading(-180, 180);
    std::vector<int> goal(100);
    for (int i = 0; i < 100; ++i) goal[static_cast<std::size_t>(i)] = i;
    std::shuffle(goal.begin(), goal.end(), rng);
    std::vector<SimRobotState> v;
    for (int i = 0; i < 100; ++i) {
        const int g = goal[static_cast<std::size_t>(i)];
        v.push_back(at(20 * (i % 10 + 0.5) + 3 * jitter(rng), 15 * (i / 10 + 0.5) + 2.25 * jitter(rng), heading(rng),
                       20 * (g % 10 + 0.5) + 2 * jitter(rng), 15 * (g / 10 + 0.5) + 1.5 * jitter(rng)));
    }
    return v;
}

TEST_F(SafetyFilterRuns, HundredAtRandomStayApartAndNearlyAllArrive) {
    struct Case {
        unsigned seed;
        double noisePx, noiseDeg;
    };
    for (const Case c : {Case{1, 0, 0}, Case{2, 0, 0}, Case{3, 0.3, 2}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", noise " + std::to_string(c.noisePx) + " px");
        UnicycleSim sim(kDefaults, hundredAtRandom(c.seed));
        if (c.noisePx > 0) sim.setNoise(c.noisePx, c.noiseDeg, c.seed);
        sim.runUntilAllReached(3000);  // 100 s
        // The margin covers the noise, so the same bound holds with it.
        expectSafeAndBounded(sim);
        // Progress, not a filter that stops everyone: a few may circle a
        // knot of robots standing on their goals (96 to 100 arrive over
        // 16 such runs; the runs are chaotic, so the bound leaves room for
        // another platform's rounding).
        EXPECT_GE(sim.reachedCount(), 90u);
    }
    UnicycleSim bare(kDefaults, hundredAtRandom(1));
    bare.setFilterOn(false);
    bare.run(600);
    EXPECT_LT(bare.leastDistanceCm(), kDefaults.safetyCm / 2);
}

TEST_F(SafetyFilterRuns, NoAllocationOncePassesAreUnderWay) {
    UnicycleSim sim(kDefaults, hundredAtRandom(4));
    sim.run(60);
    startCountingAllocations();
    sim.run(200);
    EXPECT_EQ(stopCountingAllocations(), 0);
}

}  // namespace
