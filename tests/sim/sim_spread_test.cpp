// Where robots start: up to a hundred (and more, while a lattice 6 cm in
// from the walls holds them) one and a half diameters apart, over the whole
// table and on it, the same for a seed; a crowded table on a grid with the
// robots still apart. On the arena directly, and once in arena-sim's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Arena.h"
#include "StartPoses.h"
#include "sim_process.h"
#include "test_net.h"
#include "trace_reader.h"

namespace {

const double kApartCm = 1.5 * 2 * kRobotRadiusCm;  // [cm] one and a half diameters

std::vector<int> addressesOf(int robots) {
    std::vector<int> out;
    for (int k = 0; k < robots; ++k) out.push_back(2001 + k);
    return out;
}

double leastApart(const Arena& arena) {
    double least = 1e9;
    for (const SimRobot* r : arena.robots()) {
        for (const SimRobot* o : arena.robots()) {
            if (o != r) least = std::min(least, (r->pos - o->pos).norm());
        }
    }
    return least;
}

// At least 1.5 diameters apart, at least 5 cm in from every wall, and over
// the whole table: the robots reach into each edge's outer fifth.
TEST(StartSpread, UpToAHundredRobotsStartApartOverTheWholeTable) {
    for (int robots : {30, 64, 100, 117}) {
        for (unsigned long seed : {1ul, 2ul, 3ul, 9ul, 40ul}) {
            SCOPED_TRACE(std::to_string(robots) + " robots, seed " + std::to_string(seed));
            Arena arena(addressesOf(robots), seed);
            EXPECT_GE(leastApart(arena), kApartCm - 1e-9);
            double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
            for (const SimRobot* r : arena.robots()) {
                left = std::min(left, r->pos.x);
                right = std::max(right, r->pos.x);
                bottom = std::min(bottom, r->pos.y);
                top = std::max(top, r->pos.y);
            }
            EXPECT_GE(left, 5.0);
            EXPECT_LE(right, kTableWidthCm - 5.0);
            EXPECT_GE(bottom, 5.0);
            EXPECT_LE(top, kTableHeightCm - 5.0);
            EXPECT_LT(left, kTableWidthCm / 5);
            EXPECT_GT(right, kTableWidthCm * 4 / 5);
            EXPECT_LT(bottom, kTableHeightCm / 5);
            EXPECT_GT(top, kTableHeightCm * 4 / 5);
        }
    }
}

// More than the lattice holds: a grid over the whole table, still no two
// robots touching, all of each robot on the table.
TEST(StartSpread, ACrowdedTableStartsOnAGridWithNoRobotTouching) {
    EXPECT_EQ(startSpacingCm(117), kApartCm);
    EXPECT_LT(startSpacingCm(118), kApartCm);
    for (int robots : {118, 150, 300}) {
        SCOPED_TRACE(robots);
        Arena arena(addressesOf(robots), 5);
        EXPECT_GE(leastApart(arena), 2 * kRobotRadiusCm + 0.3 - 1e-9);
        for (const SimRobot* r : arena.robots()) {
            EXPECT_GE(r->pos.x, kRobotRadiusCm);
            EXPECT_LE(r->pos.x, kTableWidthCm - kRobotRadiusCm);
            EXPECT_GE(r->pos.y, kRobotRadiusCm);
            EXPECT_LE(r->pos.y, kTableHeightCm - kRobotRadiusCm);
        }
    }
}

// The same seed gives the same poses, particles and batteries; another seed other poses.
TEST(StartSpread, ASeedFixesThePoses) {
    for (int robots : {4, 30, 100}) {
        SCOPED_TRACE(robots);
        Arena first(addressesOf(robots), 11), again(addressesOf(robots), 11), other(addressesOf(robots), 12);
        int moved = 0;
        for (std::size_t i = 0; i < first.robots().size(); ++i) {
            const SimRobot* a = first.robots()[i];
            const SimRobot* b = again.robots()[i];
            EXPECT_EQ(a->pos.x, b->pos.x);
            EXPECT_EQ(a->pos.y, b->pos.y);
            EXPECT_EQ(a->angle, b->angle);
            EXPECT_EQ(a->particle, b->particle);
            EXPECT_EQ(a->batteryPercent(), b->batteryPercent());
            if ((a->pos - other.robots()[i]->pos).norm() > 1.0) ++moved;
        }
        EXPECT_GT(moved, robots / 2);
    }
}

// arena-sim --robots 100: the first frame of the trace has every robot on
// the camera frame, each one's nearest neighbour 1.5 diameters away or more.
TEST(StartSpread, ArenaSimsFirstFrameShowsAHundredRobotsApart) {
    const std::string tracePath = testTempFile("spread-trace");
    std::string out, err;
    ASSERT_EQ(runSim({"--robots", "100", "--tracker-port", "0", "--link-port", "0", "--trace", tracePath, "--duration",
                      "0.2"},
                     &out, &err),
              0)
        << err;
    Trace trace(tracePath);
    const std::vector<TraceRow> rows = trace.rows(0, 0, 0);  // the frame at time 0
    std::remove(tracePath.c_str());
    ASSERT_EQ(rows.size(), 100u);
    for (const TraceRow& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_GE(r.nearestCm, kApartCm - 0.005);
        EXPECT_GE(r.centerX, 0);
        EXPECT_LT(r.centerX, kImageWidthPx);
        EXPECT_GE(r.centerY, 0);
        EXPECT_LT(r.centerY, kImageHeightPx);
        EXPECT_EQ(r.contacts, 0);
    }
    EXPECT_NE(err.find("arena-sim: contacts: 0; least centre distance "), std::string::npos) << err;
}

}  // namespace
