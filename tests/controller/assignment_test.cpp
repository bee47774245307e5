// Optimal assignment: against brute force on small cases, against an
// independent optimality certificate at 100 robots, ties, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "Assignment.h"

namespace {

// Each index once, each within 0..cols-1, and the reported cost their sum.
void expectValid(const Assignment& a, const std::vector<double>& cost, std::size_t rows, std::size_t cols) {
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.pointOf.size(), rows);
    std::vector<char> seen(cols, 0);
    double sum = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const int j = a.pointOf[i];
        ASSERT_GE(j, 0);
        ASSERT_LT(static_cast<std::size_t>(j), cols);
        EXPECT_FALSE(seen[static_cast<std::size_t>(j)]) << "point " << j << " given twice";
        seen[static_cast<std::size_t>(j)] = 1;
        sum += cost[i * cols + static_cast<std::size_t>(j)];
    }
    EXPECT_NEAR(a.cost, sum, 1e-9 * (1 + std::fabs(sum)));
}

// The least sum over every injective map of rows to columns.
double bruteForce(const std::vector<double>& cost, std::size_t rows, std::size_t cols) {
    std::vector<int> cols_(cols);
    std::iota(cols_.begin(), cols_.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    // Every permutation of all columns; its first rows entries are a map.
    do {
        double sum = 0;
        for (std::size_t i = 0; i < rows; ++i) sum += cost[i * cols + static_cast<std::size_t>(cols_[i])];
        best = std::min(best, sum);
    } while (std::next_permutation(cols_.begin(), cols_.end()));
    return best;
}

// An assignment is optimal when no exchange lowers it: no cycle of robots
// each taking the next one's point, and no chain ending on a free point,
// with a negative total (Floyd-Warshall over the exchange graph; written
// apart from the solver, which augments shortest paths instead).
bool noImprovingExchange(const std::vector<double>& cost, std::size_t rows, std::size_t cols, const std::vector<int>& pointOf) {
    const auto c = [&](std::size_t i, int j) { return cost[i * cols + static_cast<std::size_t>(j)]; };
    std::vector<double> d(rows * rows);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t k = 0; k < rows; ++k) d[i * rows + k] = c(i, pointOf[k]) - c(i, pointOf[i]);
    }
    for (std::size_t via = 0; via < rows; ++via) {
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t k = 0; k < rows; ++k) d[i * rows + k] = std::min(d[i * rows + k], d[i * rows + via] + d[via * rows + k]);
        }
    }
    const double eps = 1e-7;
    for (std::size_t i = 0; i < rows; ++i) {
        if (d[i * rows + i] < -eps) return false;
    }
    std::vector<char> taken(cols, 0);
    for (int j : pointOf) taken[static_cast<std::size_t>(j)] = 1;
    for (std::size_t f = 0; f < cols; ++f) {
        if (taken[f]) continue;
        for (std::size_t k = 0; k < rows; ++k) {
            const double end = c(k, static_cast<int>(f)) - c(k, pointOf[k]);
            if (end < -eps) return false;
            for (std::size_t i = 0; i < rows; ++i) {
                if (d[i * rows + k] + end < -eps) return false;
            }
        }
    }
    return true;
}

std::vector<double> squaredDistances(const std::vector<PlanePoint>& robots, const std::vector<PlanePoint>& points) {
    std::vector<double> cost;
    for (const PlanePoint& r : robots) {
        for (const PlanePoint& p : points) cost.push_back((r.x - p.x) * (r.x - p.x) + (r.y - p.y) * (r.y - p.y));
    }
    return cost;
}

std::vector<PlanePoint> randomPoints(std::mt19937& rng, std::size_t n, bool whole) {
    std::uniform_real_distribution<double> x(0, 640), y(0, 480);
    std::vector<PlanePoint> p(n);
    for (PlanePoint& q : p) {
        q = {x(rng), y(rng)};
        // Whole pixels on a coarse grid make equal distances common.
        if (whole) q = {std::round(q.x / 80) * 80, std::round(q.y / 80) * 80};
    }
    return p;
}

