// The formation's rules: first points, the wait for the formation, the
// spacing report, and which missing robots bring a new identification.
#include <gtest/gtest.h>

#include <string>

#include "Formation.h"
#include "HeadingEstimate.h"
#include "MotionCheck.h"
#include "controller_fixture.h"

namespace {

void useAvoidance(bool avoid, bool optimal) {
    RunSettings run = runSettings();
    run.avoidCollisions = avoid;
    run.assignOptimal = optimal;
    setRunSettings(run);
}

// Robot 0's step so far, as the motion check sees it.
struct StepRecord {
    double commandedPx, travelledPx, startDist, distNow;
    unsigned int passes, held;
};
void recordStep(const StepRecord& s) {
    Robot& r = robots[0];
    r.commandedPx = s.commandedPx;
    r.travelledPx = s.travelledPx;
    r.stepStartDist = s.startDist;
    r.distToTarget = s.distNow;
    r.stepPasses = s.passes;
    r.heldPasses = s.held;
}

}  // namespace

TEST(MotionCheck, OnlyMotionThatDisagreesWithTheCommandsPutsAnIdentityInDoubt) {
    resetRobotTable();
    numRobotsToControl = 1;
    struct Case {
        StepRecord step;
        const char* why;  // nullptr: not in doubt
    };
    const Case cases[] = {
        // Drove as told and came closer, just not close enough: slow, not wrong.
        {{400, 380, 500, 150, 120, 0}, nullptr},
        // Told to drive, hardly moved.
        {{400, 60, 500, 490, 120, 0}, "was told to drive about 400 px but its mark moved 60 px"},
        // Told to stand (at its point, as it believes), moved a lot.
        {{5, 200, 60, 58, 120, 0}, "was told to stand but its mark moved 200 px"},
        // Drove as much as told, but not towards its point: steering on another's position.
        {{400, 390, 300, 290, 120, 0}, "drove 390 px but came no closer to its point (290 px away)"},
        // The same, held back by the filter a quarter of the step: the others' doing.
        {{400, 60, 500, 490, 120, 30}, nullptr},
        {{400, 390, 300, 290, 120, 24}, nullptr},
        // Too little either way to judge.
        {{30, 2, 200, 199, 120, 0}, nullptr},
    };
    for (const Case& c : cases) {
        recordStep(c.step);
        std::string why;
        const bool doubt = identityInDoubt(0, &why);
        SCOPED_TRACE(c.why ? c.why : "consistent");
        EXPECT_EQ(doubt, c.why != nullptr);
        if (c.why) {
            EXPECT_EQ(why, c.why);
        }
    }
    resetRobotTable();
}

// A heading estimate fed chords of a mark that turns by a quarter turn at
// each while the robot's own odometry says it drove straight on.
HeadingEstimate disagreeingMark(int chords) {
    HeadingEstimate est;
    const double hops[4][2] = {{10, 0}, {0, -10}, {-10, 0}, {0, 10}};
    double x = 100, y = 100;
    HeadingInput in;
    in.left = in.right = 40;
    in.seconds = 1.0 / 30;
    for (int k = 0; k <= chords; ++k) {
        in.markX = x;
        in.markY = y;
        est.update(in);
        x += hops[k % 4][0];
        y += hops[k % 4][1];
    }
    return est;
}

// A mark whose path disagrees with the robot's own turning at most of its
// chords is another robot's, held up or not; one chord in doubt is a push.
TEST(MotionCheck, AMarkThatTurnsUnlikeItsRobotPutsTheIdentityInDoubtEvenHeldUp) {
    resetRobotTable();
    numRobotsToControl = 1;
    recordStep({400, 380, 500, 150, 120, 60});  // held up half the step, came closer
    robots[0].heading = disagreeingMark(8);
    ASSERT_EQ(robots[0].heading.samples(), 8u);
    std::string why;
    EXPECT_TRUE(identityInDoubt(0, &why));
    EXPECT_EQ(why, "its mark moved unlike its own turning (6 of 8 stretches)");
    // Too few chords to tell, or most of them agreeing: held up, not in doubt.
    robots[0].heading = disagreeingMark(4);
    EXPECT_FALSE(identityInDoubt(0, &why));
    robots[0].heading = disagreeingMark(8);
    for (int k = 0; k < 8; ++k) {  // eight more that agree with one another
        HeadingInput in;
        in.left = in.right = 40;
        in.markX = 100 + 10 * k;
        in.markY = 100;
        robots[0].heading.update(in);
    }
    EXPECT_FALSE(identityInDoubt(0, &why));
    // A new step counts afresh.
    robots[0].heading = disagreeingMark(8);
    restartMotion();
    EXPECT_EQ(robots[0].heading.samples(), 0u);
    resetRobotTable();
}

