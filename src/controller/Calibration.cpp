// Scale calibration: every robot spins, and the first clear swing of a mark
// is the robot's diameter, 4.5 cm.
#include "Calibration.h"

#include <cstdio>

#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "StatusScreen.h"
#include "TagIdentification.h"
#include "TrackerWatch.h"
#include "robotlink.h"

namespace {

// [ms] How long the robots spin while their marks are watched.
const ULONGLONG kCalibrationSpinMs = 2500;

}  // namespace

double computePixelToCmFactor(double* diameterPx) {
    double xMin[kMaxRobots], xMax[kMaxRobots], yMin[kMaxRobots], yMax[kMaxRobots];
    int addresses[kMaxRobots];
    addressesOf(addresses);
    PhaseDuring calibrating("calibrating");
    const double fromTags = runSettings().tagSizeCm > 0 ? scaleFromTags(diameterPx) : -1.0;
    if (fromTags >= 0) return fromTags;
    std::printf("Calibrating: every robot spins for %.1f s\n", kCalibrationSpinMs / 1000.0);
    for (;;) {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            xMin[i] = yMin[i] = 2000.0;
            xMax[i] = yMax[i] = 0.0;
            spinRobot(addresses[i]);
            turnOnBackIR(addresses[i]);
            phaseProgress.spinning[i] = addresses[i];
        }
        phaseProgress.spinningCount = numRobotsToControl;
        phaseProgress.cmPerPixel = 0;
        commitChanges();
        waitForRobots(addresses, numRobotsToControl, kUpdateWaitUs);
        const WaitEnd end = readTrackerFor(kCalibrationSpinMs, [&] {
            trackExtents(xMin, xMax, swistrackClient.xPos, numRobotsToControl);
            trackExtents(yMin, yMax, swistrackClient.yPos, numRobotsToControl);
        });
        stopEveryRobot(kUpdateWaitUs);
        phaseProgress.spinningCount = 0;
        if (end == kWaitTrackerLost || end == kWaitHeld) {
            std::printf("calibration: %s; robots stopped\n", end == kWaitHeld ? "stopped from the view" : trackerLossText());
            std::fflush(stdout);
            return 0.0;
        }
        if (end == kWaitStopped) return 0.0;

        // The lowest index that swung clearly; its swing is the diameter.
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (xMax[i] - xMin[i] > kLeastDiameterPx) {
                verbosef("delta x = %f\n", xMax[i] - xMin[i]);
                verbosef("delta y = %f\n", yMax[i] - yMin[i]);
                *diameterPx = xMax[i] - xMin[i];
                phaseProgress.cmPerPixel = kRobotDiameterCm / *diameterPx;
                verbosef("pixel to cm factor = %f\n", kRobotDiameterCm / *diameterPx);
                screenMessagef("Calibrated: %.3f cm per pixel, robots %.0f px across", kRobotDiameterCm / *diameterPx,
                            *diameterPx);
                return kRobotDiameterCm / *diameterPx;
            }
        }
        std::printf("calibration: no robot's mark swung more than 5 px; trying again\n");
        std::fflush(stdout);
        if (abortPending()) return 0.0;
    }
}
