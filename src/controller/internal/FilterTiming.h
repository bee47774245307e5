// The safety filter's latency and hold, from the tracker's measured frame
// period and the age of the newest report at the pass.
#ifndef CONTROLLER_FILTER_TIMING_H
#define CONTROLLER_FILTER_TIMING_H

struct FilterTiming {
    double latencySeconds = 0;  // [s] from the positions' moment until the pass's command acts
    double periodSeconds = 0;   // [s] the longest a command holds: until the next frame's command acts
};

// [s] Our own part of the latency: the pass, the radio and up to a 10 ms
// step of the robots' own control loop.
const double kOwnDelaySeconds = 0.015;
// [s] Bounds of what the filter is given: a frame period or an age beyond
// them is a stall, which the watchdogs deal with, not the filter.
const double kLeastLatencySeconds = kOwnDelaySeconds, kMostLatencySeconds = 0.25;
const double kLeastHoldSeconds = 0.02, kMostHoldSeconds = 0.25;
// [s] The frame period taken before one is measured (30 frames a second).
const double kAssumedFramePeriodSeconds = 1.0 / 30;

// framePeriodSeconds: the tracker's measured frame period (0, negative or
// not finite: not measured yet); reportAgeSeconds: how old the newest
// report was at the pass (negative or not finite counts as 0).
FilterTiming filterTimingFor(double framePeriodSeconds, double reportAgeSeconds);
// The same from this pass: the frame period the tracker source measured
// from its frames' arrivals, and the age at the pass of the newest report
// of any robot in the frame it steers on.
FilterTiming measuredFilterTiming();

#endif
