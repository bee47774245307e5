#include "ReplayFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "RecordFields.h"

using nlohmann::json;
using namespace record_fields;

namespace {

const std::int32_t kNone = std::numeric_limits<std::int32_t>::min();
const std::size_t kPerRobot = 12;

// v times scale, whole; kNone when not a number or out of any frame's reach.
std::int32_t whole(double v, double scale) {
    const double x = std::round(v * scale);
    return std::isfinite(x) && std::fabs(x) < 1e9 ? static_cast<std::int32_t>(x) : kNone;
}

}  // namespace

int ReplayFrames::StringIndex(const std::string& value) {
    const auto it = mStringIndex.find(value);
    if (it != mStringIndex.end()) return it->second;
    // The index is the position in order of first appearance. Entries are not removed when frames
    // are thinned, so indices in kept frames stay valid.
    const int index = static_cast<int>(mStrings.size());
    mStrings.push_back(value);
    mStringIndex[value] = index;
    return index;
}

void ReplayFrames::Add(double t, const json& s, const std::vector<SnapshotRobot>& robots,
                       const std::function<std::size_t(int)>& indexOf) {
    const int phase = StringIndex(text(s, "phase")), reason = StringIndex(text(s, "reason"));
    const bool changed = !mFrames.empty() && (mFrames.back().phase != phase || mFrames.back().reason != reason);
    // A frame a hair early (the clocks' rounding) still counts as on time;
    // one between is held as the last, so the replay ends where the run did.
    const bool kept = !mAny || changed || t - mLastT >= mInterval * 0.99;
    const auto pattern = s.find("pattern");
    static const nlohmann::json kNoPattern = nlohmann::json::array();
    const nlohmann::json& patternJson = pattern != s.end() && pattern->is_array() ? *pattern : kNoPattern;
    if (mLastPatternIndex < 0 || patternJson != mLastPattern) {
        const std::string patternText = patternJson.dump();
        auto known = mPatternIndex.find(patternText);
        if (known == mPatternIndex.end()) {
            known = mPatternIndex.emplace(patternText, static_cast<int>(mPatterns.size())).first;
            mPatterns.push_back(patternText);
        }
        mLastPattern = patternJson;
        mLastPatternIndex = known->second;
    }
    Frame frame{t, phase, reason, StringIndex(text(s, "tracker")), mLastPatternIndex, {}};
    {
        for (const SnapshotRobot& f : robots) {
            const int flags = (f.lost ? 1 : 0) | (f.arrived ? 2 : 0) | (f.seen == 0 ? 4 : 0);
            const std::int32_t values[kPerRobot] = {
                static_cast<std::int32_t>(indexOf(f.address)), whole(f.x, kReplayPerPx), whole(f.y, kReplayPerPx),
                whole(f.theta, 1), whole(f.markX - f.x, kReplayPerPx), whole(f.markY - f.y, kReplayPerPx),
                whole(f.targetX, kReplayPerPx), whole(f.targetY, kReplayPerPx), whole(f.led[0], 1), whole(f.led[1], 1),
                whole(f.led[2], 1), flags};
            frame.robots.insert(frame.robots.end(), values, values + kPerRobot);
        }
    }
    if (!kept) {
        mTail = std::move(frame);
        mHasTail = true;
        return;
    }
    mAny = true;
    mLastT = t;
    mHasTail = false;
    const std::size_t perFrame = std::max<std::size_t>(frame.robots.size(), kPerRobot) + 6;
    mFrames.push_back(std::move(frame));
    // Over the budget: every other frame goes, and the interval doubles.
    if (mFrames.size() * perFrame > kReplayBudget) {
        std::vector<Frame> thin;
        for (std::size_t k = 0; k < mFrames.size(); k += 2) thin.push_back(std::move(mFrames[k]));
        mFrames.swap(thin);
        mInterval *= 2;
    }
}

json ReplayFrames::Json() const {
    json patterns = json::array();
    for (const std::string& p : mPatterns) patterns.push_back(json::parse(p));
    json frames = json::array();
    std::map<std::int32_t, std::vector<std::int32_t>> base;  // robot index -> its numbers in the frame before
    std::vector<const Frame*> all;
    for (const Frame& f : mFrames) all.push_back(&f);
    if (mHasTail) all.push_back(&mTail);
    for (const Frame* kept : all) {
        const Frame& f = *kept;
        json flat = json::array();
        for (std::size_t k = 0; k + kPerRobot <= f.robots.size(); k += kPerRobot) {
            const std::int32_t index = f.robots[k];
            std::vector<std::int32_t>& before = base[index];
            if (before.empty()) before.assign(kPerRobot, 0);
            flat.push_back(index);
            for (std::size_t j = 1; j + 1 < kPerRobot; ++j) {
                const std::int32_t v = f.robots[k + j];
                if (v == kNone) {
                    flat.push_back(nullptr);
                    continue;
                }
                std::int64_t change = static_cast<std::int64_t>(v) - before[j];
                if (j == 3) change = ((change % 360) + 540) % 360 - 180;  // theta: the short way round
                flat.push_back(change);
                before[j] = j == 3 ? static_cast<std::int32_t>(before[j] + change) : v;
            }
            flat.push_back(f.robots[k + kPerRobot - 1]);
        }
        frames.push_back(json::array({rounded(f.t, 3), f.phase, f.reason, f.tracker, f.pattern, std::move(flat)}));
    }
    return {{"strings", mStrings}, {"patterns", patterns}, {"interval", mInterval}, {"perPx", kReplayPerPx},
            {"frames", frames}};
}
