// What GET /state and the update streams take of each snapshot: the whole
// state, numbered, and past 12 robots also the change from the snapshot
// before it, so a stream of a large swarm carries what moved rather than
// everything 30 times a second (docs/live-view.md, "The update stream").
#ifndef VIEW_DELTA_H
#define VIEW_DELTA_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ViewSnapshot.h"

// One built snapshot, shared by every client; never changed once built.
struct ViewUpdate {
    std::uint64_t seq = 0;                     // 1, 2, ... one per built snapshot
    std::shared_ptr<const std::string> state;  // the whole state, a JSON object of kind "full"
    std::shared_ptr<const std::string> full;   // the same as one event: "data: ...\n\n"
    std::shared_ptr<const std::string> delta;  // the change from update seq - 1 as one event; null: none
};

// Writes the change between two snapshots as a delta object.
class ViewDelta {
public:
    // Appends {"kind":"delta","seq":seq,"base":seq - 1, ...} that turns from
    // into to when merged as the page merges it: changed scalars replace
    // theirs, a robot is named by its address with only its changed fields
    // (every field when new), new robots come after the others, and those
    // gone are listed in "removed". False, with out as it was, when no delta
    // can say it: an address twice, or robots in another order. lean leaves
    // out the derived fields (the centimetre figures).
    bool append(std::string& out, const ViewSnapshot& from, const ViewSnapshot& to, std::uint64_t seq,
                bool lean = false);

private:
    bool match(const ViewSnapshot& from, const ViewSnapshot& to);
    std::vector<std::pair<int, int>> mFromByAddress;  // (address, index in from), sorted
    std::vector<int> mAdded;                          // addresses new in to, sorted
    std::vector<int> mMatch;                          // per robot of to: its index in from, -1 new
    std::vector<char> mMatched;                       // per robot of from: still in to
};

// Numbers the snapshots and builds each one's update.
class ViewUpdateBuilder {
public:
    using Clock = std::chrono::steady_clock;
    // [robots] up to this many, every update goes whole.
    static const std::size_t mDeltaAbove = 12;
    // At most this long between two whole states, so a page that lost its way is soon back.
    static constexpr std::chrono::milliseconds mFullEvery{1000};
    // Past mDeltaAbove robots, at least gap(robots) between two updates:
    // mCrowdGap, about 15 a second from a tracker at 30 frames per second
    // (every second frame); past mLargeAbove robots mLargeGap, about 10 a
    // second (every third frame; a robot moves a few pixels between two).
    // As often as a page draws a crowd and it still looks live.
    static constexpr std::chrono::milliseconds mCrowdGap{60};
    static const std::size_t mLargeAbove = 50;
    static constexpr std::chrono::milliseconds mLargeGap{90};
    static std::chrono::milliseconds gap(std::size_t robots);

    // When a snapshot published at published, after the update built at
    // lastBuilt, is due: at once with mDeltaAbove robots or fewer, on a
    // change of phase, or gap(robots) after the last update; else it waits
    // for a newer one, and goes itself 2 × gap(robots) after the last update
    // when none came.
    static Clock::time_point dueAt(std::size_t robots, bool phaseChanged, Clock::time_point lastBuilt,
                                   Clock::time_point published);

    // The update of s, the snapshot after the one built before; now decides
    // when a whole state is due again. The whole state is written when
    // wholeWanted (a client needs it), when it is due, or when no delta can
    // say the change; otherwise only the delta is, and state and full are null.
    ViewUpdate build(const ViewSnapshot& s, Clock::time_point now, bool wholeWanted);
    // The snapshot built last once more, numbered anew and whole (its delta
    // says nothing changed): for a client that needs the whole state when no
    // newer snapshot has come.
    ViewUpdate buildAgain(Clock::time_point now);
    // The snapshot built last; empty before any.
    const ViewSnapshot& last() const { return mLast; }

private:
    ViewDelta mDelta;
    ViewSnapshot mLast;  // the snapshot built before, the base of the next delta
    bool mHaveLast = false;
    std::uint64_t mSeq = 0;
    Clock::time_point mLastFull;
    std::size_t mFullSize = 0;   // [bytes] of the last whole event: the next one's first reservation
    std::size_t mDeltaSize = 0;  // [bytes] of the last delta event
};

#endif
