// Collision avoidance in the control pass: the safety filter over every
// robot's planned wheel speeds, with the settings from the calibration.
#ifndef CONTROLLER_AVOIDANCE_H
#define CONTROLLER_AVOIDANCE_H

// Before the pass plans: each robot's speeds as last sent, which it drives
// until this pass's command reaches it.
void rememberSentSpeeds();
// After the pass planned (robots[i].lspeed, rspeed): the filter changes them
// as little as it can so no two robots come closer than the safety distance;
// marks who it held back and each robot's nearest neighbour.
void keepRobotsApart();
// [px] The least centre distance the filter keeps (0 before calibration).
double safetyDistancePx();

#endif
