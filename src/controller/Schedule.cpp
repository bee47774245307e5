// The step and size schedule, with the miss counts.
#include "Schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Avoidance.h"
#include "Formation.h"
#include "MotionCheck.h"
#include "Patterns.h"
#include "RunState.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "TrackerSource.h"
#include "Tunables.h"
#include "Utility.h"

namespace {
StepSchedule schedule;
unsigned int stepsTaken = 0, stepsAllArrived = 0;
double askedPx = 0;  // [px] the straight lines asked for so far (see RunFigures)
// The step under way, timed until every robot has arrived at once: its
// start (steady ticks) and the longest straight line [px] a robot had to go.
ULONGLONG stepStartSteady = 0;
double stepLongestPx = 0;
bool stepTimed = true;  // its arrival is counted, or no step is under way
std::vector<double> makespanRatios;  // per step whose robots all arrived: its time over its straight-line bound
// Small, middle, big, middle, and round again.
const unsigned char kSizeAfter[] = {1, 2, 1, 0};
const unsigned int kSizeStates = sizeof kSizeAfter;
}  // namespace

const StepSchedule& stepSchedule() { return schedule; }
void resetSchedule() {
    schedule = StepSchedule();
    stepsTaken = stepsAllArrived = 0;
    askedPx = 0;
    stepTimed = true;
    makespanRatios.clear();
    resetHeldRuns();
    resetFormation();
}

void restampClock(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64, ULONGLONG* steady) {
    updateTime(time, timeF, time64);
    *steady = steadyTicks();
}

void restampNextStep() {
    restampClock(&schedule.nextStepTime, &schedule.nextStepTimeF, &schedule.nextStepTime64, &schedule.nextStepSteady);
}

void restampChangePattern() {
    restampClock(&schedule.changePatternTime, &schedule.changePatternTimeF, &schedule.changePatternTime64,
                 &schedule.changePatternSteady);
}

namespace {
// [cm/s] The fastest forward command: the speed law's most (maxSpeed plus
// baseSpeed, straight at the target), in a swarm run no more than the filter sends.
double topForwardCmPerSecond() {
    const double law = (tunables().maxSpeed + tunables().baseSpeed) * kWheelCmPerSecondPerUnit;
    return runSettings().avoidCollisions ? std::fmin(law, filterTopCmPerSecond()) : law;
}

// The slowest robot's straight line at the top forward speed: no step can
// take less. A step whose robots all stood within the arrival radius has none.
void timeStepArrival(ULONGLONG now) {
    if (stepTimed) return;
    stepTimed = true;
    const double boundSeconds = stepLongestPx * scale().pixelToCm / topForwardCmPerSecond();
    if (!(boundSeconds > 0)) return;
    makespanRatios.push_back(static_cast<double>(elapsedMs(stepStartSteady, now)) / 1000.0 / boundSeconds);
}
}  // namespace

unsigned char patternSizeAfter(unsigned char patternState) { return kSizeAfter[patternState % kSizeStates]; }

bool stepDueAfter(ULONGLONG elapsed, unsigned int reached, unsigned int robotCount, bool allReachedOnce) {
    return elapsed / 1000 > 3 || (reached >= robotCount && allReachedOnce);
}

void advancePatternSize(ULONGLONG now) {
    if (formationPending()) {
        restampChangePattern();  // the figure keeps its size until it is formed
        return;
    }
    if (elapsedMs(schedule.changePatternSteady, now) / 1000 <= 5) return;
    schedule.currPatternSize = patternSizeAfter(schedule.patternState);
    schedule.patternState = static_cast<unsigned char>((schedule.patternState + 1) % kSizeStates);
    restampChangePattern();
}

