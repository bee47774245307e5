// The step and size schedule: when every robot moves on to its next pattern
// point, the misses that lead to a new identification, and the size changes.
#ifndef CONTROLLER_SCHEDULE_H
#define CONTROLLER_SCHEDULE_H

#include "PlatformTypes.h"

// Each clock a SYSTEMTIME, FILETIME and 64-bit tick triple, with its twin on
// the steady clock (steadyTicks), taken with them: every decision reads the
// steady one, so setting the wall clock moves no timer; the wall-clock
// stamps are what the screen and log show.
struct StepSchedule {
    SYSTEMTIME nextStepTime{}, changePatternTime{};
    FILETIME nextStepTimeF{}, changePatternTimeF{};
    ULONGLONG nextStepTime64 = 0, changePatternTime64 = 0;
    ULONGLONG nextStepSteady = 0, changePatternSteady = 0;
    unsigned char currPatternSize = 0;  // 0 small, 1 middle, 2 big
    unsigned char patternState = 0;     // 0..3 along the size schedule
    unsigned char allRobsReachDestFirstTime = 0;
};
const StepSchedule& stepSchedule();
void resetSchedule();

// Restamps one clock: its wall-clock triple and its steady twin.
void restampClock(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64, ULONGLONG* steady);
// The robots get a whole step period from now.
void restampNextStep();
void restampChangePattern();

// The size after patternState: small, middle, big, middle, and round again.
unsigned char patternSizeAfter(unsigned char patternState);
// Whether a step is due: more than 3 whole seconds since the last
// (elapsedMs), or every robot arrived once all had.
bool stepDueAfter(ULONGLONG elapsedMs, unsigned int reached, unsigned int robots, bool allReachedOnce);

// The size changes when more than 5 whole seconds passed since the last change.
void advancePatternSize(ULONGLONG now);
// Counts the arrivals; true when a step is due at now.
bool stepIsDue(ULONGLONG now);
// Counts a miss for every robot that did not arrive; true once one missed a
// fifth step in a row (identify again).
bool countMisses();
// Steps counted by countMisses since the reset, and those at which every robot had arrived.
unsigned int stepCount();
unsigned int stepsWithAllArrived();
// Each step whose robots all arrived at once, timed from the step to the
// pass that saw it, over its straight-line bound: the longest line any robot
// had from its centre at the step to within the arrival radius of its point,
// at the top forward speed (the tunables' maxSpeed plus baseSpeed, in a
// swarm run no more than the safety filter's 60 units).
struct MakespanFigures {
    unsigned int steps = 0;  // the steps timed
    double median = 0, worst = 0;
};
MakespanFigures makespanFigures();
// [px] The straight lines asked of the robots so far: to their first points, then at every step.
double askedPathPx();
void addAskedPath(double px);
// Every robot on to its next point, not arrived; the step clock restamped.
void stepTargets();
// After an identification: no misses counted, not all arrived yet.
void forgetMisses();

#endif
