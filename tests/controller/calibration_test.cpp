// Scale calibration and start-up against a loopback tracker whose particles
// swing when the fake link spins the matching robot.
#include <gtest/gtest.h>

#include "Calibration.h"
#include "Tunables.h"
#include "spinning_tracker.h"

namespace {

class Calibration : public SpinningTracker {};
class StartUp : public SpinningTracker {
protected:
    bool accepted = false;
    // Start-up of robots 11 (particle 1) and 22 (particle 0), each spin
    // swinging 30 px: 0.15 cm per pixel.
    int startTwo() {
        useTrackerPort(server.port());
        trackerSource.Close();  // start-up opens its own connection
        swingOf = {{11, {{1, {300, 330}}}}, {22, {{0, {100, 130}}}}};
        fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
        // Start-up has connected by the first wait for the tracker's bytes.
        fakeLink.onConfirm = [this] {
            if (!accepted) accepted = server.acceptClient(0);
            if (accepted) server.send("\r\n");
        };
        int addresses[2] = {11, 22};
        return startPositionController(addresses, 2);
    }
};

TEST_F(Calibration, EndsWhenTheTrackerCloses) {
    start({101, 102});
    fakeLink.onConfirm = nullptr;
    server.closeClient();
    captureScreen();
    double diameter = -1;
    EXPECT_EQ(computePixelToCmFactor(&diameter), 0.0);
    EXPECT_EQ(diameter, -1);  // untouched
    std::string out = capturedScreen();
    EXPECT_NE(out.find("calibration: the tracker closed the connection; robots stopped"), std::string::npos) << out;
    std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
    EXPECT_EQ(speeds.back(), "setRightSpeed 102 0");
}

struct CalibrationCase {
    const char* name;
    Swing swing;  // particle -> x positions while all spin
    double diameter;
};

TEST_F(Calibration, TakesTheLowestClearlyMovingIndex) {
    const std::vector<CalibrationCase> cases = {
        {"one robot swings 30 px", {{1, {300, 330}}}, 30},
        {"lowest index wins, not the largest swing", {{0, {300, 305}}, {1, {300, 330}}, {2, {300, 340}}}, 30},
        {"exactly 5 px is not accepted", {{0, {300, 305}}, {2, {200, 240}}}, 40},
        // Reports outside the frame and its margin are taken for nothing: no swing.
        {"a mark reported far outside the frame does not swing", {{0, {300, 2100}}, {2, {200, 240}}}, 40},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetRobotTable();  // a fresh particle table for each case
        resetTunables();
        trackerSource.Close();
        connectTracker();
        start({101, 102, 103});
        swingOf.clear();
        swingOf[101] = c.swing;  // one spin hook sends what the camera sees
        captureScreen();
        double diameter = 0;
        double factor = computePixelToCmFactor(&diameter);
        std::string out = capturedScreen();
        EXPECT_DOUBLE_EQ(diameter, c.diameter);
        EXPECT_DOUBLE_EQ(factor, 4.5 / c.diameter);
        char line[80];
        std::snprintf(line, sizeof line, "Calibrated: %.3f cm per pixel, robots %.0f px across\n", 4.5 / c.diameter,
                      c.diameter);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
        EXPECT_EQ(speeds.back(), "setRightSpeed 103 0");  // everyone stopped afterwards
    }
}

TEST_F(Calibration, TriesAgainWhenNothingSwung) {
    start({101, 102});
    int spins = 0;
    fakeLink.onCall = [&](const std::string& op, int address, int value) {
        if (op == "setRightSpeed" && value == 20 && address == 101) {
            ++spins;
            std::string bytes = spins == 1 ? ownRead(particle(0, 300, 240)) + ownRead(particle(0, 303, 240))
                                           : ownRead(particle(1, 300, 240)) + ownRead(particle(1, 329.5, 240));
            ASSERT_TRUE(server.send(bytes));
        }
    };
    captureScreen();
    double diameter = 0;
    double factor = computePixelToCmFactor(&diameter);
    std::string out = capturedScreen();
    EXPECT_EQ(spins, 2);
    EXPECT_NE(out.find("calibration: no robot's mark swung more than 5 px; trying again"), std::string::npos);
    EXPECT_DOUBLE_EQ(diameter, 29.5);
    EXPECT_GT(factor, 0.0);
}

TEST_F(StartUp, LinesAndFirstTargets) {
    RunSettings verbose = runSettings();
    verbose.verbose = true;  // the diagnostic lines too
    setRunSettings(verbose);
    captureScreen();
    ASSERT_EQ(startTwo(), 0);
    std::string out = capturedScreen();
    const char* expected[] = {"Robot 22 is particle 0\n",
                              "Robot 11 is particle 1\n",
                              "Calibrating: every robot spins, for at most 2.5 s\n",
                              "delta x = 30.000000\n",
                              "pixel to cm factor = 0.150000\n",
                              "Calibrated: 0.150 cm per pixel, robots 30 px across\n",
                              "radius=15.000000\n",
                              "low speed thr=0.000000\n",
                              "high speed thr=666.666667\n",
                              "speed factor = 0.045000\n",
                              "Driving 2 robots round 4 points\n",
                              "\x1b[2J\x1b[H"};
    std::size_t at = 0;
    for (const char* line : expected) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(robots[0].targetX, 225);
    EXPECT_EQ(robots[0].targetY, 175);
    EXPECT_EQ(robots[1].targetX, 425);
    EXPECT_EQ(robots[1].targetY, 175);
    EXPECT_EQ(robots[1].patternIndex, 1);
    EXPECT_EQ(numRobotsToControl, 2u);
    EXPECT_EQ(swistrackClient.numOfParticles, 2u);
    EXPECT_LE(stepSchedule().nextStepTime64, controlPass().controlFreqUpdateTime64);  // stamped in this order
    EXPECT_LE(controlPass().controlFreqUpdateTime64, stepSchedule().changePatternTime64);
    EXPECT_GT(stepSchedule().nextStepTime64, 0u);
}

// Calibration gives the scale its pixel forms of the tunables, once; the
// tunables keep their centimetres (a second start-up would find them as
// built), and so does the arrival radius robots not kept apart use.
TEST_F(StartUp, DerivesTheScaleAndLeavesTheTunablesAsBuilt) {
    RunSettings apart = runSettings();
    apart.avoidCollisions = true;
    setRunSettings(apart);
    captureScreen();
    ASSERT_EQ(startTwo(), 0);
    capturedScreen();
    const Tunables built;
    EXPECT_EQ(tunables().lowSpeedThrCm, built.lowSpeedThrCm);
    EXPECT_EQ(tunables().highSpeedThrCm, built.highSpeedThrCm);
    EXPECT_EQ(tunables().targetDistThrPx, built.targetDistThrPx);
    EXPECT_DOUBLE_EQ(scale().pixelToCm, 0.15);
    EXPECT_DOUBLE_EQ(scale().robotDiamPixels, 30);
    EXPECT_DOUBLE_EQ(scale().lowSpeedThrPx, 0);
    EXPECT_NEAR(scale().highSpeedThrPx, 666.667, 1e-3);
    EXPECT_DOUBLE_EQ(scale().speedFactor, 0.045);
    EXPECT_DOUBLE_EQ(scale().arrivalRadiusPx, 18);  // 0.6 diameters, kept apart
    EXPECT_DOUBLE_EQ(swistrackClient.radiusPixels, 15);
}

// Five robots fail on the count of pattern points; four pass that check and get as far as the
// connection, which fails because nobody listens on the port.
TEST_F(StartUp, RefusesWhatItCannotDo) {
    trackerSource.Close();
    int addresses[5] = {1, 2, 3, 4, 5};
    captureScreen();
    testing::internal::CaptureStderr();
    EXPECT_EQ(startPositionController(addresses, 5), -1);
    useTrackerPort(unusedLoopbackPort());
    EXPECT_EQ(startPositionController(addresses, 4), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = capturedScreen();
    EXPECT_NE(out.find("Cannot control 5 robots: the pattern has 4 points"), std::string::npos) << out;
    EXPECT_NE(err.find("Cannot connect to the tracker at 127.0.0.1:" + std::to_string(runSettings().trackerPort) +
                       ": connect: Connection refused"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fakeLink.calls.empty());  // nothing was sent to a robot
}

}  // namespace
