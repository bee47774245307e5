// The centre grid: a counting sort of the points by cell.
#include "CentreGrid.h"

#include <algorithm>
#include <cmath>

namespace {
// Cells at most this many per point filed (and at least 64), so a spread-out
// table does not make a pass walk empty cells; past it the cells grow.
const double kCellsPerPoint = 4.0;
}  // namespace

long CentreGrid::cellOf(double v, double least, std::size_t count) const {
    const double c = std::floor((v - least) / mCell);
    if (c < -1) return -1;
    if (c > static_cast<double>(count)) return static_cast<long>(count);
    return static_cast<long>(c);
}

bool CentreGrid::build(const double* x, const double* y, std::size_t n, double cellPx) {
    mCols = mRows = 0;
    mAll.clear();
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        minX = std::min(minX, x[i]);
        maxX = std::max(maxX, x[i]);
        minY = std::min(minY, y[i]);
        maxY = std::max(maxY, y[i]);
    }
    if (!(minX <= maxX) || !(cellPx > 0) || !std::isfinite(cellPx)) return true;
    const double cap = std::max(64.0, kCellsPerPoint * static_cast<double>(n));
    // A spread that is not finite (points at +-1e308) has no cell size at
    // all; one so wide that doubling the cells runs out of range neither.
    // Such a table is not filed in cells: every finite point is near every
    // question, which misses none of them.
    const double spreadX = maxX - minX, spreadY = maxY - minY;
    bool fits = std::isfinite(spreadX) && std::isfinite(spreadY);
    mCell = cellPx;
    while (fits && (std::floor(spreadX / mCell) + 1) * (std::floor(spreadY / mCell) + 1) > cap) {
        mCell *= 2;
        fits = std::isfinite(mCell);
    }
    if (!fits) {
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isfinite(x[i]) && std::isfinite(y[i])) mAll.push_back(i);
        }
        return false;
    }
    mMinX = minX;
    mMinY = minY;
    mCols = static_cast<std::size_t>(std::floor((maxX - minX) / mCell)) + 1;
    mRows = static_cast<std::size_t>(std::floor((maxY - minY) / mCell)) + 1;
    const std::size_t cells = mCols * mRows;
    const std::size_t none = cells;  // the cell of a point left out
    // Room for the most cells this count can have, so a spread changing
    // from pass to pass does not allocate.
    mStart.reserve(static_cast<std::size_t>(cap) + 1);
    mCursor.reserve(static_cast<std::size_t>(cap));
    mStart.assign(cells + 1, 0);
    mCellOf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            mCellOf[i] = none;
            continue;
        }
        const std::size_t cx = std::min(mCols - 1, static_cast<std::size_t>((x[i] - minX) / mCell));
        const std::size_t cy = std::min(mRows - 1, static_cast<std::size_t>((y[i] - minY) / mCell));
        mCellOf[i] = cy * mCols + cx;
        ++mStart[mCellOf[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) mStart[c + 1] += mStart[c];
    mCursor.assign(mStart.begin(), mStart.end() - 1);
    mOrder.resize(mStart[cells]);
    for (std::size_t i = 0; i < n; ++i) {
        if (mCellOf[i] != none) mOrder[mCursor[mCellOf[i]]++] = i;
    }
    return true;
}
