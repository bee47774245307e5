// The wheel-speed law, the obstacle-avoidance switch and the LED fade.
#include <gtest/gtest.h>

#include "controller_fixture.h"

namespace {

class SpeedLaw : public ::testing::Test {
protected:
    void SetUp() override {
        resetPositionController();
        resetFakeLink();
        numRobotsToControl = 1;
        robotAddress[0] = 7;
        speedFactor = 0.045;
    }
};

TEST_F(SpeedLaw, SpeedsFollowDistanceAndTurn) {
    struct Case { double dist, rot; int desired, left, right; bool reached; };
    const Case cases[] = {
        {100, 0, 24, 44, 44, false},   {100, 90, 24, 14, 34, false},  {100, 180, 24, -16, 24, false},
        {2000, 0, 50, 70, 70, false},  {2000, 170, 50, -3, 64, false}, {2000, -90, 50, 68, 32, false},
        {55, 30, 22, 0, 0, true},      {55.01, 0, 22, 42, 42, false},  {0, 0, 20, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dist) + " / " + std::to_string(c.rot));
        targetReached[0] = 0;
        distToTarget[0] = c.dist;
        rotToTarget[0] = c.rot;
        fakeLink.calls.clear();
        commandRobot(0);
        EXPECT_EQ(desiredSpeed, c.desired);
        EXPECT_EQ(lspeed[0], c.left);
        EXPECT_EQ(rspeed[0], c.right);
        EXPECT_EQ(targetReached[0], c.reached ? 1 : 0);
        std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
        ASSERT_EQ(speeds.size(), 2u);
        EXPECT_EQ(speeds[0], "setLeftSpeed 7 " + std::to_string(c.left));
        EXPECT_EQ(speeds[1], "setRightSpeed 7 " + std::to_string(c.right));
    }
}

TEST_F(SpeedLaw, BuiltInTunablesNeverNeedTheClampButItHolds) {
    int lowest = 1000, highest = -1000;
    for (double dist = 56; dist < 3000; dist += 37) {
        for (double rot = -180; rot <= 180; rot += 5) {
            distToTarget[0] = dist;
            rotToTarget[0] = rot;
            commandRobot(0);
            lowest = std::min({lowest, lspeed[0], rspeed[0]});
            highest = std::max({highest, lspeed[0], rspeed[0]});
        }
    }
    EXPECT_GE(lowest, -18);
    EXPECT_LE(highest, 73);
    // Tunables that would drive the wheels past their range, both ways.
    maxSpeed = 120;
    baseSpeed = 90;
    kRotInit = 1.0;
    speedFactor = 1.0;
    distToTarget[0] = 1e6;
    struct Case { double rot; int left, right; };
    // rot 0: c = 120 + 90 = 210, t = 0; rot 180: c = 120 - 90 = 30, t = 360.
    for (const Case& c : {Case{0, 100, 100}, Case{180, -100, 100}, Case{-180, 100, -100}}) {
        SCOPED_TRACE(c.rot);
        rotToTarget[0] = c.rot;
        commandRobot(0);
        EXPECT_EQ(lspeed[0], c.left);
        EXPECT_EQ(rspeed[0], c.right);
    }
}

TEST_F(SpeedLaw, AbsurdDistancesStayInRange) {
    for (double dist : {1e300, -1e300, 1e18}) {
        distToTarget[0] = dist;
        rotToTarget[0] = 0;
        commandRobot(0);
        EXPECT_GE(desiredSpeed, baseSpeed);
        EXPECT_LE(desiredSpeed, maxSpeed);
    }
}

TEST_F(SpeedLaw, SensorsAreReadAndFrontObstaclesSwitchAvoidance) {
    struct Case { unsigned int p0, p1, p7, p3; bool on; };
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
        robTheta[0] = 100;
        fakeLink.calls.clear();
        distToTarget[0] = 300;
        commandRobot(0);
        EXPECT_EQ(fakeLink.calls.back(), c.on ? "enableObstacleAvoidance 7 0" : "disableObstacleAvoidance 7 0");
        EXPECT_EQ(proxValue[0][3], c.p3);
        EXPECT_EQ(batteryLevel[0], 95u);
        EXPECT_EQ(robThetaPrev[0], 100);
        EXPECT_EQ(robTheta[0], 123);
    }
    // Order of the block: LEDs, speeds, then the avoidance switch; no waiting.
    std::vector<std::string> order;
    for (const std::string& c : fakeLink.calls) order.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{"setRed", "setGreen", "setBlue", "setLeftSpeed", "setRightSpeed",
                                               "disableObstacleAvoidance"}));
}

TEST_F(SpeedLaw, LedsFadeOneLevelPerCycleTowardsThePointColour) {
    patternIndex[0] = 3;  // yellow
    blueLed[0] = 2;
    for (int k = 0; k < 60; ++k) handleRGBLed(0);
    EXPECT_EQ(redLed[0], 50);
    EXPECT_EQ(greenLed[0], 50);
    EXPECT_EQ(blueLed[0], 0);
    EXPECT_EQ(fakeLink.calls.back(), "setBlue 7 0");

    patternIndex[0] = 2;  // blue: one step each way per call
    handleRGBLed(0);
    EXPECT_EQ(redLed[0], 49);
    EXPECT_EQ(greenLed[0], 49);
    EXPECT_EQ(blueLed[0], 1);

    resetPositionController();
    robotAddress[0] = 7;
    patternIndex[0] = 3;
    for (int k = 0; k < 49; ++k) handleRGBLed(0);
    EXPECT_EQ(redLed[0], 49);  // 50 cycles from dark to full
    handleRGBLed(0);
    EXPECT_EQ(redLed[0], 50);
    const int expected[4][3] = {{50, 0, 0}, {0, 50, 0}, {0, 0, 50}, {50, 50, 0}};
    for (unsigned char point = 0; point < 4; ++point) {
        patternIndex[0] = point;
        for (int k = 0; k < 60; ++k) handleRGBLed(0);
        EXPECT_EQ(redLed[0], expected[point][0]);
        EXPECT_EQ(greenLed[0], expected[point][1]);
        EXPECT_EQ(blueLed[0], expected[point][2]);
    }
}

}  // namespace
