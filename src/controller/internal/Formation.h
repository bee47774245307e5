// The figure as a formation: each robot's first point (least travel, or by
// index), the wait for every robot to reach it before the first step, and the
// report of points too close for robots to stand on.
#ifndef CONTROLLER_FORMATION_H
#define CONTROLLER_FORMATION_H

#include "PlatformTypes.h"

// [robot diameters] Points closer than this are reported after calibration.
const double kLeastPointSpacing = 1.5;
// [ms] The longest the first step waits for the formation.
const ULONGLONG kFormingMs = 60000;

// Gives every robot its first point in the current size: the least sum of
// squared distances from where the robots are (optimal), or point i (index).
// With optimal points the first step waits for the formation (formingNow).
void assignFirstPoints();
// Says which pattern points, in any size, are closer than kLeastPointSpacing
// robot diameters (index and distance); the run goes on.
void reportCloseSpacing();
// Whether the robots are still forming at now: true until every robot has
// arrived at its first point or kFormingMs passed, then false (saying how
// long the formation took, or who had not arrived).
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
