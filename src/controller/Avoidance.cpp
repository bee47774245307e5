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
#include "ControlPass.h"
#include "FilterTiming.h"
#include "Geometry.h"
#include "MotionCheck.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "SafetyFilter.h"
#include "SpeedLaw.h"
#include "TrackerSource.h"
#include "Tunables.h"
#include "robotlink.h"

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

// The age rule (docs/formations.md): a position older than two tracker frames
// (the measured rate; 1/30 s before one is measured) stands, never less than
// the floor (a pass's read and the frame's own jitter) nor more than the
// ceiling (a rate measured low while particle 0 was hidden).
const double kOldFrames = 2;
const double kUnmeasuredFrameSeconds = 1.0 / 30;
const double kOldFloorSeconds = 0.05;
const double kOldCeilingSeconds = 0.25;
// [cm/s] The fastest any robot drives in a swarm run (kMostUnits), and what
// another thing on the table is taken to drive at most.
const double kTopCmPerSecond = kMostUnits * kWheelCmPerSecondPerUnit;
// A robot told to drive that does not move: over a window of at least
// kMotionWindowCm of commanded mark travel its mark moved less than
// kMovedShare of it.
const double kMotionWindowCm = 1.5;
const double kMovedShare = 0.25;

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
    CentreGrid grid;                      // this pass: every robot's centre and foreign mark, cells of the farthest question
    // The age rule, per robot index.
    bool old[kMaxRobots] = {};            // this pass: its position is older than oldSeconds()
    ULONGLONG standTaken[kMaxRobots] = {};  // since it went old, the first pass the link said its stand was taken; 0: none yet
    // The motion check, per robot index: a window from the mark (wx, wy).
    bool unmoving[kMaxRobots] = {};       // told to drive, it did not move over the last window
    bool windowOpen[kMaxRobots] = {};
    double wx[kMaxRobots] = {}, wy[kMaxRobots] = {};  // [px]
    double commandedCm[kMaxRobots] = {};  // [cm] what its marks would have moved, as commanded, since the window opened
    // This pass: the robots' centres (the mark of one without a heading)
    // then the foreign marks', and those marks' particle ids and growth.
    std::vector<double> obstacleX, obstacleY;  // [px]
    std::vector<int> foreignId;
    std::vector<double> foreignGrowCm;
    ULONGLONG lastPass = 0;  // steady clock of the last pass that steered
};
AvoidanceState avoidance;

// [cm] Half a robot's diameter at the calibrated scale (0 before it).
double halfDiameterCm() { return scale().robotDiamPixels / 2 * scale().pixelToCm; }

// [s] Since particle id's last report arrived, at now; 1e6 s for never.
double ageSeconds(unsigned int id, ULONGLONG now) { return trackerSource.AgeMs(id, now) / 1000.0; }

// [cm] The growth of an old robot's body: as if it drove at the top speed
// from its last mark until its stand acted (the link took it, and the
// latency after), or until now while its stand is not known to be taken.
double oldGrowCm(unsigned int i, ULONGLONG now) {
    const double age = ageSeconds(i, now);
    double moving = age;
    if (avoidance.standTaken[i] != 0) {
        // The filter's latency, retimed from the feed this pass.
        const double latency = avoidance.filter ? avoidance.filter->settings().latencySeconds : kOwnDelaySeconds;
        const double taken = ageSeconds(i, avoidance.standTaken[i]) + latency;
        moving = std::fmin(age, taken);
    }
    return kTopCmPerSecond * moving;
}

