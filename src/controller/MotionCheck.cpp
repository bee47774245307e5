// What each robot was told since its step against what its mark did.
#include "MotionCheck.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RobotTable.h"
#include "TrackerSource.h"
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

// [wheel units] The fastest any wheel turns, told so or by the robot's own
// obstacle avoidance: the link's whole range.
const double kTopWheelUnits = 127;
// A rear mark half a diameter behind the centre moves at most this many
// times its fastest wheel: the centre's speed and the swing of the turn
// (2 * 2.25 cm / the 4 cm wheel base of it) at right angles.
const double kMarkSpeedPerWheel = 1.5;
// [cm] Room beyond that for the tracker's wobble of a blob.
const double kJumpSlackCm = 2.0;

// Per robot index: the last report of its mark judged, and its doubt.
struct MarkWatch {
    double x = 0, y = 0;  // [px]
    ULONGLONG at = 0;     // report time (steady ticks); 0: none yet
    ULONGLONG doubtSince = 0;  // steady ticks; 0: not in doubt
    std::string why;
};
MarkWatch watch[kMaxRobots];

// [s] Per robot index: how long the filter has held it back in a row, off
// its point; the longest such run of any robot.
double heldRunSeconds[kMaxRobots];
double longestHeld = 0;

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
    if (r.held && !r.targetReached) {
        heldRunSeconds[i] += std::fmin(std::fmax(seconds, 0.0), kLongestPassSeconds);
        longestHeld = std::fmax(longestHeld, heldRunSeconds[i]);
    } else {
        heldRunSeconds[i] = 0;
    }
}

double longestHeldSeconds() { return longestHeld; }

void resetHeldRuns() {
    for (double& s : heldRunSeconds) s = 0;
    longestHeld = 0;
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

namespace {
// [cm] The farthest a robot's mark may go in seconds.
double mostMarkTravelCm(double seconds) {
    const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    return kJumpSlackCm + kMarkSpeedPerWheel * kTopWheelUnits * kWheelCmPerSecondPerUnit * t;
}
}  // namespace

bool markJumped(double hopCm, double seconds) { return !std::isfinite(hopCm) || hopCm > mostMarkTravelCm(seconds); }

void judgeIdentity(unsigned int i, ULONGLONG now) {
    const double pixelToCm = scale().pixelToCm;
    if (i >= static_cast<unsigned int>(kMaxRobots) || pixelToCm <= 0) return;
    MarkWatch& w = watch[i];
    const Robot& r = robots[i];
    const ULONGLONG at = swistrackClient.lastReportTime64[i];
    const double x = swistrackClient.xPos[i], y = swistrackClient.yPos[i];
    if (r.robotLost || at == 0) return;
    char text[160];
    if (w.doubtSince == 0 && w.at != 0 && at > w.at) {
        const double seconds = static_cast<double>(at - w.at) / 1e7;  // 100-ns ticks
        const double dx = (x - w.x) * pixelToCm, dy = (y - w.y) * pixelToCm, most = mostMarkTravelCm(seconds);
        // Squares first: every robot's mark is judged every pass.
        if (!(dx * dx + dy * dy <= most * most)) {
            const double hopCm = std::hypot(dx, dy);
            std::snprintf(text, sizeof text, "its mark jumped %.1f cm in %.2f s", hopCm, seconds);
            w.why = text;
            w.doubtSince = now;
        }
    }
    if (w.doubtSince == 0 && markDisagreesThisStep(i)) {
        std::snprintf(text, sizeof text, "its mark moved unlike its own turning (%u of %u stretches)",
                      r.heading.doubted(), r.heading.samples());
        w.why = text;
        w.doubtSince = now;
    }
    if (at != w.at) {
        w.x = x;
        w.y = y;
        w.at = at;
    }
}

bool identityDoubted(unsigned int i) { return i < static_cast<unsigned int>(kMaxRobots) && watch[i].doubtSince != 0; }

double doubtMarginCm(unsigned int i) {
    return identityDoubted(i) ? scale().robotDiamPixels * scale().pixelToCm : 0.0;
}

bool doubtsToSettle(ULONGLONG now, std::vector<unsigned int>* who, std::string* cause) {
    who->clear();
    ULONGLONG oldest = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (watch[i].doubtSince == 0) continue;
        who->push_back(i);
        if (oldest == 0 || watch[i].doubtSince < oldest) oldest = watch[i].doubtSince;
    }
    if (who->empty() || (who->size() == 1 && elapsedMs(oldest, now) < kLoneDoubtMs)) return false;
    cause->clear();
    for (const unsigned int i : *who) {
        if (!cause->empty()) *cause += "; ";
        *cause += "robot " + std::to_string(robots[i].robotAddress) + ": " + watch[i].why;
    }
    return true;
}

void forgetDoubt(unsigned int i) {
    if (i < static_cast<unsigned int>(kMaxRobots)) watch[i] = MarkWatch();
}

void forgetDoubts() {
    for (MarkWatch& w : watch) w = MarkWatch();
}
