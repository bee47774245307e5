// Pose and target geometry: centre ahead of the mark, turn and distance to
// the target, jump rejection, and the odometry-blending estimator.
#include <gtest/gtest.h>

#include <cmath>

#include "Geometry.h"
#include "PositionController.h"
#include "RunState.h"
#include "RobotTable.h"
#include "Tunables.h"

namespace {

class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotTable();
        resetTunables();
        Scale s = scale();
        s.robotDiamPixels = 30;
        setScale(s);
    }
};

TEST_F(Geometry, CentreIsHalfADiameterAheadOfTheMark) {
    struct Case { double heading, cx, cy; };
    const Case cases[] = {{0, 115, 100}, {90, 100, 85}, {180, 85, 100}, {270, 100, 115}, {45, 110.6066, 89.3934}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        swistrackClient.xPos[2] = 100;
        swistrackClient.yPos[2] = 100;
        swistrackClient.estOrient[2] = c.heading;
        getCenterOfBasic(2);
        EXPECT_DOUBLE_EQ(robots[2].filteredTheta, c.heading);
        EXPECT_NEAR(swistrackClient.xCenter[2], c.cx, 1e-4);
        EXPECT_NEAR(swistrackClient.yCenter[2], c.cy, 1e-4);
    }
}

// A heading the tracker gives (a tag's) is the one steered by at once, in
// every way of finding it, the robot standing and its estimate fresh; the
// centre lies --mark-offset diameters ahead of the tracked point.
TEST_F(Geometry, AGivenHeadingIsTakenAtOnceAndTheCentreIsTheOffsetAhead) {
    struct Case {
        double heading, offset, cx, cy;
    };
    const Case cases[] = {
        {0, 0.5, 115, 100}, {90, 0.5, 100, 85}, {210, 0.5, 87.0096, 107.5},
        {0, 0, 100, 100},   {123, 0, 100, 100}, {90, 0.25, 100, 92.5}, {270, -0.5, 100, 85},
    };
    struct Mode {
        const char* name;
        void (*place)(unsigned int);
    };
    const Mode modes[] = {
        {"basic", getCenterOfBasic},
        {"advanced", getCenterOfAdvanced},
        {"estimated", [](unsigned int i) { getCenterOfEstimated(i, 1.0 / 30); }},
    };
    struct SettingsBack {
        ~SettingsBack() { resetRunSettings(); }
    } back;
    for (const Mode& m : modes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << ", heading " << c.heading << ", offset " << c.offset);
            resetRobotTable();
            RunSettings s = runSettings();
            s.markOffsetDiameters = c.offset;
            setRunSettings(s);
            robots[1].robotAddress = 101;
            robots[1].filteredTheta = 300;  // what it steered by before: no longer
            const std::string line = "$PARTICLE,1,100,100," + std::to_string(c.heading) + ",20\r\n";
            swistrackClient.processData(line.data(), static_cast<int>(line.size()));
            ASSERT_TRUE(swistrackClient.headingGiven[1]);
            m.place(1);
            EXPECT_NEAR(robots[1].filteredTheta, c.heading, 1e-9);
            EXPECT_NEAR(swistrackClient.xCenter[1], c.cx, 1e-4);
            EXPECT_NEAR(swistrackClient.yCenter[1], c.cy, 1e-4);
            if (m.place != getCenterOfBasic && m.place != getCenterOfAdvanced) {
                EXPECT_TRUE(robots[1].heading.known());
            }
        }
    }
}

