// The safety filter's swarm settings: robots decided in order (a follower
// may follow as fast as its leader leaves), no driving backwards the speed
// law did not ask for, no faster turn than it asked for, and the barrier
// kept by every pair all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "SafetyFilter.h"
#include "SafetyFilterQp.h"

namespace {

SafetySettings swarmSettings() {
    SafetySettings s;
    s.lookAheadCm = 0;
    s.marginCm = 0.05;
    s.latencySeconds = 0.015;
    s.maxUnits = 60;
    s.yieldTurn = 0;
    s.ordered = true;
    s.forwardOnly = true;
    s.mostTurnUnits = 40;
    return s;
}

FilterRobot robotAt(double x, double y, double headingDeg, int left, int right, int rank = 0) {
    FilterRobot r;
    r.x = x;
    r.y = y;
    r.headingRad = headingDeg * M_PI / 180;
    r.leftIn = r.leftNow = left;
    r.rightIn = r.rightNow = right;
    r.rank = rank;
    return r;
}

// Where a robot's centre is after the latency on its last speeds and one
// period on its new ones (y up, as the filter works).
void drive(const SafetySettings& s, const FilterRobot& r, const FilterCommand& c, double& x, double& y) {
    const DriveModel model{s.cmPerSecondPerUnit, s.wheelBaseCm, 0};
    double theta = r.headingRad;
    x = r.x;
    y = -r.y;
    driveArc(model, r.leftNow, r.rightNow, s.latencySeconds, x, y, theta);
    driveArc(model, c.left, c.right, s.periodSeconds, x, y, theta);
}

double barrier(const SafetySettings& s) { return s.safetyCm + 2 * s.lookAheadCm + s.marginCm; }

}  // namespace

// Two robots in a line, 6.2 cm apart (just outside the 5.9 cm barrier), the
// one ahead leaving at 40 units: decided first, the one behind may follow
// at its own 40; each with half the allowance, it is cut to a crawl.
TEST(SafetyFilterOrder, AFollowerDecidedAfterItsLeaderFollowsAsFastAsItLeaves) {
    SafetySettings s = swarmSettings();
    std::vector<FilterRobot> line = {robotAt(30, 36, 0, 40, 40, 1), robotAt(36.2, 36, 0, 40, 40, 0)};
    std::vector<FilterCommand> out;
    SafetyFilter ordered(s);
    ASSERT_TRUE(ordered.filter(line, out));
    EXPECT_EQ(out[0].left, 40);
    EXPECT_EQ(out[0].right, 40);
    EXPECT_FALSE(out[0].held);
    s.ordered = false;
    SafetyFilter halves(s);
    ASSERT_TRUE(halves.filter(line, out));
    EXPECT_LT(out[0].left + out[0].right, 40);  // less than half its speed
    EXPECT_TRUE(out[0].held);
    // Decided the other way round, the leader goes on and the follower waits.
    s.ordered = true;
    line[0].rank = 0;
    line[1].rank = 1;
    SafetyFilter reversed(s);
    ASSERT_TRUE(reversed.filter(line, out));
    EXPECT_EQ(out[1].left + out[1].right, 80);
    EXPECT_TRUE(out[0].held);
}

