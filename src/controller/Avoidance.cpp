// Collision avoidance in the pass: the heading search after an
// identification, the way round robots that stand, the queue behind a robot
// on one's point, and the safety filter over every robot's speeds.
#include "Avoidance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CentreGrid.h"
#include "FilterTiming.h"
#include "Geometry.h"
#include "MotionCheck.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "SafetyFilter.h"
#include "SpeedLaw.h"
#include "TrackerSource.h"
#include "Tunables.h"

namespace {
// The filter's settings for the table (docs/formations.md): a short look-ahead,
// so the barrier between the steered points (the safety distance, twice the
// look-ahead and the margin: 6.0 cm) stays under the least point spacing
// (1.5 diameters, 6.75 cm) and robots on neighbouring points are outside it.
const double kLookAheadCm = 0.05;
const double kMarginCm = 0.05;   // [cm] the tracker's noise (0.3 px = 0.045 cm per robot)
const double kGamma = 0.4;
// [wheel units] The fastest wheel the filter sends (18 cm/s): the speed law
// asks more only far from the target, and a fast wrong guess costs more.
const int kMostUnits = 60;
// [cm] Beyond the barrier, how far a standing neighbour bends another's way
// round it (slideBearing).
const double kSlideRangeCm = 0.5;
// What is left of a unit way to slide along; less, the robot waits.
const double kLeastSlide = 0.15;
// [deg] A way bent more than this round others counts as held up by them.
const double kBentDeg = 30;

// [robot diameters] A robot this near another's point takes it, and that
// other queues this far from it (the least point spacing: where it stands
// once both are on their points).
const double kTakenDiameters = 0.9;
const double kQueueDiameters = 1.5;

struct AvoidanceState {
    std::unique_ptr<SafetyFilter> filter;
    double safetyCm = 0;  // what the filter was made for; another scale makes it anew
    std::vector<FilterRobot> in;
    std::vector<FilterCommand> out;
    int sentLeft[kMaxRobots] = {}, sentRight[kMaxRobots] = {};
    bool searching = false;   // headings being found since searchSince
    bool searchOver = false;  // every heading found, or the search gave up, since the last identification
    ULONGLONG searchSince = 0;  // steady clock it began
    bool standingIndex[kMaxRobots] = {};   // this pass: robot i stands
    bool bent[kMaxRobots] = {};            // this pass: robot i's way bent round standing ones
    int rank[kMaxRobots] = {};             // this pass: the order the filter decides robot i in
    bool cut[kMaxRobots] = {};             // the last pass: the filter cut robot i's speeds
    std::vector<StandingNeighbour> nearby;  // scratch: the standing ones near the robot in hand
    std::vector<std::size_t> nearbyIndex;   // scratch: their indices
    CentreGrid grid;                      // this pass: every robot's centre, cells of the farthest question
};
AvoidanceState avoidance;

// The order the filter decides robots in. Each robot moves on to the point
// the robot ahead of it on the figure's path (the next point's) is leaving:
// decided after it, it may follow as fast as that one leaves. Round a closed
// figure every robot has one ahead, so the round starts behind the widest gap.
void rankAlongThePath() {
    const unsigned int n = numRobotsToControl, points = numTargetPoints;
    if (points == 0) return;
    int onPoint[kMaxRobots];
    std::fill_n(onPoint, points, -1);
    for (unsigned int i = 0; i < n; ++i) {
        if (robots[i].patternIndex < points) onPoint[robots[i].patternIndex] = static_cast<int>(i);
    }
    unsigned int first = 0;
    double widest = -1;
    for (unsigned int i = 0; i < n; ++i) {
        const int ahead = onPoint[(robots[i].patternIndex + 1u) % points];
        const double gap = ahead < 0 || ahead == static_cast<int>(i)
                               ? HUGE_VAL
                               : std::hypot(swistrackClient.xCenter[ahead] - swistrackClient.xCenter[i],
                                            swistrackClient.yCenter[ahead] - swistrackClient.yCenter[i]);
        if (gap > widest) {
            widest = gap;
            first = i;
        }
    }
    const unsigned int start = robots[first].patternIndex;
    for (unsigned int i = 0; i < n; ++i) {
        avoidance.rank[i] = static_cast<int>((start + points - robots[i].patternIndex % points) % points);
    }
}

// The robot other than i nearest i's target when it is within
// kTakenDiameters of it and will not leave it soon: the filter cut its
// speeds at the last pass, it is lost or it has no heading yet. -1 when none
// is (one that drives on leaves room as it goes: the filter lets i follow).
int takerOf(unsigned int i) {
    const Robot& r = robots[i];
    const double reach = kTakenDiameters * scale().robotDiamPixels;
    double nearest = reach * reach;
    int taker = -1;
    avoidance.grid.forEachNear(r.targetX, r.targetY, [&](std::size_t j) {
        if (j == i) return;
        const double dx = swistrackClient.xCenter[j] - r.targetX, dy = swistrackClient.yCenter[j] - r.targetY;
        const double d2 = dx * dx + dy * dy;
        // The lower index wins a tie, as a scan in index order finds it.
        if (d2 < nearest || (d2 == nearest && taker >= 0 && static_cast<int>(j) < taker)) {
            nearest = d2;
            taker = static_cast<int>(j);
        }
    });
    if (taker < 0) return -1;
    const Robot& t = robots[taker];
    // Cut by the filter itself, not queued or bent round others: waiting
    // does not pass on down a line of robots.
    return avoidance.cut[taker] || t.robotLost || !t.heading.known() ? taker : -1;
}

// [px] The centre distance the filter's barrier stands for (0 before calibration).
double filterBarrierPx() {
    return scale().pixelToCm > 0 ? safetyDistancePx() + (2 * kLookAheadCm + kMarginCm) / scale().pixelToCm : 0.0;
}

bool hasNoHeading(unsigned int i) { return robots[i].robotLost == 0 && !robots[i].heading.known(); }

void turnToFindHeading(unsigned int i) {
    robots[i].lspeed = -kHeadingSearchSpeed;
    robots[i].rspeed = kHeadingSearchSpeed;
}

// A filter for the scale found at calibration.
SafetyFilter* filterForScale() {
    const double safetyCm = safetyDistancePx() * scale().pixelToCm;
    if (safetyCm <= 0) return nullptr;
    if (!avoidance.filter || avoidance.safetyCm != safetyCm) {
        SafetySettings settings;
        settings.safetyCm = safetyCm;
        settings.cmPerSecondPerUnit = kWheelCmPerSecondPerUnit;
        settings.wheelBaseCm = kWheelBaseCm;
        settings.lookAheadCm = kLookAheadCm;
        settings.marginCm = kMarginCm;
        settings.latencySeconds = kOwnDelaySeconds;  // retimed every pass from the feed
        settings.gamma = kGamma;
        settings.ordered = true;
        settings.forwardOnly = true;
        settings.maxUnits = kMostUnits;
        settings.mostTurnUnits = static_cast<int>(2 * kApartMostTurn);
        settings.turnWhenStopped = true;
        // No right-hand bias: a robot whose forward speed was cut turns as
        // its own law says, often away from the neighbour that cut it.
        settings.yieldTurn = 0;
        avoidance.filter = std::make_unique<SafetyFilter>(settings);
        avoidance.safetyCm = safetyCm;
    }
    return avoidance.filter.get();
}
}  // namespace

