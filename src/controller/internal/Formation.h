// The figure as a formation: each robot's first point (least travel, or by
// index), the wait for every robot to reach it before the first step, and the
// report of points too close for robots to stand on.
#ifndef CONTROLLER_FORMATION_H
#define CONTROLLER_FORMATION_H

#include <cstddef>
#include <string>
#include <vector>

#include "Assignment.h"
#include "PlatformTypes.h"

// [robot diameters] Points closer than this are reported after calibration.
const double kLeastPointSpacing = 1.5;
// [ms] The longest the first step waits for the formation.
const ULONGLONG kFormingMs = 60000;
// [ms] While forming, a robot that came no nearer its point (by kProgressPx)
// for this long trades points with a neighbour (tradeFor); its progress is
// then counted afresh.
const ULONGLONG kStuckMs = 2000;
const double kProgressPx = 3.0;
// [robot diameters] How far from its point the point it trades for may be.
const double kTradeDiameters = 2.2;

// Gives every robot its first point in the current size: the least sum of
// squared distances from where the robots are (optimal), or point i (index).
// With optimal points the first step waits for the formation (formingNow).
void assignFirstPoints();
// Which robot a robot at `at`, stuck on its way to `target`, should trade
// points with (points[j] is robot j's point, robotsAt[j] where it is,
// arrived[j] whether it has arrived at it; own is the stuck robot's index),
// of those whose point lies within reachPx of the target: the one with which
// the trade shortens the two robots' squared ways the most, by more than
// kLeastTradeGainPx2 (two robots in each other's way swap; trading back
// would lengthen the ways again); else, of those standing on their points
// nearer the stuck robot than its target, the one nearest the target (a
// point walled in by robots on theirs is filled from beside it, the stuck
// robot taking the point left); -1 when none.
int tradeFor(const PlanePoint& at, const PlanePoint& target, const PlanePoint* points, const PlanePoint* robotsAt,
             const bool* arrived, std::size_t count, std::size_t own, double reachPx);
// [px^2] The least shortening a trade must bring.
const double kLeastTradeGainPx2 = 25;
// Says which pattern points, in any size, are closer than kLeastPointSpacing
// robot diameters (index and distance); the run goes on.
void reportCloseSpacing();
// The lines of the last such report, as printed; empty when it found none.
const std::vector<std::string>& spacingWarnings();
// Whether the robots are still forming at now: true until every robot has
// arrived at its first point or kFormingMs passed, then false (saying how
// long the formation took, or who had not arrived). Meanwhile robots stuck
// on their way trade points (kStuckMs).
bool formingNow(ULONGLONG now, unsigned int reached);
// Whether the first step is still held for the formation (no side effects).
bool formationPending();
// No formation under way, none taken.
void resetFormation();
// [s] How long the last formation took; negative while forming or when none was waited for.
double formationSeconds();
// [s] How long the first complete formation took; -1 while none was.
double firstFormationSeconds();

#endif