// The motion check of robot i at a pass seconds after the last: its mark
// against what its last sent speeds would have moved it.
void checkMotion(unsigned int i, double seconds) {
    const double markX = swistrackClient.xPos[i], markY = swistrackClient.yPos[i];
    if (avoidance.old[i] || robots[i].robotLost || !(scale().pixelToCm > 0)) {
        avoidance.windowOpen[i] = false;  // its mark says nothing of its motion now
        return;
    }
    if (!avoidance.windowOpen[i]) {
        avoidance.windowOpen[i] = true;
        avoidance.wx[i] = markX;
        avoidance.wy[i] = markY;
        avoidance.commandedCm[i] = 0;
        return;
    }
    // The mark is half a diameter behind the centre: it moves with the
    // forward speed and, turning, with the turn times that lever.
    const double l = avoidance.sentLeft[i], r = avoidance.sentRight[i];
    const double forward = std::fabs(l + r) / 2 * kWheelCmPerSecondPerUnit;
    const double turn = std::fabs(r - l) * kWheelCmPerSecondPerUnit / kWheelBaseCm;  // [rad/s]
    const double leverCm = halfDiameterCm();
    avoidance.commandedCm[i] += (forward + turn * leverCm) * std::fmin(seconds, 0.1);
    if (avoidance.commandedCm[i] < kMotionWindowCm) return;
    const double movedCm = std::hypot(markX - avoidance.wx[i], markY - avoidance.wy[i]) * scale().pixelToCm;
    avoidance.unmoving[i] = movedCm < kMovedShare * avoidance.commandedCm[i];
    avoidance.wx[i] = markX;
    avoidance.wy[i] = markY;
    avoidance.commandedCm[i] = 0;
}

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
        const double dx = avoidance.obstacleX[j] - r.targetX, dy = avoidance.obstacleY[j] - r.targetY;
        const double d2 = dx * dx + dy * dy;
        // The lower index wins a tie, as a scan in index order finds it.
        if (d2 < nearest || (d2 == nearest && taker >= 0 && static_cast<int>(j) < taker)) {
            nearest = d2;
            taker = static_cast<int>(j);
        }
    });
    if (taker < 0) return -1;
    if (static_cast<unsigned int>(taker) >= numRobotsToControl) return taker;  // a foreign mark: it does not leave for us
    const Robot& t = robots[taker];
    // Cut by the filter itself, not queued or bent round others: waiting
    // does not pass on down a line of robots.
    return avoidance.cut[taker] || t.robotLost || avoidance.old[taker] || avoidance.unmoving[taker] ||
                   !t.heading.known()
               ? taker
               : -1;
}

// [px] The centre distance the filter's barrier stands for (0 before calibration).
double filterBarrierPx() {
    return scale().pixelToCm > 0 ? safetyDistancePx() + (2 * kLookAheadCm + kMarginCm) / scale().pixelToCm : 0.0;
}

bool hasNoHeading(unsigned int i) { return robots[i].robotLost == 0 && !robots[i].heading.known(); }

// [s] The age past which a swarm robot's position stands (the age rule).
double oldSeconds() {
    const double frame = controllerFreq > 0 ? 1 / controllerFreq : kUnmeasuredFrameSeconds;
    return std::clamp(kOldFrames * frame, kOldFloorSeconds, kOldCeilingSeconds);
}

// Every robot's age judged at now, the link asked whether the old ones'
// stands were taken, and the motion check run (seconds since the last pass).
void judgeAges(ULONGLONG now, double seconds) {
    const double limit = oldSeconds();
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const bool old = ageSeconds(i, now) > limit;
        if (!old) {
            avoidance.standTaken[i] = 0;
        } else if (avoidance.old[i] && avoidance.standTaken[i] == 0 && avoidance.sentLeft[i] == 0 &&
                   avoidance.sentRight[i] == 0 && waitForUpdate(robots[i].robotAddress, 0) == 0) {
            // Told to stand at the last pass (or before) and the link has it:
            // it stands once the latency is over.
            avoidance.standTaken[i] = now;
        }
        avoidance.old[i] = old;
        checkMotion(i, seconds);
    }
}

