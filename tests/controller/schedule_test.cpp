// The step and size schedule: when targets step, miss counting and the new
// identification it leads to, the sizes; its rules alone and in control passes.
#include <gtest/gtest.h>

#include "MotionCheck.h"
#include "Schedule.h"
#include "controller_fixture.h"

namespace {

TEST_F(ControlCycle, StepComesAfterFourWholeSeconds) {
    // Robot 1 is far from its target; robot 0 sits on its own.
    passAt(1000, particle(0, 225, 175) + particle(1, 50, 400));
    EXPECT_EQ(robots[0].targetReached, 1);
    EXPECT_EQ(robots[1].targetReached, 0);
    passAt(3900);
    EXPECT_EQ(robots[1].patternIndex, 1);  // not yet
    EXPECT_EQ(robots[1].targetNotReachedCount, 0);
    fakeLink.calls.clear();
    passAt(4000);
    EXPECT_EQ(robots[0].patternIndex, 1);
    EXPECT_EQ(robots[1].patternIndex, 2);
    EXPECT_EQ(robots[1].targetX, 425);
    EXPECT_EQ(robots[1].targetY, 325);
    EXPECT_EQ(robots[1].targetNotReachedCount, 1);
    EXPECT_EQ(robots[0].targetNotReachedCount, 0);
    // The step halts every robot first, in one batch, confirmed by one wait
    // within a frame; then it commands new speeds.
    std::vector<std::string> calls =
        fakeLink.callsOf({"setLeftSpeed", "setRightSpeed", "commitChanges", "waitForUpdate"});
    ASSERT_GE(calls.size(), 8u);
    const std::vector<std::string> halt(calls.begin(), calls.begin() + 7);
    EXPECT_EQ(halt, (std::vector<std::string>{"setLeftSpeed 101 0", "setRightSpeed 101 0", "setLeftSpeed 102 0",
                                              "setRightSpeed 102 0", "commitChanges 0 0", "waitForUpdate 101 25000",
                                              "waitForUpdate 102 25000"}));
    EXPECT_NE(calls[7], "setLeftSpeed 101 0");  // the new speeds follow in the same pass
    EXPECT_EQ(stepSchedule().nextStepTime64, kStart + 4000 * kMs);  // restamped after the halt
}

TEST_F(ControlCycle, StepAsSoonAsEveryRobotHasArrived) {
    robots[0].targetReached = robots[1].targetReached = 1;
    passAt(700);
    EXPECT_EQ(stepSchedule().allRobsReachDestFirstTime, 1);
    EXPECT_EQ(robots[0].patternIndex, 1);
    EXPECT_EQ(robots[0].targetReached, 0);
    EXPECT_EQ(robots[0].targetNotReachedCount, 0);
}

TEST_F(ControlCycle, PatternIndexRunsRoundTheSquare) {
    const unsigned char expected[] = {1, 2, 3, 0, 1};
    for (int k = 0; k < 5; ++k) {
        robots[0].targetReached = robots[1].targetReached = 1;
        passAt(static_cast<ULONGLONG>(100 * (k + 1)));
        EXPECT_EQ(robots[0].patternIndex, expected[k]);
        EXPECT_EQ(robots[0].targetX, patternXSmall[expected[k]]);
    }
}

TEST_F(ControlCycle, TargetsRunRoundEveryPointOfAPatternFile) {
    std::string error;
    ASSERT_EQ(loadPatternFile(PATTERNS_DIR "/loop12.json", &error), 0) << error;
    for (unsigned int k = 0; k < 13; ++k) {
        robots[0].targetReached = robots[1].targetReached = 1;
        passAt(100 * (k + 1));
        const unsigned int expected = (k + 1) % 12;
        EXPECT_EQ(robots[0].patternIndex, expected);
        EXPECT_EQ(robots[0].targetX, patternXSmall[expected]);
        EXPECT_EQ(robots[0].targetY, patternYSmall[expected]);
        EXPECT_EQ(robots[1].patternIndex, (k + 2) % 12);
    }
}

TEST_F(ControlCycle, FifthMissInARowIdentifiesAgain) {
    // Robot 0 never arrives; robot 1 always has.
    std::vector<int> identificationsAt;
    int pass = 0;
    fakeLink.onCall = [&](const std::string& op, int, int value) {
        if (op == "setRobotAddresses" && value == 2) identificationsAt.push_back(pass);
    };
    clockStep = 0;
    for (pass = 1; pass <= 5; ++pass) {
        robots[1].targetReached = 1;
        robots[0].targetReached = 0;
        if (pass == 5) {
            stopRequested = 1;  // identification gives up at once: enough to see it start
        }
        captureScreen();
        passAt(static_cast<ULONGLONG>(4000 * pass), particle(0, 600, 50) + particle(1, 425, 175));
        capturedScreen();
        if (pass < 5) {
            EXPECT_EQ(robots[0].targetNotReachedCount, pass);
        }
    }
    ASSERT_FALSE(identificationsAt.empty());
    EXPECT_EQ(identificationsAt.front(), 5);
    EXPECT_EQ(robots[0].patternIndex, 4 % 4);  // four steps advanced, not the fifth
}

TEST_F(ControlCycle, ArrivingInBetweenStartsTheCountAgain) {
    for (int pass = 1; pass <= 4; ++pass) {
        robots[1].targetReached = 1;
        passAt(static_cast<ULONGLONG>(4000 * pass), particle(0, 600, 50) + particle(1, 425, 175));
    }
    EXPECT_EQ(robots[0].targetNotReachedCount, 4);
    robots[0].targetReached = robots[1].targetReached = 1;
    passAt(16500);
    EXPECT_EQ(robots[0].targetNotReachedCount, 0);
}

// The schedule's rules alone, without a tracker or a clock.
TEST(ScheduleRules, SizesAndWhenAStepIsDue) {
    const unsigned char after[] = {1, 2, 1, 0, 1, 2};
    for (unsigned char state = 0; state < 6; ++state) EXPECT_EQ(patternSizeAfter(state), after[state]) << int(state);
    struct Case { ULONGLONG elapsedMs; unsigned int reached, robots; bool allOnce, due; };
    const Case cases[] = {
        {3999, 0, 4, false, false}, {4000, 0, 4, false, true},   // whole seconds: 3.999 s is 3
        {100, 4, 4, true, true},    {100, 4, 4, false, false},   // all arrived, but never all before
        {100, 3, 4, true, false},   {0, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stepDueAfter(c.elapsedMs, c.reached, c.robots, c.allOnce), c.due)
            << c.elapsedMs << " " << c.reached << "/" << c.robots;
    }
}

TEST(ScheduleRules, AFifthMissInARowAsksForIdentification) {
    resetRobotTable();
    numRobotsToControl = 2;
    robots[1].targetReached = 1;
    robots[1].targetNotReachedCount = 3;
    for (int step = 1; step <= 4; ++step) {
        EXPECT_FALSE(countMisses()) << step;
        EXPECT_EQ(robots[0].targetNotReachedCount, step);
        EXPECT_EQ(robots[1].targetNotReachedCount, 0);  // arrived: its count starts again
    }
    EXPECT_TRUE(countMisses());
    resetRobotTable();
}

TEST_F(ControlCycle, SizeScheduleRunsSmallMiddleBigMiddleSmall) {
    const unsigned char sizes[] = {1, 2, 1, 0, 1};
    for (int k = 0; k < 5; ++k) {
        robots[0].targetReached = robots[1].targetReached = 1;  // no misses, so no identification
        passAt(static_cast<ULONGLONG>(6000 * (k + 1)));
        EXPECT_EQ(stepSchedule().currPatternSize, sizes[k]) << k;
        EXPECT_EQ(stepSchedule().patternState, (k + 1) % 4);
    }
    passAt(30000 + 5900);  // 5.9 s after the last change: no change
    EXPECT_EQ(stepSchedule().currPatternSize, 1);
}

// Each step whose robots all arrive is timed from the step to the pass that
// steps on, having found every robot on its point, over the slowest robot's
// straight line (from its centre to the arrival radius round its point) at
// the top forward speed; a step whose robots do not all arrive is not timed.
TEST_F(ControlCycle, StepsAreTimedAgainstTheirStraightLineBound) {
    Scale s = scale();
    s.pixelToCm = 0.15;
    s.arrivalRadiusPx = 60;
    setScale(s);
    // Every step of the square's small size asks one robot for a 200 px
    // side, 140 px to go to the arrival radius: 21 cm, at the speed law's
    // top of 70 units (21 cm/s) 1 s, at 35 units 2 s.
    struct Case {
        int maxSpeed, baseSpeed;            // [wheel units] the tunables' speed law
        std::vector<ULONGLONG> arrivalsMs;  // per step, when both arrive after it; 0: they stay away
        unsigned int timed;
        double median, worst;
    };
    const Case cases[] = {
        {50, 20, {1000, 3000, 2400, 0}, 3, 2.4, 3.0},
        {30, 5, {1000, 3000, 2400, 0}, 3, 1.2, 1.5},
        {50, 20, {0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSpeed);
        resetSchedule();
        Tunables t = tunables();
        t.maxSpeed = c.maxSpeed;
        t.baseSpeed = c.baseSpeed;
        setTunables(t);
        const auto onPoints = [] {
            return particle(0, robots[0].targetX, robots[0].targetY) + particle(1, robots[1].targetX, robots[1].targetY);
        };
        ULONGLONG now = 100000 * static_cast<ULONGLONG>(&c - cases + 1);
        setTime(now - 100);
        restampNextStep();  // the schedule starts afresh
        passAt(now - 33, onPoints());  // both on their points
        const unsigned char first = robots[0].patternIndex;
        passAt(now, onPoints());
        ASSERT_NE(robots[0].patternIndex, first) << "no first step";
        for (ULONGLONG after : c.arrivalsMs) {
            const unsigned char before = robots[0].patternIndex;
            now += after > 0 ? after : 4000;
            const std::string there = after > 0 ? onPoints() : particle(0, 10, 10) + particle(1, 600, 470);
            passAt(now - 33, there);  // a pass finds them there; the next one steps
            ASSERT_EQ(robots[0].patternIndex, before) << "a step at " << now - 33;
            passAt(now, there);
            ASSERT_NE(robots[0].patternIndex, before) << "no step at " << now;
        }
        const MakespanFigures f = makespanFigures();
        EXPECT_EQ(f.steps, c.timed);
        // Within 1 %: the centre the controller places from a mark without a
        // heading stands a pixel or so off the mark.
        EXPECT_NEAR(f.median, c.median, 0.01 * c.median);
        EXPECT_NEAR(f.worst, c.worst, 0.01 * c.worst);
        EXPECT_EQ(runFigures().timedSteps, c.timed);
    }
}

// The longest time any robot was held back by the filter in a row while off
// its point: a pass not held, or its arrival, ends the run; a pass counts at
// most 0.1 s however late it comes.
TEST(HeldRuns, LongestRunOfPassesHeldOffThePoint) {
    struct Pass {
        unsigned int robot;
        bool held, arrived;
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        double longest;  // [s]
    };
    const Case cases[] = {
        {"held throughout", {{0, true, false, 0.5}, {0, true, false, 0.05}, {0, true, false, 0.05}}, 0.2},
        {"a free pass ends it",
         {{0, true, false, 0.1}, {0, true, false, 0.1}, {0, false, false, 0.1}, {0, true, false, 0.1}}, 0.2},
        {"held on its point is no wait", {{0, true, true, 0.1}, {0, true, true, 0.1}, {0, true, false, 0.05}}, 0.05},
        {"robots apart", {{0, true, false, 0.1}, {1, true, false, 0.1}, {0, true, false, 0.1}, {1, false, false, 0.1}},
         0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetRobotTable();
        resetSchedule();
        numRobotsToControl = 2;
        for (const Pass& p : c.passes) {
            robots[p.robot].held = p.held;
            robots[p.robot].targetReached = p.arrived;
            trackMotion(p.robot, p.seconds);
        }
        EXPECT_NEAR(longestHeldSeconds(), c.longest, 1e-9);
    }
    resetRobotTable();
    resetSchedule();
}

}  // namespace
