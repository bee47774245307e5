// Fixture for controller tests: each concern's fresh state, the fake robot
// link, a controllable clock and a real loopback tracker the controller reads.
#ifndef CONTROLLER_FIXTURE_H
#define CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Avoidance.h"
#include "ControlPass.h"
#include "CsvLog.h"
#include "NetworkConnection.h"
#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "StatusScreen.h"
#include "TrackerWatch.h"
#include "Tunables.h"
#include "Utility.h"
#include "fake_robotlink.h"
#include "loopback_server.h"
#include "nmea_sentence.h"
#include "platform/Os.h"

// Standard output captured, screens included: the screen's writer looks at
// standard output once, so it is told of each swap.
inline void captureScreen() {
    testing::internal::CaptureStdout();
    osScreenOutputReplaced();
}
inline std::string capturedScreen() {
    std::string out = testing::internal::GetCapturedStdout();
    osScreenOutputReplaced();
    return out;
}

inline std::string particle(int id, double x, double y) {
    char body[96];
    std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f", id, x, y);
    return sentence(body);
}

// One sentence alone in a 300-byte read (identification and calibration
// look at the table once per read).
inline std::string ownRead(const std::string& sentenceBytes) {
    return sentenceBytes + std::string(sentenceBytes.size() < 300 ? 300 - sentenceBytes.size() : 0, ' ');
}

// The run's settings with one field changed, as the program would give them.
inline void useTrackerPort(int port) {
    RunSettings run = runSettings();
    run.trackerHost = "127.0.0.1";
    run.trackerPort = port;
    setRunSettings(run);
}
inline void useLogFile(const std::string& path) {
    RunSettings run = runSettings();
    run.logFilePath = path;
    setRunSettings(run);
}

class ControllerTest : public ::testing::Test {
protected:
    static constexpr ULONGLONG kStart = 133000000000000000ULL;  // a day in 2022
    static constexpr ULONGLONG kMs = 10000ULL;
    static ULONGLONG clockTicks;
    static ULONGLONG clockStep;  // added after every reading
    static ULONGLONG fakeClock() {
        ULONGLONG t = clockTicks;
        clockTicks += clockStep;
        return t;
    }

    LoopbackServer server;

    // Every concern a control pass touches starts afresh.
    static void freshConcerns() {
        resetTunables();
        resetPatterns();
        resetRobotTable();
        resetRunSettings();
        resetTrackerWatch();
        resetSchedule();
        resetControlPass();
        resetStatusScreen();
        resetCsvLog();
        resetAvoidance();
    }
    void SetUp() override {
        freshConcerns();
        resetFakeLink();
        clockTicks = kStart;
        clockStep = 0;
        setClockSource(fakeClock);
        setSteadyClockSource(fakeClock);  // one fake time for both clocks
        useTrackerPort(server.port());
    }
    void TearDown() override {
        trackerSource.Close();
        setClockSource(nullptr);
        setSteadyClockSource(nullptr);
        fakeLink.onCall = nullptr;
        freshConcerns();
    }
    void connectTracker() {
        ASSERT_TRUE(trackerSource.Connect("127.0.0.1", server.port(), clockTicks));
        ASSERT_TRUE(server.acceptClient());
    }
    // Sends bytes and waits until the controller's socket has them.
    void deliver(const std::string& bytes) {
        ASSERT_TRUE(server.send(bytes));
        ASSERT_TRUE(waitReadable(sock, 5000));
    }
    void setTime(ULONGLONG msFromStart) { clockTicks = kStart + msFromStart * kMs; }
    // A tracker frame that reports every robot where the table has it.
    static std::string frame() {
        std::string bytes = "$STEP_START\r\n";
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            bytes += particle(static_cast<int>(i), swistrackClient.xPos[i], swistrackClient.yPos[i]);
        }
        return bytes + "$STEP_STOP\r\n";
    }
    // One control pass on fresh tracker bytes at the given time.
    void passAt(ULONGLONG msFromStart, const std::string& bytes) {
        deliver(bytes);
        setTime(msFromStart);
        positionControlExec();
    }
    void passAt(ULONGLONG msFromStart) { passAt(msFromStart, frame()); }
    // n robots with addresses 101, 102, ... already identified and running.
    void runningWith(unsigned int n) {
        numRobotsToControl = n;
        Scale s = scale();
        s.robotDiamPixels = 30;
        s.speedFactor = 0.045;
        setScale(s);
        for (unsigned int i = 0; i < n; ++i) {
            swistrackClient.lastReportTime64[i] = kStart;  // identification has just seen them
            robots[i].robotAddress = initAddress[i] = static_cast<int>(101 + i);
            robots[i].patternIndex = static_cast<unsigned char>(i);
            robots[i].targetX = patternXSmall[i];
            robots[i].targetY = patternYSmall[i];
        }
        setTime(0);
        startControllerClocks();
    }
};

// Two robots identified and driving, the tracker connected.
class ControlCycle : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(2);
    }
};

#endif
