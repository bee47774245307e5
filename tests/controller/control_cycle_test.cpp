// The control pass: when targets step, miss counting, the size schedule,
// the rate measurement and the tracker watchdogs, on a controllable clock.
#include <gtest/gtest.h>

#include "ViewSnapshot.h"
#include "Schedule.h"
#include "controller_fixture.h"

namespace {

class ControlCycle : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(2);
    }
    int stepsSoFar() const { return static_cast<int>(robots[0].patternIndex); }
};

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

TEST_F(ControlCycle, SilentTrackerStopsTheRobotsUntilDataFlows) {
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    ASSERT_NE(robots[1].lspeed, 0);
    fakeLink.calls.clear();
    setTime(1050);
    positionControlExec();
    EXPECT_TRUE(fakeLink.calls.empty());  // under a second of silence
    setTime(1100);
    positionControlExec();
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(robots[1].lspeed, 0);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
              (std::vector<std::string>{"setLeftSpeed 101 0", "setRightSpeed 101 0", "setLeftSpeed 102 0",
                                        "setRightSpeed 102 0"}));
    fakeLink.calls.clear();
    setTime(3000);
    positionControlExec();
    EXPECT_TRUE(fakeLink.calls.empty());  // said once
    captureScreen();
    printAllOnTerminal();
    EXPECT_NE(capturedScreen().find("Tracker silent: robots stopped"), std::string::npos);

    passAt(3100, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_NE(robots[1].lspeed, 0);  // control resumes
    EXPECT_EQ(stepSchedule().nextStepTime64, kStart + 3100 * kMs);  // a whole step period from here, no miss for the halt
}

TEST_F(ControlCycle, ClosedTrackerStopsTheRobotsAtOnceAndIsTriedAgainEverySecond) {
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    server.closeClient();
    ASSERT_TRUE(waitReadable(sock, 5000));
    fakeLink.calls.clear();
    setTime(150);
    positionControlExec();
    EXPECT_EQ(trackerClosed, 1);
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed"}).size(), 2u);
    captureScreen();
    printAllOnTerminal();
    EXPECT_NE(capturedScreen().find("Tracker closed the connection: robots stopped"),
              std::string::npos);

    // The close counted as an attempt: the next comes a second later.
    setTime(1100);
    positionControlExec();
    EXPECT_FALSE(server.acceptClient(50));
    EXPECT_TRUE(fakeLink.callsOf({"setRobotAddresses"}).empty());
    stopRequested = 1;  // the identification that follows the reconnection gives up at once
    setTime(1150);
    captureScreen();
    positionControlExec();
    std::string out = capturedScreen();
    EXPECT_TRUE(server.acceptClient(1000));
    EXPECT_NE(out.find("Connected to the tracker at 127.0.0.1:" + std::to_string(server.port()) + " again"),
              std::string::npos)
        << out;
    EXPECT_EQ(trackerClosed, 0);
    EXPECT_EQ(trackerHalted, 1);  // until positions flow again
}

// Frames without marks, a keep-alive of line ends, a flood of garbage: bytes
// keep coming, positions do not. Only positions keep robots driving.
TEST_F(ControlCycle, BytesWithoutPositionsStopEveryRobot) {
    const std::string noPositions[] = {"$STEP_START*0D\r\n$FRAMENUMBER,1234*76\r\n$STEP_STOP*55\r\n", "\r\n\r\n",
                                       std::string(300, 'x'), "$PARTICLE,abc,10,10\r\n"};
    for (const std::string& bytes : noPositions) {
        SCOPED_TRACE(bytes.substr(0, 20));
        resetFakeLink();
        SetUp();
        passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
        ASSERT_NE(robots[1].rspeed, 0);
        for (ULONGLONG t = 200; t < 1100; t += 100) {
            passAt(t, bytes);
            ASSERT_EQ(trackerHalted, 0) << t;  // under a second: still driving
        }
        fakeLink.calls.clear();
        passAt(1100, bytes);
        EXPECT_EQ(trackerHalted, 1);
        EXPECT_EQ(haltCause, kHaltNoPositions);
        EXPECT_EQ(robots[1].rspeed, 0);
        EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
                  (std::vector<std::string>{"setLeftSpeed 101 0", "setRightSpeed 101 0", "setLeftSpeed 102 0",
                                            "setRightSpeed 102 0"}));
        captureScreen();
        printAllOnTerminal();
        EXPECT_NE(capturedScreen().find("no positions"), std::string::npos);
        fakeLink.calls.clear();
        passAt(1300, bytes);
        EXPECT_TRUE(fakeLink.callsOf({"setLeftSpeed"}).empty());  // said once
        passAt(1400, particle(0, 100, 100) + particle(1, 600, 400));
        EXPECT_EQ(trackerHalted, 0);
        EXPECT_NE(robots[1].rspeed, 0);
        trackerSource.Close();
        server.closeClient();
    }
}

// No bytes at all, and robot 1's position ages while robot 0's is fresh: the
// silence watch has not fired yet, but robot 1 must not drive on.
TEST_F(ControlCycle, AStalePositionStopsItsRobotEvenWithoutBytes) {
    passAt(100, particle(1, 600, 400));
    passAt(600, particle(0, 100, 100));
    ASSERT_NE(robots[1].rspeed, 0);
    fakeLink.calls.clear();
    setTime(1100);
    positionControlExec();
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_EQ(robots[1].robotLost, 1);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
              (std::vector<std::string>{"setLeftSpeed 102 0", "setRightSpeed 102 0"}));
}

