#include "program/Setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PositionController.h"
#include "Utility.h"

namespace {
// The controller keeps the path as a pointer: the text must outlive the run.
std::string logPath;
}  // namespace

std::string configureController(const Settings& settings) {
    if (!settings.patternPath.empty()) {
        std::string why;
        if (loadPatternFile(settings.patternPath.c_str(), &why) != 0) return patternFault(settings.patternPath, why);
    }
    const std::string tooMany = robotCountFault(settings.addresses.size(), numTargetPoints);
    if (!tooMany.empty()) return tooMany;
    identifyMode = settings.identify == IdentifyChoice::Binary ? kIdentifyBinary : kIdentifySingle;
    std::snprintf(trackerHost, sizeof trackerHost, "%s", settings.trackerHost.c_str());
    trackerPort = settings.trackerPort;
    return "";
}

int startLogAndDeadline(const Settings& settings) {
    if (!settings.logPath.empty()) {
        logPath = settings.logPath;
        logFilePath = logPath.c_str();
        if (enableDebugToFile() != 0) {
            std::fprintf(stderr, "position-controller: cannot write the log '%s': %s\n", logFilePath,
                         std::strerror(errno));
            return 1;
        }
    }
    if (settings.durationSeconds > 0) {
        stopDeadline64 = steadyTicks() + static_cast<ULONGLONG>(settings.durationSeconds * 1e7);  // 100-ns ticks
    }
    return 0;
}

unsigned int patternPointCount() { return numTargetPoints; }

void closeLogEarly() { disableDebugToFile(); }
