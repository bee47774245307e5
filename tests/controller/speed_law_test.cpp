// The wheel-speed law, the obstacle-avoidance switch and the LED fade.
#include <gtest/gtest.h>

#include <cmath>

#include "Patterns.h"
#include "SpeedLaw.h"
#include "controller_fixture.h"

namespace {

class SpeedLaw : public ::testing::Test {
protected:
    void SetUp() override {
        resetTunables();
        resetPatterns();
        resetRobotTable();
        resetFakeLink();
        numRobotsToControl = 1;
        robots[0].robotAddress = 7;
        Scale s = scale();
        s.speedFactor = 0.045;
        setScale(s);
    }
};

TEST_F(SpeedLaw, SpeedsFollowDistanceAndTurn) {
    struct Case { double dist, rot; int desired, left, right; bool reached; };
    // Straight ahead both wheels get the desired speed plus 20: 24 + 20 = 44. At 90 degrees that
    // extra is gone and the turn splits the wheels about 24, into 14 and 34. The split grows with
    // distance: 10 each way at 100 px, 18 at 2000 px. A positive turn speeds up the right wheel.
    // Arrival includes 55 px itself, hence the pair 55 and 55.01.
    const Case cases[] = {
        {100, 0, 24, 44, 44, false},   {100, 90, 24, 14, 34, false},  {100, 180, 24, -16, 24, false},
        {2000, 0, 50, 70, 70, false},  {2000, 170, 50, -3, 64, false}, {2000, -90, 50, 68, 32, false},
        {55, 30, 22, 0, 0, true},      {55.01, 0, 22, 42, 42, false},  {0, 0, 20, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dist) + " / " + std::to_string(c.rot));
        // Cleared for each case, so that an arrival at 55 px cannot pass for one at 55.01 px.
        robots[0].targetReached = 0;
        robots[0].distToTarget = c.dist;
        robots[0].rotToTarget = c.rot;
        fakeLink.calls.clear();
        commandRobot(0);
        EXPECT_EQ(desiredSpeedFor(c.dist), c.desired);
        const WheelSpeeds law = wheelSpeedsFor(c.dist, c.rot);  // the law alone, no robot
        EXPECT_EQ(law.left, c.left);
        EXPECT_EQ(law.right, c.right);
        EXPECT_EQ(robots[0].lspeed, c.left);
        EXPECT_EQ(robots[0].rspeed, c.right);
        EXPECT_EQ(robots[0].targetReached, c.reached ? 1 : 0);
        std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
        ASSERT_EQ(speeds.size(), 2u);
        EXPECT_EQ(speeds[0], "setLeftSpeed 7 " + std::to_string(c.left));
        EXPECT_EQ(speeds[1], "setRightSpeed 7 " + std::to_string(c.right));
    }
}

// The law robots kept apart steer by: forward by cos^2 of the turn, none
// past 90 degrees, slower within a diameter, standing within 3 px.
TEST_F(SpeedLaw, KeptApartRobotsTurnBeforeTheyDriveAndCloseInOnTheirPoint) {
    Scale s = scale();
    s.robotDiamPixels = 30;
    setScale(s);
    struct Case { double dist, rot; int left, right; };
    const Case cases[] = {
        {100, 0, 44, 44},   {100, 60, -6, 29},  {100, 90, -20, 20}, {100, -150, 20, -20},
        {100, 10, 39, 45},  {15, 0, 20, 20},    {3.0, 0, 0, 0},     {3.1, 180, -20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dist) + " / " + std::to_string(c.rot));
        const WheelSpeeds law = wheelSpeedsApart(c.dist, c.rot);
        EXPECT_EQ(law.left, c.left);
        EXPECT_EQ(law.right, c.right);
    }
}

// A target close beside the robot: the original law drives on at baseSpeed
// and circles it for ever; the law robots kept apart steer by reaches it.
TEST_F(SpeedLaw, KeptApartATargetBesideTheRobotIsReachedNotCircled) {
    Scale s = scale();
    s.robotDiamPixels = 30;
    const auto closest = [](WheelSpeeds (*law)(double, double)) {
        double x = 0, y = 0, theta = 0;  // [px], [rad], y up; the target 25 px to the left
        const double tx = 0, ty = 25;
        double nearest = 1e9;
        for (int frame = 0; frame < 300; ++frame) {  // ten seconds
            const double dist = std::hypot(tx - x, ty - y);
            nearest = std::fmin(nearest, dist);
            double rot = std::atan2(ty - y, tx - x) * 180 / M_PI - theta * 180 / M_PI;
            rot = std::remainder(rot, 360.0);
            const WheelSpeeds w = law(dist, rot);
            const double v = 2.0 * (w.left + w.right) / 2, turn = 0.075 * (w.right - w.left);  // [px/s], [rad/s]
            x += v * std::cos(theta) / 30;
            y += v * std::sin(theta) / 30;
            theta += turn / 30;
        }
        return nearest;
    };
    s.arrivalRadiusPx = 0;  // the original law stops only there: it would have to arrive
    setScale(s);
    EXPECT_GT(closest(wheelSpeedsFor), 10);
    EXPECT_LT(closest(wheelSpeedsApart), 4);
}

