// The safety filter's latency and hold from what the feed shows of the tracker.
#include "FilterTiming.h"

#include <algorithm>
#include <cmath>

#include "ControlPass.h"
#include "RobotTable.h"

namespace {
// A command holds until the next frame's command acts: a frame period, and
// room for the pass's jitter (a fifth of a frame: 40 ms at 30 frames a second).
const double kHoldPerFrame = 1.2;
}  // namespace

FilterTiming filterTimingFor(double framePeriodSeconds, double reportAgeSeconds) {
    const double frame =
        std::isfinite(framePeriodSeconds) && framePeriodSeconds > 0 ? framePeriodSeconds : kAssumedFramePeriodSeconds;
    const double age = std::isfinite(reportAgeSeconds) && reportAgeSeconds > 0 ? reportAgeSeconds : 0.0;
    FilterTiming t;
    t.latencySeconds = std::clamp(kOwnDelaySeconds + age, kLeastLatencySeconds, kMostLatencySeconds);
    t.periodSeconds = std::clamp(kHoldPerFrame * frame, kLeastHoldSeconds, kMostHoldSeconds);
    return t;
}

FilterTiming measuredFilterTiming() {
    const ControlPassState& pass = controlPass();
    ULONGLONG newest = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) newest = std::max(newest, swistrackClient.lastReportTime64[i]);
    // 100-ns ticks of the steady clock; a report stamped after the pass is no age.
    const double age = newest == 0 || newest >= pass.currSteady ? 0.0 : static_cast<double>(pass.currSteady - newest) / 1e7;
    const double frame = pass.controllerFreq > 0 ? 1.0 / pass.controllerFreq : 0.0;
    return filterTimingFor(frame, age);
}
