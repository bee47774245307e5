// The replay's frames: a snapshot kept every 0.2 s to begin with (and each
// one whose phase or reason differs from the last kept, so a short halt is
// seen), every other one going (the interval doubling) whenever they would
// hold more than kReplayBudget numbers. A frame is [t, phase, reason,
// tracker, pattern, robots]: the three texts and the pattern as indices into
// tables, robots as 12 whole numbers each: robot index, x, y [1/4 px],
// theta [deg], the rear mark less the centre (x, y) [1/4 px], targetX,
// targetY [1/4 px], red, green, blue, flags (1 lost, 2 arrived, 4 not seen:
// its position means nothing). The run's last snapshot is always a frame. Every
// number but the index and the flags is written as the change from the same
// robot's number in the frame before (0 in the first it is in; theta's
// change within -180..180), so a robot standing still is a run of zeros
// that compresses to nothing; null is a number the snapshot did not have
// (the robot's value before it stays the base).
#ifndef REPLAY_FRAMES_H
#define REPLAY_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordFields.h"

// [numbers] About the most the replay's frames may hold (a page of some 1.5 MB at most).
const std::size_t kReplayBudget = 1500000;
// [1/px] The replay's positions are in quarters of a pixel.
const double kReplayPerPx = 4;
// [s] Between kept frames to begin with.
const double kReplayInterval = 0.2;

class ReplayFrames {
public:
    // A snapshot s at t [s]; indexOf gives a robot's index from its address.
    // robots: s's (record_fields::snapshotRobots).
    void Add(double t, const nlohmann::json& s, const std::vector<record_fields::SnapshotRobot>& robots,
             const std::function<std::size_t(int)>& indexOf);
    // {"strings", "patterns", "interval" [s], "perPx", "frames"}.
    nlohmann::json Json() const;

private:
    struct Frame {
        double t;
        int phase, reason, tracker, pattern;
        std::vector<std::int32_t> robots;  // 12 a robot, absolute; kNone where the snapshot had none
    };
    int StringIndex(const std::string& text);
    std::vector<std::string> mStrings;
    std::map<std::string, int> mStringIndex;
    std::vector<std::string> mPatterns;  // each pattern's JSON text
    std::map<std::string, int> mPatternIndex;
    // The pattern of the snapshot before and its index: most snapshots have
    // the one before's, told without printing it.
    nlohmann::json mLastPattern;
    int mLastPatternIndex = -1;
    std::vector<Frame> mFrames;
    Frame mTail{};          // the last snapshot, when it was not kept
    bool mHasTail = false;
    double mInterval = kReplayInterval;  // [s] between kept frames
    double mLastT = 0;                   // [s] the last kept frame's
    bool mAny = false;                   // a frame was kept
};

#endif
