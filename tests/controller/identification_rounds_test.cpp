// Identification's rounds and calibration's spin against a loopback tracker
// that sends whole frames while the fake link turns the robots: each robot's
// rear mark on its circle (15 px from the centre, 3 rad/s while told to
// spin), with the tracker's noise, at 30 or 15 frames a second of the fake
// clock. The rounds end as soon as the marks show who turned, and never on
// what only looks like it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Calibration.h"
#include "Identification.h"
#include "controller_fixture.h"

namespace {

struct TableRobot {
    int address;
    int particle;              // the tracker's id of its mark
    double startsAfterMs = 0;  // [ms] from the spin command till it turns (a slow radio)
    bool deaf = false;         // never turns
    bool slidesInY = false;    // told to spin, its mark goes straight down instead
    double cx = 0, cy = 0, angle = 0;  // [px], [rad]
    bool told = false;                 // told to spin
    ULONGLONG toldAt = 0;
};

class TurningTable : public ControllerTest {
protected:
    std::vector<TableRobot> table;
    double framePeriodMs = 1000.0 / 30;
    double noise = 0.3;
    // A mark of no robot: its id, where it stands, and from when on it is
    // reported 20 px to the right (an id passed to another blob); 0: never.
    int foreignParticle = -1;
    ULONGLONG foreignJumpAt = 0;
    std::mt19937 rng{11};
    ULONGLONG lastFrame = 0, lastMove = 0;
    unsigned int frames = 0;

    void SetUp() override {
        ControllerTest::SetUp();
        clockStep = 5 * kMs;
        connectTracker();
        fakeLink.onCall = [this](const std::string& op, int address, int value) { command(op, address, value); };
        // A live tracker: a frame when one is due, else a line end, so the
        // reads never wait on the wall clock.
        fakeLink.onConfirm = [this] { ASSERT_TRUE(server.send(due())); };
    }
    // n robots 2001.. on a row, their marks' ids a permutation (robot j's
    // mark is particle (3 j + 2) mod n), each facing another way.
    void place(unsigned int n) {
        table.clear();
        for (unsigned int j = 0; j < n; ++j) {
            TableRobot r;
            r.address = 2001 + static_cast<int>(j);
            r.particle = static_cast<int>((3 * j + 2) % n);
            r.cx = 80 + 60.0 * j;
            r.cy = 240;
            r.angle = 0.7 * j;
            table.push_back(r);
        }
    }
    void start() {
        numRobotsToControl = static_cast<unsigned int>(table.size());
        for (unsigned int j = 0; j < table.size(); ++j) robots[j].robotAddress = initAddress[j] = table[j].address;
        lastFrame = lastMove = clockTicks;
    }
    void command(const std::string& op, int address, int value) {
        if (op != "setRightSpeed") return;
        for (TableRobot& r : table) {
            if (r.address != address || r.deaf) continue;
            if (value != 0 && !r.told) r.toldAt = clockTicks;
            r.told = value != 0;
        }
    }
    static double ms(ULONGLONG ticks) { return static_cast<double>(ticks) / static_cast<double>(kMs); }
    // The table moved on to now, and the bytes the tracker sends now.
    std::string due() {
        const ULONGLONG now = clockTicks;
        const double dt = ms(now - lastMove) / 1000.0;
        lastMove = now;
        for (TableRobot& r : table) {
            if (!r.told || ms(now - r.toldAt) < r.startsAfterMs) continue;
            if (r.slidesInY) {
                r.cy += 45.0 * dt;
            } else {
                r.angle += 3.0 * dt;
            }
        }
        if (ms(now - lastFrame) < framePeriodMs) return "\r\n";
        lastFrame = now;
        std::normal_distribution<double> n(0.0, noise);
        std::string bytes = "$STEP_START\r\n" + sentence("FRAMENUMBER," + std::to_string(++frames));
        for (const TableRobot& r : table) {
            const double x = r.slidesInY ? r.cx : r.cx + 15 * std::cos(r.angle);
            const double y = r.slidesInY ? r.cy : r.cy + 15 * std::sin(r.angle);
            bytes += particle(r.particle, x + n(rng), y + n(rng));
        }
        if (foreignParticle >= 0) {
            const bool jumped = foreignJumpAt != 0 && now >= foreignJumpAt;
            bytes += particle(foreignParticle, 560 + (jumped ? 20 : 0) + n(rng), 400 + n(rng));
        }
        return bytes + "$STEP_STOP\r\n";
    }
    const TableRobot* robotOf(int address) const {
        for (const TableRobot& r : table) {
            if (r.address == address) return &r;
        }
        return nullptr;
    }
    // Every robot index that got an address holds that robot's own mark.
    void expectNoneMixedUp() const {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (robots[i].robotAddress == 0) continue;
            const TableRobot* r = robotOf(robots[i].robotAddress);
            ASSERT_NE(r, nullptr) << robots[i].robotAddress;
            EXPECT_EQ(swistrackClient.particleIn(static_cast<int>(i)), r->particle) << robots[i].robotAddress;
        }
    }
};

