// The centre grid must never miss a point within the cell size of a
// question, wherever the question is and however the points are spread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "CentreGrid.h"

namespace {

// The grid is checked against a plain distance test over all the points, with foundNear gathering
// what one question visits. A second visit to the same index fails the test at once, since a set
// alone would hide it. The grid may hand back points that are too far away, but it may not leave
// out a near one.
std::set<std::size_t> foundNear(const CentreGrid& grid, double x, double y) {
    std::set<std::size_t> found;
    grid.forEachNear(x, y, [&](std::size_t j) { EXPECT_TRUE(found.insert(j).second) << "visited twice: " << j; });
    return found;
}

}  // namespace

TEST(CentreGrid, FindsEveryPointWithinTheCellSizeOfAnyQuestion) {
    struct Case {
        const char* what;
        double spreadPx;  // the points lie in a square this wide
        double cellPx;
        std::size_t count;
    };
    const Case cases[] = {
        {"a packed table", 200, 40, 100},
        {"spread so wide the cells grow", 20000, 10, 100},
        {"one point", 50, 30, 1},
        {"all in one cell", 5, 30, 20},
    };
    // The fixed seed repeats the same points on each run. The cases share the generator, so adding
    // or reordering them changes the points of those that follow.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uniform_real_distribution<double> at(-c.spreadPx / 2, c.spreadPx / 2);
        std::vector<double> x(c.count), y(c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            x[i] = at(random);
            y[i] = at(random);
        }
        CentreGrid grid;
        grid.build(x.data(), y.data(), c.count, c.cellPx);
        // Questions on the points, between them, and beyond the grid's edges.
        std::uniform_real_distribution<double> asked(-c.spreadPx, c.spreadPx);
        for (int q = 0; q < 300; ++q) {
            // No case has more than 100 points, so the 300 questions first visit each point
            // itself, at distance 0, and then random places.
            const double qx = q < static_cast<int>(c.count) ? x[static_cast<std::size_t>(q)] : asked(random);
            const double qy = q < static_cast<int>(c.count) ? y[static_cast<std::size_t>(q)] : asked(random);
            const std::set<std::size_t> found = foundNear(grid, qx, qy);
            for (std::size_t i = 0; i < c.count; ++i) {
                // A point exactly one cell size away still has to be found.
                if (std::hypot(x[i] - qx, y[i] - qy) <= c.cellPx) {
                    EXPECT_EQ(found.count(i), 1u) << "missed " << i << " asked at " << qx << "," << qy;
                }
            }
        }
    }
}

// Only point 0 has two finite coordinates. One grid is built again and again, so a build must also
// drop what the last one filed.
TEST(CentreGrid, LeavesOutPointsWithoutAPositionAndAnswersNothingWhenEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x = {10, nan, 12, inf}, y = {10, 10, nan, 10};
    CentreGrid grid;
    grid.build(x.data(), y.data(), x.size(), 20);
    EXPECT_EQ(foundNear(grid, 10, 10), (std::set<std::size_t>{0}));
    EXPECT_TRUE(foundNear(grid, nan, 10).empty());

    const std::vector<double> none = {nan};
    grid.build(none.data(), none.data(), 1, 20);
    // Point 0 of the first build lies about 14 px from here, within the old cell size of 20, so it
    // would show up if it had stayed.
    EXPECT_TRUE(foundNear(grid, 0, 0).empty());
    grid.build(x.data(), y.data(), 0, 20);
    EXPECT_TRUE(foundNear(grid, 10, 10).empty());
    grid.build(x.data(), y.data(), x.size(), 0);  // no cell size: nothing filed, nothing found
    EXPECT_TRUE(foundNear(grid, 10, 10).empty());
}
