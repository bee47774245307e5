// The wheel-speed law, the per-robot command block and the LED fade.
#ifndef CONTROLLER_SPEED_LAW_H
#define CONTROLLER_SPEED_LAW_H

// [wheel units] The forward speed for a distance [px]: baseSpeed up to
// lowSpeedThr, rising by speedFactor per px, at most maxSpeed.
int desiredSpeedFor(double distToTarget);
// [wheel units] The left and right speeds for a distance [px] and turn
// [deg, + left] (both 0 once within targetDistThr), each within -100..100.
struct WheelSpeeds {
    int left, right;
};
WheelSpeeds wheelSpeedsFor(double distToTarget, double rotToTarget);

// The per-robot command block: LEDs, wheel speeds, sensor reads, avoidance.
void commandRobot(unsigned int i);
// Its two halves, so the safety filter can see every robot's speeds before
// any is sent: the LED fade, the arrival and the speed law's speeds into the
// record; then the speeds to the link, the sensor reads and the avoidance.
void planRobot(unsigned int i);
void sendRobot(unsigned int i);
// Fades robot id's LEDs one level towards its pattern point's colour.
void handleRGBLed(int id);

#endif
