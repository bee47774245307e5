// Optimal assignment of robots to pattern points: a distinct point per robot
// with the least sum of costs (Hungarian method, shortest augmenting paths).
#ifndef CONTROLLER_ASSIGNMENT_H
#define CONTROLLER_ASSIGNMENT_H

#include <cstddef>
#include <string>
#include <vector>

// A position in the plane (any unit; both arguments of a call in the same one).
struct PlanePoint {
    double x, y;
};

// An assignment, or why there is none.
struct Assignment {
    bool ok = false;
    std::string error;         // what was wrong with the input, when !ok
    std::vector<int> pointOf;  // row (robot) i takes column (point) pointOf[i]
    double cost = 0;           // the sum of the chosen costs
};

// The least-sum assignment of a distinct column to every row of a rows x cols
// cost matrix (row-major, rows <= cols). Among equal sums, no two rows could
// swap columns, and no row could move to a free column, at the same sum so
// that the lower row gets the lower column: the same input always gives the
// same answer. Non-finite costs, |cost| > 1e100, rows > cols or a matrix of
// the wrong size give !ok with the reason. O(rows^2 cols).
Assignment solveAssignment(const std::vector<double>& cost, std::size_t rows, std::size_t cols);

// Every robot its first point, distinct, so that the sum of squared
// distances is least (the robots then step round the points together, so
// the start decides the whole run). points.size() >= robots.size();
// coordinates finite and within +-1e9.
Assignment assignPoints(const std::vector<PlanePoint>& robots, const std::vector<PlanePoint>& points);

#endif
