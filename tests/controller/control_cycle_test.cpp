// The control pass: what a pass without bytes leaves, the step's one wait for
// all robots, positions judged again after it, the rate, and the view's
// snapshot of the controller's state, on a controllable clock.
#include <gtest/gtest.h>

#include "ViewSnapshot.h"
#include "controller_fixture.h"

namespace {

TEST_F(ControlCycle, NoBytesLeavesEverythingUntouched) {
    robots[0].lspeed = 33;
    fakeLink.calls.clear();
    setTime(500);
    positionControlExec();
    EXPECT_EQ(robots[0].lspeed, 33);
    EXPECT_TRUE(fakeLink.calls.empty());
    EXPECT_EQ(stepSchedule().nextStepTime64, kStart);
    EXPECT_EQ(controlPass().currTime64, 0u);
}

// A gateway that never answers: every wait runs to its time-out, and the
// fake clock moves on by it.
void waitsRunOut(ULONGLONG* clock, ULONGLONG extraTicks) {
    fakeLink.onCall = [clock, extraTicks](const std::string& op, int, int value) {
        if (op == "waitForUpdate") *clock += static_cast<ULONGLONG>(value) * 10ULL + extraTicks;
    };
}

TEST_F(ControlCycle, AStepWaitsOnceForAllItsRobotsNotOnceForEach) {
    passAt(1000, particle(0, 600, 50) + particle(1, 50, 400));
    waitsRunOut(&clockTicks, 0);
    fakeLink.calls.clear();
    passAt(4000);
    ASSERT_EQ(robots[0].patternIndex, 1);  // it stepped
    std::vector<std::string> waits = fakeLink.callsOf({"waitForUpdate"});
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], "waitForUpdate 101 25000");
    EXPECT_EQ(waits[1], "waitForUpdate 102 0");  // the deadline has passed: only looked at
    EXPECT_EQ(clockTicks, kStart + 4025 * kMs);
    EXPECT_NE(robots[0].lspeed, 0);  // positions 25 ms old still drive
}

TEST_F(ControlCycle, PositionsAreJudgedAgainAfterTheStepsWait) {
    passAt(1000, particle(0, 600, 50) + particle(1, 50, 400));
    passAt(3900, particle(0, 600, 50) + particle(1, 50, 400));
    // A link that overran its time-out by 1.2 s: every position is stale by then.
    waitsRunOut(&clockTicks, 1200 * kMs);
    fakeLink.calls.clear();
    passAt(4000, particle(0, 600, 50) + particle(1, 50, 400));
    ASSERT_EQ(robots[0].patternIndex, 1);  // it stepped
    for (const std::string& call : fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"})) {
        EXPECT_EQ(call.substr(call.size() - 2), " 0") << call;  // nobody driven on the old positions
    }
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(haltCause, kHaltNoPositions);
    EXPECT_EQ(robots[0].lspeed, 0);
    EXPECT_EQ(robots[1].lspeed, 0);
}

TEST_F(ControlCycle, RateIsReportsOfParticleZeroPerSecond) {
    std::string fifteen;
    for (int k = 0; k < 15; ++k) fifteen += "$PARTICLE,0,1," + std::to_string(k) + "\r\n";  // one read
    fifteen += particle(1, 300, 300);
    passAt(200, fifteen);
    EXPECT_EQ(controllerFreq, 0.0);  // under a second: not measured yet
    passAt(1500, particle(1, 300, 300));
    EXPECT_DOUBLE_EQ(controllerFreq, 10.0);
    EXPECT_EQ(swistrackClient.getPacketCount(0), 0u);
    passAt(3000, particle(1, 300, 300));
    EXPECT_EQ(controllerFreq, 0.0);  // no report of particle 0 since
}

// The view's record of each robot is the controller's own state.
TEST_F(ControlCycle, TheViewSnapshotIsTheControllersState) {
    runPhase = "driving";
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    passAt(1200, particle(1, 600, 400));  // robot 0 not seen for 1.1 s
    robots[1].redLed = 7;
    ViewSnapshot snap;
    fillViewSnapshot(&snap);
    EXPECT_EQ(snap.tracker, "ok");
    EXPECT_EQ(snap.patternSize, "small");
    ASSERT_EQ(snap.pattern.size(), 4u);
    EXPECT_EQ(snap.pattern[1], std::make_pair(425, 175));
    ASSERT_EQ(snap.robots.size(), 2u);
    EXPECT_TRUE(snap.robots[0].lost);
    const ViewRobot& r = snap.robots[1];
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(r.address, 102);
    EXPECT_EQ(r.particle, 1);
    EXPECT_DOUBLE_EQ(r.markX, 600.0);
    EXPECT_DOUBLE_EQ(r.x, swistrackClient.xCenter[1]);
    EXPECT_EQ(r.targetX, robots[1].targetX);
    EXPECT_EQ(r.left, robots[1].lspeed);
    EXPECT_EQ(r.led[0], 7);
    EXPECT_DOUBLE_EQ(snap.time, static_cast<double>(kStart + 1200 * kMs - kUnixEpochTicks) / 1e7);
}

}  // namespace
