// Robot-robot contacts on the simulated table: counted and timed at every
// world step, per robot and in all, with the least centre distance; on the
// arena directly, then through the real arena-sim with two robots driven
// over the gateway protocol, judged from its exit line and its trace alone.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "Arena.h"

namespace {

// Three robots at rest on the arena, placed by each test; they stay where
// they are put unless two overlap, which Enki pushes apart.
class ContactOnTheArena : public ::testing::Test {
protected:
    Arena arena{{2001, 2002, 2003}, 4};
    SimRobot* a = arena.robots()[0];
    SimRobot* b = arena.robots()[1];
    SimRobot* c = arena.robots()[2];
    const ContactWatch& watch = arena.contacts();

    void SetUp() override {
        arena.place(a, 20, 36, 0);
        arena.place(b, 40, 36, 0);
        arena.place(c, 70, 50, 0);
        steps(1);
    }
    void steps(int n) {
        for (int k = 0; k < n; ++k) arena.step();
    }
    // b beside a, gapCm [cm] between their bodies (negative: overlapping).
    void besideA(double gapCm) { arena.place(b, 20 + 2 * kRobotRadiusCm + gapCm, 36, 0); }
};

// Touching is centres within one diameter and 0.1 mm: a gap of a few
// hundredths of a millimetre touches, 0.2 mm does not; overlapping bodies,
// pushed apart by Enki, were in contact.
TEST_F(ContactOnTheArena, TouchingIsCentresWithinOneDiameter) {
    struct Case {
        double gapCm;
        bool contact;
    };
    for (const Case& k : {Case{0.0, true}, Case{0.005, true}, Case{0.02, false}, Case{0.3, false},
                          Case{-0.4, true}}) {
        SCOPED_TRACE(k.gapCm);
        const long before = watch.count();
        besideA(k.gapCm);
        steps(1);
        EXPECT_EQ(watch.count() - before, k.contact ? 1 : 0);
        EXPECT_EQ(watch.nearest(0).address, 2002);
        EXPECT_NEAR(watch.nearest(0).distanceCm, 2 * kRobotRadiusCm + std::max(0.0, k.gapCm), 1e-6);
        arena.place(b, 40, 36, 0);  // apart again: the contact ends
        steps(1);
    }
}

// A contact lasts as many steps as the pair stays touching; time the world
// skipped while they touched counts too. Counts are per robot and in all;
// one still going on at the end is in the figures.
TEST_F(ContactOnTheArena, EachStretchOfTouchingIsOneContactTimedByItsSteps) {
    besideA(0);
    steps(30);
    arena.place(b, 40, 36, 0);
    steps(5);
    EXPECT_EQ(watch.count(), 1);
    EXPECT_NEAR(watch.longestSeconds(), 0.30, 1e-9);
    EXPECT_NEAR(watch.totalSeconds(), 0.30, 1e-9);

    besideA(0);
    steps(10);
    arena.skip(50);  // the world fell behind: 0.5 s on, nothing moves
    steps(10);
    arena.place(b, 40, 36, 0);
    steps(1);
    EXPECT_EQ(watch.count(), 2);
    EXPECT_NEAR(watch.longestSeconds(), 0.70, 1e-9);
    EXPECT_NEAR(watch.totalSeconds(), 1.00, 1e-9);

    arena.place(c, 40 + 2 * kRobotRadiusCm, 36, 0);  // c touches b and stays
    steps(20);
    EXPECT_EQ(watch.count(), 3);
    EXPECT_NEAR(watch.totalSeconds(), 1.20, 1e-9);
    EXPECT_EQ(watch.contactsOf(0), 2);
    EXPECT_EQ(watch.contactsOf(1), 3);
    EXPECT_EQ(watch.contactsOf(2), 1);
}

// Each robot's nearest neighbour now, the least distance since the last
// look (so a trace row misses no close pass between frames), and the run's
// least with the pair and the time it was first reached.
TEST_F(ContactOnTheArena, NearestNeighboursAndTheLeastDistanceFollowTheRobots) {
    arena.place(c, 55, 36, 0);  // a at 20, b at 40, c at 55 cm on one line
    steps(1);
    EXPECT_EQ(watch.nearest(0).address, 2002);
    EXPECT_NEAR(watch.nearest(0).distanceCm, 20, 1e-9);
    EXPECT_EQ(watch.nearest(1).address, 2003);
    EXPECT_NEAR(watch.nearest(1).distanceCm, 15, 1e-9);
    EXPECT_EQ(watch.nearest(2).address, 2002);
    arena.contacts().takeLeastSince(0);

    arena.place(b, 28, 36, 0);  // b passes close to a, then goes back
    steps(1);
    const double closeAt = arena.time();
    arena.place(b, 40, 36, 0);
    steps(3);
    EXPECT_NEAR(watch.nearest(0).distanceCm, 20, 1e-9);
    EXPECT_NEAR(arena.contacts().takeLeastSince(0), 8, 1e-9);
    EXPECT_NEAR(arena.contacts().takeLeastSince(0), 20, 1e-9);  // nothing closer since
    EXPECT_NEAR(watch.leastCm(), 8, 1e-9);
    EXPECT_EQ(watch.leastFirst(), 2001);
    EXPECT_EQ(watch.leastSecond(), 2002);
    EXPECT_NEAR(watch.leastAt(), closeAt, 1e-9);
    EXPECT_EQ(watch.count(), 0);
}

// The exit line: the count, the longest and the total time, the closest
// pair and when; without contacts only the distance; with one robot neither.
TEST_F(ContactOnTheArena, TheSummaryNamesCountDurationsAndTheClosestPair) {
    EXPECT_TRUE(std::regex_match(watch.summary(), std::regex("contacts: 0; least centre distance [0-9]+\\.[0-9]{2} cm "
                                                             "\\(robots 200[12] and 200[23] at 0\\.0[01] s\\)")))
        << watch.summary();
    besideA(0);
    steps(20);
    EXPECT_EQ(watch.summary(),
              "contacts: 1 (longest 0.20 s, 0.20 s in all); least centre distance 4.50 cm (robots 2001 and 2002 at 0.02 s)");
    Arena alone({7}, 1);
    alone.step();
    EXPECT_EQ(alone.contacts().summary(), "contacts: 0; least centre distance: none (one robot)");
    EXPECT_EQ(alone.contacts().nearest(0).address, 0);
    EXPECT_EQ(alone.contacts().nearest(0).distanceCm, -1);
}

// Split when driving starts (arena-sim's SIGUSR1): a contact belongs to the
// part it began in, its whole time with it; each part has its own least
// distance; the whole run keeps counting both.
TEST_F(ContactOnTheArena, DrivingSplitsTheFiguresFromStartUp) {
    besideA(0);
    steps(10);  // begun before driving, lasting into it
    arena.contacts().startDriving();
    EXPECT_TRUE(watch.drivingStarted());
    steps(10);
    arena.place(b, 40, 36, 0);
    steps(2);
    arena.place(c, 40 + 2 * kRobotRadiusCm, 36, 0);  // begun while driving, still on at the end
    steps(5);
    arena.place(c, 40 + 2 * kRobotRadiusCm + 0.3, 36, 0);
    steps(3);
    EXPECT_EQ(watch.count(ContactWatch::kStartUp), 1);
    EXPECT_NEAR(watch.longestSeconds(ContactWatch::kStartUp), 0.20, 1e-9);
    EXPECT_EQ(watch.count(ContactWatch::kDriving), 1);
    EXPECT_NEAR(watch.totalSeconds(ContactWatch::kDriving), 0.05, 1e-9);
    EXPECT_EQ(watch.count(), 2);
    EXPECT_NEAR(watch.totalSeconds(), 0.25, 1e-9);
    EXPECT_NEAR(watch.leastCm(ContactWatch::kStartUp), 4.5, 1e-9);
    EXPECT_NEAR(watch.leastCm(ContactWatch::kDriving), 4.5, 1e-9);
    EXPECT_GT(watch.leastAt(ContactWatch::kDriving), watch.leastAt(ContactWatch::kStartUp));
    EXPECT_EQ(watch.summary(ContactWatch::kStartUp).rfind("contacts (start-up): 1 (longest 0.20 s, 0.20 s in all); ", 0), 0u)
        << watch.summary(ContactWatch::kStartUp);
    EXPECT_EQ(watch.summary(ContactWatch::kDriving).rfind("contacts (driving): 1 (longest 0.05 s, 0.05 s in all); ", 0), 0u)
        << watch.summary(ContactWatch::kDriving);
    arena.contacts().startDriving();  // once: a second call moves nothing
    EXPECT_EQ(watch.count(ContactWatch::kStartUp), 1);
}

}  // namespace
