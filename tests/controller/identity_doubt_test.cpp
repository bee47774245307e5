// A robot's identity in doubt: a mark that jumps farther than its robot can
// drive, two such at once settled together and a lone one after a wait, the
// doubted robots' marks decoded among themselves, and the safety filter's
// latency and hold from what the feed shows of the tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FilterTiming.h"
#include "Identification.h"
#include "MotionCheck.h"
#include "RobotTable.h"
#include "Tunables.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(IdentityDoubt, AMarkThatJumpsFartherThanItsRobotCanDriveIsAnothers) {
    struct Case {
        const char* name;
        double hopCm, seconds;
        bool jumped;
    };
    // The most a mark goes: 2 cm of the tracker's wobble and 57 cm/s.
    const std::vector<Case> cases = {
        {"a frame's drive at the top speed", 3.5, 1.0 / 30, false},
        {"neighbours on a ring (6.75 cm) swapped within a frame", 6.75, 1.0 / 30, true},
        {"marks across the table swapped", 40, 1.0 / 30, true},
        {"a mark back after a second unseen, 40 cm on", 40, 1.0, false},
        {"the wobble alone, no time between", 1.9, 0, false},
        {"more than the wobble in no time", 2.1, 0, true},
        {"a clock that went back counts as no time", 2.1, -1, true},
        {"a time that is not finite counts as none", 2.1, kNan, true},
        {"a hop that is not finite", kNan, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markJumped(c.hopCm, c.seconds), c.jumped);
    }
}

// Three robots on the table (0.15 cm/px, 30 px robots), their marks reported
// a frame apart: robots 0 and 1 far apart, robot 2 driving on its own.
class DoubtedRobots : public ::testing::Test {
protected:
    void SetUp() override {
        resetTunables();
        resetRobotTable();
        forgetDoubts();
        Scale table = scale();
        table.pixelToCm = 0.15;
        table.robotDiamPixels = 30;
        setScale(table);
        numRobotsToControl = 3;
        for (unsigned int i = 0; i < 3; ++i) robots[i].robotAddress = static_cast<int>(2001 + i);
        report({100, 400, 250}, {100, 300, 200});
    }
    void TearDown() override {
        forgetDoubts();
        resetRobotTable();
        resetTunables();
    }
    // One frame later (1/30 s in 100-ns ticks) every mark at (x[i], y[i]), judged.
    void report(const std::vector<double>& x, const std::vector<double>& y) {
        now += 333333;
        for (unsigned int i = 0; i < 3; ++i) {
            swistrackClient.xPos[i] = x[i];
            swistrackClient.yPos[i] = y[i];
            swistrackClient.lastReportTime64[i] = now;
            judgeIdentity(i, now);
        }
    }
    ULONGLONG now = 10000000;
    std::vector<unsigned int> who;
    std::string cause;
};

TEST_F(DoubtedRobots, ASwapDoubtsBothAtOnceAndWidensTheirBerth) {
    report({101, 399, 252}, {100, 300, 200});  // a frame's driving: nobody in doubt
    for (unsigned int i = 0; i < 3; ++i) EXPECT_FALSE(identityDoubted(i)) << i;
    EXPECT_FALSE(doubtsToSettle(now, &who, &cause));
    report({399, 101, 254}, {300, 100, 200});  // the tracker traded 0's and 1's marks
    EXPECT_TRUE(identityDoubted(0));
    EXPECT_TRUE(identityDoubted(1));
    EXPECT_FALSE(identityDoubted(2));
    EXPECT_DOUBLE_EQ(doubtMarginCm(0), 4.5);  // a diameter
    EXPECT_DOUBLE_EQ(doubtMarginCm(2), 0.0);
    // Two at once are settled at once, whoever they are.
    ASSERT_TRUE(doubtsToSettle(now, &who, &cause));
    EXPECT_EQ(who, (std::vector<unsigned int>{0, 1}));
    EXPECT_NE(cause.find("robot 2001: its mark jumped"), std::string::npos) << cause;
    EXPECT_NE(cause.find("robot 2002: its mark jumped"), std::string::npos) << cause;
    // Settled, a robot's mark is watched afresh: where it is now is its own.
    forgetDoubt(0);
    forgetDoubt(1);
    report({399, 101, 256}, {300, 100, 200});
    report({400, 100, 258}, {300, 100, 200});
    EXPECT_FALSE(identityDoubted(0));
    EXPECT_FALSE(identityDoubted(1));
}