TEST_F(Geometry, TurnAndDistanceToTheTarget) {
    struct Case { double cx, cy, heading; int tx; double ty; double rot, dist; };
    const Case cases[] = {
        {100, 100, 0, 200, 100, 0, 100},
        {100, 100, 0, 100, 0, 90, 100},   // target up the image: to the left
        {100, 100, 0, 100, 200, -90, 100},
        {100, 100, 10, 200, 100 + 17.6327, -20, 101.54},  // bearing 350
        {100, 100, 350, 200, 100 - 17.6327, 20, 101.54},  // bearing 10
        {100, 100, 90, 0, 100, 90, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        swistrackClient.xCenter[0] = c.cx;
        swistrackClient.yCenter[0] = c.cy;
        robots[0].filteredTheta = c.heading;
        robots[0].targetX = c.tx;
        robots[0].targetY = static_cast<int>(std::lround(c.ty));
        robots[0].rotToTargetPrev = 0;
        getRotationToTargetOf(0);
        getDistanceToTargetOf(0);
        EXPECT_NEAR(robots[0].rotToTarget, c.rot, 0.3);  // targets are whole pixels
        EXPECT_NEAR(robots[0].distToTarget, c.dist, 0.2);
        const double bearing = bearingTo(c.cx, c.cy, c.tx, robots[0].targetY);
        EXPECT_GE(bearing, 0.0);
        EXPECT_LT(bearing, 360.0);
    }
}

// The pure parts, without the robot table: bearing, turn and the wrap test.
TEST(GeometryFunctions, BearingTurnAndWrap) {
    struct Case { double x, y, tx, ty, heading, previous; double bearing, turn; bool wrap; };
    const Case cases[] = {
        {0, 0, 10, 0, 0, 0, 0, 0, false},
        {0, 0, 0, -10, 0, 0, 90, 90, false},      // up the image: counter-clockwise
        {0, 0, -10, 0, 0, 0, 180, 180, false},
        {0, 0, 0, 10, 0, 0, 270, -90, false},     // a turn above 180 goes the other way
        {5, 5, 5, -5, 350, 0, 90, 100, false},
        {0, 0, -10, 1, 0, 179, 185.7106, -174.2894, true},   // from +179 to -174: the wrap
        {0, 0, -10, -1, 0, -179, 174.2894, 174.2894, true},
        {0, 0, -10, -1, 0, 0, 174.2894, 174.2894, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bearing);
        const double bearing = bearingTo(c.x, c.y, c.tx, c.ty);
        EXPECT_NEAR(bearing, c.bearing, 1e-4);
        const double turn = turnTo(bearing, c.heading);
        EXPECT_NEAR(turn, c.turn, 1e-4);
        EXPECT_EQ(isWrapJump(turn, c.previous, 50), c.wrap);
    }
}

TEST_F(Geometry, WrapAroundJumpsAreRejected) {
    // The turn is set straight from previous and new values: a target at a
    // bearing b seen with heading 0 gives a raw turn of b (or b - 360).
    struct Case { double previous, bearing; double expected; bool accepted; };
    const Case cases[] = {
        {179, 181, 179, false},      // raw -179 after +179: a wrap, keep turning left
        {179, 150, 150, true},
        {-179, 179, -179, false},    // raw +179 after -179
        {10, 350, -10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bearing);
        swistrackClient.xCenter[1] = 0;
        swistrackClient.yCenter[1] = 0;
        robots[1].filteredTheta = 0;
        robots[1].targetX = static_cast<int>(std::lround(1000 * std::cos(c.bearing * M_PI / 180)));
        robots[1].targetY = static_cast<int>(std::lround(-1000 * std::sin(c.bearing * M_PI / 180)));
        robots[1].rotToTargetPrev = c.previous;
        getRotationToTargetOf(1);
        if (c.accepted) {
            EXPECT_NEAR(robots[1].rotToTarget, c.expected, 0.1);
            EXPECT_DOUBLE_EQ(robots[1].rotToTargetPrev, robots[1].rotToTarget);
        } else {
            EXPECT_DOUBLE_EQ(robots[1].rotToTarget, c.previous);
            EXPECT_DOUBLE_EQ(robots[1].rotToTargetPrev, c.previous);
        }
    }
}

TEST_F(Geometry, SmallestWholeChangeRejectedIs311Degrees) {
    // Exact raw values: put the target on the left (+90) and vary the heading.
    struct Case { double previous, raw; bool accepted; };
    const Case cases[] = {{180, -130.5, true}, {180, -131.0, false}, {179, -179, false}, {179, 150, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        swistrackClient.xCenter[0] = 0;
        swistrackClient.yCenter[0] = 0;
        robots[0].targetX = 0;
        robots[0].targetY = -100;  // bearing 90
        robots[0].filteredTheta = 90 - c.raw;
        if (robots[0].filteredTheta < 0) robots[0].filteredTheta += 360;
        if (robots[0].filteredTheta >= 360) robots[0].filteredTheta -= 360;
        robots[0].rotToTargetPrev = c.previous;
        getRotationToTargetOf(0);
        EXPECT_NEAR(robots[0].rotToTarget, c.accepted ? c.raw : c.previous, 1e-9);
    }
}

TEST_F(Geometry, AdvancedEstimatorTrustsMotionOnlyAfterStraightDriving) {
    swistrackClient.estOrient[0] = 45;
    swistrackClient.xPos[0] = 100;
    swistrackClient.yPos[0] = 100;
    robots[0].lspeed = robots[0].rspeed = 30;
    for (int k = 0; k < 5; ++k) swistrackClient.pixelDist[0][k] = 3;  // 15 px of recent travel
    robots[0].filteredTheta = 10;
    for (int cycle = 1; cycle <= 5; ++cycle) {
        robots[0].robThetaPrev = robots[0].robTheta;
        robots[0].robTheta += 2;  // odometry turns 2 degrees per cycle
        getCenterOfAdvanced(0);
        EXPECT_EQ(robots[0].estOrientConfCounter, static_cast<unsigned int>(cycle));
        if (cycle < 5) {
            EXPECT_DOUBLE_EQ(robots[0].filteredTheta, 10 + 2 * cycle);  // dead reckoning
        } else {
            EXPECT_DOUBLE_EQ(robots[0].filteredTheta, 45);  // confidence reached: the motion heading
        }
    }
    getCenterOfAdvanced(0);
    EXPECT_EQ(robots[0].estOrientConfCounter, 5u);  // held at the need
    EXPECT_NEAR(swistrackClient.xCenter[0], 100 + 15 * std::cos(M_PI / 4), 1e-9);

    robots[0].lspeed = 0;
    robots[0].rspeed = 30;  // turning: confidence and the step ring are reset
    getCenterOfAdvanced(0);
    EXPECT_EQ(robots[0].estOrientConfCounter, 0u);
    EXPECT_EQ(swistrackClient.pixelDistSum[0], 0.0);
}

TEST_F(Geometry, AdvancedEstimatorWrapsDeadReckoning) {
    struct Case { double before; int change; double after; };
    const Case cases[] = {{360.7, 5, 5.0}, {-0.5, 0, 0.0}, {-30.2, 0, 330.0}, {350.0, 20, 10.0}, {1e300, 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        robots[3].filteredTheta = c.before;
        robots[3].robThetaPrev = 100;
        robots[3].robTheta = 100 + c.change;
        robots[3].lspeed = robots[3].rspeed = 0;  // standing: never trusts the motion heading
        getCenterOfAdvanced(3);
        EXPECT_DOUBLE_EQ(robots[3].filteredTheta, c.after);
        EXPECT_FALSE(std::signbit(robots[3].filteredTheta));
        EXPECT_EQ(robots[3].robThetaDiff, c.change);
    }
    // A heading that is no number stays none: not turned into some angle.
    robots[3].filteredTheta = std::nan("");
    getCenterOfAdvanced(3);
    EXPECT_TRUE(std::isnan(robots[3].filteredTheta));
}

TEST(GeometryFunctions, WrapJumpOfNoNumberOrAnAbsurdChangeIsDefined) {
    const double nan = std::nan("");
    EXPECT_FALSE(isWrapJump(nan, 10, 50));
    EXPECT_FALSE(isWrapJump(10, nan, 50));
    EXPECT_TRUE(isWrapJump(1e300, 0, 50));
    EXPECT_TRUE(isWrapJump(-HUGE_VAL, 0, 50));
    EXPECT_FALSE(isWrapJump(310.9, 0, 50));  // whole degrees: 310 is no jump
    EXPECT_TRUE(isWrapJump(311, 0, 50));
}

}  // namespace
