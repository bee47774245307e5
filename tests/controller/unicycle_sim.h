// Robots as unicycles driven by the controller's speed law through the
// safety filter, with one frame of latency: the pass at frame k sees the
// poses of frame k-1, and its command drives from frame k to frame k+1.
// For the safety filter's tests and the formation benchmark.
#ifndef UNICYCLE_SIM_H
#define UNICYCLE_SIM_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Geometry.h"
#include "SafetyFilter.h"
#include "SpeedLaw.h"
#include "Tunables.h"

// The tunables as calibration leaves them on the simulated table (0.15 cm/px, 30 px robots).
inline void useTableTunables() {
    resetTunables();
    setScale(deriveScale(tunables(), 0.15, 30, false));
}

struct SimRobotState {
    double x, y;      // [cm] image axes, y down
    double theta;     // [rad] counter-clockwise with y up
    double goalX, goalY;  // [cm]
    bool lost = false;    // stands still, shown to the filter as lost
    int left = 0, right = 0;  // [wheel units] what it drives now
};

class UnicycleSim {
public:
    static constexpr double kFrameSeconds = 1.0 / 30;
    static constexpr int kSubsteps = 8;  // distances are checked between frames too

    UnicycleSim(const SafetySettings& settings, std::vector<SimRobotState> robots)
        : mFilter(settings), mRobots(std::move(robots)), mSeen(mRobots), mIn(mRobots.size()),
          mOut(mRobots.size()), mReachedAt(mRobots.size(), -1), mUnchanged(mRobots.size(), true) {}

    // Noise on what the filter and the speed law see: +-px on x and y, +-deg on the heading.
    void setNoise(double px, double deg, unsigned seed) {
        mNoisePx = px;
        mNoiseDeg = deg;
        mRng.seed(seed);
    }
    void setFilterOn(bool on) { mFilterOn = on; }

    // One pass and one frame of motion.
    void step() {
        const double cm = scale().pixelToCm;
        for (std::size_t i = 0; i < mRobots.size(); ++i) {
            const SimRobotState& seen = mSeen[i];
            double headingDeg = std::fmod(seen.theta * 180 / M_PI, 360.0);
            if (headingDeg < 0) headingDeg += 360;
            const double dist = std::hypot(seen.goalX - seen.x, seen.goalY - seen.y) / cm;
            const double rot = turnTo(bearingTo(seen.x / cm, seen.y / cm, seen.goalX / cm, seen.goalY / cm), headingDeg);
            const WheelSpeeds law = seen.lost ? WheelSpeeds{0, 0} : wheelSpeedsFor(dist, rot);
            FilterRobot& in = mIn[i];
            in.x = seen.x;
            in.y = seen.y;
            in.headingRad = seen.theta;
            in.leftIn = law.left;
            in.rightIn = law.right;
            in.leftNow = mRobots[i].left;
            in.rightNow = mRobots[i].right;
            in.lost = seen.lost;
        }
        if (mFilterOn) {
            mFilter.filter(mIn, mOut);
        } else {
            for (std::size_t i = 0; i < mIn.size(); ++i) mOut[i] = FilterCommand{mIn[i].leftIn, mIn[i].rightIn, false, false, 0};
        }
        // This frame's poses, seen by the next pass.
        for (std::size_t i = 0; i < mRobots.size(); ++i) {
            mSeen[i] = mRobots[i];
            if (mNoisePx > 0 || mNoiseDeg > 0) {
                std::uniform_real_distribution<double> u(-1, 1);
                mSeen[i].x += u(mRng) * mNoisePx * scale().pixelToCm;
                mSeen[i].y += u(mRng) * mNoisePx * scale().pixelToCm;
                mSeen[i].theta += u(mRng) * mNoiseDeg * M_PI / 180;
            }
        }
        for (std::size_t i = 0; i < mRobots.size(); ++i) {
            SimRobotState& r = mRobots[i];
            const FilterCommand& c = mOut[i];
            mLeastUnit = std::min({mLeastUnit, c.left, c.right});
            mMostUnit = std::max({mMostUnit, c.left, c.right});
            if (c.left != mIn[i].leftIn || c.right != mIn[i].rightIn) mUnchanged[i] = false;
            r.left = r.lost ? 0 : c.left;
            r.right = r.lost ? 0 : c.right;
        }
        for (int s = 0; s < kSubsteps; ++s) {
            for (SimRobotState& r : mRobots) drive(r, kFrameSeconds / kSubsteps);
            noteDistances();
        }
        ++mPasses;
        for (std::size_t i = 0; i < mRobots.size(); ++i) {
            const SimRobotState& r = mRobots[i];
            if (mReachedAt[i] < 0 && std::hypot(r.goalX - r.x, r.goalY - r.y) <= scale().arrivalRadiusPx * scale().pixelToCm) {
                mReachedAt[i] = mPasses;
            }
        }
    }

