#include "program/Loop.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "MySwisTrackClient.h"
#include "PositionController.h"
#include "Utility.h"
#include "platform/Os.h"
#include "program/Recording.h"
#include "program/ScreenPace.h"
#include "program/ViewBridge.h"
#include "robotlink.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
// Why the run ends, once known, for the view's last state; else worked out at shutdown.
const char* endCause = nullptr;
void noteEndCause(const char* cause) {
    if (endCause == nullptr) endCause = cause;
}
std::string faultCause;  // the text endCause points at after a fault
std::string refusedCause;  // the text endCause points at after a pattern refused at start-up
bool shutdownStarted = false;

// Every robot told zero and dark, in one batch, then the link's own last stops.
void orderRobotsStopped(const int* addresses, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) {
        const int a = addresses[i];
        setLeftSpeed(a, 0);
        setRightSpeed(a, 0);
        setRed(a, 0);
        setGreen(a, 0);
        setBlue(a, 0);
    }
    commitChanges();
}

void onStopSignal(int sig) {
    stopSignal = sig;
    stopRequested = 1;
}

// Called by every waiting loop of the controller.
void pollQuitKey() {
    if (QKeyPressed()) {
        noteEndCause("q was pressed");
        stopRequested = 1;
    }
    pollView(false);
    recordPass(false);
}

// Waits for tracker bytes or a key, instead of spinning; at most 50 ms, so
// the watchdogs, the motion confirmation (500 ms window) and the view's
// Stop are looked at often enough while nothing arrives. With every robot
// halted nothing can drive on old data, so the wait may last 200 ms: the
// bytes that end a halt, keys and the view are still seen at once or
// within it. Held from the view, only Resume ends the hold: the loop then
// looks every 100 ms, reading what the tracker sent meanwhile in one pass,
// instead of waking for every frame.
void waitForInput() {
    if (viewStopped) {
        osWait(&wakeDescriptor, 1, nullptr, 100, !keyboardAtEnd());  // [ms]; Resume ends it at once
        return;
    }
    const int ms = passWaitMs(trackerHalted ? 200 : 50);  // [ms]
    const OsSocket inputs[2] = {trackerSource.Descriptor(), wakeDescriptor};
    osWait(inputs, 2, nullptr, ms, !keyboardAtEnd());  // a pass still runs as soon as bytes, a key or the view's press arrive
}

// [us] How long the last commands may take to reach the robots, all of them
// together; stopCommunication then repeats the stops for at most 0.3 s more.
const int kShutdownWaitUs = 100000;