bool stepIsDue(ULONGLONG now) {
    if (runSettings().avoidCollisions && findingHeadings(now)) {
        restampNextStep();  // the robots turn on the spot meanwhile: no point is missed
        return false;
    }
    unsigned char targetReachedCount = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) targetReachedCount += robots[i].targetReached;
    // Forming, the first step waits for every robot at its first point.
    if (formingNow(now, targetReachedCount)) {
        restampNextStep();
        return false;
    }
    if (targetReachedCount == numRobotsToControl) {
        schedule.allRobsReachDestFirstTime = 1;
        timeStepArrival(now);
    }
    return stepDueAfter(elapsedMs(schedule.nextStepSteady, now), targetReachedCount, numRobotsToControl,
                        schedule.allRobsReachDestFirstTime != 0);
}

unsigned int stepCount() { return stepsTaken; }
double askedPathPx() { return askedPx; }
void addAskedPath(double px) { askedPx += px; }
unsigned int stepsWithAllArrived() { return stepsAllArrived; }

bool countMisses() {
    unsigned int reached = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) reached += robots[i].targetReached;
    ++stepsTaken;
    if (reached == numRobotsToControl) ++stepsAllArrived;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        // A lost robot's frozen position never arrives: it misses, as a
        // robot that does not move would, and leads to a new identification.
        Robot& r = robots[i];
        // A mark that moved unlike the robot's own turning is another's
        // (swapped particles): its arrival does not end the robot's misses.
        const bool ownArrival = !runSettings().avoidCollisions || !markDisagreesThisStep(i);
        if (r.targetReached == 1 && ownArrival) {
            r.targetNotReachedCount = 0;
            r.blocked = 0;
            continue;
        }
        r.targetNotReachedCount += 1;
        if (r.targetNotReachedCount <= 4) continue;
        // A fifth step in a row without arriving. Kept apart by the safety
        // filter, a robot may miss for others' sake: only motion that
        // disagrees with its commands puts its identity in doubt.
        char cause[256];
        std::string why;
        if (!runSettings().avoidCollisions) {
            std::snprintf(cause, sizeof cause, "robot %d missed five points in a row", r.robotAddress);
        } else if (identityInDoubt(i, &why)) {
            std::snprintf(cause, sizeof cause, "robot %d missed five points in a row and %s", r.robotAddress,
                          why.c_str());
        } else {
            r.targetNotReachedCount = 5;  // counted no further: held up, not lost
            r.blocked = 1;
            continue;
        }
        identifyCause = cause;
        return true;
    }
    return false;
}

void stepTargets() {
    stepLongestPx = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        const unsigned int next = r.patternIndex + 1u;
        const int fromX = r.targetX, fromY = r.targetY;
        r.patternIndex = static_cast<unsigned char>(next < numTargetPoints ? next : 0);
        r.targetX = patternX(schedule.currPatternSize)[r.patternIndex];
        r.targetY = patternY(schedule.currPatternSize)[r.patternIndex];
        askedPx += std::hypot(r.targetX - fromX, r.targetY - fromY);
        // From where its centre is to within the arrival radius of the point.
        const double toGo = std::hypot(r.targetX - swistrackClient.xCenter[i], r.targetY - swistrackClient.yCenter[i]) -
                            scale().arrivalRadiusPx;
        stepLongestPx = std::max(stepLongestPx, toGo);
        r.targetReached = 0;
    }
    restartMotion();
    restampNextStep();
    stepStartSteady = schedule.nextStepSteady;
    stepTimed = false;
}

MakespanFigures makespanFigures() {
    MakespanFigures f;
    f.steps = static_cast<unsigned int>(makespanRatios.size());
    if (makespanRatios.empty()) return f;
    std::vector<double> sorted = makespanRatios;
    std::sort(sorted.begin(), sorted.end());
    f.median = sorted[sorted.size() / 2];
    f.worst = sorted.back();
    return f;
}

void forgetMisses() {
    stepTimed = true;  // an identification breaks the step: its time is no makespan
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robots[i].targetNotReachedCount = 0;
        robots[i].blocked = 0;
        schedule.allRobsReachDestFirstTime = 0;
    }
    restartMotion();
}
