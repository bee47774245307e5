// Robot-robot contacts over a run, judged at every world step, and each
// robot's nearest neighbour, for the exit report and the trace.
#ifndef CONTACTS_H
#define CONTACTS_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// The other robot nearest to one, at the last world step.
struct Neighbour {
    double distanceCm = -1;  // [cm] centre to centre; -1: no other robot
    int address = 0;         // 0: no other robot
};

class ContactWatch {
public:
    // Watches the robots with these addresses (index i is the arena's robot
    // i); two are in contact while their centres are closer than contactCm.
    ContactWatch(std::vector<int> addresses, double contactCm);

    // Looks at every pair at world time t [s], centres in cm; dt [s] is the
    // time since the last look, the time a pair in contact now has spent so.
    void observe(double t, double dt, const std::vector<double>& xCm, const std::vector<double>& yCm);
    // World time moved on by dt [s] without physics: every contact lasts on.
    void extend(double dt);

    Neighbour nearest(std::size_t robot) const { return mNearest[robot]; }
    // [cm] The least centre distance robot had to any other since the last
    // call (the positions now included); -1 with no other robot.
    double takeLeastSince(std::size_t robot);
    // Contacts robot has been in so far, the one going on included.
    long contactsOf(std::size_t robot) const { return mContactsOf[robot]; }

    long count() const { return mCount; }
    double longestSeconds() const;
    double totalSeconds() const;
    // [cm] The least centre distance of the run (-1 with one robot), the two
    // robots' addresses and the world time [s] it was first reached.
    double leastCm() const { return mLeastCm; }
    int leastFirst() const { return mLeastFirst; }
    int leastSecond() const { return mLeastSecond; }
    double leastAt() const { return mLeastAt; }
    // The run in one line: "contacts: 3 (longest 0.40 s, 1.10 s in all);
    // least centre distance 4.50 cm (robots 2003 and 2007 at 12.30 s)".
    std::string summary() const;

private:
    struct Stretch {
        double seconds = 0;  // [s] in contact so far
        long seenAt = 0;     // the look that last saw it
    };

    // Robots i < j are in contact at this look, for dt [s].
    void touch(std::size_t i, std::size_t j, double dt);

    std::vector<int> mAddresses;
    double mContactSquared;  // [cm^2]
    std::vector<Neighbour> mNearest;
    std::vector<double> mNearestSquared;  // [cm^2] scratch of one look
    std::vector<int> mNearestIndex;       // scratch of one look
    std::vector<double> mLeastSince;      // [cm]
    std::vector<long> mContactsOf;
    std::unordered_map<unsigned long long, Stretch> mOpen;  // pairs in contact, keyed i * n + j
    long mLooks = 0;
    long mCount = 0;
    double mLongestClosed = 0;  // [s]
    double mTotalClosed = 0;    // [s]
    double mLeastCm = -1;
    int mLeastFirst = 0, mLeastSecond = 0;
    double mLeastAt = 0;
};

#endif