TEST(Assignment, SmallCasesMatchBruteForce) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + static_cast<std::size_t>(trial % 7);
        const std::size_t m = n + static_cast<std::size_t>(trial / 7 % 3);
        const bool whole = trial % 2 == 1;
        const std::vector<PlanePoint> robots = randomPoints(rng, n, whole), points = randomPoints(rng, m, whole);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(n) + " x " + std::to_string(m));
        const std::vector<double> cost = squaredDistances(robots, points);
        const Assignment a = assignPoints(robots, points);
        expectValid(a, cost, n, m);
        EXPECT_NEAR(a.cost, bruteForce(cost, n, m), 1e-6);
    }
}

TEST(Assignment, GeneralCostMatricesMatchBruteForce) {
    // Not distances: negative, asymmetric, repeated values.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> value(-20, 20);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 1 + static_cast<std::size_t>(trial % 6);
        const std::size_t m = n + static_cast<std::size_t>(trial % 3);
        std::vector<double> cost(n * m);
        for (double& c : cost) c = value(rng);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Assignment a = solveAssignment(cost, n, m);
        expectValid(a, cost, n, m);
        EXPECT_DOUBLE_EQ(a.cost, bruteForce(cost, n, m));
    }
}

TEST(Assignment, HundredRobotsShiftedTakeTheirOwnPoints) {
    // Points are the robots moved by one vector, listed in shuffled order:
    // sum |r_i - r_s(i) - v|^2 = sum |r_i - r_s(i)|^2 + n |v|^2, so each
    // robot's own shifted point is the one optimum.
    std::mt19937 rng(7);
    const std::vector<PlanePoint> robots = randomPoints(rng, 100, false);
    std::vector<int> order(100);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    const PlanePoint shift{37.5, -21.25};
    std::vector<PlanePoint> points(100);
    for (int k = 0; k < 100; ++k) {
        const PlanePoint& r = robots[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
        points[static_cast<std::size_t>(k)] = {r.x + shift.x, r.y + shift.y};
    }
    const Assignment a = assignPoints(robots, points);
    expectValid(a, squaredDistances(robots, points), 100, 100);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(a.pointOf[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])], k);
    EXPECT_NEAR(a.cost, 100 * (shift.x * shift.x + shift.y * shift.y), 1e-6);
}

TEST(Assignment, HundredRobotsAtRandomAdmitNoImprovingExchange) {
    std::mt19937 rng(2024);
    struct Size { std::size_t n, m; };
    for (const Size size : {Size{100, 100}, Size{60, 100}, Size{100, 130}}) {
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(std::to_string(size.n) + " x " + std::to_string(size.m) + " trial " + std::to_string(trial));
            const std::vector<PlanePoint> robots = randomPoints(rng, size.n, false), points = randomPoints(rng, size.m, false);
            const std::vector<double> cost = squaredDistances(robots, points);
            const Assignment a = assignPoints(robots, points);
            expectValid(a, cost, size.n, size.m);
            EXPECT_TRUE(noImprovingExchange(cost, size.n, size.m, a.pointOf));
            // Not a vacuous certificate: robot i on point i is beaten.
            std::vector<int> naive(size.n);
            std::iota(naive.begin(), naive.end(), 0);
            EXPECT_FALSE(noImprovingExchange(cost, size.n, size.m, naive));
        }
    }
}

// No two robots could swap points, and no robot move to a free point, at an
// equal sum with the lower robot ending on the lower point.
void expectSettled(const Assignment& a, const std::vector<double>& cost, std::size_t cols) {
    const std::size_t rows = a.pointOf.size();
    const auto c = [&](std::size_t i, int j) { return cost[i * cols + static_cast<std::size_t>(j)]; };
    std::vector<char> taken(cols, 0);
    for (int j : a.pointOf) taken[static_cast<std::size_t>(j)] = 1;
    for (std::size_t i = 0; i < rows; ++i) {
        const int pi = a.pointOf[i];
        for (int f = 0; f < pi; ++f) {
            EXPECT_FALSE(!taken[static_cast<std::size_t>(f)] && c(i, f) == c(i, pi)) << "robot " << i << " could take free point " << f;
        }
        for (std::size_t k = i + 1; k < rows; ++k) {
            const int pk = a.pointOf[k];
            EXPECT_FALSE(pk < pi && c(i, pk) + c(k, pi) == c(i, pi) + c(k, pk)) << "robots " << i << " and " << k << " could swap";
        }
    }
}