struct Mode {
    const char* name;
    int (*identify)();
    unsigned int rounds;  // for five robots
};
const Mode kModes[] = {{"single", identifyRobotParticles, 5}, {"binary", identifyRobotsBinary, 3}};

// Five robots, every one turning: each round ends once its robots' marks
// swung and the others stand, well before its 1.5 s bound (waits of their
// bounds' length take 0.5 + 2 s a round), and every robot is matched
// to its own mark, with the tracker at 30 and at 15 frames a second.
TEST_F(TurningTable, RoundsEndOnceTheMarksShowWhoTurned) {
    for (const Mode& mode : kModes) {
        for (const double fps : {30.0, 15.0}) {
            SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(static_cast<int>(fps)) + " fps");
            resetFakeLink();
            SetUp();
            framePeriodMs = 1000.0 / fps;
            place(5);
            start();
            const ULONGLONG began = clockTicks;
            captureScreen();
            const int result = mode.identify();
            const std::string out = capturedScreen();
            ASSERT_EQ(result, 0) << out;
            expectNoneMixedUp();
            EXPECT_LT(ms(clockTicks - began), mode.rounds * 1000.0) << out;
            trackerSource.Close();
        }
    }
}

// Robot 2003 never turns (its radio, its battery): each of its rounds waits
// its bound, it is named, and with --skip-missing the others go on, each
// on its own mark.
TEST_F(TurningTable, ARobotThatNeverTurnsIsNamedAndTheOthersKeepTheirMarks) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        resetFakeLink();
        SetUp();
        RunSettings settings = runSettings();
        settings.skipMissing = true;
        setRunSettings(settings);
        place(5);
        table[2].deaf = true;
        start();
        captureScreen();
        const int result = mode.identify();
        const std::string out = capturedScreen();
        ASSERT_EQ(result, 0) << out;
        EXPECT_NE(out.find("identification: robot 2003 was not seen"), std::string::npos) << out;
        EXPECT_NE(out.find("not found: 2003"), std::string::npos) << out;
        ASSERT_EQ(numRobotsToControl, 4u);
        expectNoneMixedUp();
        trackerSource.Close();
    }
}

// A mark that moves in y alone while its robot spins (x stays within the
// tracker's noise) swung all the same.
TEST_F(TurningTable, AMarkSwingingInYAloneIsItsRobots) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        resetFakeLink();
        SetUp();
        place(5);
        for (TableRobot& r : table) r.slidesInY = true;
        start();
        captureScreen();
        const int result = mode.identify();
        const std::string out = capturedScreen();
        ASSERT_EQ(result, 0) << out;
        expectNoneMixedUp();
        trackerSource.Close();
    }
}

// After a run that went on without a robot, its mark is looked at too, as
// no robot's. While robot 2002 is slow to start (0.6 s), that mark, with a
// lower id than robot 2002's, jumps 20 px in its round: a swing, as far as
// a count goes. The round must not end on it: robot 2002 is found turning,
// and in single rounds the highest swinging id, its own, wins.
TEST_F(TurningTable, AJumpWhileARobotIsSlowToStartEndsNoRound) {
    place(5);
    const int particles[5] = {3, 5, 1, 4, 2};
    for (unsigned int j = 0; j < 5; ++j) table[j].particle = particles[j];
    table[1].startsAfterMs = 600;
    foreignParticle = 0;
    start();
    missingCount = 1;
    missingAddress[0] = 2006;
    fakeLink.onCall = [this](const std::string& op, int address, int value) {
        command(op, address, value);
        if (op == "setRightSpeed" && address == 2002 && value != 0) foreignJumpAt = clockTicks + 60 * kMs;
    };
    captureScreen();
    const int result = identifyRobotParticles();
    const std::string out = capturedScreen();
    ASSERT_EQ(result, 0) << out;
    expectNoneMixedUp();
}

// Calibration: every robot turns; the spin ends once the lowest index's
// circle is measured, before the 2.5 s bound, near the true 30 px (the fit
// is within 0.7 px at 15 fps, bench/spin_fit_bench).
TEST_F(TurningTable, CalibrationEndsOnceTheCircleIsMeasured) {
    for (const double fps : {30.0, 15.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(fps)) + " fps");
        resetFakeLink();
        SetUp();
        framePeriodMs = 1000.0 / fps;
        place(3);
        start();
        // Identified: robot index i is the robot whose mark is particle i.
        int order[3];
        for (const TableRobot& r : table) order[r.particle] = r.address;
        for (unsigned int i = 0; i < 3; ++i) robots[i].robotAddress = order[i];
        const ULONGLONG began = clockTicks;
        captureScreen();
        double diameter = 0;
        const double factor = computePixelToCmFactor(&diameter);
        const std::string out = capturedScreen();
        EXPECT_NEAR(diameter, 30.0, 0.7) << out;
        EXPECT_DOUBLE_EQ(factor, 4.5 / diameter);
        EXPECT_LT(ms(clockTicks - began), 2400.0) << out;  // the bound: 2.5 s
        trackerSource.Close();
    }
}

}  // namespace
