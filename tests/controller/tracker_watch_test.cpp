// The tracker watchdogs: a silent, closed or markless tracker stops every
// robot, a stale position its own robot; the wall clock moves none of them;
// the view's Stop holds every robot until Resume.
#include <gtest/gtest.h>

#include "ViewSnapshot.h"
#include "controller_fixture.h"

namespace {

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
    EXPECT_EQ(controllerFreq, 0.0);        // a silent tracker's rate, not the last one measured
    captureScreen();
    printAllOnTerminal();
    const std::string silent = capturedScreen();
    EXPECT_NE(silent.find("Tracker silent: robots stopped"), std::string::npos);
    EXPECT_NE(silent.find("Halted: 2 robots, tracker at 0 Hz"), std::string::npos) << silent;

    passAt(3100, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_NE(robots[1].lspeed, 0);  // control resumes
    EXPECT_EQ(stepSchedule().nextStepTime64, kStart + 3100 * kMs);  // a whole step period from here, no miss for the halt
}

TEST_F(ControlCycle, ASilentTrackersRateIsZeroNotTheLastOneMeasured) {
    for (ULONGLONG t = 100; t <= 1100; t += 100) passAt(t, particle(0, 100, 100) + particle(1, 600, 400));
    ASSERT_GT(controllerFreq, 5.0);  // measured over the first whole second
    setTime(1900);
    positionControlExec();
    EXPECT_GT(controllerFreq, 5.0);  // under a second of silence: still the rate
    setTime(2200);
    positionControlExec();
    EXPECT_EQ(controllerFreq, 0.0);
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
    const std::size_t robot0 = screen.find("id=   0");
    ASSERT_NE(robot0, std::string::npos);
    EXPECT_EQ(screen.substr(robot0, screen.find("\r\n", robot0) - robot0).find("lost"), std::string::npos);  // robot 0 is not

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
    EXPECT_EQ(snap.phase, "held");
    EXPECT_EQ(snap.reason, "stopped from the view");

    viewStopped = 0;
    passAt(9100, particle(0, 100, 100) + particle(1, 600, 400));
    EXPECT_EQ(trackerHalted, 0);
    EXPECT_NE(robots[1].rspeed, 0);
    fillViewSnapshot(&snap);
    EXPECT_EQ(snap.phase, "driving");
    EXPECT_EQ(snap.reason, "");
}

}  // namespace
