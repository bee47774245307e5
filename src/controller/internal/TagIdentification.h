// Identification by printed tags: the tracker numbers each robot's particle
// by its tag's id, and the tags file says which robot carries which, so one
// frame with every tag in it identifies them all. And the scale from the
// tags' printed size, without a spin.
#ifndef CONTROLLER_TAG_IDENTIFICATION_H
#define CONTROLLER_TAG_IDENTIFICATION_H

#include "PlatformTypes.h"

// [ms] How long identification waits for every robot's tag before it names
// those not seen: some 15 frames, well within the second after which a
// silent tracker counts as lost.
const ULONGLONG kTagWaitMs = 500;

// Matches each robot of the run to the particle with its tag's id, as soon
// as every one of them was reported (or kTagWaitMs passed: the others are
// named with their tags). 0 when every robot was found (or the run goes on
// without the others, --skip-missing), 1 otherwise.
int identifyRobotsByTags();

// The particle's tag id robot address carries, as runSettings() says; -1 for none.
int tagOfRobot(int address);

// The scale from the tags' sides [px] the tracker reports with the robots'
// particles: their median over the robots against the printed side
// (runSettings().tagSizeCm). cm per pixel, *diameterPx the robot's diameter
// [px]; 0 when a stop was requested or the tracker was lost meanwhile; -1
// when the tracker reports no side for any robot (then nothing is changed).
double scaleFromTags(double* diameterPx);

// The median of count values (sorted in place); 0 for none.
double medianOf(double* values, unsigned int count);

#endif
