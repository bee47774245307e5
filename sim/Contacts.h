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

    // The run's stretches: the whole of it, and split at startDriving.
    enum Part { kWhole = 0, kStartUp = 1, kDriving = 2 };

    long count(Part part = kWhole) const { return mTally[part].count; }
    double longestSeconds(Part part = kWhole) const;
    double totalSeconds(Part part = kWhole) const;
    // [cm] The least centre distance of the run (-1 with one robot), the two
    // robots' addresses and the world time [s] it was first reached.
    double leastCm(Part part = kWhole) const { return mTally[part].leastCm; }
    int leastFirst(Part part = kWhole) const { return mTally[part].leastFirst; }
    int leastSecond(Part part = kWhole) const { return mTally[part].leastSecond; }
    double leastAt(Part part = kWhole) const { return mTally[part].leastAt; }
    // The run in one line: "contacts: 3 (longest 0.40 s, 1.10 s in all);
    // least centre distance 4.50 cm (robots 2003 and 2007 at 12.30 s)";
    // a part's line says "contacts (start-up):" or "contacts (driving):".
    std::string summary(Part part = kWhole) const;

    // From the next look on, contacts and distances count as driving's
    // (once; a later call changes nothing). A contact going on then stays
    // start-up's, its time included.
    void startDriving();
    bool drivingStarted() const { return mDriving; }

private:
    struct Stretch {
        double seconds = 0;  // [s] in contact so far
        long seenAt = 0;     // the look that last saw it
        bool driving = false;  // it began after startDriving
    };
    // One part's figures.
    struct Tally {
        long count = 0;
        double longestClosed = 0;  // [s]
        double totalClosed = 0;    // [s]
        double leastCm = -1;
        int leastFirst = 0, leastSecond = 0;
        double leastAt = 0;
    };

    // Robots i < j are in contact at this look, for dt [s].
    void touch(std::size_t i, std::size_t j, double dt);
    // A contact that ended: its time to the whole run and to its part.
    void close(const Stretch& s);
    // The tally's least distance lowered to d [cm], robots a and b at t [s], if d is lower.
    void least(Tally& tally, double d, int a, int b, double t);

    std::vector<int> mAddresses;
    double mContactSquared;  // [cm^2]
    std::vector<Neighbour> mNearest;
    std::vector<double> mNearestSquared;  // [cm^2] scratch of one look
    std::vector<int> mNearestIndex;       // scratch of one look
    std::vector<double> mLeastSince;      // [cm]
    std::vector<long> mContactsOf;
    std::unordered_map<unsigned long long, Stretch> mOpen;  // pairs in contact, keyed i * n + j
    long mLooks = 0;
    bool mDriving = false;
    Tally mTally[3];
};

#endif