// This pass's obstacles: each robot's centre (its mark while it has no
// heading: its centre may be anywhere within half a diameter of it), then
// every mark reported within kFreshPositionMs that is no robot's, grown by
// half a diameter (its centre is not known) and its age at the top speed.
// No robot's: every particle not matched to a robot of the run, which
// identification files under the slots from the robot count on, whatever
// ids the tracker gave them (a robot left out, anything else on the table).
void gatherObstacles(ULONGLONG now) {
    const unsigned int n = numRobotsToControl;
    avoidance.obstacleX.resize(n);
    avoidance.obstacleY.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        const bool atMark = !robots[i].heading.known();
        avoidance.obstacleX[i] = atMark ? swistrackClient.xPos[i] : swistrackClient.xCenter[i];
        avoidance.obstacleY[i] = atMark ? swistrackClient.yPos[i] : swistrackClient.yCenter[i];
    }
    avoidance.foreignId.clear();
    avoidance.foreignGrowCm.clear();
    const double halfCm = halfDiameterCm();
    for (unsigned int id = n; id < static_cast<unsigned int>(kMaxParticles); ++id) {
        const double age = ageSeconds(id, now);
        if (!(age * 1000 <= static_cast<double>(kFreshPositionMs))) continue;
        avoidance.foreignId.push_back(static_cast<int>(id));
        avoidance.foreignGrowCm.push_back(halfCm + kTopCmPerSecond * age);
        avoidance.obstacleX.push_back(swistrackClient.xPos[id]);
        avoidance.obstacleY.push_back(swistrackClient.yPos[id]);
    }
}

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
    avoidance.lastPass = 0;
    for (unsigned int i = 0; i < kMaxRobots; ++i) {
        avoidance.old[i] = avoidance.unmoving[i] = avoidance.windowOpen[i] = false;
        avoidance.standTaken[i] = 0;
    }
}

void forgetHeadings() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) robots[i].heading.forget();
    avoidance.searching = false;
    avoidance.searchOver = false;
    // An index may hold another robot now: what its motion said is another's.
    for (unsigned int i = 0; i < kMaxRobots; ++i) avoidance.unmoving[i] = avoidance.windowOpen[i] = false;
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
    const double seconds = avoidance.lastPass == 0 || now < avoidance.lastPass
                               ? 0.0
                               : static_cast<double>(now - avoidance.lastPass) / 1e7;  // 100-ns ticks
    avoidance.lastPass = now;
    judgeAges(now, seconds);
    gatherObstacles(now);
    const bool searching = findingHeadings(now);
    const unsigned int n = numRobotsToControl;
    const std::size_t all = avoidance.obstacleX.size();  // robots, then foreign marks
    // Who stands, for the others to slide past.
    unsigned int standingCount = static_cast<unsigned int>(all - n);
    for (unsigned int i = 0; i < n; ++i) {
        const bool standing = robots[i].robotLost != 0 || avoidance.old[i] || avoidance.unmoving[i] || identityDoubted(i) ||
                              !robots[i].heading.known() ||
                              std::abs(avoidance.sentLeft[i] + avoidance.sentRight[i]) <= 2 * kStandingUnits;
        avoidance.standingIndex[i] = standing;
        if (standing) ++standingCount;
    }
    const double innerPx = filterBarrierPx();
    const double rangePx = innerPx + kSlideRangeCm / (scale().pixelToCm > 0 ? scale().pixelToCm : 1);
    avoidance.grid.build(avoidance.obstacleX.data(), avoidance.obstacleY.data(), all,
                         std::fmax(rangePx, kTakenDiameters * scale().robotDiamPixels));
    for (unsigned int i = 0; i < n; ++i) {
        Robot& r = robots[i];
        avoidance.bent[i] = false;
        if (r.robotLost || avoidance.old[i] || identityDoubted(i)) {
            r.lspeed = r.rspeed = 0;  // its position is old, or its identity in doubt: it stands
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
                    if (j == i || (j < n && !avoidance.standingIndex[j])) return;
                    const double dx = avoidance.obstacleX[j] - x, dy = avoidance.obstacleY[j] - y;
                    if (dx * dx + dy * dy < rangePx * rangePx) avoidance.nearbyIndex.push_back(j);
                });
                // In index order: the way is bent round them one after another.
                std::sort(avoidance.nearbyIndex.begin(), avoidance.nearbyIndex.end());
                for (const std::size_t j : avoidance.nearbyIndex) {
                    avoidance.nearby.push_back(StandingNeighbour{avoidance.obstacleX[j], avoidance.obstacleY[j]});
                }
            }
            // Its point still taken by another: it queues a point's spacing
            // from that one, leaving it room to leave.
            double go = r.distToTarget;
            const int taker = takerOf(i);
            if (taker >= 0) {
                const double d = std::hypot(avoidance.obstacleX[taker] - x, avoidance.obstacleY[taker] - y);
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
    if (!searching) keepRobotsApart(now);
    for (unsigned int i = 0; i < n; ++i) sendRobot(i);
}

