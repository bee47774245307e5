// The control pass: what a pass without bytes leaves, the step's one wait for
// all robots, positions judged again after it, the rate, and the view's
// snapshot of the controller's state, on a controllable clock.
#include <gtest/gtest.h>

#include <cmath>

#include "ViewSnapshot.h"
#include "controller_fixture.h"
#include "test_net.h"

namespace {

// Waits until the controller's socket holds at least bytes unread (5 s at most).
bool socketHolds(std::size_t bytes) {
    for (int k = 0; k < 500; ++k) {
        if (testQueuedBytes(static_cast<TestSocket>(sock)) >= bytes) return true;
        osSleepMs(10);
    }
    return false;
}

// 100 robots identified and driving, the tracker connected.
class HundredRobots : public ControllerTest {
protected:
    static constexpr unsigned int kRobots = 100;
    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(4);
        numRobotsToControl = kRobots;
        for (unsigned int i = 0; i < kRobots; ++i) {
            swistrackClient.lastReportTime64[i] = kStart;
            robots[i].robotAddress = initAddress[i] = static_cast<int>(2001 + i);
            robots[i].patternIndex = static_cast<unsigned char>(i % 4);
            robots[i].targetX = patternXSmall[i % 4];
            robots[i].targetY = patternYSmall[i % 4];
        }
    }
    // Robot i's mark in this frame: every robot somewhere else.
    static double markX(unsigned int i) { return 20.0 + 6.0 * i; }
    static double markY(unsigned int i) { return 450.0 - 4.0 * i; }
};

// A 100-robot frame is more than ten 300-byte reads: one pass takes all of
// it and steers every robot on it, once, not a pass per read.
TEST_F(HundredRobots, AFrameInManyReadsIsOnePassOnAllOfIt) {
    std::string bytes = "$STEP_START\r\n";
    for (unsigned int i = 0; i < kRobots; ++i) bytes += particle(static_cast<int>(i), markX(i), markY(i));
    bytes += "$STEP_STOP\r\n";
    ASSERT_GT(bytes.size(), 10u * kReceiveChunk);
    ASSERT_TRUE(server.send(bytes));
    ASSERT_TRUE(socketHolds(bytes.size()));
    fakeLink.calls.clear();
    setTime(100);
    positionControlExec();
    EXPECT_EQ(controlPass().recv_size, static_cast<int>(bytes.size()));
    EXPECT_EQ(fakeLink.callsOf({"commitChanges"}).size(), 1u);
    const std::vector<std::string> lefts = fakeLink.callsOf({"setLeftSpeed"});
    ASSERT_EQ(lefts.size(), kRobots);
    for (unsigned int i = 0; i < kRobots; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lefts[i].rfind("setLeftSpeed " + std::to_string(2001 + i) + " ", 0), 0u);
        EXPECT_DOUBLE_EQ(swistrackClient.xPos[i], markX(i));
        EXPECT_DOUBLE_EQ(swistrackClient.yPos[i], markY(i));
        // Steered from where this frame saw it: the centre is half a diameter from the mark.
        EXPECT_NEAR(std::hypot(swistrackClient.xCenter[i] - markX(i), swistrackClient.yCenter[i] - markY(i)), 15.0, 1e-9);
        EXPECT_DOUBLE_EQ(robots[i].distToTarget, std::hypot(robots[i].targetX - swistrackClient.xCenter[i],
                                                            robots[i].targetY - swistrackClient.yCenter[i]));
        EXPECT_EQ(robots[i].robotLost, 0);
    }
    // Nothing left over: the next wake-up finds no bytes, and steers nobody.
    fakeLink.calls.clear();
    setTime(110);
    positionControlExec();
    EXPECT_EQ(controlPass().recv_size, 0);
    EXPECT_TRUE(fakeLink.calls.empty());
}

// A backlog (the loop was stalled) is taken in whole before the pass steers,
// however many reads it takes, and steered on once, on its newest position.
TEST_F(ControlCycle, ABacklogIsTakenWholeAndSteeredOnOnce) {
    std::string backlog;
    const int reads = 70;
    for (int k = 0; k < reads; ++k) backlog += ownRead(particle(0, 100 + k, 200));
    ASSERT_TRUE(server.send(backlog));
    ASSERT_TRUE(socketHolds(backlog.size()));
    fakeLink.calls.clear();
    setTime(100);
    positionControlExec();
    EXPECT_EQ(controlPass().recv_size, static_cast<int>(backlog.size()));
    EXPECT_DOUBLE_EQ(swistrackClient.xPos[0], 100 + reads - 1);
    EXPECT_EQ(fakeLink.callsOf({"commitChanges"}).size(), 1u);
}

