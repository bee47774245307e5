// The control pass and the rate it measures.
#ifndef CONTROLLER_CONTROL_PASS_H
#define CONTROLLER_CONTROL_PASS_H

#include "Capacity.h"
#include "PlatformTypes.h"

// What a pass steers on: per robot the position the tracker last gave, its
// heading, and its age, measured from when the tracker's bytes reached this
// machine (not from when the pass read them). Each consumer judges the age
// for itself: the plain run stands a robot 1 s old (kFreshPositionMs).
struct SteeringFrame {
    struct Robot {
        double x = 0, y = 0;       // [px] the mark
        double headingDeg = 0;     // [deg] from the mark's motion
        double ageMs = 1e9;        // [ms] since its report arrived; 1e9: never reported
    };
    ULONGLONG at = 0;              // [ticks] steady clock of the pass
    unsigned int robots = 0;
    Robot robot[kMaxRobots];
};

// Only ControlPass.cpp writes it.
struct ControlPassState {
    SYSTEMTIME currTime{}, controlFreqUpdateTime{};
    FILETIME currTimeF{}, controlFreqUpdateTimeF{};
    ULONGLONG currTime64 = 0, controlFreqUpdateTime64 = 0;
    ULONGLONG currSteady = 0, controlFreqUpdateSteady = 0;
    double controllerFreq = 0;  // [Hz] particle 0 reports per second
    int recv_size = 0;          // [bytes] all the last pass read
    ULONGLONG drivenSteady = 0;  // steady clock of the last pass that steered the robots
    SteeringFrame frame;         // what the last pass with bytes steered on
};
const ControlPassState& controlPass();
const SteeringFrame& steeringFrame();
extern const double& controllerFreq;
void resetControlPass();

// The step, rate and size clocks all start now (after start-up or identification).
void startControllerClocks();

#endif