// Random crowds with every setting of a swarm run: no command drives
// backwards or turns faster than 40 units where the speed law did not, and
// every pair that starts outside the barrier ends the period with
// h(k+1) >= (1 - gamma) h(k), the robots driving exactly what was sent.
TEST(SafetyFilterOrder, RandomCrowdsKeepEveryPairsBarrierForwardAndTurningSlowly) {
    const SafetySettings s = swarmSettings();
    SafetyFilter filter(s);
    ASSERT_TRUE(filter.ok()) << filter.error();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> place(0, 30), angle(0, 360), unit(0, 1);
    std::uniform_int_distribution<int> speed(0, 50), turn(-20, 20), rank(0, 40);
    const double b = barrier(s);
    int pairsChecked = 0, cut = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<FilterRobot> robots;
        while (robots.size() < 12) {
            const double x = place(rng), y = place(rng);
            bool room = true;
            for (const FilterRobot& o : robots) room = room && std::hypot(o.x - x, o.y - y) > b + 0.05;
            if (!room) continue;
            const int v = speed(rng), t = turn(rng);
            FilterRobot r = robotAt(x, y, angle(rng), v - t, v + t, rank(rng));
            // The last sent, a little different, within what the filter ever sends.
            r.leftNow = std::clamp(r.leftIn + turn(rng) / 4, -s.maxUnits, s.maxUnits);
            r.rightNow = std::clamp(r.rightIn + turn(rng) / 4, -s.maxUnits, s.maxUnits);
            robots.push_back(r);
        }
        // The positions the filter judges are those after the latency: make
        // every pair start outside the barrier there too, or drop the trial.
        std::vector<FilterCommand> out;
        ASSERT_TRUE(filter.filter(robots, out));
        for (std::size_t i = 0; i < robots.size(); ++i) {
            EXPECT_GE(out[i].left + out[i].right, 0) << trial;
            EXPECT_LE(std::abs(out[i].right - out[i].left), 40) << trial;
            cut += out[i].held;
        }
        const DriveModel model{s.cmPerSecondPerUnit, s.wheelBaseCm, 0};
        for (std::size_t i = 0; i < robots.size(); ++i) {
            for (std::size_t j = i + 1; j < robots.size(); ++j) {
                double xi = robots[i].x, yi = -robots[i].y, ti = robots[i].headingRad;
                double xj = robots[j].x, yj = -robots[j].y, tj = robots[j].headingRad;
                driveArc(model, robots[i].leftNow, robots[i].rightNow, s.latencySeconds, xi, yi, ti);
                driveArc(model, robots[j].leftNow, robots[j].rightNow, s.latencySeconds, xj, yj, tj);
                const double h0 = (xi - xj) * (xi - xj) + (yi - yj) * (yi - yj) - b * b;
                if (h0 <= 0) continue;
                double ai, bi, aj, bj;
                drive(s, robots[i], out[i], ai, bi);
                drive(s, robots[j], out[j], aj, bj);
                const double h1 = (ai - aj) * (ai - aj) + (bi - bj) * (bi - bj) - b * b;
                EXPECT_GE(h1, (1 - s.gamma) * h0 - 1e-9) << "trial " << trial << " pair " << i << "," << j;
                ++pairsChecked;
            }
        }
    }
    EXPECT_GT(pairsChecked, 10000);
    EXPECT_GT(cut, 100);  // crowded enough that the filter had work to do
}

// Without forwardOnly the least change to a nominal forward command may be
// backwards; with it, it stands instead.
TEST(SafetyFilterOrder, ForwardOnlyStandsWhereTheLeastChangeWouldBackAway) {
    SafetySettings s = swarmSettings();
    s.mostTurnUnits = 200;
    // A robot inside the barrier, driving at its neighbour: it must not come closer.
    const std::vector<FilterRobot> pair = {robotAt(30, 36, 0, 30, 30, 0), robotAt(35.5, 36, 180, 0, 0, 1)};
    std::vector<FilterCommand> out;
    s.forwardOnly = false;
    SafetyFilter backs(s);
    ASSERT_TRUE(backs.filter(pair, out));
    const int backward = out[0].left + out[0].right;
    s.forwardOnly = true;
    SafetyFilter stands(s);
    ASSERT_TRUE(stands.filter(pair, out));
    EXPECT_GE(out[0].left + out[0].right, 0);
    EXPECT_LE(out[0].left + out[0].right, 0) << "no closer: it may only turn on the spot";
    EXPECT_LT(backward, 0) << "the least change alone backs away";
}

TEST(SafetyFilterOrder, SettingsForSwarmRunsAreChecked) {
    SafetySettings s = swarmSettings();
    EXPECT_EQ(checkSafetySettings(s), "");  // the look-ahead may be 0: the barrier on the centres
    s.mostTurnUnits = 0;
    EXPECT_NE(checkSafetySettings(s).find("mostTurnUnits"), std::string::npos);
    s.mostTurnUnits = 201;
    EXPECT_NE(checkSafetySettings(s).find("mostTurnUnits must be within 1..200"), std::string::npos);
}
