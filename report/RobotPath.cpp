#include "RobotPath.h"

#include <cmath>

#include "RecordFields.h"

namespace {
// A move this many times the least kept move, between two kept points, is
// a jump (identification reordered the robots, a mark found again): 40 px
// while every 2 px move is kept.
const double kJumpOverKeep = 20.0;
}  // namespace

void RobotPath::Add(double x, double y) {
    if (!mBroken && !mSegments.empty()) {
        const std::pair<double, double>& last = mSegments.back().back();
        const double moved = std::hypot(x - last.first, y - last.second);
        if (moved < mKeep) return;
        mBroken = moved > kJumpOverKeep * mKeep;
    }
    if (mBroken || mSegments.empty()) mSegments.emplace_back();
    mBroken = false;
    mSegments.back().emplace_back(x, y);
    if (++mPoints > kMaxPoints) Thin();
}

void RobotPath::Thin() {
    mPoints = 0;
    for (auto& segment : mSegments) {
        std::vector<std::pair<double, double>> thin;
        for (std::size_t k = 0; k < segment.size(); ++k) {
            if (k % 2 == 0 || k + 1 == segment.size()) thin.push_back(segment[k]);  // its ends stay
        }
        segment.swap(thin);
        mPoints += segment.size();
    }
    mKeep *= 2;
}

nlohmann::json RobotPath::Json() const {
    nlohmann::json segments = nlohmann::json::array();
    for (const auto& segment : mSegments) {
        nlohmann::json points = nlohmann::json::array();
        for (const auto& p : segment) points.push_back({record_fields::rounded(p.first, 1), record_fields::rounded(p.second, 1)});
        segments.push_back(points);
    }
    return segments;
}
