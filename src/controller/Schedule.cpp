// The step and size schedule, with the miss counts.
#include "Schedule.h"

#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "TrackerSource.h"
#include "Utility.h"

namespace {
StepSchedule schedule;
// Small, middle, big, middle, and round again.
const unsigned char kSizeAfter[] = {1, 2, 1, 0};
const unsigned int kSizeStates = sizeof kSizeAfter;
}  // namespace

const StepSchedule& stepSchedule() { return schedule; }
void resetSchedule() { schedule = StepSchedule(); }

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

unsigned char patternSizeAfter(unsigned char patternState) { return kSizeAfter[patternState % kSizeStates]; }

bool stepDueAfter(ULONGLONG elapsed, unsigned int reached, unsigned int robotCount, bool allReachedOnce) {
    return elapsed / 1000 > 3 || (reached >= robotCount && allReachedOnce);
}

void advancePatternSize(ULONGLONG now) {
    if (elapsedMs(schedule.changePatternSteady, now) / 1000 <= 5) return;
    schedule.currPatternSize = patternSizeAfter(schedule.patternState);
    schedule.patternState = static_cast<unsigned char>((schedule.patternState + 1) % kSizeStates);
    restampChangePattern();
}

bool stepIsDue(ULONGLONG now) {
    unsigned char targetReachedCount = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) targetReachedCount += robots[i].targetReached;
    if (targetReachedCount == numRobotsToControl) schedule.allRobsReachDestFirstTime = 1;
    return stepDueAfter(elapsedMs(schedule.nextStepSteady, now), targetReachedCount, numRobotsToControl,
                        schedule.allRobsReachDestFirstTime != 0);
}

bool countMisses() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        // A lost robot's frozen position never arrives: it misses, as a
        // robot that does not move would, and leads to a new identification.
        if (robots[i].targetReached == 1) {
            robots[i].targetNotReachedCount = 0;
        } else {
            robots[i].targetNotReachedCount += 1;
            if (robots[i].targetNotReachedCount > 4) return true;  // a fifth step in a row without arriving
        }
    }
    return false;
}

void stepTargets() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        const unsigned int next = r.patternIndex + 1u;
        r.patternIndex = static_cast<unsigned char>(next < numTargetPoints ? next : 0);
        r.targetX = patternX(schedule.currPatternSize)[r.patternIndex];
        r.targetY = patternY(schedule.currPatternSize)[r.patternIndex];
        r.targetReached = 0;
    }
    restampNextStep();
}

void forgetMisses() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robots[i].targetNotReachedCount = 0;
        schedule.allRobsReachDestFirstTime = 0;
    }
}
