// The run: its settings, start-up and shutdown, and the stop request.
#include <cstdarg>
#include <cstdio>

#include "Avoidance.h"
#include "Calibration.h"
#include "ControlPass.h"
#include "Formation.h"
#include "Identification.h"
#include "MotionCheck.h"
#include "NetworkConnection.h"
#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "Tunables.h"
#include "Utility.h"
#include "robotlink.h"

namespace {
RunSettings settings;
std::string refusal;  // why the pattern did not fit the calibrated scale

// [ms] How long the first connection to the tracker is tried for a host
// that does not answer, in attempts short enough that q and signals end it.
const ULONGLONG kFirstConnectMs = 5000;

// Connects to the tracker; false on a refusal, after kFirstConnectMs without
// an answer, or when the run is to stop.
bool connectTracker() {
    const ULONGLONG start = steadyTicks();
    for (;;) {
        bool timedOut = false;
        if (trackerSource.ConnectWithin(settings.trackerHost.c_str(), settings.trackerPort, steadyTicks(),
                                        kConnectAttemptMs, &timedOut)) {
            return true;
        }
        if (!timedOut || abortPending() || elapsedMs(start, steadyTicks()) >= kFirstConnectMs) return false;
    }
}
}  // namespace

volatile std::sig_atomic_t stopRequested = 0;
OsSocket wakeDescriptor = kNoSocket;
void (*waitingKeyPoll)() = nullptr;
volatile unsigned char viewStopped = 0;
const char* runPhase = "connecting";
std::string identifyCause;
PhaseProgress phaseProgress;
ULONGLONG runStartSteady = 0;

const RunSettings& runSettings() { return settings; }

const std::string& patternRefusal() { return refusal; }

void setRunSettings(const RunSettings& s) { settings = s; }

void resetRunSettings() {
    settings = RunSettings();
    stopRequested = 0;
    wakeDescriptor = kNoSocket;
    waitingKeyPoll = nullptr;
    viewStopped = 0;
    runPhase = "connecting";
    identifyCause.clear();
    refusal.clear();
    phaseProgress = PhaseProgress();
    runStartSteady = 0;
    resetReidentificationCount();
}

RunScale runScale() {
    RunScale s;
    s.robotDiameterPx = scale().robotDiamPixels;
    s.cmPerPx = scale().pixelToCm;
    s.safetyDistancePx = safetyDistancePx();
    return s;
}

const std::string& identificationCause() { return identifyCause; }

RunFigures runFigures() {
    RunFigures f;
    f.steps = stepCount();
    f.stepsAllArrived = stepsWithAllArrived();
    f.reidentifications = reidentificationCount();
    f.formedSeconds = firstFormationSeconds();
    f.idealPathCm = askedPathPx() * scale().pixelToCm;
    const MakespanFigures m = makespanFigures();
    f.timedSteps = m.steps;
    f.makespanMedian = m.median;
    f.makespanWorst = m.worst;
    f.longestHeldSeconds = longestHeldSeconds();
    return f;
}

void verbosef(const char* format, ...) {
    if (!settings.verbose) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// A null poll is skipped, and a deadline of 0 means none. The poll runs before the flag is read,
// so a stop it requests counts in this same call. A passed deadline is latched into the flag.
bool abortPending() {
    if (waitingKeyPoll) waitingKeyPoll();
    if (settings.stopDeadline64 != 0 && !stopRequested && steadyTicks() >= settings.stopDeadline64) stopRequested = 1;
    return stopRequested != 0;
}

int startPositionController(int* robotAddr, int numRobots) {
    runStartSteady = steadyTicks();
    if (numRobots < 1 || numRobots > kMaxRobots || static_cast<unsigned int>(numRobots) > numTargetPoints) {
        std::printf("Cannot control %d robots: the pattern has %u points, one per robot.\n", numRobots,
                    numTargetPoints);
        return -1;
    }
    if (!connectTracker()) {
        if (stopRequested) return -2;  // q or a signal while connecting: not a fault
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot connect to the tracker at %s:%d: %s (is the tracker running? --tracker HOST:PORT)\n",
                     settings.trackerHost.c_str(), settings.trackerPort, lastTCPError());
        return -1;
    }
    numRobotsToControl = static_cast<unsigned int>(numRobots);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robots[i].robotAddress = initAddress[i] = robotAddr[i];
    }
    runPhase = "connecting";
    // A tracker lost while calibrating may come back numbering its particles
    // anew: identify again before the next try.
    double cmPerPx = 0, diameterPx = 0;
    for (;;) {
        if (identifyUntilDone() != 0) return -2;
        cmPerPx = computePixelToCmFactor(&diameterPx);
        if (cmPerPx > 0.0) break;
        if (abortPending()) return -2;
    }
    // Before a robot drives: a pattern that does not fit the scale ends the run.
    std::string unfit;
    if (fitPatternToScale(cmPerPx, diameterPx, &unfit) != 0) {
        refusal = "pattern '" + printableCut(settings.patternName.empty() ? "built-in square" : settings.patternName) +
                  "' " + unfit;
        std::fflush(stdout);
        std::fprintf(stderr, "position-controller: %s\n", refusal.c_str());
        std::fflush(stderr);
        return -3;
    }
    // The one place the scale is set: the tunables keep their units.
    setScale(deriveScale(tunables(), cmPerPx, diameterPx, settings.avoidCollisions));

    swistrackClient.setNumParticles(numRobots);
    swistrackClient.setRadiusPixels(scale().robotDiamPixels / 2);
    verbosef("radius=%f\n", swistrackClient.radiusPixels);
    verbosef("low speed thr=%f\n", scale().lowSpeedThrPx);
    verbosef("high speed thr=%f\n", scale().highSpeedThrPx);
    verbosef("speed factor = %f\n", scale().speedFactor);

    reportCloseSpacing();
    assignFirstPoints();
    startControllerClocks();
    runPhase = "driving";
    std::printf("Driving %u robots round %u points\n", numRobotsToControl, numTargetPoints);
    std::fflush(stdout);
    clearTerminal();
    return 0;
}

void stopPositionController() { trackerSource.Close(); }

void waitForRobots(const int* addresses, unsigned int count, int timeoutUs) {
    // One deadline for all: once it has passed, each remaining robot is only
    // looked at (a wait of 0), so a silent gateway costs timeoutUs, not one
    // timeout per robot.
    const ULONGLONG deadline = steadyTicks() + static_cast<ULONGLONG>(timeoutUs > 0 ? timeoutUs : 0) * 10ULL;
    for (unsigned int i = 0; i < count; ++i) {
        const ULONGLONG now = steadyTicks();
        // Comparing first avoids a negative remainder. With 5000 us in all, a first robot that
        // takes 3000 leaves the second at most 2000.
        const int leftUs = now >= deadline ? 0 : static_cast<int>(diffTimeMicroSeconds(now, deadline));
        waitForUpdate(addresses[i], leftUs);
    }
}
