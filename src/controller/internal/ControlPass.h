// The control pass and the rate it measures.
#ifndef CONTROLLER_CONTROL_PASS_H
#define CONTROLLER_CONTROL_PASS_H

#include "PlatformTypes.h"

// Only ControlPass.cpp writes it.
struct ControlPassState {
    SYSTEMTIME currTime{}, controlFreqUpdateTime{};
    FILETIME currTimeF{}, controlFreqUpdateTimeF{};
    ULONGLONG currTime64 = 0, controlFreqUpdateTime64 = 0;
    ULONGLONG currSteady = 0, controlFreqUpdateSteady = 0;
    double controllerFreq = 0;  // [Hz] particle 0 reports per second
    int recv_size = 0;          // [bytes] all the last pass read
    ULONGLONG drivenSteady = 0;  // steady clock of the last pass that steered the robots
};
const ControlPassState& controlPass();
extern const double& controllerFreq;
void resetControlPass();

// The step, rate and size clocks all start now (after start-up or identification).
void startControllerClocks();

#endif
