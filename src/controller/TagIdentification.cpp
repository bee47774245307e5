// Identification by the tags' ids and the scale from their printed size.
#include "TagIdentification.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Calibration.h"
#include "Identification.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "StatusScreen.h"
#include "TrackerWatch.h"
#include "Utility.h"

namespace {

// [ms] The waits are cut into slices this long, so the end comes within a
// slice of the frame that completes it.
const ULONGLONG kSliceMs = 5;

// Whether slot p was reported since from [ticks].
bool reportedSince(unsigned int p, ULONGLONG from) {
    const ULONGLONG at = swistrackClient.lastReportTime64[p];
    return at != 0 && at >= from;
}

// Every robot stands after a wait that was cut short; true when it was.
bool cutShort(WaitEnd end, const char* what) {
    if (end == kWaitDone) return false;
    stopEveryRobot(kUpdateWaitUs);
    if (end == kWaitTrackerLost || end == kWaitHeld) {
        std::printf("%s: %s; robots stopped\n", what, end == kWaitHeld ? "stopped from the view" : trackerLossText());
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int tagOfRobot(int address) {
    const RunSettings& s = runSettings();
    for (std::size_t k = 0; k < s.tagAddress.size() && k < s.tagIdOf.size(); ++k) {
        if (s.tagAddress[k] == address) return s.tagIdOf[k];
    }
    return -1;
}

int identifyRobotsByTags() {
    PhaseDuring identifying("identifying");
    const ULONGLONG from = steadyTicks();
    beginIdentificationRun();
    // One look at the tracker, for the view: round 1 of 1 until the end.
    phaseProgress.round = phaseProgress.rounds = 1;
    phaseProgress.decodeAtEnd = false;
    const unsigned int n = numRobotsToControl;
    int tagOf[kMaxRobots];
    for (unsigned int k = 0; k < n; ++k) tagOf[k] = tagOfRobot(initAddress[k]);
    for (;;) {
        bool every = true;
        for (unsigned int k = 0; k < n && every; ++k) {
            every = tagOf[k] >= 0 && tagOf[k] < kMaxParticles && reportedSince(static_cast<unsigned int>(tagOf[k]), from);
        }
        if (every || diffTimeMilliseconds(from, steadyTicks()) >= kTagWaitMs) break;
        if (cutShort(readTrackerFor(kSliceMs), "identification")) return 1;
    }
    int tempAddress[kMaxParticles] = {};
    unsigned int found = 0;
    std::string notFound;
    for (unsigned int k = 0; k < n; ++k) {
        const int tag = tagOf[k];
        if (tag >= 0 && tag < kMaxParticles && reportedSince(static_cast<unsigned int>(tag), from)) {
            tempAddress[tag] = initAddress[k];
            ++found;
        } else {
            std::printf("identification: robot %d (tag %d) was not seen within %.1f s: its tag out of view, "
                        "covered, or not the one the tags file gives it?\n",
                        initAddress[k], tag, kTagWaitMs / 1000.0);
            notFound += (notFound.empty() ? "" : ", ") + std::to_string(initAddress[k]);
        }
    }
    // Nothing to go on with: the robots stand lit, as the rounds leave them,
    // and the next try looks at the next frames.
    if (found == 0 || (found < n && !runSettings().skipMissing)) {
        if (runSettings().skipMissing) {
            std::printf("identification failed; trying again (no robot found)\n");
        } else {
            std::printf("identification failed; trying again (not found: %s; start with --skip-missing to drive "
                        "the robots found without them)\n",
                        notFound.c_str());
        }
        std::fflush(stdout);
        return 1;
    }
    std::fflush(stdout);
    // The first report after the start, for how long after it every tag was in.
    ULONGLONG firstReport = 0;
    for (unsigned int k = 0; k < n; ++k) {
        const int tag = tagOf[k];
        if (tag < 0 || tag >= kMaxParticles || !reportedSince(static_cast<unsigned int>(tag), from)) continue;
        const ULONGLONG at = swistrackClient.lastReportTime64[tag];
        if (firstReport == 0 || at < firstReport) firstReport = at;
    }
    const ULONGLONG allSeen = steadyTicks();
    const int done = endIdentificationRun(tempAddress, static_cast<unsigned int>(kMaxParticles));
    verbosef("identification by tags: %u of %u robots seen %.1f ms after the first frame read, done %.1f ms after it "
             "began\n",
             found, n, static_cast<double>(allSeen > firstReport ? allSeen - firstReport : 0) / 1e4,
             static_cast<double>(steadyTicks() - from) / 1e4);  // 100-ns ticks to ms
    return done;
}

double medianOf(double* values, unsigned int count) {
    if (count == 0) return 0;
    std::sort(values, values + count);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

double scaleFromTags(double* diameterPx) {
    const double tagCm = runSettings().tagSizeCm;
    double sides[kMaxRobots];
    unsigned int count = 0;
    const ULONGLONG from = steadyTicks();
    // The sides that came with identification's frames, or the next frames'.
    for (;;) {
        count = 0;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (swistrackClient.tagSidePx[i] > 0) sides[count++] = swistrackClient.tagSidePx[i];
        }
        if (count == numRobotsToControl || diffTimeMilliseconds(from, steadyTicks()) >= kTagWaitMs) break;
        if (cutShort(readTrackerFor(kSliceMs), "calibration")) return 0.0;
    }
    if (count == 0 || !(tagCm > 0)) {
        std::printf("calibration: the tracker gives no tag side with the robots' positions; the robots spin "
                    "for the scale instead\n");
        std::fflush(stdout);
        return -1.0;
    }
    const double sidePx = medianOf(sides, count);
    const double cmPerPx = tagCm / sidePx;
    *diameterPx = kRobotDiameterCm / cmPerPx;
    phaseProgress.cmPerPixel = cmPerPx;
    verbosef("tag sides: %u of %u robots, median %f px\n", count, numRobotsToControl, sidePx);
    screenMessagef("Calibrated from the tags: %.3f cm per pixel (%.1f cm tags %.1f px across), robots %.0f px across",
                   cmPerPx, tagCm, sidePx, *diameterPx);
    return cmPerPx;
}
