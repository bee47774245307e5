/*
 * Thins a run's snapshots into compact frames for the replay. Add drops a snapshot that comes too
 * soon after the last kept one, turns repeated texts and patterns into table indices, and flattens
 * the robots into one number array. When the frames outgrow the budget it discards half and
 * doubles the interval, which also spaces out later snapshots. Json hands out the tables and
 * frames together, since the indices mean nothing without them.
 */
#include "ReplayFrames.h"

#include <algorithm>
#include <utility>

#include "RecordFields.h"

using nlohmann::json;
using namespace record_fields;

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

void ReplayFrames::Add(double t, const json& s, const std::function<std::size_t(int)>& indexOf) {
    // A frame a hair early (the clocks' rounding) still counts as on time.
    if (mAny && t - mLastT < mInterval * 0.99) return;
    mAny = true;
    mLastT = t;
    const auto pattern = s.find("pattern");
    // A missing or non-array pattern counts as an empty one. Patterns are compared by their JSON
    // text.
    const std::string patternText = pattern != s.end() && pattern->is_array() ? pattern->dump() : "[]";
    auto known = mPatternIndex.find(patternText);
    if (known == mPatternIndex.end()) {
        known = mPatternIndex.emplace(patternText, static_cast<int>(mPatterns.size())).first;
        mPatterns.push_back(patternText);
    }
    json flat = json::array();
    const auto robots = s.find("robots");
    std::size_t count = 0;
    if (robots != s.end() && robots->is_array()) {
        for (const json& r : *robots) {
            int address = 0;
            // A robot without a usable integer address is left out altogether, so the array's
            // stride of 12 holds.
            if (!r.is_object() || !integer(r, "address", &address)) continue;
            double led[3] = {0, 0, 0};
            const auto l = r.find("led");
            if (l != r.end() && l->is_array() && l->size() == 3) {
                for (std::size_t k = 0; k < 3; ++k) led[k] = (*l)[k].is_number() ? (*l)[k].get<double>() : 0;
            }
            const int flags = (flag(r, "lost") ? 1 : 0) | (flag(r, "arrived") ? 2 : 0);
            // Missing numbers come out as null rather than being skipped, which keeps each value
            // at its fixed offset.
            for (const json& v : {json(indexOf(address)), rounded(number(r, "x"), 1), rounded(number(r, "y"), 1),
                                  rounded(number(r, "theta"), 1), rounded(number(r, "markX"), 1),
                                  rounded(number(r, "markY"), 1), rounded(number(r, "targetX"), 1),
                                  rounded(number(r, "targetY"), 1), rounded(led[0], 0), rounded(led[1], 0),
                                  rounded(led[2], 0), json(flags)}) {
                flat.push_back(v);
            }
            ++count;
        }
    }
    mFrames.push_back(json::array({rounded(t, 3), StringIndex(text(s, "phase")), StringIndex(text(s, "reason")),
                                   StringIndex(text(s, "tracker")), known->second, flat}));
    // Over the budget: every other frame goes, and the interval doubles.
    const std::size_t perFrame = 12 * std::max<std::size_t>(count, 1) + 6;
    // With 5 robots a frame counts as 66, so frame 45455 passes 3000000; 22728 frames stay and the
    // interval goes from 0.1 to 0.2 s.
    if (mFrames.size() * perFrame > kReplayBudget) {
        std::vector<json> thin;
        for (std::size_t k = 0; k < mFrames.size(); k += 2) thin.push_back(std::move(mFrames[k]));
        mFrames.swap(thin);
        mInterval *= 2;
    }
}

json ReplayFrames::Json() const {
    json patterns = json::array();
    for (const std::string& p : mPatterns) patterns.push_back(json::parse(p));
    return {{"strings", mStrings}, {"patterns", patterns}, {"interval", mInterval}, {"frames", mFrames}};
}