// What the run came to, in two lines after the screen: the robots' last
// orders, and the steps and identifications when it drove.
void sayRunEnded(unsigned int count) {
    std::printf("position-controller: all %u robots were told to stop and darken\n", count);
    const RunFigures f = runFigures();
    if (f.steps > 0 || f.reidentifications > 0) {
        std::printf("position-controller: %u steps, every robot arrived at %u (%.1f %%); identified again %u times",
                    f.steps, f.stepsAllArrived, f.steps > 0 ? 100.0 * f.stepsAllArrived / f.steps : 0.0,
                    f.reidentifications);
        if (f.formedSeconds >= 0) std::printf("; first formed in %.1f s", f.formedSeconds);
        std::printf("; ideal path %.1f cm", f.idealPathCm);
        if (f.timedSteps > 0) {
            std::printf("; makespan over the straight-line bound %.2f median, %.2f worst (%u steps)", f.makespanMedian,
                        f.makespanWorst, f.timedSteps);
        }
        std::printf("; longest held in a row %.1f s", f.longestHeldSeconds);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// What the CSV log lost, on standard error after the run's end.
void sayLogLost() {
    const CsvLogHealth log = csvLogHealth();
    const char* path = runSettings().logFilePath.c_str();
    if (log.failed) {
        std::fprintf(stderr, "\r\nposition-controller: the log '%s' could not be written: %s; rows were lost\n", path,
                     std::strerror(log.error));
    }
    if (log.rowsLost > 0) {
        std::fprintf(stderr, "position-controller: the log '%s' lost %llu rows\n", path, log.rowsLost);
    }
    if (log.notClosed) {
        std::fprintf(stderr, "position-controller: the log '%s' was not closed: its disk took no write for 0.5 s; "
                     "its last rows may be lost\n", path);
    }
}

// The words of the view's "ended" state.
std::string endedBecause() {
    if (endCause != nullptr) return endCause;
    if (stopSignal != 0) {
        // The numbers osOnStopRequest hands over, the same on both systems.
        switch (static_cast<int>(stopSignal)) {
        case 1: return "a signal (SIGHUP: the terminal or window closed)";
        case 2: return "a signal (SIGINT: Ctrl-C)";
        case 3: return "a signal (SIGQUIT)";
        case 15: return "a signal (SIGTERM)";
        default: return "a signal (" + std::to_string(static_cast<int>(stopSignal)) + ")";
        }
    }
    const ULONGLONG deadline = runSettings().stopDeadline64;
    if (deadline != 0 && steadyTicks() >= deadline) return "--duration ran out";
    return "the controller stopped";
}

}  // namespace

void installStopHandler() { osOnStopRequest(onStopSignal); }

int stopSignalNumber() { return static_cast<int>(stopSignal); }

bool startController(int* addresses, unsigned int count, int* exitStatus) {
    waitingKeyPoll = pollQuitKey;
    const int started = startPositionController(addresses, static_cast<int>(count));
    if (started == 0) return true;
    if (started == -1) noteEndCause("a fault at start-up (the controller's output says which)");
    if (started == -3) {
        refusedCause = "the pattern does not fit the calibrated scale: " + patternRefusal();
        noteEndCause(refusedCause.c_str());
    }
    const int logged = shutdown(addresses, count);
    if (started == -3 && !stopSignal) {
        *exitStatus = 2;  // the pattern file's fault, as one refused when read
    } else if (started == -1 || logged != 0) {
        *exitStatus = 1;
    } else {
        *exitStatus = stopSignal ? 128 + stopSignal : 0;
    }
    return false;
}

void runControlLoop() {
    bool quit = false;
    ULONGLONG lastScreenAt = 0;  // [steady ticks] when the screen was last drawn
    while (!quit) {
        confirmMotion();  // a loop that stalls lets the link stop the robots
        waitForInput();
        takeViewActions();  // a Stop pressed meanwhile halts the robots in this very pass
        positionControlExec();
        pollView(recv_size > 0);
        recordPass(recv_size > 0);
        // The screen after a frame, or every 100 ms (program/ScreenPace.h).
        const ULONGLONG now = steadyTicks();
        if (screenDue(controlledRobotCount(), recv_size > 0, lastScreenAt, now)) {
            printAllOnTerminal();
            lastScreenAt = now;
        }
        if (QKeyPressed()) {
            noteEndCause("q was pressed");
            quit = true;
        } else if (abortPending()) {
            quit = true;
        }
        if (SpaceKeyPressed() && !viewStopped) identifyBecause("space was pressed");
    }
}

void noteFault(const std::string& what) {
    if (endCause != nullptr) return;
    faultCause = "a fault: " + printableCut(what, 200);
    endCause = faultCause.c_str();
}

bool shutdownBegun() { return shutdownStarted; }

void stopRobotsAfterFault(const int* addresses, unsigned int count) noexcept {
    try {
        orderRobotsStopped(addresses, count);
    } catch (...) {
        // the link's last stops below still go
    }
    try {
        stopCommunication();
    } catch (...) {
    }
}

int shutdown(const int* addresses, unsigned int count) {
    shutdownStarted = true;
    orderRobotsStopped(addresses, count);
    waitForRobots(addresses, count, kShutdownWaitUs);
    stopCommunication();
    stopPositionController();
    showViewEnded(endedBecause());  // the robots stand and are dark by now: the page may say so
    const bool logLost = printToFileFlag && disableDebugToFile() != 0;
    settleScreen();
    std::fflush(stdout);
    restoreTerminal();
    sayRunEnded(count);
    osShutdownDone();  // the robots are stopped and dark: the program may now be ended
    if (logLost) {
        sayLogLost();
        return -1;
    }
    return 0;
}

std::string endedReason() { return endedBecause(); }

int exitStatusAfterRun(int logged) {
    if (stopSignal) return 128 + stopSignal;
    return logged != 0 ? 1 : 0;
}