TEST_F(DoubtedRobots, ALoneDoubtWaitsForASecondBeforeItIsSettledAlone) {
    report({100, 400, 300}, {100, 300, 200});  // robot 2's mark 7.5 cm on in a frame
    ASSERT_TRUE(identityDoubted(2));
    const ULONGLONG doubtedAt = now;
    EXPECT_FALSE(doubtsToSettle(doubtedAt, &who, &cause));
    EXPECT_FALSE(doubtsToSettle(doubtedAt + (kLoneDoubtMs - 1) * 10000, &who, &cause));
    ASSERT_TRUE(doubtsToSettle(doubtedAt + kLoneDoubtMs * 10000, &who, &cause));
    EXPECT_EQ(who, (std::vector<unsigned int>{2}));
    // A mark unseen (its robot lost) is not judged until it is seen again.
    robots[0].robotLost = 1;
    report({900, 400, 300}, {900, 300, 200});
    EXPECT_FALSE(identityDoubted(0));
}

TEST(IdentityDoubt, TheDoubtedRobotsAreDecodedAmongTheirOwnMarks) {
    struct Case {
        const char* name;
        unsigned int n;
        std::vector<double> swing;  // [round * n + mark] px
        std::vector<int> expected;
    };
    const int addresses[3] = {2001, 2002, 2003};
    const std::vector<Case> cases = {
        {"two swapped: robot 0 (round 0) swings mark 1, robot 1 (round 1) mark 0", 2, {1, 20, 25, 0.5}, {2002, 2001}},
        {"two as they were", 2, {20, 1, 1, 20}, {2001, 2002}},
        {"a lone robot that swings its own mark", 1, {18}, {2001}},
        {"a lone robot whose mark stays: another's", 1, {3}, {0}},
        {"one mark never swings: nobody matched", 2, {20, 2, 1, 2}, {0, 0}},
        {"both marks in one round: nobody matched", 2, {20, 20, 1, 1}, {0, 0}},
        {"three in a round: codes 3, 1, 2 on marks 0, 1, 2", 3, {20, 20, 0, 20, 0, 20}, {2003, 2001, 2002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int rounds = binaryRounds(c.n);
        ASSERT_EQ(c.swing.size(), rounds * c.n);
        const IdentifyResult r = decodeDoubted(c.swing.data(), rounds, addresses, c.n);
        EXPECT_EQ(std::vector<int>(r.tempAddress, r.tempAddress + c.n), c.expected);
    }
}

TEST(FilterTimingFromTheFeed, LatencyAndHoldFollowTheFramePeriodAndTheReportsAge) {
    struct Case {
        const char* name;
        double framePeriod, reportAge;
        double latency, hold;
    };
    const std::vector<Case> cases = {
        {"arena-sim: 30 frames a second, read at once", 1.0 / 30, 0, 0.015, 0.04},
        {"no rate measured yet: 30 frames a second taken", 0, 0, 0.015, 0.04},
        {"a camera at 10 frames a second, its frame 50 ms old at the pass", 0.1, 0.05, 0.065, 0.12},
        {"a camera at 20 frames a second, 80 ms old", 0.05, 0.08, 0.095, 0.06},
        {"60 frames a second: the hold no shorter than 20 ms", 1.0 / 120, 0, 0.015, 0.02},
        {"a stall: both bounded", 3, 2, 0.25, 0.25},
        {"a report stamped after the pass is no age", 1.0 / 30, -0.01, 0.015, 0.04},
        {"nothing finite", kNan, kNan, 0.015, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterTiming t = filterTimingFor(c.framePeriod, c.reportAge);
        EXPECT_NEAR(t.latencySeconds, c.latency, 1e-12);
        EXPECT_NEAR(t.periodSeconds, c.hold, 1e-12);
    }
}

}  // namespace
