/*
 * One pass over the pairs gives each robot its nearest neighbour and marks the pairs within
 * contact distance. The results then go into running tallies, one for the whole run and one for
 * the part in progress. A pair in contact stays in mOpen until the first look that misses it, when
 * its time moves to the closed totals. The reports add what is still open on top of those totals
 * and change nothing, so they can be asked for in the middle of a run.
 */
#include "Contacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

// mAddresses is declared first in the class, so it is filled before the other members take their
// sizes from it. The contact distance is kept squared so that a pair can be judged without a
// square root.
ContactWatch::ContactWatch(std::vector<int> addresses, double contactCm)
    : mAddresses(std::move(addresses)),
      mContactSquared(contactCm * contactCm),
      mNearest(mAddresses.size()),
      mNearestSquared(mAddresses.size()),
      mNearestIndex(mAddresses.size()),
      mLeastSince(mAddresses.size(), -1.0),
      mContactsOf(mAddresses.size(), 0) {}

void ContactWatch::observe(double t, double dt, const std::vector<double>& xCm, const std::vector<double>& yCm) {
    const std::size_t n = mAddresses.size();
    if (xCm.size() != n || yCm.size() != n) return;  // not these robots: nothing to judge
    // Counted before the pairs are judged: touch stamps this number on a contact, and the sweep at
    // the end ends those that carry an older one.
    ++mLooks;
    std::fill(mNearestSquared.begin(), mNearestSquared.end(), std::numeric_limits<double>::infinity());
    std::fill(mNearestIndex.begin(), mNearestIndex.end(), -1);
    // Every pair: 45 thousand at 300 robots, a small share of a world step.
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = xCm[i], yi = yCm[i];
        // Starts from what earlier rows left here, not from infinity: robots below i have already
        // compared themselves with i, and this row meets only those above it.
        double nearestI = mNearestSquared[i];
        int indexI = mNearestIndex[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const double dx = xCm[j] - xi, dy = yCm[j] - yi;
            const double d2 = dx * dx + dy * dy;
            // Selects rather than branches: which is nearer is a coin toss the
            // processor would mispredict.
            const bool nearerI = d2 < nearestI;
            nearestI = nearerI ? d2 : nearestI;
            indexI = nearerI ? static_cast<int>(j) : indexI;
            const bool nearerJ = d2 < mNearestSquared[j];
            mNearestSquared[j] = nearerJ ? d2 : mNearestSquared[j];
            mNearestIndex[j] = nearerJ ? static_cast<int>(i) : mNearestIndex[j];
            if (d2 < mContactSquared) touch(i, j, dt);
        }
        mNearestSquared[i] = nearestI;
        mNearestIndex[i] = indexI;
    }
    // The least distance of all pairs is also some robot's nearest distance, so n values are
    // enough for the tallies. A pair nearest to each other comes twice; the second is not strictly
    // less and changes nothing.
    for (std::size_t i = 0; i < n; ++i) {
        if (mNearestIndex[i] < 0) continue;  // the only robot
        const double d = std::sqrt(mNearestSquared[i]);
        const int other = mAddresses[static_cast<std::size_t>(mNearestIndex[i])];
        mNearest[i] = Neighbour{d, other};
        // A negative value means nothing seen yet; a plain minimum would keep the -1 for good.
        mLeastSince[i] = mLeastSince[i] < 0 ? d : std::min(mLeastSince[i], d);
        least(mTally[kWhole], d, mAddresses[i], other, t);
        least(mTally[mDriving ? kDriving : kStartUp], d, mAddresses[i], other, t);
    }
    for (auto it = mOpen.begin(); it != mOpen.end();) {
        if (it->second.seenAt == mLooks) {
            ++it;
            continue;
        }
        close(it->second);
        it = mOpen.erase(it);
    }
}

