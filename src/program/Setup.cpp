#include "program/Setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PositionController.h"
#include "Utility.h"

std::string configureController(const Settings& settings) {
    if (!settings.patternPath.empty()) {
        std::string why;
        if (loadPatternFile(settings.patternPath.c_str(), &why) != 0) return patternFault(settings.patternPath, why);
    }
    const std::string tooMany = robotCountFault(settings.addresses.size(), numTargetPoints);
    if (!tooMany.empty()) return tooMany;
    RunSettings run = runSettings();
    run.identifyMode = settings.identify == IdentifyChoice::Binary ? kIdentifyBinary : kIdentifySingle;
    run.patternName = settings.patternPath;
    run.trackerHost = settings.trackerHost;
    run.trackerPort = settings.trackerPort;
    run.assignOptimal = settings.assignOptimal;
    run.avoidCollisions = settings.avoidCollisions;
    run.safetyDiameters = settings.safetyDiameters;
    run.verbose = settings.verbose;
    run.skipMissing = settings.skipMissing;
    setRunSettings(run);
    return "";
}

int startLogAndDeadline(const Settings& settings) {
    RunSettings run = runSettings();
    if (settings.durationSeconds > 0) {
        run.stopDeadline64 = steadyTicks() + static_cast<ULONGLONG>(settings.durationSeconds * 1e7);  // 100-ns ticks
    }
    if (!settings.logPath.empty()) run.logFilePath = settings.logPath;
    setRunSettings(run);
    if (!settings.logPath.empty() && enableDebugToFile() != 0) {
        std::fprintf(stderr, "position-controller: cannot write the log '%s': %s\n", run.logFilePath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

unsigned int patternPointCount() { return numTargetPoints; }

void closeLogEarly() { disableDebugToFile(); }