// A run of misses is judged on all its steps: steps with too few chords
// each to tell add up, and an arrival starts the count afresh.
TEST(MotionCheck, AStreakOfMissesIsJudgedOnAllItsStepsChords) {
    resetRobotTable();
    numRobotsToControl = 1;
    std::string why;
    robots[0].targetNotReachedCount = 1;  // missed the step before
    robots[0].heading = disagreeingMark(4);
    EXPECT_FALSE(identityInDoubt(0, &why)) << "four chords alone are too few";
    restartMotion();
    robots[0].heading = disagreeingMark(4);
    robots[0].targetNotReachedCount = 2;
    EXPECT_TRUE(identityInDoubt(0, &why));
    EXPECT_EQ(why, "its mark moved unlike its own turning (6 of 8 stretches)");
    // Arrived at the next step: the earlier steps no longer count.
    robots[0].targetNotReachedCount = 0;
    restartMotion();
    robots[0].heading = disagreeingMark(4);
    robots[0].targetNotReachedCount = 1;
    EXPECT_FALSE(identityInDoubt(0, &why));
    resetRobotTable();
}

TEST(MotionCheck, CountsCommandedTravelAndMarkHopsNotTrackerNoise) {
    resetRobotTable();
    resetTunables();
    numRobotsToControl = 1;
    Scale s = scale();
    s.pixelToCm = 0.15;  // 50 units = 15 cm/s = 100 px/s
    setScale(s);
    robots[0].lspeed = robots[0].rspeed = 50;
    swistrackClient.xPos[0] = 100;
    swistrackClient.yPos[0] = 100;
    trackMotion(0, 0.0);  // the step's first pass: where it starts
    // 30 passes of 1/30 s: the mark jitters by half a pixel, then hops 10 px once.
    for (int k = 0; k < 30; ++k) {
        swistrackClient.xPos[0] = 100 + (k % 2 ? 0.5 : -0.5);
        trackMotion(0, 1.0 / 30);
    }
    swistrackClient.xPos[0] = 110.5;
    trackMotion(0, 1.0 / 30);
    EXPECT_NEAR(robots[0].commandedPx, 100.0 * 31 / 30, 1e-6);
    EXPECT_NEAR(robots[0].travelledPx, 10.5, 1e-6);
    EXPECT_EQ(robots[0].stepPasses, 32u);
    // A pass after a long gap counts as a tenth of a second: the robots stood meanwhile.
    trackMotion(0, 5.0);
    EXPECT_NEAR(robots[0].commandedPx, 100.0 * 31 / 30 + 10.0, 1e-6);
    restartMotion();
    EXPECT_EQ(robots[0].commandedPx, 0);
    EXPECT_EQ(robots[0].stepPasses, 0u);
    resetRobotTable();
    resetTunables();
}

// A robot steering on another's mark may seem to arrive by chance: with its
// mark moving unlike its own turning, that arrival does not end its misses.
TEST(ScheduleRules, AnArrivalOnAMarkThatIsAnothersDoesNotEndTheMisses) {
    resetRobotTable();
    resetRunSettings();
    numRobotsToControl = 1;
    robots[0].robotAddress = 2001;
    useAvoidance(true, true);
    robots[0].targetNotReachedCount = 2;
    robots[0].targetReached = 1;
    robots[0].heading = disagreeingMark(8);  // 6 of 8 chords doubted
    EXPECT_FALSE(countMisses());
    EXPECT_EQ(robots[0].targetNotReachedCount, 3);
    // Its own mark, arrived: the misses end.
    robots[0].heading = HeadingEstimate();
    robots[0].targetReached = 1;
    EXPECT_FALSE(countMisses());
    EXPECT_EQ(robots[0].targetNotReachedCount, 0);
    // Without avoidance an arrival is an arrival, as before.
    useAvoidance(false, false);
    robots[0].targetNotReachedCount = 2;
    robots[0].heading = disagreeingMark(8);
    EXPECT_FALSE(countMisses());
    EXPECT_EQ(robots[0].targetNotReachedCount, 0);
    resetRobotTable();
    resetRunSettings();
}

