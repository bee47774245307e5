// position-controller: steers the robots round the pattern, seen by the tracker.
// The outline: the command line, the robot addresses, the live view, the
// robot link, the controller's start, the loop, the shutdown. The parts are
// in program/.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Capacity.h"
#include "MySwisTrackClient.h"
#include "Utility.h"
#include "platform/Os.h"
#include "program/Loop.h"
#include "program/Options.h"
#include "program/Prompts.h"
#include "program/Recording.h"
#include "program/Setup.h"
#include "program/ViewBridge.h"
#include "robotlink.h"

namespace {

// What the run has opened so far, for the way out after a fault: each is
// closed again on the normal paths, where it is set back.
struct Opened {
    bool log = false, view = false, recording = false, link = false;
    int addresses[kMaxRobots] = {};
    unsigned int count = 0;
};
Opened opened;

// Exit status of a run that a fault ended (sysexits' EX_SOFTWARE).
const int kFaultStatus = 70;

const char* const kFatalSignalText =
    "position-controller: a fatal signal ended the program; the terminal was given back, the robots were "
    "not told to stop: the gateway stops them when their commands cease";

int runProgram(int argc, char** argv) {
    keepStandardStreamsOpen();
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        std::fputs(parsed.text.c_str(), stdout);
        return parsed.exitStatus;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Fault) {
        std::fputs(commandLineFaultText(parsed.text).c_str(), stderr);
        return parsed.exitStatus;
    }
    const Settings& settings = parsed.settings;
    const std::string fault = configureController(settings);
    if (!fault.empty()) {
        std::fputs(commandLineFaultText(fault).c_str(), stderr);
        return 2;
    }

    // Installed before the first key poll, so these run the normal shutdown.
    installStopHandler();
    if (startLogAndDeadline(settings) != 0) return 1;
    opened.log = true;

    // One robot per pattern point unless given: four with the built-in square.
    int* const addresses = opened.addresses;
    unsigned int count = patternPointCount();
    if (settings.addresses.empty()) {
        if (!promptAddresses(programConsole(), count, addresses)) {
            std::printf("\r\n");
            std::fprintf(stderr, "position-controller: no robot addresses (end of input); nothing was sent\n");
            closeLogEarly();
            const int sig = stopSignalNumber();
            return sig != 0 ? 128 + sig : 1;
        }
    } else {
        count = static_cast<unsigned int>(settings.addresses.size());
        for (unsigned int i = 0; i < count; ++i) addresses[i] = settings.addresses[i];
    }

    const std::string tagsFault = tagsRobotsFault(settings, addresses, count);
    if (!tagsFault.empty()) {
        std::fputs(commandLineFaultText(tagsFault).c_str(), stderr);
        closeLogEarly();
        return 2;
    }

    if (settings.viewPort >= 0) {
        std::string error;
        if (!startView(settings.viewHost, settings.viewPort, &error)) {
            std::fprintf(stderr, "position-controller: %s\n", error.c_str());
            closeLogEarly();
            return 1;
        }
        opened.view = true;
        std::printf("view: %s\n", viewAddress().c_str());
        std::fflush(stdout);
    }

    if (!settings.recordPath.empty()) {
        std::string error;
        if (!startRecording(settings.recordPath, settings, &error)) {
            std::fprintf(stderr, "position-controller: %s\n", error.c_str());
            endView();
            closeLogEarly();
            return 1;
        }
        opened.recording = true;
    }
    opened.count = count;
    if (startCommunication(addresses, static_cast<int>(count)) != 0) {
        std::fprintf(stderr, "position-controller: %s\n", robotLinkLastError());
        endRecording();
        endView();
        closeLogEarly();
        return 1;
    }
    opened.link = true;
    int status = 0;
    if (!startController(addresses, count, &status)) {
        opened.link = opened.log = false;  // shut down
        opened.recording = false;
        offerViewReport(endRecording(endedReason()));
        opened.view = false;
        endView();
        return leaveProgram(status);
    }

    runControlLoop();
    const int logged = shutdown(addresses, count);
    opened.link = opened.log = false;
    opened.recording = false;
    offerViewReport(endRecording(endedReason()));  // after the robots' last orders, which it keeps too
    opened.view = false;
    endView();
    std::printf("\r\n");
    return leaveProgram(exitStatusAfterRun(logged));
}

// The way out of a fault, whatever was under way: the robots stopped and
// dark through the normal shutdown (or, when the fault came in the
// shutdown itself, the link's own last stops), the terminal given back, the
// recording ended with its end record, the view told. Each step is guarded
// on its own, so one that fails again does not skip the next.
int endAfterFault(const std::string& what) {
    noteFault(what);
    std::string stopped = "nothing was sent to the robots";
    if (opened.link) {
        opened.link = opened.log = false;
        try {
            if (shutdownBegun()) {
                stopRobotsAfterFault(opened.addresses, opened.count);
            } else {
                shutdown(opened.addresses, opened.count);
            }
            stopped = "the robots were told to stop and darken";
        } catch (...) {
            stopRobotsAfterFault(opened.addresses, opened.count);
            stopped = "the robot link gave the robots its last stops";
        }
    }
    restoreTerminal();
    if (opened.log) {
        opened.log = false;
        try {
            closeLogEarly();
        } catch (...) {
        }
    }
    if (opened.recording) {
        opened.recording = false;
        try {
            offerViewReport(endRecording(endedReason()));
        } catch (...) {
        }
    }
    if (opened.view) {
        opened.view = false;
        try {
            endView("a fault: " + what);
        } catch (...) {
        }
    }
    std::fprintf(stderr, "\r\nposition-controller: stopped by a fault: %s; %s\n", printableCut(what, 200).c_str(),
                 stopped.c_str());
    return leaveProgram(kFaultStatus);
}

// An exception that reaches no boundary (thrown through a noexcept
// function, or on another thread): the terminal is given back and the
// program ends (SIGABRT, which osOnFatalSignal sees too).
void onTerminate() {
    restoreTerminal();
    std::fputs("\r\nposition-controller: a fault outside the control loop ended the program\n", stderr);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    osOnFatalSignal(kFatalSignalText);
    std::set_terminate(onTerminate);
    // The one boundary for faults: every exception of the run, wherever it
    // was thrown on this thread, ends through the shutdown.
    try {
        return runProgram(argc, argv);
    } catch (const std::exception& e) {
        return endAfterFault(e.what());
    } catch (...) {
        return endAfterFault("an exception that is no std::exception");
    }
}
