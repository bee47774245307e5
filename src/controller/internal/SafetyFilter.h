// The collision-avoidance safety filter: each pass it changes the speed law's
// wheel speeds as little as it can so that every pair of robot centres stays
// at least a safety distance apart (discrete-time barrier certificates on a
// point ahead of each robot, half the responsibility each; docs/formations.md).
#ifndef CONTROLLER_SAFETY_FILTER_H
#define CONTROLLER_SAFETY_FILTER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One robot as the filter sees it in a pass.
struct FilterRobot {
    double x = 0, y = 0;        // [cm] centre, image axes: x right, y down
    double headingRad = 0;      // [rad] counter-clockwise with y up (filteredTheta * pi / 180)
    int leftIn = 0, rightIn = 0;    // [wheel units] what the speed law commands this pass
    int leftNow = 0, rightNow = 0;  // [wheel units] what the robot drives until this pass's command arrives (the last sent)
    bool lost = false;          // position unknown now: an obstacle standing at (x, y), never moved
    // [cm] An obstacle's body grown by this: where it may be beyond (x, y)
    // (an old position, a centre not known from its mark). Every barrier
    // with it is this much wider. 0..1000; more is taken as 1000.
    double growCm = 0;
    // Driven, yet the others count on no motion of it: it was told to drive
    // and did not move. They take all of each pair's allowance against it.
    bool stands = false;
    int rank = 0;               // with SafetySettings::ordered: lower ranks are decided first
};

// The filter's answer for one robot.
struct FilterCommand {
    int left = 0, right = 0;  // [wheel units] integers within -maxUnits..maxUnits
    bool held = false;        // the filter cut its forward progress by more than heldFraction, or stopped it
    bool invalid = false;     // position (or a driven robot's heading, or growCm) not finite or beyond +-1e6: stopped, not an obstacle
    double nearestCm = 0;     // [cm] centre distance to the nearest other robot within searchRadiusCm(), else infinity
};

// The filter's settings; the defaults are the simulated table's robots.
struct SafetySettings {
    double safetyCm = 5.85;              // [cm] least centre distance kept: 1.3 diameters of a 4.5 cm robot
    double cmPerSecondPerUnit = 0.3;     // [cm/s per wheel unit]
    double wheelBaseCm = 4.0;            // [cm]
    double periodSeconds = 0.04;         // [s] longest a command holds: one frame (1/30 s) plus margin
    double latencySeconds = 1.0 / 30;    // [s] from the positions' moment until the command acts (leftNow/rightNow drive meanwhile)
    int maxUnits = 100;                  // [wheel units] the largest speed out (inputs are clamped to it)
    double lookAheadCm = 0.5;            // [cm] the steered point ahead of the centre, at most wheelBaseCm / 2
    double marginCm = 0.1;               // [cm] barrier allowance for measurement noise (~0.3 px = 0.045 cm per robot)
    double gamma = 0.4;                  // (0, 1] the share of a pair's barrier excess one pass may use up
    double heldFraction = 0.5;           // (0, 1] a forward speed cut by more than this share is "held"
    double yieldTurn = 0.8;              // [0, 2] right turn of a held robot, per unit of its forward speed (0: no deadlock rule)
    // false: every robot takes half of each pair's allowance. true: robots
    // are decided by rank (then index), and one decided later takes the
    // whole allowance less what the motion already decided of its neighbour
    // uses up (a robot following one that moves away may follow as fast).
    bool ordered = false;
    // No command out drives backwards (left + right >= 0) that the speed law
    // did not: a robot sees and is steered by what is ahead of it.
    bool forwardOnly = false;
    // [wheel units] The most right minus left out (or left minus right) where
    // the speed law asked no more: a fast turn costs a heading estimate
    // that lags the robot. 200: no bound.
    int mostTurnUnits = 200;
    // Where the answer is to stand, turn on the spot as the speed law asked
    // instead: the centre keeps its place, so no centre comes closer, and a
    // robot inside the barrier is not held facing the wrong way (its point
    // ahead would swing towards the neighbour one way).
    bool turnWhenStopped = false;
};

// An empty string, or what is wrong with the settings.
std::string checkSafetySettings(const SafetySettings& settings);

// The filter and its scratch, reused pass after pass (no allocation once the
// robot count has been seen).
class SafetyFilter {
public:
    explicit SafetyFilter(const SafetySettings& settings = SafetySettings());
    ~SafetyFilter();
    SafetyFilter(const SafetyFilter&) = delete;
    SafetyFilter& operator=(const SafetyFilter&) = delete;

    // Whether the settings were good; if not, error() says why.
    bool ok() const { return mError.empty(); }
    const std::string& error() const { return mError; }
    const SafetySettings& settings() const { return mSettings; }
    // [cm] Look-ahead distance beyond which no pair can constrain a pass.
    double interactionRadiusCm() const { return mInteractionCm; }
    // [cm] Centre distance within which neighbours are looked at (the grid's
    // least cell), widened for each pair by both robots' growCm.
    double searchRadiusCm() const { return mSearchCm; }

    // Takes a new latency and hold (both in seconds, in the ranges the
    // settings allow) without allocating; false, and nothing changed, when
    // either is out of range or the settings were bad.
    bool retime(double latencySeconds, double periodSeconds);

    // One pass over all robots at once: out[i] answers robots[i]. With bad
    // settings every robot is stopped and marked invalid, and false returned.
    bool filter(const FilterRobot* robots, std::size_t count, FilterCommand* out);
    bool filter(const std::vector<FilterRobot>& robots, std::vector<FilterCommand>& out);

private:
    struct Scratch;
    // [cm] The interaction and search radii for a barrier distance of barrierCm.
    void radiiFor(double barrierCm, double* interactionCm, double* searchCm) const;
    SafetySettings mSettings;
    std::string mError;
    double mInteractionCm = 0, mSearchCm = 0;
    std::unique_ptr<Scratch> mScratch;
};

#endif
