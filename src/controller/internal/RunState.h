// What the run is doing, for the live view.
#ifndef CONTROLLER_RUN_STATE_H
#define CONTROLLER_RUN_STATE_H

#include <string>

#include "Capacity.h"
#include "PlatformTypes.h"

// "connecting", "identifying", "calibrating" or "driving".
extern const char* runPhase;
// Why the robots are identified now (or were last), in words: which robot
// and what it did, the operator's key, the tracker's reconnect.
extern std::string identifyCause;

// The run's phase while this lives; the one before on every way out.
struct PhaseDuring {
    const char* before;
    explicit PhaseDuring(const char* phase) : before(runPhase) { runPhase = phase; }
    ~PhaseDuring() { runPhase = before; }
    PhaseDuring(const PhaseDuring&) = delete;
    PhaseDuring& operator=(const PhaseDuring&) = delete;
};

// How far identification and calibration have come, for the live view.
struct PhaseProgress {
    unsigned int round = 0;   // identification: the round under way, from 1; 0 when none is
    unsigned int rounds = 0;  // of how many rounds
    int spinning[kMaxRobots] = {};  // addresses told to spin now (identification or calibration)
    unsigned int spinningCount = 0;
    int found[kMaxRobots] = {};  // addresses matched to a particle in this identification so far
    unsigned int foundCount = 0;
    double cmPerPixel = 0;  // the calibration's scale; 0 until it is found
    // The rounds under way give each robot a code of spins, read only once
    // the last round is over: none is found before.
    bool decodeAtEnd = false;
};
extern PhaseProgress phaseProgress;
// [steady ticks] When startPositionController began the run; 0 before.
extern ULONGLONG runStartSteady;

// A diagnostic line, printed only with --verbose.
void verbosef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The settings of PositionController.h back to their built-in values, and
// the phase to "connecting".
void resetRunSettings();

#endif
