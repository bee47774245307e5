// First points, the first formation and the spacing report.
#include "Formation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Assignment.h"
#include "Avoidance.h"
#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "Schedule.h"
#include "StatusScreen.h"
#include "TrackerSource.h"
#include "Tunables.h"
#include "Utility.h"

namespace {
struct FormationState {
    bool forming = false;
    ULONGLONG since = 0;      // steady clock the formation began
    // Each robot's progress towards its point: the nearest it came, and when.
    double bestDist[kMaxRobots] = {};  // [px]
    ULONGLONG bestAt[kMaxRobots] = {};
    std::vector<PlanePoint> points;  // scratch: every robot's point
    std::vector<PlanePoint> at;      // scratch: where every robot is
    bool arrived[kMaxRobots] = {};   // scratch: every robot has arrived at its point
    double tookSeconds = -1;  // the last formation's time; -1: none
    double firstSeconds = -1;  // the first formation's time, when it was complete; -1: none
};
FormationState formation;

const char* const kSizeNames[] = {"small", "middle", "big"};

// Robot i is on its way to a new point from now: its progress counted afresh.
void restartProgress(unsigned int i, ULONGLONG now) {
    formation.bestDist[i] = HUGE_VAL;
    formation.bestAt[i] = now;
}

// The points robots may be given first: every point but those a mark that
// is no robot's (a robot left out, anything else on the table) stands on
// or near, nearest first, as many as there are points to spare. Such a mark
// stands for a body whose centre may be half a diameter from it, which the
// robots keep the safety distance from: a point closer than both may never
// be reached.
std::vector<unsigned int> reachablePoints(const int* px, const int* py) {
    const double diameter = scale().robotDiamPixels;
    const double blockedPx = std::fmax(safetyDistancePx(), diameter) + diameter / 2;
    const ULONGLONG now = steadyTicks();
    std::vector<std::pair<double, unsigned int>> blocked;  // (distance to the nearest such mark [px], point)
    for (unsigned int k = 0; k < numTargetPoints; ++k) {
        double nearest = HUGE_VAL;
        for (unsigned int slot = numRobotsToControl; slot < static_cast<unsigned int>(kMaxParticles); ++slot) {
            if (!trackerSource.Fresh(slot, now)) continue;
            nearest = std::fmin(nearest, std::hypot(px[k] - swistrackClient.xPos[slot], py[k] - swistrackClient.yPos[slot]));
        }
        if (nearest < blockedPx) blocked.emplace_back(nearest, k);
    }
    std::sort(blocked.begin(), blocked.end());
    const unsigned int spare = numTargetPoints > numRobotsToControl ? numTargetPoints - numRobotsToControl : 0;
    std::vector<bool> left(numTargetPoints, false);
    for (std::size_t j = 0; j < blocked.size() && j < spare; ++j) left[blocked[j].second] = true;
    std::vector<unsigned int> points;
    for (unsigned int k = 0; k < numTargetPoints; ++k) {
        if (!left[k]) points.push_back(k);
    }
    return points;
}
}  // namespace

void assignFirstPoints() {
    const unsigned char size = stepSchedule().currPatternSize;
    const int* px = patternX(size);
    const int* py = patternY(size);
    std::vector<unsigned int> first(numRobotsToControl);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) first[i] = i;
    if (runSettings().assignOptimal && numRobotsToControl > 0) {
        const std::vector<unsigned int> points = reachablePoints(px, py);
        std::vector<PlanePoint> from(numRobotsToControl), to(points.size());
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            // Where the robot is; one never seen stands for its point i.
            const bool seen = swistrackClient.xPos[i] != 0 || swistrackClient.yPos[i] != 0;
            from[i] = seen ? PlanePoint{swistrackClient.xPos[i], swistrackClient.yPos[i]}
                           : PlanePoint{static_cast<double>(px[i]), static_cast<double>(py[i])};
        }
        for (std::size_t k = 0; k < points.size(); ++k) {
            to[k] = PlanePoint{static_cast<double>(px[points[k]]), static_cast<double>(py[points[k]])};
        }
        const Assignment chosen = assignPoints(from, to);
        if (chosen.ok) {
            for (unsigned int i = 0; i < numRobotsToControl; ++i) {
                first[i] = points[static_cast<std::size_t>(chosen.pointOf[i])];
            }
        } else {
            screenMessagef("No optimal first points (%s): robot i takes point i", chosen.error.c_str());
        }
        formation.forming = true;
        formation.since = steadyTicks();
        formation.tookSeconds = -1;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) restartProgress(i, formation.since);
    }
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        if (swistrackClient.xPos[i] != 0 || swistrackClient.yPos[i] != 0) {
            addAskedPath(std::hypot(px[first[i]] - swistrackClient.xPos[i], py[first[i]] - swistrackClient.yPos[i]));
        }
        r.patternIndex = static_cast<unsigned char>(first[i]);
        r.targetX = px[first[i]];
        r.targetY = py[first[i]];
        r.targetReached = 0;
    }
}

namespace {
std::vector<std::string> spacingLines;  // the last spacing report, for the view
}  // namespace

