// The live view's snapshot as the controller fills it: the phase the robots
// are in (whatever the controller was doing when a hold or a lost tracker
// came), the tracker's rate over the last second, robots drawn only once
// their position is theirs, centimetres once calibrated, and the run's
// progress (its time, steps, first formation, spacing warnings, pattern sizes).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Formation.h"
#include "Identification.h"
#include "RunState.h"
#include "ViewSnapshot.h"
#include "controller_fixture.h"

namespace {

// The whole snapshot. The phase alone, as the recording fills it between
// frames, must say the same phase, reason, tracker state and rounds in
// every state a test below puts the controller in.
ViewSnapshot filled() {
    ViewSnapshot s;
    fillViewSnapshot(&s);
    ViewSnapshot phase;
    fillViewPhase(&phase);
    EXPECT_EQ(phase.phase, s.phase);
    EXPECT_EQ(phase.reason, s.reason);
    EXPECT_EQ(phase.tracker, s.tracker);
    EXPECT_EQ(phase.round, s.round);
    EXPECT_EQ(phase.rounds, s.rounds);
    return s;
}

// Identification has finished: particle i is robot i.
void identified() {
    phaseProgress.rounds = 2;
    phaseProgress.round = 0;
}

TEST_F(ControlCycle, ThePhaseIsWhatTheRobotsAreIn) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* phase;
        const char* reason;
    };
    const Case cases[] = {
        {"driving", [] {}, "driving", ""},
        // Stop pressed while identifying: the controller waits in start-up, held.
        {"stop during identification", [] { runPhase = "identifying"; viewStopped = 1; }, "held",
         "stopped from the view"},
        {"stop during calibration", [] { runPhase = "calibrating"; viewStopped = 1; }, "held",
         "stopped from the view"},
        {"stop while connecting", [] { runPhase = "connecting"; viewStopped = 1; }, "held", "stopped from the view"},
        // Back from a reconnect the watchdog's halt is still on record while
        // the robots spin for identification.
        {"identifying after a reconnect", [] { haltAll(kHaltNoPositions); runPhase = "identifying"; },
         "identifying", ""},
        {"calibrating", [] { runPhase = "calibrating"; }, "calibrating", ""},
        {"no positions while driving", [] { haltAll(kHaltNoPositions); }, "halted", "tracker sends no positions"},
        // Resume pressed, the hold not yet ended by a pass.
        {"resumed", [] { haltAll(kHaltView); }, "driving", ""},
    };
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runPhase = "driving";
        viewStopped = 0;
        endHalt();
        c.make();
        const ViewSnapshot s = filled();
        EXPECT_EQ(s.phase, c.phase);
        EXPECT_EQ(s.reason, c.reason);
    }
}

TEST_F(ControlCycle, ALostTrackerShowsAsSuchInEveryPhase) {
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    runPhase = "identifying";
    setTime(1200);  // nothing for more than a second
    ViewSnapshot s = filled();
    EXPECT_EQ(s.phase, "halted");
    EXPECT_EQ(s.reason, "tracker silent");
    EXPECT_EQ(s.tracker, "silent");
    server.closeClient();
    ASSERT_TRUE(waitReadable(sock, 5000));
    runPhase = "driving";
    positionControlExec();  // sees the close
    s = filled();
    EXPECT_EQ(s.phase, "reconnecting");
    EXPECT_EQ(s.reason, "tracker closed the connection");
    EXPECT_EQ(s.tracker, "closed");
    // Connected again, nothing said yet: not a halt for want of positions.
    setTime(2500);
    trackerSource.Reconnect(clockTicks);
    ASSERT_TRUE(server.acceptClient());
    s = filled();
    EXPECT_EQ(s.tracker, "ok");
    EXPECT_EQ(s.phase, "reconnecting");
    EXPECT_EQ(s.reason, "connected again, waiting for the tracker's data");
}

// The control pass zeroes particle 0's count once a second; the view's rate
// stays that of the frames, and is 0 a second after they stop.
TEST_F(ControlCycle, TheRateIsTheFramesOfTheLastSecond) {
    double rate = 0;
    for (ULONGLONG t = 40; t <= 3000; t += 40) {  // 25 frames a second
        passAt(t, particle(0, 100, 100) + particle(1, 600, 400));
        rate = filled().trackerRate;
        if (t >= 1000) {
            ASSERT_NEAR(rate, 25.0, 1.0) << "at " << t << " ms";
        }
    }
    setTime(3500);
    EXPECT_LT(filled().trackerRate, 15.0);  // half a second of silence
    setTime(4100);
    EXPECT_EQ(filled().trackerRate, 0.0);
    EXPECT_EQ(filled().tracker, "silent");
}

