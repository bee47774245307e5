// What each robot was told since its step against what its mark did.
#include "MotionCheck.h"

#include <cmath>
#include <cstdio>

#include "RobotTable.h"
#include "Tunables.h"

namespace {
// [px] Mark travel is counted in hops of at least this much, so the tracker's
// noise (about 0.3 px a frame) adds none.
const double kHopPx = 3.0;
// [s] A pass after a longer gap (a halt, a hold) counts as this long: the
// robots stood meanwhile.
const double kLongestPassSeconds = 0.1;
// [px] Below this much travel nothing is judged: too little to tell.
const double kEvidencePx = 40.0;
// Share of the step's passes the filter must have held a robot back in for
// its misses to be the others' doing.
const double kHeldShare = 0.2;
// Heading samples (chords of the mark's path) a step needs before their
// disagreement with the robot's own turning counts, and the share of them
// that must disagree: a robot's own mark disagrees only when it is pushed.
const unsigned int kLeastHeadingSamples = 6;
const double kDoubtedShare = 0.5;

double pixelsPerSecondPerUnit() { return scale().pixelToCm > 0 ? kWheelCmPerSecondPerUnit / scale().pixelToCm : 0.0; }

// Enough stretches of a mark's path, and most of them at odds with the
// robot's own turning: the mark is another robot's.
bool mostlyDoubted(unsigned int doubted, unsigned int samples) {
    return samples >= kLeastHeadingSamples && doubted >= kDoubtedShare * samples;
}
}  // namespace

void trackMotion(unsigned int i, double seconds) {
    Robot& r = robots[i];
    const double x = swistrackClient.xPos[i], y = swistrackClient.yPos[i];
    if (r.stepPasses == 0) {
        r.lastMarkX = x;
        r.lastMarkY = y;
        r.stepStartDist = r.distToTarget;
    } else if (!r.robotLost) {
        const double dt = std::fmin(std::fmax(seconds, 0.0), kLongestPassSeconds);
        // Each wheel's path, averaged: driving straight it is the robot's
        // travel, spinning about the path its rear mark sweeps.
        r.commandedPx += (std::abs(r.lspeed) + std::abs(r.rspeed)) / 2.0 * pixelsPerSecondPerUnit() * dt;
        const double hop = std::hypot(x - r.lastMarkX, y - r.lastMarkY);
        if (hop >= kHopPx) {
            r.travelledPx += hop;
            r.lastMarkX = x;
            r.lastMarkY = y;
        }
    }
    r.stepPasses += 1;
    if (r.held) r.heldPasses += 1;
}

void restartMotion() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        r.commandedPx = r.travelledPx = 0;
        r.stepStartDist = -1;
        r.stepPasses = r.heldPasses = 0;
        // A run of misses is judged on all its steps' samples: one step
        // may give too few to tell.
        if (r.targetNotReachedCount == 0) {
            r.missedSamples = r.missedDoubted = 0;
        } else {
            r.missedSamples += r.heading.samples();
            r.missedDoubted += r.heading.doubted();
        }
        r.heading.takeCounts();
    }
}

bool heldUpByOthers(unsigned int i) {
    const Robot& r = robots[i];
    return r.stepPasses > 0 && static_cast<double>(r.heldPasses) >= kHeldShare * r.stepPasses;
}

bool markDisagreesThisStep(unsigned int i) {
    const HeadingEstimate& h = robots[i].heading;
    return mostlyDoubted(h.doubted(), h.samples());
}

bool identityInDoubt(unsigned int i, std::string* why) {
    const Robot& r = robots[i];
    char text[160];
    const unsigned int samples = r.missedSamples + r.heading.samples();
    const unsigned int doubted = r.missedDoubted + r.heading.doubted();
    if (mostlyDoubted(doubted, samples)) {
        // Held up or not, a mark that turns unlike the robot's own wheels is another's.
        std::snprintf(text, sizeof text, "its mark moved unlike its own turning (%u of %u stretches)", doubted,
                      samples);
        if (why != nullptr) *why = text;
        return true;
    }
    if (heldUpByOthers(i)) return false;
    if (r.commandedPx >= kEvidencePx && r.travelledPx < 0.25 * r.commandedPx) {
        std::snprintf(text, sizeof text, "was told to drive about %.0f px but its mark moved %.0f px",
                      r.commandedPx, r.travelledPx);
    } else if (r.commandedPx < 0.25 * kEvidencePx && r.travelledPx >= kEvidencePx) {
        std::snprintf(text, sizeof text, "was told to stand but its mark moved %.0f px", r.travelledPx);
    } else if (r.travelledPx >= kEvidencePx && r.stepStartDist >= 0 &&
               r.stepStartDist - r.distToTarget < 0.15 * r.travelledPx) {
        std::snprintf(text, sizeof text, "drove %.0f px but came no closer to its point (%.0f px away)",
                      r.travelledPx, r.distToTarget);
    } else {
        return false;
    }
    if (why != nullptr) *why = text;
    return true;
}
