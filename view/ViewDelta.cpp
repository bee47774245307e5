// The update of each snapshot: its whole state and, past 12 robots, its change from the one before.
#include "ViewDelta.h"

#include <algorithm>
#include <iterator>

#include "ViewFields.h"
#include "ViewJson.h"

namespace {

const char kEventHead[] = "data: ";
const std::size_t kEventHeadSize = sizeof kEventHead - 1;

// A string begun as an event ("data: "), with room for about size bytes.
std::string beginEvent(std::size_t size) {
    std::string e;
    e.reserve(size + size / 8 + 64);
    e += kEventHead;
    return e;
}

}  // namespace

// Pairs each robot of to with its robot in from by address; false when a
// delta cannot say the change (an address twice, or an order the page's
// merge would not give: the robots kept in from's order, new ones after).
bool ViewDelta::match(const ViewSnapshot& from, const ViewSnapshot& to) {
    mFromByAddress.clear();
    for (std::size_t i = 0; i < from.robots.size(); ++i) {
        mFromByAddress.emplace_back(from.robots[i].address, static_cast<int>(i));
    }
    std::sort(mFromByAddress.begin(), mFromByAddress.end());
    // Sorting put equal addresses side by side, so looking at neighbours is enough.
    for (std::size_t k = 1; k < mFromByAddress.size(); ++k) {
        if (mFromByAddress[k].first == mFromByAddress[k - 1].first) return false;
    }
    mMatch.assign(to.robots.size(), -1);
    mMatched.assign(from.robots.size(), 0);
    mAdded.clear();
    int lastKept = -1;
    for (std::size_t j = 0; j < to.robots.size(); ++j) {
        const int address = to.robots[j].address;
        // Index -1 sorts before every real one, so this lands on the address's own pair if there
        // is one. With (5,0) and (7,1), both 7 and 6 land on (7,1), hence the address check below.
        const auto at = std::lower_bound(mFromByAddress.begin(), mFromByAddress.end(), std::make_pair(address, -1));
        if (at == mFromByAddress.end() || at->first != address) {
            mAdded.push_back(address);
            continue;
        }
        const int i = at->second;
        // With 5, 7, 9 in from, 5, 9, 11 passes and gives mMatch 0, 2, -1; 7, 5 fails because
        // index 0 comes after 1, and 5, 11, 9 fails because a kept robot follows a new one.
        if (mMatched[static_cast<std::size_t>(i)] || i < lastKept || !mAdded.empty()) return false;
        mMatched[static_cast<std::size_t>(i)] = 1;
        mMatch[j] = i;
        lastKept = i;
    }
    // The loop looks addresses up in from only, so a new address given twice shows up just here.
    std::sort(mAdded.begin(), mAdded.end());
    return std::adjacent_find(mAdded.begin(), mAdded.end()) == mAdded.end();
}

bool ViewDelta::append(std::string& out, const ViewSnapshot& from, const ViewSnapshot& to, std::uint64_t seq,
                       bool lean) {
    using namespace view_fields;
    if (!match(from, to)) return false;
    JsonWriter w(out);
    w.beginObject();
    w.key("kind");
    w.string("delta");
    w.key("seq");
    w.integer(static_cast<long long>(seq));
    w.key("base");
    w.integer(static_cast<long long>(seq - 1));
    for (const auto& f : kSnapshotFields) {
        if ((lean && f.derived) || f.same(from, to)) continue;
        w.key(f.name);
        f.write(w, to);
    }
    bool robotsBegun = false;
    for (std::size_t j = 0; j < to.robots.size(); ++j) {
        const ViewRobot& now = to.robots[j];
        const int i = mMatch[j];
        bool begun = false;
        for (std::size_t k = 1; k < std::size(kRobotFields); ++k) {  // 0 is the address, written first
            const auto& f = kRobotFields[k];
            if (lean && f.derived) continue;
            if (i >= 0 && f.same(from.robots[static_cast<std::size_t>(i)], now)) continue;
            if (!robotsBegun) {
                w.key("robots");
                w.beginArray();
                robotsBegun = true;
            }
            if (!begun) {
                w.beginObject();
                w.key(kRobotFields[0].name);
                kRobotFields[0].write(w, now);
                begun = true;
            }
            w.key(f.name);
            f.write(w, now);
        }
        if (begun) w.endObject();
    }
    if (robotsBegun) w.endArray();
    bool removedBegun = false;
    for (std::size_t i = 0; i < from.robots.size(); ++i) {
        if (mMatched[i]) continue;
        if (!removedBegun) {
            w.key("removed");
            w.beginArray();
            removedBegun = true;
        }
        w.integer(from.robots[i].address);
    }
    if (removedBegun) w.endArray();
    w.endObject();
    return true;
}

ViewUpdateBuilder::Clock::time_point ViewUpdateBuilder::dueAt(std::size_t robots, bool phaseChanged,
                                                              Clock::time_point lastBuilt,
                                                              Clock::time_point published) {
    if (robots <= mDeltaAbove || phaseChanged || published - lastBuilt >= gap(robots)) return published;
    return lastBuilt + 2 * gap(robots);
}

std::chrono::milliseconds ViewUpdateBuilder::gap(std::size_t robots) {
    if (robots <= mDeltaAbove) return std::chrono::milliseconds(0);
    return robots > mLargeAbove ? mLargeGap : mCrowdGap;
}

// Each is written once, straight into the event the streams send; /state's
// answer is a copy of the whole one without its framing.
ViewUpdate ViewUpdateBuilder::build(const ViewSnapshot& s, Clock::time_point now, bool wholeWanted) {
    ViewUpdate u;
    u.seq = ++mSeq;
    const bool fullDue = !mHaveLast || s.robots.size() <= mDeltaAbove || now - mLastFull >= mFullEvery;
    if (!fullDue) {
        std::string e = beginEvent(mDeltaSize);
        if (mDelta.append(e, mLast, s, u.seq)) {
            e += "\n\n";
            mDeltaSize = e.size();
            u.delta = std::make_shared<const std::string>(std::move(e));
        }
    }
    if (!u.delta || wholeWanted) {
        std::string e = beginEvent(mFullSize);
        JsonWriter w(e);
        w.beginObject();
        w.key("kind");
        w.string("full");
        w.key("seq");
        w.integer(static_cast<long long>(u.seq));
        view_fields::writeSnapshotMembers(w, s);
        w.endObject();
        u.state = std::make_shared<const std::string>(e, kEventHeadSize);
        e += "\n\n";
        mFullSize = e.size();
        u.full = std::make_shared<const std::string>(std::move(e));
        if (!u.delta) mLastFull = now;
    }
    if (&s != &mLast) mLast = s;
    mHaveLast = true;
    return u;
}

ViewUpdate ViewUpdateBuilder::buildAgain(Clock::time_point now) { return build(mLast, now, true); }