    // Steps until every robot has reached its goal, or passes have gone by.
    void runUntilAllReached(int passes) {
        for (int k = 0; k < passes && reachedCount() < mRobots.size(); ++k) step();
    }
    void run(int passes) {
        for (int k = 0; k < passes; ++k) step();
    }

    std::size_t reachedCount() const {
        return static_cast<std::size_t>(std::count_if(mReachedAt.begin(), mReachedAt.end(), [](int p) { return p >= 0; }));
    }
    int reachedAt(std::size_t i) const { return mReachedAt[i]; }
    double leastDistanceCm() const { return mLeast; }
    int passes() const { return mPasses; }
    int leastUnit() const { return mLeastUnit; }
    int mostUnit() const { return mMostUnit; }
    bool alwaysUnchanged(std::size_t i) const { return mUnchanged[i]; }
    const SimRobotState& robot(std::size_t i) const { return mRobots[i]; }
    const FilterCommand& lastCommand(std::size_t i) const { return mOut[i]; }
    const std::vector<FilterRobot>& lastInputs() const { return mIn; }
    double settingsSafetyCm() const { return mFilter.settings().safetyCm; }

private:
    // Exact unicycle motion for constant wheel speeds (y down, heading with
    // y up), with the simulated robot's 0.3 cm/s per unit and 4 cm wheel base (sim/Arena.h).
    static void drive(SimRobotState& r, double dt) {
        const double v = 0.3 * (r.left + r.right) / 2;  // [cm/s] 0.3 cm/s per unit
        const double w = 0.3 * (r.right - r.left) / 4;  // [rad/s] 4 cm wheel base
        if (std::fabs(w) < 1e-12) {
            r.x += v * dt * std::cos(r.theta);
            r.y -= v * dt * std::sin(r.theta);
        } else {
            const double next = r.theta + w * dt;
            r.x += v / w * (std::sin(next) - std::sin(r.theta));
            r.y -= v / w * (std::cos(r.theta) - std::cos(next));
            r.theta = next;
        }
    }
    void noteDistances() {
        double least2 = mLeast * mLeast;
        for (std::size_t i = 0; i < mRobots.size(); ++i) {
            for (std::size_t j = i + 1; j < mRobots.size(); ++j) {
                const double dx = mRobots[i].x - mRobots[j].x, dy = mRobots[i].y - mRobots[j].y;
                least2 = std::min(least2, dx * dx + dy * dy);
            }
        }
        mLeast = std::sqrt(least2);
    }

    SafetyFilter mFilter;
    std::vector<SimRobotState> mRobots, mSeen;
    std::vector<FilterRobot> mIn;
    std::vector<FilterCommand> mOut;
    std::vector<int> mReachedAt;
    std::vector<bool> mUnchanged;
    bool mFilterOn = true;
    double mNoisePx = 0, mNoiseDeg = 0;
    std::mt19937 mRng{1};
    double mLeast = std::numeric_limits<double>::infinity();
    int mPasses = 0;
    int mLeastUnit = 0, mMostUnit = 0;
};

#endif
