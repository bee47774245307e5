// The robot link's rules, kept once for every backend: which command a
// gateway applies and answers, and when it stops a robot on its own. No
// sockets and no clock of its own (times are given), so tests drive it.
#ifndef REFGATEWAY_RULES_H
#define REFGATEWAY_RULES_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"

namespace refgateway {

// [s] A robot that has had no command applied for this long stops, and then
// takes commands from any sender.
const double kSilenceSeconds = 1.0;

// What became of one datagram.
enum class Verdict {
    Applied,      // apply it and answer with a STATE
    Malformed,    // wrong size, magic, version or type: dropped
    UnknownRobot, // an address not served here: dropped
    NotNewer,     // a duplicate or an older command of the sender in charge: dropped, no answer
    OtherSender,  // another link while the one in charge is not quiet: dropped, no answer
};
const char* verdictName(Verdict v);

class LinkRules {
public:
    explicit LinkRules(const std::vector<int>& addresses);

    // Judges one datagram from `from` at `now` [s, steady]. On Applied,
    // *applied is the command to carry out, speeds clamped to -100..100.
    Verdict take(const std::uint8_t* data, std::size_t size, const OsEndpoint& from, double now,
                 robotlink::Command* applied);

    // The robots whose wheels turn and whose last applied command is
    // kSilenceSeconds old at `now`: appended to *stops as their last command
    // with both speeds 0, once each (until a command moves them again).
    void dueStops(double now, std::vector<robotlink::Command>* stops);
    // [s] The earliest time dueStops may find a robot, or a negative value
    // when no wheel turns.
    double nextStopDue() const;

    const std::vector<int>& addresses() const { return mAddresses; }

private:
    struct Robot {
        bool everApplied = false;
        std::uint32_t sequence = 0;  // of the newest applied command
        OsEndpoint sender;           // who sent it
        double appliedAt = 0;        // [s]
        robotlink::Command last;     // as applied
        bool turning = false;        // wheels commanded to move and not stopped since
    };
    std::vector<int> mAddresses;
    std::unordered_map<int, Robot> mRobots;  // by address
};

// Dead reckoning from the commanded speeds, for backends that hear nothing
// back from the robots: the heading a robot has if it does what it is told.
class OdometryModel {
public:
    // [cm/s] per speed unit and [cm] between the wheels of the robots this
    // gateway serves (those of the simulated robot: set them for yours).
    static constexpr double kCmPerSecondPerUnit = 0.3;
    static constexpr double kWheelBaseCm = 4.0;

    // The speeds from `now` [s] on.
    void setSpeeds(int left, int right, double now);
    // Whole degrees 0..359 at `now`, counter-clockwise positive (right wheel faster).
    int headingDegrees(double now) const;

private:
    double mHeadingRad = 0;  // at mSince
    double mSince = 0;
    int mLeft = 0, mRight = 0;
};

}  // namespace refgateway

#endif