// The wall clock set 30 s back or forth (by hand, or by a time server)
// while the steady clock goes on: watchdogs and the step clock do not move.
long long wallShiftMs = 0;

TEST_F(ControlCycle, SettingTheWallClockMovesNoWatchdogAndNoStep) {
    for (long long shift : {-30000LL, 30000LL}) {
        SCOPED_TRACE(shift);
        SetUp();
        connectTracker();
        runningWith(2);
        wallShiftMs = 0;
        setClockSource([]() -> ULONGLONG {
            return static_cast<ULONGLONG>(static_cast<long long>(clockTicks) + wallShiftMs * 10000LL);
        });
        passAt(100, particle(0, 600, 400) + particle(1, 50, 50));
        wallShiftMs = shift;  // just after robot 1's mark was last seen
        for (ULONGLONG t = 200; t <= 1200; t += 100) passAt(t, particle(0, 600, 400));
        EXPECT_EQ(robots[1].robotLost, 1);  // a second without its mark, whatever the wall clock says
        EXPECT_EQ(robots[1].lspeed, 0);
        EXPECT_EQ(robots[1].rspeed, 0);
        EXPECT_NE(robots[0].lspeed, 0);
        EXPECT_EQ(robots[0].patternIndex, 0);  // 1.2 s since the last step: none due
        EXPECT_EQ(controlPass().currTime64, static_cast<ULONGLONG>(static_cast<long long>(kStart + 1200 * kMs) + shift * 10000LL));
        TearDown();
    }
    wallShiftMs = 0;
}

TEST_F(ControlCycle, ALostRobotStandsWhileTheOthersDrive) {
    // Robot 1 was last seen right on its target: that frozen position must not count as arriving.
    passAt(100, particle(0, 600, 400) + particle(1, 425, 175));
    fakeLink.calls.clear();
    for (ULONGLONG t = 200; t <= 1200; t += 100) passAt(t, particle(0, 600, 400));
    EXPECT_EQ(robots[1].robotLost, 1);
    EXPECT_EQ(robots[0].robotLost, 0);
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_EQ(robots[1].lspeed, 0);
    EXPECT_EQ(robots[1].rspeed, 0);
    EXPECT_NE(robots[0].lspeed, 0);  // the other robot drives on
    std::vector<std::string> last = fakeLink.callsOf({"setLeftSpeed"});
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 1], "setLeftSpeed 102 0");
    captureScreen();
    printAllOnTerminal();
    std::string screen = capturedScreen();
    std::size_t robot1 = screen.find("id=   1");
    ASSERT_NE(robot1, std::string::npos);
    EXPECT_NE(screen.find("lost", robot1), std::string::npos) << screen;
    EXPECT_EQ(screen.find("lost"), screen.find("lost", robot1));  // robot 0 is not

    // Misses count as for any robot that does not arrive.
    robots[1].targetReached = 0;
    for (int step = 1; step <= 4; ++step) passAt(static_cast<ULONGLONG>(100 + 4000 * step), particle(0, 600, 400));
    EXPECT_EQ(robots[1].targetReached, 0);
    EXPECT_EQ(robots[1].targetNotReachedCount, 4);

    // Seen again, it drives again.
    passAt(16200, particle(0, 600, 400) + particle(1, 50, 50));
    EXPECT_EQ(robots[1].robotLost, 0);
    EXPECT_NE(robots[1].lspeed, 0);
}

// Stop on the live view: every robot stands and stays standing, whatever the
// tracker sends, until Resume; the screen and the view both say so.
TEST_F(ControlCycle, StopFromTheViewHoldsEveryRobotUntilResume) {
    runPhase = "driving";
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    ASSERT_NE(robots[1].rspeed, 0);
    viewStopped = 1;
    fakeLink.calls.clear();
    passAt(200, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 1);
    EXPECT_EQ(haltCause, kHaltView);
    EXPECT_EQ(robots[1].rspeed, 0);
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}).size(), 4u);
    fakeLink.calls.clear();
    for (ULONGLONG t = 300; t <= 9000; t += 300) passAt(t, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_TRUE(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed", "setRobotAddresses"}).empty());  // not a step, not a spin
    EXPECT_EQ(robots[0].patternIndex, 0);
    // Held, the loop does not wake for every frame: one pass reads all that
    // came meanwhile, so the table is the tracker's newest.
    passAt(9050, ownRead(particle(0, 120, 130)) + ownRead(particle(0, 140, 150)) + ownRead(particle(1, 610, 410)));
    EXPECT_DOUBLE_EQ(swistrackClient.xPos[0], 140);
    EXPECT_DOUBLE_EQ(swistrackClient.xPos[1], 610);
    EXPECT_TRUE(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}).empty());
    captureScreen();
    printAllOnTerminal();
    EXPECT_NE(capturedScreen().find("stopped from the view"), std::string::npos);
    ViewSnapshot snap;
    fillViewSnapshot(&snap);
    EXPECT_EQ(snap.phase, "halted");
    EXPECT_EQ(snap.reason, "stopped from the view");

    viewStopped = 0;
    passAt(9100, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_NE(robots[1].rspeed, 0);
    fillViewSnapshot(&snap);
    EXPECT_EQ(snap.phase, "driving");
    EXPECT_EQ(snap.reason, "");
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
