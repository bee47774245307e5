// The safety filter's latency and hold from what the feed shows of the tracker.
#include "FilterTiming.h"

#include <algorithm>
#include <cmath>

#include "ControlPass.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "TrackerSource.h"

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
    const SteeringFrame& frame = controlPass().frame;
    double newestMs = 1e9;  // [ms] the youngest report of the pass's frame
    for (unsigned int i = 0; i < frame.robots && i < static_cast<unsigned int>(kMaxRobots); ++i) {
        newestMs = std::min(newestMs, frame.robot[i].ageMs);
    }
    // None reported yet: no age known, so none counted (the watchdogs stop such robots).
    const double age = newestMs < 1e9 ? newestMs / 1000.0 : 0.0;
    // [ticks] the arrival spacing of frames that came one at a time
    const double period = static_cast<double>(trackerSource.FramePeriodTicks()) / 1e7;
    return filterTimingFor(period, age);
}