void reportCloseSpacing() {
    spacingLines.clear();
    if (scale().robotDiamPixels <= 0) return;
    const double least = kLeastPointSpacing * scale().robotDiamPixels;
    unsigned int told = 0, found = 0;
    char line[200];
    for (unsigned char size = 0; size < 3; ++size) {
        const int* px = patternX(size);
        const int* py = patternY(size);
        for (unsigned int a = 0; a < numTargetPoints; ++a) {
            for (unsigned int b = a + 1; b < numTargetPoints; ++b) {
                const double d = std::hypot(px[a] - px[b], py[a] - py[b]);
                if (d >= least) continue;
                ++found;
                if (told < 10) {  // the first few; the count says the rest
                    std::snprintf(line, sizeof line,
                                  "Points %u and %u of the %s figure are %.0f px apart (%.2f robot diameters, less than %.1f)",
                                  a, b, kSizeNames[size], d, d / scale().robotDiamPixels, kLeastPointSpacing);
                    spacingLines.emplace_back(line);
                    ++told;
                }
            }
        }
    }
    if (found > told) {
        std::snprintf(line, sizeof line, "... and %u more pairs of points that close", found - told);
        spacingLines.emplace_back(line);
    }
    if (found > 0) spacingLines.emplace_back("Robots on points that close may block each other; the run goes on.");
    for (const std::string& l : spacingLines) screenMessagef("%s", l.c_str());
}

const std::vector<std::string>& spacingWarnings() { return spacingLines; }

int tradeFor(const PlanePoint& at, const PlanePoint& target, const PlanePoint* points, const PlanePoint* robotsAt,
             const bool* arrived, std::size_t count, std::size_t own, double reachPx) {
    const auto squared = [](const PlanePoint& a, const PlanePoint& b) {
        return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    };
    int shorter = -1, filler = -1;
    double bestGain = kLeastTradeGainPx2, bestWayIn = HUGE_VAL;
    for (std::size_t j = 0; j < count; ++j) {
        if (j == own || squared(points[j], target) > reachPx * reachPx) continue;
        // What the two have left to go, squared, now and traded.
        const double now = squared(at, target) + squared(robotsAt[j], points[j]);
        const double traded = squared(at, points[j]) + squared(robotsAt[j], target);
        if (now - traded > bestGain) {
            bestGain = now - traded;
            shorter = static_cast<int>(j);
        }
        // One standing on its point beside the target, nearer the stuck robot.
        if (arrived[j] && squared(at, points[j]) < squared(at, target) && squared(robotsAt[j], target) < bestWayIn) {
            bestWayIn = squared(robotsAt[j], target);
            filler = static_cast<int>(j);
        }
    }
    return shorter >= 0 ? shorter : filler;
}

namespace {
// While forming: a robot that came no nearer its point for kStuckMs trades
// points with a neighbour (tradeFor), so a point walled in by robots already
// on theirs is filled from beside it, and two robots in each other's way swap.
void tradeStuckPoints(ULONGLONG now) {
    const unsigned int n = numRobotsToControl;
    std::vector<PlanePoint>& points = formation.points;
    std::vector<PlanePoint>& at = formation.at;
    points.resize(n);
    at.resize(n);
    for (unsigned int j = 0; j < n; ++j) {
        points[j] = PlanePoint{static_cast<double>(robots[j].targetX), static_cast<double>(robots[j].targetY)};
        at[j] = PlanePoint{swistrackClient.xCenter[j], swistrackClient.yCenter[j]};
        formation.arrived[j] = robots[j].targetReached != 0;
    }
    for (unsigned int i = 0; i < n; ++i) {
        Robot& r = robots[i];
        if (r.targetReached || r.robotLost) continue;
        if (r.distToTarget < formation.bestDist[i] - kProgressPx) {
            formation.bestDist[i] = r.distToTarget;
            formation.bestAt[i] = now;
            continue;
        }
        if (elapsedMs(formation.bestAt[i], now) < kStuckMs) continue;
        const int j = tradeFor(at[i], points[i], points.data(), at.data(), formation.arrived, n, i,
                               kTradeDiameters * scale().robotDiamPixels);
        restartProgress(i, now);
        if (j < 0) continue;
        const unsigned int k = static_cast<unsigned int>(j);
        Robot& other = robots[k];
        std::swap(r.patternIndex, other.patternIndex);
        std::swap(r.targetX, other.targetX);
        std::swap(r.targetY, other.targetY);
        std::swap(points[i], points[k]);
        formation.arrived[i] = formation.arrived[k] = false;
        addAskedPath(std::hypot(r.targetX - at[i].x, r.targetY - at[i].y));
        addAskedPath(std::hypot(other.targetX - at[k].x, other.targetY - at[k].y));
        r.targetReached = other.targetReached = 0;
        restartProgress(k, now);
    }
}
}  // namespace

bool formingNow(ULONGLONG now, unsigned int reached) {
    if (!formation.forming) return false;
    const ULONGLONG ms = now > formation.since ? (now - formation.since) / 10000 : 0;  // 100-ns ticks
    if (reached < numRobotsToControl && ms < kFormingMs) {
        tradeStuckPoints(now);
        return true;
    }
    formation.forming = false;
    formation.tookSeconds = static_cast<double>(ms) / 1000.0;
    if (reached >= numRobotsToControl) {
        if (formation.firstSeconds < 0) formation.firstSeconds = formation.tookSeconds;
        screenMessagef("Formed: every robot at its first point after %.1f s", formation.tookSeconds);
    } else {
        screenMessagef("Not formed after %.0f s: %u of %u robots at their first points; stepping on",
                       formation.tookSeconds, reached, numRobotsToControl);
    }
    return false;
}

bool formationPending() { return formation.forming; }

void resetFormation() {
    formation = FormationState();
    spacingLines.clear();
}

double firstFormationSeconds() { return formation.firstSeconds; }

double formationSeconds() { return formation.forming ? -1.0 : formation.tookSeconds; }
