// The Hungarian method as shortest augmenting paths with row and column
// potentials (Jonker-Volgenant style), then a pass that settles equal sums
// towards the lowest indices.
#include "Assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// Beyond this the potentials (sums of up to rows + cols costs) could overflow.
const double kCostLimit = 1e100;
// [input unit] Coordinates beyond this could overflow the squared distances.
const double kCoordinateLimit = 1e9;

Assignment failure(std::string why) {
    Assignment a;
    a.error = std::move(why);
    return a;
}

// Moves equal-sum choices towards the lowest indices: a row takes a lower free
// column of the same cost, two rows swap when that keeps the sum and gives
// the lower row the lower column. Each change lowers the assignment in
// lexicographic order, so the loop ends.
void settleTies(const std::vector<double>& cost, std::size_t rows, std::size_t cols, std::vector<int>& pointOf) {
    std::vector<char> taken(cols, 0);
    for (int j : pointOf) taken[static_cast<std::size_t>(j)] = 1;
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i < rows; ++i) {
            const double* row = &cost[i * cols];
            std::size_t pi = static_cast<std::size_t>(pointOf[i]);
            for (std::size_t f = 0; f < pi; ++f) {
                if (!taken[f] && row[f] == row[pi]) {
                    taken[pi] = 0;
                    taken[f] = 1;
                    pointOf[i] = static_cast<int>(f);
                    pi = f;
                    changed = true;
                    break;
                }
            }
            for (std::size_t k = i + 1; k < rows; ++k) {
                const std::size_t pk = static_cast<std::size_t>(pointOf[k]);
                if (pk >= pi) continue;
                const double* other = &cost[k * cols];
                if (row[pk] + other[pi] == row[pi] + other[pk]) {
                    pointOf[i] = static_cast<int>(pk);
                    pointOf[k] = static_cast<int>(pi);
                    pi = pk;
                    changed = true;
                }
            }
        }
    }
}

}  // namespace

Assignment solveAssignment(const std::vector<double>& cost, std::size_t rows, std::size_t cols) {
    if (rows > cols) {
        return failure("assignment: " + std::to_string(rows) + " robots but only " + std::to_string(cols) +
                       " points; every robot needs a point of its own");
    }
    if (cols > 0 && rows > std::numeric_limits<std::size_t>::max() / cols) return failure("assignment: matrix too large");
    if (cost.size() != rows * cols) {
        return failure("assignment: " + std::to_string(cost.size()) + " costs for a " + std::to_string(rows) + " x " +
                       std::to_string(cols) + " matrix");
    }
    if (cols > static_cast<std::size_t>(std::numeric_limits<int>::max() - 1)) {
        return failure("assignment: too many points");
    }
    for (std::size_t k = 0; k < cost.size(); ++k) {
        if (!std::isfinite(cost[k]) || std::fabs(cost[k]) > kCostLimit) {
            return failure("assignment: cost of robot " + std::to_string(k / cols) + " for point " +
                           std::to_string(k % cols) + " is not a finite number within +-1e100");
        }
    }

    // 1-based rows and columns; column 0 is the start of every augmenting path.
    std::vector<double> u(rows + 1, 0.0), v(cols + 1, 0.0), minv(cols + 1);
    std::vector<std::size_t> rowOfCol(cols + 1, 0), way(cols + 1, 0);
    std::vector<char> used(cols + 1);
    for (std::size_t i = 1; i <= rows; ++i) {
        rowOfCol[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), kInf);
        std::fill(used.begin(), used.end(), 0);
        // Dijkstra over columns on reduced costs until a free column is reached.
        do {
            used[j0] = 1;
            const std::size_t i0 = rowOfCol[j0];
            const double* row = &cost[(i0 - 1) * cols];
            double delta = kInf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= cols; ++j) {
                if (used[j]) continue;
                const double reduced = row[j - 1] - u[i0] - v[j];
                if (reduced < minv[j]) {
                    minv[j] = reduced;
                    way[j] = j0;
                }
                // Strictly less: among equal distances the lowest column.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= cols; ++j) {
                if (used[j]) {
                    u[rowOfCol[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (rowOfCol[j0] != 0);
        // Flip the path back to its start.
        do {
            const std::size_t j1 = way[j0];
            rowOfCol[j0] = rowOfCol[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    Assignment a;
    a.ok = true;
    a.pointOf.assign(rows, -1);
    for (std::size_t j = 1; j <= cols; ++j) {
        if (rowOfCol[j] != 0) a.pointOf[rowOfCol[j] - 1] = static_cast<int>(j - 1);
    }
    settleTies(cost, rows, cols, a.pointOf);
    for (std::size_t i = 0; i < rows; ++i) a.cost += cost[i * cols + static_cast<std::size_t>(a.pointOf[i])];
    return a;
}

Assignment assignPoints(const std::vector<PlanePoint>& robots, const std::vector<PlanePoint>& points) {
    const std::size_t n = robots.size(), m = points.size();
    if (n > m) {
        return failure("assignment: " + std::to_string(n) + " robots but only " + std::to_string(m) +
                       " points; every robot needs a point of its own");
    }
    const auto bad = [](const PlanePoint& p) {
        return !std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kCoordinateLimit ||
               std::fabs(p.y) > kCoordinateLimit;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (bad(robots[i])) return failure("assignment: robot " + std::to_string(i) + " is not at a finite position within +-1e9");
    }
    for (std::size_t j = 0; j < m; ++j) {
        if (bad(points[j])) return failure("assignment: point " + std::to_string(j) + " is not a finite position within +-1e9");
    }
    std::vector<double> cost(n * m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            const double dx = robots[i].x - points[j].x, dy = robots[i].y - points[j].y;
            cost[i * m + j] = dx * dx + dy * dy;
        }
    }
    return solveAssignment(cost, n, m);
}