// A robot's position is its own only once identification has matched it:
// before and during identification the tracker's marks are shown instead,
// none of them named.
TEST_F(ControlCycle, RobotsAreDrawnOnlyOnceTheirPositionIsTheirs) {
    phaseProgress = PhaseProgress();
    runPhase = "connecting";
    resetRobotTable();
    numRobotsToControl = 3;
    for (unsigned int i = 0; i < 3; ++i) robots[i].robotAddress = initAddress[i] = static_cast<int>(201 + i);
    ViewSnapshot s = filled();
    ASSERT_EQ(s.robots.size(), 3u);
    for (const ViewRobot& r : s.robots) EXPECT_FALSE(r.seen) << r.address;
    EXPECT_TRUE(s.marks.empty());

    runPhase = "identifying";
    phaseProgress.round = 1;
    phaseProgress.rounds = 2;
    phaseProgress.spinning[0] = 202;
    phaseProgress.spinningCount = 1;
    phaseProgress.found[0] = 201;
    phaseProgress.foundCount = 1;
    // Identification reads the tracker itself; no control pass runs meanwhile.
    deliver(particle(0, 100.4, 120.6) + particle(1, 300, 200));
    setTime(100);
    char reply[kReplyBufferSize];
    ASSERT_GT(trackerSource.ReadAndFeed(reply), 0);
    s = filled();
    for (const ViewRobot& r : s.robots) EXPECT_FALSE(r.seen) << r.address;
    EXPECT_EQ(s.marks, (std::vector<std::pair<int, int>>{{100, 121}, {300, 200}}));
    EXPECT_EQ(s.round, 1u);
    EXPECT_EQ(s.rounds, 2u);
    EXPECT_EQ(s.spinning, std::vector<int>{202});
    EXPECT_EQ(s.found, std::vector<int>{201});

    runPhase = "calibrating";
    identified();
    phaseProgress.spinningCount = 0;
    s = filled();
    EXPECT_TRUE(s.marks.empty());
    EXPECT_TRUE(s.robots[0].seen);
    EXPECT_TRUE(s.robots[1].seen);
    EXPECT_FALSE(s.robots[2].seen);  // its particle was never reported
    // Calibrating, no centre is worked out yet: the mark stands in.
    EXPECT_DOUBLE_EQ(s.robots[0].x, 100.4);
    EXPECT_DOUBLE_EQ(s.robots[0].y, 120.6);
}

// A robot left out with --skip-missing, its mark the tracker's particle 0:
// the snapshot lists it as missing and shows its mark as no robot's, and
// each robot of the run with the tracker's own id of its mark.
TEST_F(ControlCycle, ARobotLeftOutShowsAsMissingAndItsMarkAsNoRobots) {
    phaseProgress = PhaseProgress();
    resetRobotTable();
    // As identification leaves it: 202 and 203 are particles 1 and 2, in
    // slots 0 and 1; 201's particle 0 after them.
    int slotOf[kMaxParticles];
    for (int p = 0; p < kMaxParticles; ++p) slotOf[p] = p;
    slotOf[0] = 2;
    slotOf[1] = 0;
    slotOf[2] = 1;
    ASSERT_TRUE(swistrackClient.renumber(slotOf));
    numRobotsToControl = 2;
    robots[0].robotAddress = initAddress[0] = 202;
    robots[1].robotAddress = initAddress[1] = 203;
    missingAddress[0] = 201;
    missingCount = 1;
    runPhase = "calibrating";
    identified();
    deliver(particle(0, 50, 60) + particle(1, 300, 200) + particle(2, 400, 220));
    setTime(100);
    char reply[kReplyBufferSize];
    ASSERT_GT(trackerSource.ReadAndFeed(reply), 0);
    const ViewSnapshot s = filled();
    EXPECT_EQ(s.missing, std::vector<int>{201});
    EXPECT_EQ(s.marks, (std::vector<std::pair<int, int>>{{50, 60}}));
    ASSERT_EQ(s.robots.size(), 2u);
    EXPECT_EQ(s.robots[0].address, 202);
    EXPECT_EQ(s.robots[0].particle, 1);
    EXPECT_DOUBLE_EQ(s.robots[0].x, 300);
    EXPECT_EQ(s.robots[1].address, 203);
    EXPECT_EQ(s.robots[1].particle, 2);
    EXPECT_DOUBLE_EQ(s.robots[1].x, 400);
}