TEST(ScheduleRules, WithAvoidanceAHeldUpRobotIsBlockedAndAWrongOneIdentified) {
    resetRobotTable();
    resetRunSettings();
    numRobotsToControl = 2;
    robots[0].robotAddress = 2001;
    robots[1].robotAddress = 2002;
    useAvoidance(true, true);
    robots[0].targetNotReachedCount = robots[1].targetNotReachedCount = 4;
    // Robot 0 held up a third of the step, robot 1 drove as told: both blocked, nobody identified.
    recordStep({400, 60, 500, 490, 120, 40});
    robots[1].commandedPx = 300;
    robots[1].travelledPx = 290;
    robots[1].stepStartDist = 400;
    robots[1].distToTarget = 150;
    robots[1].stepPasses = 120;
    EXPECT_FALSE(countMisses());
    EXPECT_EQ(robots[0].blocked, 1);
    EXPECT_EQ(robots[1].blocked, 1);
    EXPECT_EQ(robots[0].targetNotReachedCount, 5);
    // Misses go on: still no identification, the count stays at five.
    EXPECT_FALSE(countMisses());
    EXPECT_EQ(robots[0].targetNotReachedCount, 5);
    // Robot 1 now steers on another robot's position.
    robots[1].stepStartDist = 300;
    robots[1].distToTarget = 295;
    EXPECT_TRUE(countMisses());
    EXPECT_EQ(identifyCause, "robot 2002 missed five points in a row and drove 290 px but came no closer to its "
                             "point (295 px away)");
    // Arriving ends the block.
    robots[0].targetReached = 1;
    countMisses();
    EXPECT_EQ(robots[0].blocked, 0);
    // Without avoidance every fifth miss identifies, as before.
    useAvoidance(false, false);
    robots[0].targetReached = 0;
    robots[0].targetNotReachedCount = 4;
    recordStep({400, 60, 500, 490, 120, 40});
    EXPECT_TRUE(countMisses());
    EXPECT_EQ(identifyCause, "robot 2001 missed five points in a row");
    resetRobotTable();
    resetRunSettings();
}

TEST_F(ControlCycle, StepsWaitForTheFirstFormationWhenPointsAreAssigned) {
    useAvoidance(false, true);
    captureScreen();
    assignFirstPoints();  // robots at (0, 0): unseen, each keeps its point i
    EXPECT_EQ(robots[0].patternIndex, 0);
    EXPECT_EQ(robots[1].patternIndex, 1);
    EXPECT_TRUE(formationPending());
    // Far past a step's four seconds, and a size change's five: nothing moves on.
    for (ULONGLONG t = 1000; t <= 20000; t += 1000) passAt(t, particle(0, 600, 50) + particle(1, 600, 400));
    EXPECT_TRUE(formationPending());
    EXPECT_EQ(robots[0].patternIndex, 0);
    EXPECT_EQ(stepSchedule().currPatternSize, 0);
    EXPECT_EQ(stepCount(), 0u);
    // Both arrive: formed, and the first step follows at once.
    passAt(21000, particle(0, 225, 175) + particle(1, 425, 175));
    passAt(21100, particle(0, 225, 175) + particle(1, 425, 175));
    const std::string out = capturedScreen();
    EXPECT_FALSE(formationPending());
    EXPECT_NE(out.find("Formed: every robot at its first point after 21.1 s"), std::string::npos) << out;
    EXPECT_DOUBLE_EQ(firstFormationSeconds(), 21.1);
    EXPECT_EQ(robots[0].patternIndex, 1);
    EXPECT_EQ(stepCount(), 1u);
    EXPECT_EQ(stepsWithAllArrived(), 1u);
}