TEST(Assignment, TiesGoToTheLowestIndices) {
    struct Case {
        const char* name;
        std::vector<PlanePoint> robots, points;
        std::vector<int> expected;  // when the rule decides it alone; else empty
    };
    const Case cases[] = {
        // Every pairing costs the same: robot i takes point i.
        {"two robots, two points all equally far", {{0, 1}, {0, -1}}, {{1, 0}, {-1, 0}}, {0, 1}},
        {"four robots on one spot, points on a circle round it", {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
         {{0, 5}, {5, 0}, {0, -5}, {-5, 0}}, {0, 1, 2, 3}},
        // All robots on one spot: the nearest points, in index order.
        {"robots on one spot", {{5, 5}, {5, 5}, {5, 5}}, {{100, 5}, {6, 5}, {5, 7}, {5, 5}, {8, 5}}, {1, 2, 3}},
        // One robot, two nearest points equally far: the lower.
        {"one robot between two points", {{50, 50}}, {{90, 90}, {60, 50}, {40, 50}}, {1}},
        // Equal sums reached only by moving several robots at once.
        {"square corners to the edges' middles", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, {}},
        {"row to the row shifted by half a step", {{0, 0}, {10, 0}, {20, 0}}, {{5, 0}, {15, 0}, {25, 0}, {-5, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> cost = squaredDistances(c.robots, c.points);
        const Assignment a = assignPoints(c.robots, c.points);
        expectValid(a, cost, c.robots.size(), c.points.size());
        if (!c.expected.empty()) {
            EXPECT_EQ(a.pointOf, c.expected);
        }
        expectSettled(a, cost, c.points.size());
        EXPECT_NEAR(a.cost, bruteForce(cost, c.robots.size(), c.points.size()), 1e-9);
    }
    // Random coarse grids, full of equal distances.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        const std::vector<PlanePoint> robots = randomPoints(rng, 12, true), points = randomPoints(rng, 15, true);
        const std::vector<double> cost = squaredDistances(robots, points);
        const Assignment a = assignPoints(robots, points);
        expectValid(a, cost, 12, 15);
        expectSettled(a, cost, 15);
    }
}

TEST(Assignment, SizesAtTheEdges) {
    const Assignment none = assignPoints({}, {{1, 2}});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.pointOf.empty());
    EXPECT_EQ(none.cost, 0);

    const Assignment one = assignPoints({{0, 0}}, {{3, 4}, {1, 1}, {-2, 0}});
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.pointOf, std::vector<int>{1});
    EXPECT_EQ(one.cost, 2);

    // Fewer robots than points: the two far points stay free.
    const Assignment fewer = assignPoints({{0, 0}, {100, 0}}, {{500, 500}, {99, 1}, {-400, 0}, {2, 0}});
    ASSERT_TRUE(fewer.ok) << fewer.error;
    EXPECT_EQ(fewer.pointOf, (std::vector<int>{3, 1}));
    EXPECT_EQ(fewer.cost, 6);
}

TEST(Assignment, BadInputGivesAClearError) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<PlanePoint> robots, points;
        const char* message;
    };
    const Case cases[] = {
        {"more robots than points", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}}, "3 robots but only 2 points"},
        {"robot at NaN", {{0, 0}, {nan, 1}}, {{0, 0}, {1, 1}}, "robot 1 is not at a finite position"},
        {"point at infinity", {{0, 0}}, {{0, 0}, {1, -inf}}, "point 1 is not a finite position"},
        {"coordinate too large to square", {{2e9, 0}}, {{0, 0}}, "robot 0 is not at a finite position within +-1e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Assignment a = assignPoints(c.robots, c.points);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.error.find(c.message), std::string::npos) << a.error;
        EXPECT_TRUE(a.pointOf.empty());
    }
    const Assignment wrongSize = solveAssignment({1, 2, 3}, 2, 2);
    EXPECT_FALSE(wrongSize.ok);
    EXPECT_NE(wrongSize.error.find("3 costs for a 2 x 2 matrix"), std::string::npos) << wrongSize.error;
    const Assignment huge = solveAssignment({1, 1e200, 3, 4}, 2, 2);
    EXPECT_FALSE(huge.ok);
    EXPECT_NE(huge.error.find("robot 0 for point 1"), std::string::npos) << huge.error;
}

}  // namespace