void resetAvoidance() {
    avoidance.searching = false;
    avoidance.searchOver = false;
    avoidance.searchSince = 0;
}

void forgetHeadings() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) robots[i].heading.forget();
    avoidance.searching = false;
    avoidance.searchOver = false;
}

bool findingHeadings(ULONGLONG now) {
    if (avoidance.searchOver) return false;
    bool wanted = false;
    for (unsigned int i = 0; i < numRobotsToControl && !wanted; ++i) wanted = hasNoHeading(i);
    if (!avoidance.searching) {
        avoidance.searching = true;
        avoidance.searchSince = now;
    }
    avoidance.searchOver = !wanted || elapsedMs(avoidance.searchSince, now) >= kHeadingSearchMs;
    return !avoidance.searchOver;
}

double slideBearing(double x, double y, double tx, double ty, const StandingNeighbour* standing, std::size_t count,
                    double innerPx, double rangePx) {
    const double direct = bearingTo(x, y, tx, ty);
    double gx = tx - x, gy = -(ty - y);  // y turned up, as the bearing
    const double length = std::hypot(gx, gy);
    if (!(length > 0) || !(rangePx > innerPx)) return direct;
    gx /= length;
    gy /= length;
    bool changed = false;
    for (std::size_t k = 0; k < count; ++k) {
        double ux = standing[k].x - x, uy = -(standing[k].y - y);
        const double d = std::hypot(ux, uy);
        if (!(d < rangePx) || !(d > 0)) continue;
        ux /= d;
        uy /= d;
        const double into = gx * ux + gy * uy;
        if (into <= 0) continue;  // the way leads away from it
        const double share = std::fmin(1.0, (rangePx - d) / (rangePx - innerPx));
        gx -= share * into * ux;
        gy -= share * into * uy;
        changed = true;
    }
    // Little left (a neighbour straight in the way): as it was, and the filter holds it.
    if (!changed || std::hypot(gx, gy) < kLeastSlide) return direct;
    double bearing = std::atan2(gy, gx) * 180 / M_PI;
    if (bearing < 0) bearing += 360;
    return bearing;
}

