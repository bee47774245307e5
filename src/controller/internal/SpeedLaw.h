// The wheel-speed law, the per-robot command block and the LED fade.
#ifndef CONTROLLER_SPEED_LAW_H
#define CONTROLLER_SPEED_LAW_H

// [wheel units] The forward speed for a distance [px]: baseSpeed up to
// lowSpeedThrPx, rising by speedFactor per px, at most maxSpeed.
int desiredSpeedFor(double distToTarget);
// [wheel units] The left and right speeds for a distance [px] and turn
// [deg, + left] (both 0 once within arrivalRadiusPx), each within -100..100.
struct WheelSpeeds {
    int left, right;
};
WheelSpeeds wheelSpeedsFor(double distToTarget, double rotToTarget);
// The law robots kept apart steer by (docs/formations.md): forward
// (desiredSpeedFor + baseSpeed) * cos^2 of the turn while it is under 90
// degrees, else none, and less within a robot diameter of the target; a
// turn of kApartTurnGain per degree, at most kApartMostTurn; both 0 within
// kApartSettleDiameters of the target (arrival, arrivalRadiusPx, is farther).
WheelSpeeds wheelSpeedsApart(double distToTarget, double rotToTarget);
// [robot diameters] How near its point a robot kept apart stops (3 px).
const double kApartSettleDiameters = 0.1;
// [wheel units per degree] Its turning gain: a heading error halves in about 0.3 s.
const double kApartTurnGain = 0.3;
// [wheel units] Its fastest turn per wheel: 3 rad/s, so a frame's lag in the
// heading costs at most 6 degrees.
const double kApartMostTurn = 20;

// The per-robot command block: LEDs, wheel speeds, sensor reads, avoidance.
void commandRobot(unsigned int i);
// Its two halves, so the safety filter can see every robot's speeds before
// any is sent: the LED fade, the arrival and the speed law's speeds into the
// record; then the speeds to the link, the sensor reads and the avoidance.
void planRobot(unsigned int i);
// planRobot with another turn [deg, + left] than the one to its target,
// and another distance [px] to go than the one to it (arrival is still
// judged on the distance to the target).
void planRobotTowards(unsigned int i, double rotToTarget, double goPx);
void sendRobot(unsigned int i);
// Fades robot id's LEDs one level towards its pattern point's colour.
void handleRGBLed(int id);

#endif
