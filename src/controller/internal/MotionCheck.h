// Whether a robot that keeps missing its points moves as it is told: a robot
// held up by others does, a robot whose particle is another robot's (a swapped
// or wrong identity) does not.
#ifndef CONTROLLER_MOTION_CHECK_H
#define CONTROLLER_MOTION_CHECK_H

#include <string>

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
// Whether this step's chords of robot i's mark mostly disagree with its own
// turning: then its mark is another's, and an arrival of it is not its own.
bool markDisagreesThisStep(unsigned int i);

#endif