bool standOldRobots(ULONGLONG now) {
    const double limit = oldSeconds();
    bool told = false;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (ageSeconds(i, now) <= limit) continue;
        avoidance.old[i] = true;
        if (robots[i].lspeed == 0 && robots[i].rspeed == 0) continue;  // standing already
        standStill(i);
        told = true;
    }
    return told;
}

int msUntilOld(ULONGLONG now) {
    const double limit = oldSeconds();
    double soonest = HUGE_VAL;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (robots[i].lspeed == 0 && robots[i].rspeed == 0) continue;  // a standing robot's age changes nothing
        const double left = limit - ageSeconds(i, now);
        soonest = std::fmin(soonest, left);
    }
    if (soonest == HUGE_VAL) return -1;
    return soonest <= 0 ? 0 : static_cast<int>(std::ceil(soonest * 1000));
}

double filterTopCmPerSecond() { return kTopCmPerSecond; }

double safetyDistancePx() { return runSettings().safetyDiameters * scale().robotDiamPixels; }

void rememberSentSpeeds() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        avoidance.sentLeft[i] = robots[i].lspeed;
        avoidance.sentRight[i] = robots[i].rspeed;
    }
}

void keepRobotsApart(ULONGLONG now) {
    SafetyFilter* filter = filterForScale();
    const unsigned int n = numRobotsToControl;
    if (filter == nullptr || n == 0) return;  // not calibrated: nothing drives yet
    rankAlongThePath();
    const FilterTiming timing = measuredFilterTiming();
    filter->retime(timing.latencySeconds, timing.periodSeconds);
    const std::size_t all = n + avoidance.foreignId.size();
    avoidance.in.resize(all);
    avoidance.out.resize(all);
    const double halfCm = halfDiameterCm(), cmPerPx = scale().pixelToCm;
    for (unsigned int i = 0; i < n; ++i) {
        FilterRobot& f = avoidance.in[i];
        const bool noHeading = !robots[i].heading.known();
        const bool old = robots[i].robotLost != 0 || avoidance.old[i];
        f.x = avoidance.obstacleX[i] * cmPerPx;
        f.y = avoidance.obstacleY[i] * cmPerPx;
        f.headingRad = robots[i].filteredTheta * M_PI / 180;
        f.leftIn = robots[i].lspeed;
        f.rightIn = robots[i].rspeed;
        f.leftNow = avoidance.sentLeft[i];
        f.rightNow = avoidance.sentRight[i];
        f.lost = old || noHeading || identityDoubted(i);
        // A doubted one's centre may be a diameter from where it is thought.
        f.growCm = (noHeading ? halfCm : 0.0) + (old ? oldGrowCm(i, now) : 0.0) + doubtMarginCm(i);
        f.stands = avoidance.unmoving[i];
        f.rank = avoidance.rank[i];
    }
    for (std::size_t k = 0; k < avoidance.foreignId.size(); ++k) {
        FilterRobot& f = avoidance.in[n + k];
        f = FilterRobot();
        f.x = avoidance.obstacleX[n + k] * cmPerPx;
        f.y = avoidance.obstacleY[n + k] * cmPerPx;
        f.lost = true;
        f.growCm = avoidance.foreignGrowCm[k];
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