void steerApart(ULONGLONG now) {
    rememberSentSpeeds();
    const bool searching = findingHeadings(now);
    // Who stands, for the others to slide past.
    unsigned int standingCount = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const bool standing = robots[i].robotLost != 0 || identityDoubted(i) || !robots[i].heading.known() ||
                              std::abs(avoidance.sentLeft[i] + avoidance.sentRight[i]) <= 2 * kStandingUnits;
        avoidance.standingIndex[i] = standing;
        if (standing) ++standingCount;
    }
    const double innerPx = filterBarrierPx();
    const double rangePx = innerPx + kSlideRangeCm / (scale().pixelToCm > 0 ? scale().pixelToCm : 1);
    avoidance.grid.build(swistrackClient.xCenter, swistrackClient.yCenter, numRobotsToControl,
                         std::fmax(rangePx, kTakenDiameters * scale().robotDiamPixels));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        avoidance.bent[i] = false;
        if (r.robotLost || identityDoubted(i)) {
            r.lspeed = r.rspeed = 0;  // a doubted one stands until it is settled
        } else if (hasNoHeading(i)) {
            turnToFindHeading(i);  // its centre stays where it is
        } else if (searching) {
            r.lspeed = r.rspeed = 0;  // where its neighbours' centres are is not known yet
        } else {
            const double x = swistrackClient.xCenter[i], y = swistrackClient.yCenter[i];
            avoidance.nearby.clear();
            if (standingCount > 0) {
                avoidance.nearbyIndex.clear();
                avoidance.grid.forEachNear(x, y, [&](std::size_t j) {
                    if (j == i || !avoidance.standingIndex[j]) return;
                    const double dx = swistrackClient.xCenter[j] - x, dy = swistrackClient.yCenter[j] - y;
                    if (dx * dx + dy * dy < rangePx * rangePx) avoidance.nearbyIndex.push_back(j);
                });
                // In index order: the way is bent round them one after another.
                std::sort(avoidance.nearbyIndex.begin(), avoidance.nearbyIndex.end());
                for (const std::size_t j : avoidance.nearbyIndex) {
                    avoidance.nearby.push_back(StandingNeighbour{swistrackClient.xCenter[j], swistrackClient.yCenter[j]});
                }
            }
            // Its point still taken by another: it queues a point's spacing
            // from that one, leaving it room to leave.
            double go = r.distToTarget;
            const int taker = takerOf(i);
            if (taker >= 0) {
                const double d = std::hypot(swistrackClient.xCenter[taker] - x, swistrackClient.yCenter[taker] - y);
                go = std::fmin(go, d - kQueueDiameters * scale().robotDiamPixels);
                avoidance.bent[i] = go < r.distToTarget;
            }
            if (avoidance.nearby.empty()) {
                planRobotTowards(i, r.rotToTarget, go);
            } else {
                const double bearing = slideBearing(x, y, r.targetX, r.targetY, avoidance.nearby.data(),
                                                    avoidance.nearby.size(), innerPx, rangePx);
                // Its way bent much round others is held up by them, as a cut speed is.
                avoidance.bent[i] = avoidance.bent[i] ||
                                    std::fabs(turnTo(bearing, bearingTo(x, y, r.targetX, r.targetY))) > kBentDeg;
                planRobotTowards(i, turnTo(bearing, r.filteredTheta), go);
            }
        }
    }
    if (!searching) keepRobotsApart();
    for (unsigned int i = 0; i < numRobotsToControl; ++i) sendRobot(i);
}

double safetyDistancePx() { return runSettings().safetyDiameters * scale().robotDiamPixels; }

void rememberSentSpeeds() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        avoidance.sentLeft[i] = robots[i].lspeed;
        avoidance.sentRight[i] = robots[i].rspeed;
    }
}

void keepRobotsApart() {
    SafetyFilter* filter = filterForScale();
    const unsigned int n = numRobotsToControl;
    if (filter == nullptr || n == 0) return;  // not calibrated: nothing drives yet
    rankAlongThePath();
    const FilterTiming timing = measuredFilterTiming();
    filter->retime(timing.latencySeconds, timing.periodSeconds);
    avoidance.in.resize(n);
    avoidance.out.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        FilterRobot& f = avoidance.in[i];
        f.x = swistrackClient.xCenter[i] * scale().pixelToCm;
        f.y = swistrackClient.yCenter[i] * scale().pixelToCm;
        f.headingRad = robots[i].filteredTheta * M_PI / 180;
        f.leftIn = robots[i].lspeed;
        f.rightIn = robots[i].rspeed;
        f.leftNow = avoidance.sentLeft[i];
        f.rightNow = avoidance.sentRight[i];
        f.lost = robots[i].robotLost != 0 || !robots[i].heading.known() || identityDoubted(i);
        f.extraCm = doubtMarginCm(i);  // a wider berth round a robot whose identity is in doubt
        f.rank = avoidance.rank[i];
    }
    filter->filter(avoidance.in, avoidance.out);
    for (unsigned int i = 0; i < n; ++i) {
        const FilterCommand& c = avoidance.out[i];
        Robot& r = robots[i];
        r.lspeed = c.left;
        r.rspeed = c.right;
        avoidance.cut[i] = c.held;
        r.held = c.held || avoidance.bent[i] ? 1 : 0;
        r.nearestPx = std::isfinite(c.nearestCm) && scale().pixelToCm > 0 ? c.nearestCm / scale().pixelToCm : 0;
    }
}
