// One robot's path over the run in stretches (a new one after it was lost
// or jumped), in a bounded number of points: past the bound every other
// point goes and the least move kept doubles.
#ifndef ROBOT_PATH_H
#define ROBOT_PATH_H

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class RobotPath {
public:
    // [points] kept at most, about
    static constexpr std::size_t kMaxPoints = 3000;
    // The centre [px] at the next snapshot.
    void Add(double x, double y);
    // Not seen (lost, no position): the next point starts a stretch.
    void Break() { mBroken = true; }
    std::size_t Points() const { return mPoints; }
    // [[[x, y], ...], ...]: the stretches, positions to 0.1 px.
    nlohmann::json Json() const;

private:
    void Thin();
    std::vector<std::vector<std::pair<double, double>>> mSegments;
    std::size_t mPoints = 0;
    double mKeep = 2.0;  // [px] least move between two kept points
    bool mBroken = true;
};

#endif
