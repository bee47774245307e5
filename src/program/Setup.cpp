#include "program/Setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MySwisTrackClient.h"
#include "PositionController.h"
#include "TagMap.h"
#include "Utility.h"

std::string configureController(const Settings& settings) {
    // The frame first: the pattern's points are checked against it.
    setFrameSize(settings.frameWidth, settings.frameHeight);
    std::vector<TagEntry> tags;
    if (!settings.tagsPath.empty()) {
        std::string why;
        if (!readTagMapFile(settings.tagsPath, &tags, &why)) return "tags file '" + printableCut(settings.tagsPath) + "' " + why;
    }
    if (!settings.patternPath.empty()) {
        std::string why;
        if (loadPatternFile(settings.patternPath.c_str(), &why) != 0) return patternFault(settings.patternPath, why);
    }
    const std::string tooMany = robotCountFault(settings.addresses.size(), numTargetPoints);
    if (!tooMany.empty()) return tooMany;
    RunSettings run = runSettings();
    run.identifyMode = settings.identify == IdentifyChoice::Binary ? kIdentifyBinary
                       : settings.identify == IdentifyChoice::Tags ? kIdentifyTags
                                                                   : kIdentifySingle;
    run.tagAddress.clear();
    run.tagIdOf.clear();
    for (const TagEntry& e : tags) {
        run.tagAddress.push_back(e.address);
        run.tagIdOf.push_back(e.tag);
    }
    run.tagSizeCm = settings.tagSizeCm;
    run.markOffsetDiameters = settings.markOffsetDiameters;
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

std::string tagsRobotsFault(const Settings& settings, const int* addresses, unsigned int count) {
    if (settings.tagsPath.empty()) return "";
    std::vector<TagEntry> tags;
    const RunSettings& run = runSettings();
    for (std::size_t k = 0; k < run.tagAddress.size(); ++k) tags.push_back(TagEntry{run.tagAddress[k], run.tagIdOf[k]});
    const std::string why = tagMapRobotsFault(tags, addresses, count);
    return why.empty() ? "" : "tags file '" + printableCut(settings.tagsPath) + "' " + why;
}

int startLogAndDeadline(const Settings& settings) {
    RunSettings run = runSettings();
    if (settings.durationSeconds > 0) {
        // A duration of 2.5 s adds 25,000,000 ticks to the current time; zero or less leaves the
        // deadline as it was.
        run.stopDeadline64 = steadyTicks() + static_cast<ULONGLONG>(settings.durationSeconds * 1e7);  // 100-ns ticks
    }
    if (!settings.logPath.empty()) run.logFilePath = settings.logPath;
    setRunSettings(run);
    if (!settings.logPath.empty() && enableDebugToFile() != 0) {
        std::fprintf(stderr, "position-controller: cannot write the log '%s': %s\n", run.logFilePath.c_str(),
                     std::strerror(errno));
        // The deadline and log path are already stored when this fails.
        return 1;
    }
    return 0;
}

unsigned int patternPointCount() { return numTargetPoints; }

void closeLogEarly() { disableDebugToFile(); }
