// The control pass: when targets step, miss counting, the size schedule,
// the rate measurement and the tracker watchdog, on a controllable clock.
#include <gtest/gtest.h>

#include "controller_fixture.h"

namespace {

class ControlCycle : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(2);
    }
    int stepsSoFar() const { return static_cast<int>(patternIndex[0]); }
};

TEST_F(ControlCycle, NoBytesLeavesEverythingUntouched) {
    lspeed[0] = 33;
    fakeLink.calls.clear();
    setTime(500);
    positionControlExec();
    EXPECT_EQ(lspeed[0], 33);
    EXPECT_TRUE(fakeLink.calls.empty());
    EXPECT_EQ(nextStepTime64, kStart);
    EXPECT_EQ(currTime64, 0u);
}

TEST_F(ControlCycle, StepComesAfterFourWholeSeconds) {
    // Robot 1 is far from its target; robot 0 sits on its own.
    swistrackClient.xPos[0] = 225;
    swistrackClient.yPos[0] = 175;
    passAt(1000, particle(1, 50, 400));
    EXPECT_EQ(targetReached[0], 1);
    EXPECT_EQ(targetReached[1], 0);
    passAt(3900);
    EXPECT_EQ(patternIndex[1], 1);  // not yet
    EXPECT_EQ(targetNotReachedCount[1], 0);
    fakeLink.calls.clear();
    passAt(4000);
    EXPECT_EQ(patternIndex[0], 1);
    EXPECT_EQ(patternIndex[1], 2);
    EXPECT_EQ(targetX[1], 425);
    EXPECT_EQ(targetY[1], 325);
    EXPECT_EQ(targetNotReachedCount[1], 1);
    EXPECT_EQ(targetNotReachedCount[0], 0);
    // The step halts every robot first, then commands new speeds.
    std::vector<std::string> calls = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed", "waitForUpdate"});
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0], "setLeftSpeed 101 0");
    EXPECT_EQ(calls[1], "setRightSpeed 101 0");
    EXPECT_EQ(calls[2], "waitForUpdate 101 100000");
    EXPECT_EQ(calls[5], "waitForUpdate 102 100000");
    EXPECT_EQ(nextStepTime64, kStart + 4000 * kMs);  // restamped after the halt
}

TEST_F(ControlCycle, StepAsSoonAsEveryRobotHasArrived) {
    targetReached[0] = targetReached[1] = 1;
    passAt(700);
    EXPECT_EQ(allRobsReachDestFirstTime, 1);
    EXPECT_EQ(patternIndex[0], 1);
    EXPECT_EQ(targetReached[0], 0);
    EXPECT_EQ(targetNotReachedCount[0], 0);
}

TEST_F(ControlCycle, PatternIndexRunsRoundTheSquare) {
    const unsigned char expected[] = {1, 2, 3, 0, 1};
    for (int k = 0; k < 5; ++k) {
        targetReached[0] = targetReached[1] = 1;
        passAt(static_cast<ULONGLONG>(100 * (k + 1)));
        EXPECT_EQ(patternIndex[0], expected[k]);
        EXPECT_EQ(targetX[0], patternXSmall[expected[k]]);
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
        targetReached[1] = 1;
        targetReached[0] = 0;
        if (pass == 5) {
            stopRequested = 1;  // identification gives up at once: enough to see it start
        }
        testing::internal::CaptureStdout();
        passAt(static_cast<ULONGLONG>(4000 * pass), particle(0, 600, 50));
        testing::internal::GetCapturedStdout();
        if (pass < 5) {
            EXPECT_EQ(targetNotReachedCount[0], pass);
        }
    }
    ASSERT_FALSE(identificationsAt.empty());
    EXPECT_EQ(identificationsAt.front(), 5);
    EXPECT_EQ(patternIndex[0], 4 % 4);  // four steps advanced, not the fifth
    EXPECT_EQ(identifyRobotParticlesFlag, 0);
}

TEST_F(ControlCycle, ArrivingInBetweenStartsTheCountAgain) {
    for (int pass = 1; pass <= 4; ++pass) {
        targetReached[1] = 1;
        passAt(static_cast<ULONGLONG>(4000 * pass), particle(0, 600, 50));
    }
    EXPECT_EQ(targetNotReachedCount[0], 4);
    targetReached[0] = targetReached[1] = 1;
    passAt(16500);
    EXPECT_EQ(targetNotReachedCount[0], 0);
}

TEST_F(ControlCycle, SizeScheduleRunsSmallMiddleBigMiddleSmall) {
    const unsigned char sizes[] = {1, 2, 1, 0, 1};
    for (int k = 0; k < 5; ++k) {
        targetReached[0] = targetReached[1] = 1;  // no misses, so no identification
        passAt(static_cast<ULONGLONG>(6000 * (k + 1)));
        EXPECT_EQ(currPatternSize, sizes[k]) << k;
        EXPECT_EQ(patternState, (k + 1) % 4);
    }
    passAt(30000 + 5900);  // 5.9 s after the last change: no change
    EXPECT_EQ(currPatternSize, 1);
}

TEST_F(ControlCycle, RateIsReportsOfParticleZeroPerSecond) {
    std::string fifteen;
    for (int k = 0; k < 15; ++k) fifteen += "$PARTICLE,0,1," + std::to_string(k) + "\r\n";  // one read
    passAt(200, fifteen);
    EXPECT_EQ(controllerFreq, 0.0);  // under a second: not measured yet
    passAt(1500);
    EXPECT_DOUBLE_EQ(controllerFreq, 10.0);
    EXPECT_EQ(swistrackClient.getPacketCount(0), 0u);
    passAt(3000);
    EXPECT_EQ(controllerFreq, 0.0);  // no report since
}

TEST_F(ControlCycle, SilentTrackerStopsTheRobotsUntilDataFlows) {
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    ASSERT_NE(lspeed[1], 0);
    fakeLink.calls.clear();
    setTime(1050);
    positionControlExec();
    EXPECT_TRUE(fakeLink.calls.empty());  // under a second of silence
    setTime(1100);
    positionControlExec();
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(lspeed[1], 0);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
              (std::vector<std::string>{"setLeftSpeed 101 0", "setRightSpeed 101 0", "setLeftSpeed 102 0",
                                        "setRightSpeed 102 0"}));
    fakeLink.calls.clear();
    setTime(3000);
    positionControlExec();
    EXPECT_TRUE(fakeLink.calls.empty());  // said once
    testing::internal::CaptureStdout();
    printAllOnTerminal();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Tracker silent: robots stopped"), std::string::npos);

    passAt(3100, particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_NE(lspeed[1], 0);  // control resumes
}

TEST_F(ControlCycle, ClosedTrackerStopsTheRobotsAtOnce) {
    passAt(100, particle(1, 600, 400));
    server.closeClient();
    ASSERT_TRUE(waitReadable(sock, 5000));
    fakeLink.calls.clear();
    setTime(150);
    positionControlExec();
    EXPECT_EQ(trackerClosed, 1);
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed"}).size(), 2u);
    testing::internal::CaptureStdout();
    printAllOnTerminal();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Tracker closed the connection: robots stopped"),
              std::string::npos);
}

}  // namespace