// Reading is bounded in time, not in bytes: a tracker that sends faster than
// the pass reads cannot keep it reading, and a pass that did not reach the
// newest bytes steers nobody on what it read (every robot stands); the next
// passes take the rest, and the one that reaches the end steers.
TEST_F(ControlCycle, APassStopsReadingOnceItsTimeIsSpent) {
    std::string flood;
    const int reads = 70;
    for (int k = 0; k < reads; ++k) flood += ownRead(particle(0, 100 + k, 200));
    ASSERT_TRUE(server.send(flood));
    ASSERT_TRUE(socketHolds(flood.size()));
    setTime(100);
    clockStep = kMs;  // every look at the clock finds a millisecond gone
    fakeLink.calls.clear();
    positionControlExec();
    const int first = controlPass().recv_size;
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 10 * kReceiveChunk);
    EXPECT_EQ(fakeLink.callsOf({"commitChanges"}).size(), 1u);
    const std::vector<std::string> stood = fakeLink.callsOf({"setLeftSpeed"});
    ASSERT_EQ(stood.size(), 2u);
    for (const std::string& c : stood) EXPECT_EQ(c.substr(c.rfind(' ')), " 0");
    int taken = first;
    for (int pass = 0; pass < 100 && taken < static_cast<int>(flood.size()); ++pass) {
        fakeLink.calls.clear();
        positionControlExec();
        ASSERT_GT(controlPass().recv_size, 0);
        taken += controlPass().recv_size;
    }
    clockStep = 0;
    EXPECT_EQ(taken, static_cast<int>(flood.size()));
    EXPECT_DOUBLE_EQ(swistrackClient.xPos[0], 100 + reads - 1);
    // Read to its end, the feed steers again.
    passAt((clockTicks - kStart) / kMs + 10, particle(0, 600, 50) + particle(1, 50, 400));
    EXPECT_NE(robots[0].lspeed, 0);
}

// Frames a tracker held back and then sent together arrive at once: a
// robot seen only in the older ones is as old as the frames after it say
// (at least one frame period each), and stands once that is more than a
// second, while the robot in the newest frame drives; each robot's age is
// in the frame the pass steered on.
TEST_F(ControlCycle, ARobotOnlyInHeldBackFramesIsAsOldAsTheFramesAfterIt) {
    struct Case { int framesAfter; bool lost; };
    const int cases[] = {2, 20, 35, 90};
    ULONGLONG at = 1000;  // [ms] each case a pass 100 ms after the one before
    for (int framesAfter : cases) {
        SCOPED_TRACE(framesAfter);
        std::string held = "$STEP_START\r\n" + particle(0, 100, 200) + particle(1, 300, 200) + "$STEP_STOP\r\n";
        for (int k = 0; k < framesAfter; ++k) {
            held += "$STEP_START\r\n" + particle(0, 100 + k % 3, 200) + "$STEP_STOP\r\n";
        }
        fakeLink.calls.clear();
        passAt(at, held);
        at += 100;
        const double periodMs = static_cast<double>(trackerSource.FramePeriodTicks()) / 1e4;
        EXPECT_GE(periodMs, 30.0);  // a burst does not make frames look faster
        const double behindMs = framesAfter * periodMs;
        EXPECT_GE(steeringFrame().robot[1].ageMs, behindMs - 1.0);
        EXPECT_LT(steeringFrame().robot[0].ageMs, 50.0);
        EXPECT_EQ(robots[1].robotLost, behindMs >= 1000.0 ? 1 : 0);
        EXPECT_EQ(robots[0].robotLost, 0);
        EXPECT_EQ(fakeLink.callsOf({"commitChanges"}).size(), 1u);
    }
}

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

// Driving begins after identification and calibration read the tracker for
// seconds, and a pass may take a backlog that waited from before: the rate
// counts only the reports that arrived since driving began, by their
// arrival, so it reads the tracker's 30 Hz from the first measurement on.
TEST_F(ControlCycle, RateCountsOnlyReportsThatArrivedSinceDrivingBegan) {
    // Five seconds of identification: 150 reports of particle 0 taken in, no pass.
    for (int k = 0; k < 150; ++k) {
        const std::string bytes = particle(0, 100, 100) + particle(1, 600, 400);
        trackerSource.Feed(bytes.data(), static_cast<int>(bytes.size()), kStart + static_cast<ULONGLONG>(k) * 333333);
    }
    setTime(5000);
    startControllerClocks();
    // A backlog of 20 frames that reached this machine before driving began, read in the first pass.
    std::string backlog;
    for (int k = 0; k < 20; ++k) backlog += particle(0, 100, 100) + particle(1, 600, 400);
    trackerSource.Feed(backlog.data(), static_cast<int>(backlog.size()), kStart + 4990 * kMs);
    // Then a frame every 33 ms.
    for (ULONGLONG t = 5033; t <= 6100; t += 33) passAt(t, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_NEAR(controllerFreq, 30.0, 1.5);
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