TEST_F(ControlCycle, DistancesAreInCentimetresOnceCalibrated) {
    runPhase = "driving";
    identified();
    passAt(100, particle(0, 100, 100) + particle(1, 600, 400));
    ViewSnapshot s = filled();
    EXPECT_EQ(s.cmPerPixel, 0.0);
    EXPECT_TRUE(std::isnan(s.robots[1].xCm));  // written as null
    EXPECT_TRUE(std::isnan(s.arrivalRadiusCm));
    EXPECT_DOUBLE_EQ(s.arrivalRadiusPx, scale().arrivalRadiusPx);

    Scale calibrated = scale();
    calibrated.pixelToCm = 0.15;
    setScale(calibrated);
    robots[1].blocked = 1;
    robots[1].nearestPx = 40;
    s = filled();
    EXPECT_DOUBLE_EQ(s.cmPerPixel, 0.15);
    EXPECT_DOUBLE_EQ(s.robotDiameterPx, 30);
    const ViewRobot& r = s.robots[1];
    EXPECT_TRUE(r.seen);
    EXPECT_DOUBLE_EQ(r.xCm, r.x * 0.15);
    EXPECT_DOUBLE_EQ(r.yCm, r.y * 0.15);
    EXPECT_DOUBLE_EQ(r.distCm, r.dist * 0.15);
    EXPECT_DOUBLE_EQ(r.nearestCm, 6.0);
    EXPECT_TRUE(r.blocked);
    EXPECT_DOUBLE_EQ(s.arrivalRadiusCm, scale().arrivalRadiusPx * 0.15);
    EXPECT_EQ(s.safetyDistancePx, 0.0);  // avoidance off
}

TEST_F(ControlCycle, TheRunsTimeStepsAndFirstFormationAreSaid) {
    runStartSteady = 0;
    passAt(100);
    ViewSnapshot s = filled();
    EXPECT_TRUE(std::isnan(s.elapsed)) << "a time before the run began";
    EXPECT_TRUE(std::isnan(s.formedSeconds)) << "formed before any formation";
    EXPECT_EQ(s.step, 0u);

    runStartSteady = kStart;  // the fake clock's start, on both clocks
    RunSettings settings = runSettings();
    settings.assignOptimal = true;
    settings.reportPage = "runs/a.jsonl.html";
    setRunSettings(settings);
    setTime(1000);
    assignFirstPoints();  // the formation's clock starts at 1 s
    for (ULONGLONG t = 1100; t <= 11300; t += 200) passAt(t);  // the robots on their way
    EXPECT_TRUE(formationPending());
    EXPECT_FALSE(formingNow(steadyTicks(), numRobotsToControl));  // every robot on its point at 11.3 s
    s = filled();
    EXPECT_NEAR(s.elapsed, 11.3, 1e-9);
    EXPECT_NEAR(s.formedSeconds, 10.3, 1e-9);
    EXPECT_EQ(s.reportWhenEnded, "runs/a.jsonl.html");

    // Two step periods with no robot arriving: two steps.
    for (ULONGLONG t = 11500; t <= 19700; t += 200) passAt(t);
    s = filled();
    EXPECT_EQ(s.step, 2u);
    EXPECT_NEAR(s.formedSeconds, 10.3, 1e-9) << "the first formation's time stays";
}

TEST_F(ControlCycle, PatternSizesAndSpacingWarningsAreSaid) {
    struct Case {
        const char* name;
        const char* pattern;  // empty: the built-in square
        unsigned int sizes;
        const char* warning;  // what the first warning says; empty: none
    };
    const Case cases[] = {
        {"built-in square", "", 1, ""},
        {"only small", R"({"small": [[100, 100], [300, 100]]})", 1, ""},
        {"small and middle", R"({"small": [[100, 100], [300, 100]], "middle": [[90, 100], [310, 100]]})", 2, ""},
        {"big as small", R"({"small": [[100, 100], [300, 100]], "big": [[100, 100], [300, 100]],
                            "middle": [[90, 100], [310, 100]]})", 2, ""},
        {"three sizes", R"({"small": [[100, 100], [300, 100]], "middle": [[90, 100], [310, 100]],
                           "big": [[80, 100], [320, 100]]})", 3, ""},
        {"points 20 px apart", R"({"small": [[100, 100], [120, 100]]})", 1,
         "Points 0 and 1 of the small figure are 20 px apart (0.67 robot diameters, less than 1.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (*c.pattern == '\0') {
            useBuiltInPattern();
        } else {
            ASSERT_EQ(loadPatternText(c.pattern, &error), 0) << error;
        }
        reportCloseSpacing();  // as start-up does after calibration (a 30 px robot here)
        const ViewSnapshot s = filled();
        EXPECT_EQ(s.patternSizes, c.sizes);
        if (*c.warning == '\0') {
            EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
        } else {
            ASSERT_FALSE(s.warnings.empty());
            EXPECT_EQ(s.warnings.front(), c.warning);
            // Three sizes of one pair: three lines and the closing one.
            EXPECT_EQ(s.warnings.size(), 4u);
            EXPECT_EQ(s.warnings.back(), "Robots on points that close may block each other; the run goes on.");
        }
    }
}

}  // namespace
