// Whether a robot that keeps missing its points moves as it is told: a robot
// held up by others does, a robot whose particle is another robot's (a swapped
// or wrong identity) does not.
#ifndef CONTROLLER_MOTION_CHECK_H
#define CONTROLLER_MOTION_CHECK_H

#include <string>
#include <vector>

#include "PlatformTypes.h"

// [cm/s per wheel unit] How fast a wheel turns for one unit of speed (the
// simulated robot's figure, and about a real one's).
const double kWheelCmPerSecondPerUnit = 0.3;
// [cm] between the wheels.
const double kWheelBaseCm = 4.0;

// Robot i after a pass on fresh data: the speeds it had been told for the
// seconds since the last pass, and where its mark is now.
void trackMotion(unsigned int i, double seconds);
// Every robot starts a new step: what they did is forgotten.
void restartMotion();
// Whether robot i's motion since its step disagrees with its commands, as a
// swapped or wrong identity would make it; why says what it did, in words.
bool identityInDoubt(unsigned int i, std::string* why);
// Whether the safety filter held robot i back for much of its step.
bool heldUpByOthers(unsigned int i);
// [s] The longest any robot was held back by the filter (cut, stopped or
// bent round another) in a row while off its point; reset with the schedule.
double longestHeldSeconds();
void resetHeldRuns();
// Whether this step's chords of robot i's mark mostly disagree with its own
// turning: then its mark is another's, and an arrival of it is not its own.
bool markDisagreesThisStep(unsigned int i);

// Whether a mark's move of hopCm between two reports seconds apart is more
// than any robot's rear mark can travel in that time: then it is another's.
bool markJumped(double hopCm, double seconds);
// With collision avoidance, after robot i's motion of a pass: its identity
// falls in doubt when its mark jumps farther than it can move, or when this
// step's chords of its mark mostly disagree with its own turning.
void judgeIdentity(unsigned int i, ULONGLONG now);
// Whether robot i's identity is in doubt: it stands until it is settled.
bool identityDoubted(unsigned int i);
// [cm] The wider berth the safety filter keeps round robot i: a diameter
// while its identity is in doubt (its centre may be anywhere within one of
// where it is thought), else 0.
double doubtMarginCm(unsigned int i);
// Whether the doubts are to be settled now: once two robots are in doubt
// (a swap puts two at once), or one for kLoneDoubtMs. who gets the doubted
// indices, cause what was seen, in words.
bool doubtsToSettle(ULONGLONG now, std::vector<unsigned int>* who, std::string* cause);
// Robot i's doubt settled (or every robot's, after a whole identification):
// its mark is watched afresh.
void forgetDoubt(unsigned int i);
void forgetDoubts();

// [ms] How long a lone doubt waits for a second one before it is settled alone.
const ULONGLONG kLoneDoubtMs = 500;

#endif