TEST_F(SpeedLaw, BuiltInTunablesNeverNeedTheClampButItHolds) {
    int lowest = 1000, highest = -1000;
    for (double dist = 56; dist < 3000; dist += 37) {
        for (double rot = -180; rot <= 180; rot += 5) {
            robots[0].distToTarget = dist;
            robots[0].rotToTarget = rot;
            commandRobot(0);
            lowest = std::min({lowest, robots[0].lspeed, robots[0].rspeed});
            highest = std::max({highest, robots[0].lspeed, robots[0].rspeed});
        }
    }
    EXPECT_GE(lowest, -18);
    EXPECT_LE(highest, 73);
    // Tunables that would drive the wheels past their range, both ways.
    Tunables fast;
    fast.maxSpeed = 120;
    fast.baseSpeed = 90;
    fast.kRotInit = 1.0;
    setTunables(fast);
    Scale steep = scale();
    steep.speedFactor = 1.0;
    setScale(steep);
    robots[0].distToTarget = 1e6;
    struct Case { double rot; int left, right; };
    // rot 0: c = 120 + 90 = 210, t = 0; rot 180: c = 120 - 90 = 30, t = 360.
    for (const Case& c : {Case{0, 100, 100}, Case{180, -100, 100}, Case{-180, 100, -100}}) {
        SCOPED_TRACE(c.rot);
        robots[0].rotToTarget = c.rot;
        commandRobot(0);
        EXPECT_EQ(robots[0].lspeed, c.left);
        EXPECT_EQ(robots[0].rspeed, c.right);
    }
}

TEST_F(SpeedLaw, AbsurdDistancesStayInRange) {
    for (double dist : {1e300, -1e300, 1e18}) {
        robots[0].distToTarget = dist;
        robots[0].rotToTarget = 0;
        commandRobot(0);
        EXPECT_GE(desiredSpeedFor(dist), tunables().baseSpeed);
        EXPECT_LE(desiredSpeedFor(dist), tunables().maxSpeed);
        EXPECT_GE(robots[0].lspeed, -100);
        EXPECT_LE(robots[0].lspeed, 100);
    }
}

TEST_F(SpeedLaw, SensorsAreReadAndFrontObstaclesSwitchAvoidance) {
    struct Case { unsigned int p0, p1, p7, p3; bool on; };
    // The columns run p0, p1, p7, p3. A front sensor switches avoidance on from 800, with 799
    // still off; sensor 3 has no say even at 4000, though its reading is stored.
    const Case cases[] = {{0, 0, 800, 0, true}, {799, 799, 799, 0, false}, {800, 0, 0, 0, true},
                          {0, 900, 0, 0, true}, {0, 0, 0, 4000, false}};
    for (const Case& c : cases) {
        FakeRobot& r = fakeLink.robots[7];
        r.proximity[0] = c.p0;
        r.proximity[1] = c.p1;
        r.proximity[7] = c.p7;
        r.proximity[3] = c.p3;
        r.battery = 95;
        r.odometry = 123;
        robots[0].robTheta = 100;
        fakeLink.calls.clear();
        robots[0].distToTarget = 300;
        commandRobot(0);
        EXPECT_EQ(fakeLink.calls.back(), c.on ? "enableObstacleAvoidance 7 0" : "disableObstacleAvoidance 7 0");
        EXPECT_EQ(robots[0].proxValue[3], c.p3);
        EXPECT_EQ(robots[0].batteryLevel, 95u);
        EXPECT_EQ(robots[0].robThetaPrev, 100);
        EXPECT_EQ(robots[0].robTheta, 123);
    }
    // Order of the block: LEDs, speeds, then the avoidance switch; no waiting.
    std::vector<std::string> order;
    // The calls are cleared for each case, so these come from the last one, where avoidance is
    // off. Cutting at the first space leaves the operation's name.
    for (const std::string& c : fakeLink.calls) order.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{"setRed", "setGreen", "setBlue", "setLeftSpeed", "setRightSpeed",
                                               "disableObstacleAvoidance"}));
}

TEST_F(SpeedLaw, LedsFadeOneLevelPerCycleTowardsThePointColour) {
    robots[0].patternIndex = 3;  // yellow
    robots[0].blueLed = 2;
    // Fifty calls reach full level; the ten more show that red and green stay at 50 and that blue,
    // down from 2, stays at 0.
    for (int k = 0; k < 60; ++k) handleRGBLed(0);
    EXPECT_EQ(robots[0].redLed, 50);
    EXPECT_EQ(robots[0].greenLed, 50);
    EXPECT_EQ(robots[0].blueLed, 0);
    EXPECT_EQ(fakeLink.calls.back(), "setBlue 7 0");

    robots[0].patternIndex = 2;  // blue: one step each way per call
    handleRGBLed(0);
    EXPECT_EQ(robots[0].redLed, 49);
    EXPECT_EQ(robots[0].greenLed, 49);
    EXPECT_EQ(robots[0].blueLed, 1);

    resetRobotTable();
    robots[0].robotAddress = 7;
    robots[0].patternIndex = 3;
    for (int k = 0; k < 49; ++k) handleRGBLed(0);
    EXPECT_EQ(robots[0].redLed, 49);  // 50 cycles from dark to full
    handleRGBLed(0);
    EXPECT_EQ(robots[0].redLed, 50);
    const int expected[4][3] = {{50, 0, 0}, {0, 50, 0}, {0, 0, 50}, {50, 50, 0}};
    // Each colour fades from the one before without a reset, so levels have to fall as well as
    // rise; 60 calls cover the longest way, 50 steps.
    for (unsigned char point = 0; point < 4; ++point) {
        robots[0].patternIndex = point;
        for (int k = 0; k < 60; ++k) handleRGBLed(0);
        EXPECT_EQ(robots[0].redLed, expected[point][0]);
        EXPECT_EQ(robots[0].greenLed, expected[point][1]);
        EXPECT_EQ(robots[0].blueLed, expected[point][2]);
    }
}

}  // namespace
