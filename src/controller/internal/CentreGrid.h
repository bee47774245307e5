// A uniform grid over robot centres, built once a pass, so the pass's
// near-neighbour questions cost by the robots near, not by all of them.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

class CentreGrid {
public:
    // Files the n points (x[i], y[i]) in cells of at least cellPx (any one
    // unit: px in the pass, cm in the safety filter); a non-finite point is
    // left out. cellPx must be the largest radius asked. False when the
    // points' spread is refused (not finite, or more cells than a pass may
    // walk even at the largest cell): then every finite point is near every
    // question, so still none is missed, and nothing is allocated by size.
    bool build(const double* x, const double* y, std::size_t n, double cellPx);

    // Calls visit(j) for every filed point within the 3 x 3 cells round
    // (x, y): a superset of those within cellPx of it; none for a point without a position.
    template <typename Visit>
    void forEachNear(double x, double y, Visit visit) const {
        if (!std::isfinite(x) || !std::isfinite(y)) return;  // nowhere: near nothing
        if (mCols == 0) {
            for (std::size_t j : mAll) visit(j);  // a refused spread (build): all are near
            return;
        }
        const long cx = cellOf(x, mMinX, mCols), cy = cellOf(y, mMinY, mRows);
        for (long yy = cy - 1; yy <= cy + 1; ++yy) {
            if (yy < 0 || yy >= static_cast<long>(mRows)) continue;
            for (long xx = cx - 1; xx <= cx + 1; ++xx) {
                if (xx < 0 || xx >= static_cast<long>(mCols)) continue;
                const std::size_t c = static_cast<std::size_t>(yy) * mCols + static_cast<std::size_t>(xx);
                for (std::size_t k = mStart[c]; k < mStart[c + 1]; ++k) visit(mOrder[k]);
            }
        }
    }

private:
    // The cell index of a coordinate, clamped one beyond either end so a point
    // outside the grid still finds the edge cells next to it, none farther.
    long cellOf(double v, double least, std::size_t count) const;

    double mMinX = 0, mMinY = 0, mCell = 1;
    std::size_t mCols = 0, mRows = 0;
    std::vector<std::size_t> mStart, mOrder, mCellOf, mCursor;
    std::vector<std::size_t> mAll;  // every finite point, when the spread is refused
};
