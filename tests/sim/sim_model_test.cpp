// The simulated robot's sensor and motion models, on the arena directly.
#include <gtest/gtest.h>

#include <cmath>

#include "Arena.h"

namespace {

class Model : public ::testing::Test {
protected:
    Arena arena{{10, 20}, 42};
    SimRobot* a = arena.robots()[0];
    SimRobot* b = arena.robots()[1];

    void SetUp() override {
        arena.place(a, 20, 20, 0);  // far from each other and the walls
        arena.place(b, 70, 50, 0);
    }
    // Steps the world with the robot hearing its commands all along.
    void run(double seconds) {
        for (int k = 0; k < static_cast<int>(seconds / kWorldStepSeconds + 0.5); ++k) {
            a->lastCommandTime = b->lastCommandTime = arena.time();
            arena.step();
        }
    }
};

TEST_F(Model, FrontSensorReadsAWallWithinAboutOneCentimetre) {
    struct Case { double gapCm; bool obstacle; };
    const Case cases[] = {{0.1, true}, {0.5, true}, {0.9, true}, {1.5, false}, {3.0, false}, {6.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapCm);
        arena.place(a, kTableWidthCm - kRobotRadiusCm - c.gapCm, 36, 0);  // facing the east wall
        run(0.05);
        EXPECT_EQ(a->proximity(0) >= 800, c.obstacle) << a->proximity(0);
        EXPECT_LT(a->proximity(4), 100u);  // behind: nothing
        if (c.gapCm > 4.5) {
            EXPECT_LT(a->proximity(0), 50u);
        }
    }
}

TEST_F(Model, SensorsAreNumberedClockwiseFromTheFront) {
    // Facing north beside the east wall: the wall is on the right, sensor 2.
    arena.place(a, kTableWidthCm - kRobotRadiusCm - 0.2, 36, M_PI / 2);
    run(0.05);
    EXPECT_GE(a->proximity(2), 800u);
    EXPECT_LT(a->proximity(6), 100u);
    EXPECT_LT(a->proximity(0), 800u);
    // Another robot just ahead and to the left is seen by sensor 7.
    arena.place(a, 40, 36, 0);
    arena.place(b, 40 + 4.5 * std::cos(M_PI / 4) + 0.3, 36 + 4.5 * std::sin(M_PI / 4) + 0.3, 0);
    run(0.05);
    EXPECT_GT(a->proximity(7), 300u);
    EXPECT_GT(a->proximity(7), a->proximity(1));
}

TEST_F(Model, WheelSpeedsDriveAndTurnAsADifferentialDrive) {
    a->commandLeft = a->commandRight = 50;  // 15 cm/s
    run(1.0);
    EXPECT_NEAR(a->centerX(), (20 + 15) / kCmPerPixel, 2.0 / kCmPerPixel);
    EXPECT_NEAR(a->centerY(), (kTableHeightCm - 20) / kCmPerPixel, 0.5 / kCmPerPixel);
    EXPECT_EQ(a->executedLeft, 50);

    a->commandLeft = -20;
    a->commandRight = 20;  // 12 cm/s apart over 4 cm: 3 rad/s, counter-clockwise
    double before = a->headingDegrees();
    int odometryBefore = a->odometryDegrees();
    run(0.5);
    double turned = std::fmod(a->headingDegrees() - before + 360.0, 360.0);
    EXPECT_NEAR(turned, 1.5 * 180 / M_PI, 8.0);
    double odometryTurned = std::fmod(a->odometryDegrees() - odometryBefore + 360.0, 360.0);
    EXPECT_NEAR(odometryTurned, turned * 1.02, 4.0);  // integrated with a small drift
}

TEST_F(Model, MarkSitsHalfADiameterBehindTheCentre) {
    for (double angle : {0.0, M_PI / 2, 2.0, -1.0}) {
        arena.place(a, 30, 30, angle);
        EXPECT_NEAR(a->markX(), a->centerX() - kRobotRadiusCm / kCmPerPixel * std::cos(angle), 1e-9);
        EXPECT_NEAR(a->markY(), a->centerY() + kRobotRadiusCm / kCmPerPixel * std::sin(angle), 1e-9);
        double h = a->headingDegrees();
        EXPECT_GE(h, 0.0);
        EXPECT_LT(h, 360.0);
    }
}

TEST_F(Model, AvoidanceTurnsAwayOnlyWhileEnabled) {
    arena.place(a, kTableWidthCm - kRobotRadiusCm - 0.5, 36, 0.3);  // wall ahead, a little to the right
    a->commandLeft = a->commandRight = 30;
    run(0.05);
    EXPECT_EQ(a->executedLeft, 30);  // off: it pushes on
    a->avoidance = true;
    run(0.05);
    EXPECT_LT(a->executedLeft, 0);  // the wall is ahead-right: turn left
    EXPECT_GT(a->executedRight, 0);
    a->commandLeft = a->commandRight = 0;
    run(0.02);
    EXPECT_EQ(a->executedLeft, 0);  // told to stand: it stands, obstacle or not
    EXPECT_EQ(a->executedRight, 0);
    a->commandLeft = a->commandRight = 30;
    a->avoidance = false;
    run(0.02);
    EXPECT_EQ(a->executedLeft, 30);
}

TEST_F(Model, RadioSilenceStopsTheWheels) {
    a->commandLeft = a->commandRight = 40;
    a->lastCommandTime = arena.time();
    for (int k = 0; k < 50; ++k) arena.step();
    EXPECT_EQ(a->executedLeft, 40);
    for (int k = 0; k < 60; ++k) arena.step();  // over a second without a word
    EXPECT_EQ(a->executedLeft, 0);
    EXPECT_EQ(a->executedRight, 0);
}

TEST_F(Model, BatteryDrainsSlowlyAndFasterWhenDriving) {
    int start = a->batteryPercent();
    EXPECT_GE(start, 90);
    EXPECT_LE(start, 100);
    a->commandLeft = a->commandRight = 100;
    run(10.0);
    EXPECT_LE(a->batteryPercent(), start);
    EXPECT_GE(a->batteryPercent(), start - 2);
}

TEST(ArenaStart, RobotsStartApartAndInsideTheTable) {
    for (int n : {4, 30, 100}) {
        std::vector<int> addresses;
        for (int k = 0; k < n; ++k) addresses.push_back(1 + k);
        Arena arena(addresses, 9);
        std::vector<bool> seen(static_cast<std::size_t>(n), false);
        for (SimRobot* r : arena.robots()) {
            EXPECT_GT(r->pos.x, 5.0);
            EXPECT_LT(r->pos.x, kTableWidthCm - 5.0);
            EXPECT_GT(r->pos.y, 5.0);
            EXPECT_LT(r->pos.y, kTableHeightCm - 5.0);
            ASSERT_GE(r->particle, 0);
            ASSERT_LT(r->particle, n);
            EXPECT_FALSE(seen[static_cast<std::size_t>(r->particle)]);
            seen[static_cast<std::size_t>(r->particle)] = true;
            for (SimRobot* o : arena.robots()) {
                if (o != r) {
                    EXPECT_GT((r->pos - o->pos).norm(), 2 * kRobotRadiusCm + 0.5);
                }
            }
        }
    }
}

}  // namespace
