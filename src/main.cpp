// position-controller: steers the robots round the pattern, seen by the tracker.
// The outline: the command line, the robot addresses, the live view, the
// robot link, the controller's start, the loop, the shutdown. The parts are
// in program/.
#include <cstdio>
#include <string>

#include "Capacity.h"
#include "Utility.h"
#include "platform/Os.h"
#include "program/Loop.h"
#include "program/Options.h"
#include "program/Prompts.h"
#include "program/Recording.h"
#include "program/Setup.h"
#include "program/ViewBridge.h"
#include "robotlink.h"

int main(int argc, char** argv) {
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

    // One robot per pattern point unless given: four with the built-in square.
    int addresses[kMaxRobots] = {};
    unsigned int count = patternPointCount();
    osSetWindowSize(100, 40);  // [columns, rows] room for the status screen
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

    if (settings.viewPort >= 0) {
        std::string error;
        if (!startView(settings.viewHost, settings.viewPort, &error)) {
            std::fprintf(stderr, "position-controller: %s\n", error.c_str());
            closeLogEarly();
            return 1;
        }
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
    }
    if (startCommunication(addresses, static_cast<int>(count)) != 0) {
        std::fprintf(stderr, "position-controller: %s\n", robotLinkLastError());
        endRecording();
        endView();
        closeLogEarly();
        return 1;
    }
    int status = 0;
    if (!startController(addresses, count, &status)) {
        offerViewReport(endRecording());
        endView();
        return leaveProgram(status);
    }

    runControlLoop();
    const int logged = shutdown(addresses, count);
    offerViewReport(endRecording());  // after the robots' last orders, which it keeps too
    endView();
    std::printf("\r\n");
    return leaveProgram(exitStatusAfterRun(logged));
}