TEST_F(ControlCycle, AFormationThatNeverCompletesGivesUpAfterAMinute) {
    useAvoidance(false, true);
    captureScreen();
    assignFirstPoints();
    for (ULONGLONG t = 1000; t <= 61000; t += 5000) passAt(t, particle(0, 600, 50) + particle(1, 425, 175));
    const std::string out = capturedScreen();
    EXPECT_FALSE(formationPending());
    EXPECT_NE(out.find("Not formed after 61 s: 1 of 2 robots at their first points; stepping on"), std::string::npos)
        << out;
    EXPECT_LT(firstFormationSeconds(), 0);
}

// A mark that is no robot's (a robot left out, anything else on the table)
// on or near a point: nobody is given that point first, as it may never be
// reached, as long as points are to spare (the nearest such points first).
// Two robots, four points: robot 0 stands on point 0, robot 1 on point 1.
TEST_F(ControlCycle, FirstPointsLeaveOutThoseAMarkOfNoRobotStandsNear) {
    struct Mark {
        unsigned int point;
        double dx;  // [px] from it; 45 px is within the 54 px (the safety distance and half a diameter)
    };
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        bool point1Kept;  // robot 1 is given point 1, where it stands
    };
    const Case cases[] = {
        {"no mark", {}, true},
        {"a mark near point 1", {{1, 10}}, false},
        {"a mark beyond the reach of point 1", {{1, 60}}, true},
        {"near three points, two to spare: the two nearest are left out", {{1, 45}, {2, 10}, {3, 10}}, true},
        {"near three points, the one at point 1 nearest", {{1, 10}, {2, 45}, {3, 30}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useAvoidance(true, true);
        for (unsigned int i = 0; i < 2; ++i) {
            swistrackClient.xPos[i] = patternXSmall[i];
            swistrackClient.yPos[i] = patternYSmall[i];
        }
        unsigned int slot = 2;  // the marks after the robots'
        for (const Mark& m : c.marks) {
            swistrackClient.xPos[slot] = patternXSmall[m.point] + m.dx;
            swistrackClient.yPos[slot] = patternYSmall[m.point];
            swistrackClient.lastReportTime64[slot] = clockTicks;
            ++slot;
        }
        assignFirstPoints();
        EXPECT_EQ(robots[0].patternIndex, 0);
        EXPECT_EQ(robots[1].patternIndex == 1, c.point1Kept) << int(robots[1].patternIndex);
        EXPECT_NE(robots[1].patternIndex, robots[0].patternIndex);
    }
    resetRunSettings();
}

TEST_F(ControlCycle, IndexPointsAreThePartsRuleAndWaitForNothing) {
    useAvoidance(false, false);
    robots[0].patternIndex = 3;
    assignFirstPoints();
    EXPECT_EQ(robots[0].patternIndex, 0);
    EXPECT_EQ(robots[1].patternIndex, 1);
    EXPECT_EQ(robots[1].targetX, patternXSmall[1]);
    EXPECT_FALSE(formationPending());
}

TEST_F(ControllerTest, PointsTooCloseAreReportedByIndexAndDistance) {
    std::string error;
    ASSERT_EQ(loadPatternText(R"({"small": [[100, 100], [130, 100], [300, 300], [300, 344]],
                                   "big": [[100, 100], [200, 100], [300, 300], [400, 300]]})",
                              &error),
              0)
        << error;
    Scale s = scale();
    s.robotDiamPixels = 30;
    setScale(s);
    captureScreen();
    reportCloseSpacing();
    const std::string out = capturedScreen();
    EXPECT_NE(out.find("Points 0 and 1 of the small figure are 30 px apart (1.00 robot diameters, less than 1.5)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Points 2 and 3 of the small figure are 44 px apart (1.47"), std::string::npos) << out;
    // "middle" defaults to "small": the same pairs again; "big" is spaced well.
    EXPECT_NE(out.find("of the middle figure"), std::string::npos) << out;
    EXPECT_EQ(out.find("of the big figure"), std::string::npos) << out;
    EXPECT_NE(out.find("the run goes on"), std::string::npos) << out;
    // A well spaced figure says nothing.
    useBuiltInPattern();
    captureScreen();
    reportCloseSpacing();
    EXPECT_EQ(capturedScreen(), "");
}
