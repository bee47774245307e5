// Scale calibration: every robot spins, and the circle the lowest clearly
// turning mark sweeps is the robot's diameter, 4.5 cm.
#include "Calibration.h"

#include <cstdio>

#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "SpinWatch.h"
#include "StatusScreen.h"
#include "TagIdentification.h"
#include "TrackerWatch.h"
#include "robotlink.h"

namespace {

// [ms] The longest the robots spin while their marks are watched; the spin
// ends sooner once the chosen mark's chord is steady.
const ULONGLONG kCalibrationSpinMs = 2500;

// The lowest index whose mark's chord is above kLeastDiameterPx: the robot
// measured (-1 for none yet).
int measured(const SpinWatch& watch, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) {
        if (watch.chord(i) > kLeastDiameterPx) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

double computePixelToCmFactor(double* diameterPx) {
    int addresses[kMaxRobots];
    addressesOf(addresses);
    PhaseDuring calibrating("calibrating");
    const double fromTags = runSettings().tagSizeCm > 0 ? scaleFromTags(diameterPx) : -1.0;
    if (fromTags >= 0) return fromTags;
    std::printf("Calibrating: every robot spins, for at most %.1f s\n", kCalibrationSpinMs / 1000.0);
    const unsigned int n = numRobotsToControl;
    SpinWatch watch;
    for (;;) {
        for (unsigned int i = 0; i < n; ++i) {
            spinRobot(addresses[i]);
            turnOnBackIR(addresses[i]);
            phaseProgress.spinning[i] = addresses[i];
        }
        phaseProgress.spinningCount = n;
        phaseProgress.cmPerPixel = 0;
        commitChanges();
        waitForRobots(addresses, n, kUpdateWaitUs);
        watch.begin(n);
        ReportFeed feed(n);
        // A mark's circle is measured once it swept most of half a turn
        // and the circle fitted to it holds.
        const WaitEnd end = readTrackerUntil(kCalibrationSpinMs, [&] {
            if (!feed.feed(watch)) return false;
            const int chosen = measured(watch, n);
            return chosen >= 0 && watch.circleSteady(static_cast<unsigned int>(chosen));
        });
        stopEveryRobot(kUpdateWaitUs);
        phaseProgress.spinningCount = 0;
        if (end == kWaitTrackerLost || end == kWaitHeld) {
            std::printf("calibration: %s; robots stopped\n", end == kWaitHeld ? "stopped from the view" : trackerLossText());
            std::fflush(stdout);
            return 0.0;
        }
        if (end == kWaitStopped) return 0.0;

        // The lowest index that swung clearly; its circle is the diameter:
        // the fitted one when it held, else (at the bound) its widest chord.
        const int chosen = measured(watch, n);
        if (chosen >= 0) {
            const unsigned int i = static_cast<unsigned int>(chosen);
            verbosef("delta x = %f\n", watch.spreadX(i));
            verbosef("delta y = %f\n", watch.spreadY(i));
            *diameterPx = watch.circleSteady(i) ? watch.fittedDiameter(i) : watch.chord(i);
            phaseProgress.cmPerPixel = kRobotDiameterCm / *diameterPx;
            verbosef("pixel to cm factor = %f\n", kRobotDiameterCm / *diameterPx);
            screenMessagef("Calibrated: %.3f cm per pixel, robots %.0f px across", kRobotDiameterCm / *diameterPx,
                           *diameterPx);
            return kRobotDiameterCm / *diameterPx;
        }
        std::printf("calibration: no robot's mark swung more than 5 px; trying again\n");
        std::fflush(stdout);
        if (abortPending()) return 0.0;
    }
}
