// The replay's frames: snapshots kept every 0.1 s to begin with, every
// other one going (the interval doubling) whenever they would hold more
// than kReplayBudget numbers. A frame is [t, phase, reason, tracker,
// pattern, robots]: the three texts and the pattern as indices into tables,
// robots as 12 numbers each (robot index, x, y, theta, markX, markY,
// targetX, targetY, red, green, blue, flags: 1 lost, 2 arrived).
#ifndef REPLAY_FRAMES_H
#define REPLAY_FRAMES_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// [numbers] About the most the replay's frames may hold (a page of some 15 MB at most).
const std::size_t kReplayBudget = 3000000;

class ReplayFrames {
public:
    // A snapshot s at t [s]; indexOf gives a robot's index from its address.
    void Add(double t, const nlohmann::json& s, const std::function<std::size_t(int)>& indexOf);
    // {"strings", "patterns", "interval" [s], "frames"}.
    nlohmann::json Json() const;

private:
    int StringIndex(const std::string& text);
    std::vector<std::string> mStrings;
    std::map<std::string, int> mStringIndex;
    std::vector<std::string> mPatterns;  // each pattern's JSON text
    std::map<std::string, int> mPatternIndex;
    std::vector<nlohmann::json> mFrames;
    double mInterval = 0.1;  // [s] between kept frames
    double mLastT = 0;       // [s] the last kept frame's
    bool mAny = false;       // a frame was kept
};

#endif