void ContactWatch::least(Tally& tally, double d, int a, int b, double t) {
    if (tally.leastCm >= 0 && d >= tally.leastCm) return;  // strictly less: the first time it was reached
    tally.leastCm = d;
    tally.leastFirst = std::min(a, b);
    tally.leastSecond = std::max(a, b);
    tally.leastAt = t;
}

void ContactWatch::close(const Stretch& s) {
    // The part is the one the contact began in, not the current one, so a contact running across
    // startDriving is counted and timed in the same tally.
    for (Tally* tally : {&mTally[kWhole], &mTally[s.driving ? kDriving : kStartUp]}) {
        tally->longestClosed = std::max(tally->longestClosed, s.seconds);
        tally->totalClosed += s.seconds;
    }
}

void ContactWatch::touch(std::size_t i, std::size_t j, double dt) {
    // With i < j < n the key is unique: of 4 robots, pair 1 and 3 gives 7, pair 2 and 3 gives 11.
    // For a pair already open, try_emplace returns the existing entry with its time so far.
    const auto opened = mOpen.try_emplace(static_cast<unsigned long long>(i) * mAddresses.size() + j);
    if (opened.second) {
        opened.first->second.driving = mDriving;
        ++mTally[kWhole].count;
        ++mTally[mDriving ? kDriving : kStartUp].count;
        ++mContactsOf[i];
        ++mContactsOf[j];
    }
    opened.first->second.seconds += dt;
    opened.first->second.seenAt = mLooks;
}

void ContactWatch::startDriving() { mDriving = true; }

void ContactWatch::extend(double dt) {
    // seenAt stays as it is, so the next look still decides whether the contact lasted.
    for (auto& open : mOpen) open.second.seconds += dt;
}

// After distances of 5.0, 4.2 and 6.0 cm this returns 4.2 and starts again from 6.0.
double ContactWatch::takeLeastSince(std::size_t robot) {
    const double least = mLeastSince[robot];
    // The next stretch starts from where the robots stand now.
    mLeastSince[robot] = mNearest[robot].distanceCm;
    return least;
}

namespace {
// Whether an open contact counts in part.
bool inPart(bool driving, int part) {
    return part == ContactWatch::kWhole || (part == ContactWatch::kDriving) == driving;
}
}  // namespace

double ContactWatch::longestSeconds(Part part) const {
    double longest = mTally[part].longestClosed;
    for (const auto& open : mOpen) {
        if (inPart(open.second.driving, part)) longest = std::max(longest, open.second.seconds);
    }
    return longest;
}

double ContactWatch::totalSeconds(Part part) const {
    double total = mTally[part].totalClosed;
    for (const auto& open : mOpen) {
        if (inPart(open.second.driving, part)) total += open.second.seconds;
    }
    return total;
}

std::string ContactWatch::summary(Part part) const {
    static const char* const kNames[] = {"contacts", "contacts (start-up)", "contacts (driving)"};
    const Tally& t = mTally[part];
    char line[240];
    int used = 0;
    if (t.count > 0) {
        used = std::snprintf(line, sizeof line, "%s: %ld (longest %.2f s, %.2f s in all)", kNames[part], t.count,
                             longestSeconds(part), totalSeconds(part));
    } else {
        used = std::snprintf(line, sizeof line, "%s: 0", kNames[part]);
    }
    // snprintf returns the length it wanted, which can exceed the buffer, or a negative number on
    // error. Clamped to 0..239, the second part always starts inside the line.
    const std::size_t at = static_cast<std::size_t>(std::clamp(used, 0, static_cast<int>(sizeof line) - 1));
    if (t.leastCm < 0) {
        std::snprintf(line + at, sizeof line - at, "; least centre distance: none (%s)",
                      mAddresses.size() < 2 ? "one robot" : "no look");
    } else {
        std::snprintf(line + at, sizeof line - at, "; least centre distance %.2f cm (robots %d and %d at %.2f s)",
                      t.leastCm, t.leastFirst, t.leastSecond, t.leastAt);
    }
    return line;
}
