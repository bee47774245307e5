// The safety filter wired into the pass: robot records in, wheel speeds out.
#include "Avoidance.h"

#include <cmath>
#include <memory>
#include <vector>

#include "MotionCheck.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "SafetyFilter.h"
#include "Tunables.h"

namespace {
struct AvoidanceState {
    std::unique_ptr<SafetyFilter> filter;
    double safetyCm = 0;  // what the filter was made for; another scale makes it anew
    std::vector<FilterRobot> in;
    std::vector<FilterCommand> out;
    int sentLeft[kMaxRobots] = {}, sentRight[kMaxRobots] = {};
};
AvoidanceState avoidance;

// A filter for the scale found at calibration.
SafetyFilter* filterForScale() {
    const double safetyCm = safetyDistancePx() * pixelToCm;
    if (safetyCm <= 0) return nullptr;
    if (!avoidance.filter || avoidance.safetyCm != safetyCm) {
        SafetySettings settings;
        settings.safetyCm = safetyCm;
        settings.cmPerSecondPerUnit = kWheelCmPerSecondPerUnit;
        settings.wheelBaseCm = kWheelBaseCm;
        avoidance.filter = std::make_unique<SafetyFilter>(settings);
        avoidance.safetyCm = safetyCm;
    }
    return avoidance.filter.get();
}
}  // namespace

double safetyDistancePx() { return runSettings().safetyDiameters * robotDiamPixels; }

void rememberSentSpeeds() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        avoidance.sentLeft[i] = robots[i].lspeed;
        avoidance.sentRight[i] = robots[i].rspeed;
    }
}

void keepRobotsApart() {
    SafetyFilter* filter = filterForScale();
    const unsigned int n = numRobotsToControl;
    if (filter == nullptr || n == 0) return;  // not calibrated: nothing drives yet
    avoidance.in.resize(n);
    avoidance.out.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        FilterRobot& f = avoidance.in[i];
        f.x = swistrackClient.xCenter[i] * pixelToCm;
        f.y = swistrackClient.yCenter[i] * pixelToCm;
        f.headingRad = robots[i].filteredTheta * M_PI / 180;
        f.leftIn = robots[i].lspeed;
        f.rightIn = robots[i].rspeed;
        f.leftNow = avoidance.sentLeft[i];
        f.rightNow = avoidance.sentRight[i];
        f.lost = robots[i].robotLost != 0;
    }
    filter->filter(avoidance.in, avoidance.out);
    for (unsigned int i = 0; i < n; ++i) {
        const FilterCommand& c = avoidance.out[i];
        Robot& r = robots[i];
        r.lspeed = c.left;
        r.rspeed = c.right;
        r.held = c.held ? 1 : 0;
        r.nearestPx = std::isfinite(c.nearestCm) && pixelToCm > 0 ? c.nearestCm / pixelToCm : 0;
    }
}
