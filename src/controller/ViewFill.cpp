// The live view's snapshot, copied out of the controller's state: the phase
// as the controller is in it, the progress of identification and
// calibration, the tracker's rate over the last second, and every robot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

#include "Avoidance.h"
#include "ControlPass.h"
#include "Formation.h"
#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "TrackerWatch.h"
#include "Tunables.h"
#include "Utility.h"
#include "ViewSnapshot.h"

namespace {

const char* haltReason() {
    switch (haltCause) {
    case kHaltSilent: return "tracker silent";
    case kHaltClosed: return "tracker closed the connection";
    case kHaltNoPositions: return "tracker sends no positions";
    case kHaltView: return "stopped from the view";
    default: return "";
    }
}

bool phaseIs(const char* phase) { return std::strcmp(runPhase, phase) == 0; }

// The phase and its reason as the robots live it: a hold from the view and
// a lost tracker come first, whatever the controller was doing when they
// came; identification and calibration show as such even while the
// watchdog's halt from before a reconnect is still on record.
void fillPhase(ViewSnapshot* s, TrackerSource::eState tracker) {
    s->reason.clear();
    if (viewStopped) {
        s->phase = "held";
        s->reason = "stopped from the view";
    } else if (tracker == TrackerSource::cState_Closed) {
        s->phase = "reconnecting";
        s->reason = "tracker closed the connection";
    } else if (!trackerSource.HasBytes() && !phaseIs("connecting")) {
        s->phase = "reconnecting";
        s->reason = "connected again, waiting for the tracker's data";
    } else if (tracker == TrackerSource::cState_Silent) {
        s->phase = "halted";
        s->reason = "tracker silent";
    } else if (phaseIs("connecting") && trackerSource.HasBytes()) {
        // Start-up with the tracker sending: identification is under way or
        // starts again at once (after a hold, a lost tracker, a failed try).
        s->phase = "identifying";
    } else if (phaseIs("driving") && trackerHalted && haltCause != kHaltView) {
        s->phase = "halted";
        s->reason = haltReason();
    } else {
        s->phase = runPhase;
    }
}

const char* trackerStateName(TrackerSource::eState tracker) {
    switch (tracker) {
    case TrackerSource::cState_Ok: return "ok";
    case TrackerSource::cState_Silent: return "silent";
    case TrackerSource::cState_Closed: return "closed";
    }
    return "closed";
}

// The tracker's rate over the last second, from every particle's report
// count sampled at each snapshot: reports per fresh particle per second, so
// frames per second, whatever the controller does meanwhile (the control
// pass zeroes particle 0's count each second: a count that went down was
// zeroed, and what it holds now came since).
class RateWindow {
public:
    double sample(ULONGLONG now, unsigned int particles) {
        if (mCount > 0 && now < mAt[newest()]) mCount = 0;  // the clock went back (a test's clock)
        for (unsigned int i = 0; i < particles && i < static_cast<unsigned int>(kMaxParticles); ++i) {
            const unsigned int count = swistrackClient.packetCount[i];
            mTotal += count >= mLast[i] ? count - mLast[i] : count;
            mLast[i] = count;
        }
        push(now);
        // The base: the newest sample a second old or older, else the oldest.
        while (mCount > 1 && elapsedMs(mAt[at(1)], now) >= kWindowMs) {
            mTail = at(1);
            --mCount;
        }
        const ULONGLONG spanMs = elapsedMs(mAt[mTail], now);
        unsigned int fresh = 0;
        for (unsigned int i = 0; i < particles; ++i) fresh += trackerSource.Fresh(i, now) ? 1u : 0u;
        if (fresh == 0 || spanMs < kLeastSpanMs) return 0.0;
        return static_cast<double>(mTotal - mSum[mTail]) * 1000.0 / static_cast<double>(spanMs) / fresh;
    }

private:
    static const int kSamples = 128;          // more than a second of snapshots at one per 20 ms
    static const ULONGLONG kWindowMs = 1000;  // [ms]
    static const ULONGLONG kLeastSpanMs = 250;  // [ms] shorter says too little
    int at(int k) const { return (mTail + k) % kSamples; }
    int newest() const { return at(mCount - 1); }
    void push(ULONGLONG now) {
        if (mCount == kSamples) {
            mTail = at(1);
            --mCount;
        }
        const int slot = at(mCount);
        mAt[slot] = now;
        mSum[slot] = mTotal;
        ++mCount;
    }
    ULONGLONG mAt[kSamples] = {};
    unsigned long long mSum[kSamples] = {};
    int mTail = 0, mCount = 0;
    unsigned long long mTotal = 0;           // reports counted so far
    unsigned int mLast[kMaxParticles] = {};  // each particle's count at the last sample
};
RateWindow rateWindow;

const double kNotCalibrated = std::numeric_limits<double>::quiet_NaN();  // written as null

// The robots' records, and the tracker's marks while no robot is matched to one.
void fillRobots(ViewSnapshot* s, ULONGLONG now, double cmPerPx) {
    // Slot i of the particle table is robot i once an identification has
    // finished, and until the next begins.
    const bool identified = phaseProgress.rounds > 0 && phaseProgress.round == 0 && !phaseIs("identifying");
    // The centre is worked out by the control pass only; before it, the mark stands in.
    const bool centres = phaseIs("driving");
    const auto cm = [cmPerPx](double px) { return cmPerPx > 0 ? px * cmPerPx : kNotCalibrated; };
    s->marks.clear();
    s->robots.resize(numRobotsToControl);
    const auto markOf = [](unsigned int slot) {
        // [px] whole pixels; the table holds only positions near the frame.
        return std::make_pair(roundToInt(swistrackClient.xPos[slot], -100000, 100000),
                              roundToInt(swistrackClient.yPos[slot], -100000, 100000));
    };
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const Robot& rob = robots[i];
        ViewRobot& r = s->robots[i];
        r.address = rob.robotAddress;
        r.particle = swistrackClient.particleIn(static_cast<int>(i));  // the tracker's own id
        const bool reported = swistrackClient.lastReportTime64[i] != 0;
        const bool fresh = trackerSource.Fresh(i, now);
        if (!identified && fresh) s->marks.push_back(markOf(i));
        r.seen = identified && reported;
        const bool centreKnown = centres && (swistrackClient.xCenter[i] != 0 || swistrackClient.yCenter[i] != 0);
        r.x = centreKnown ? swistrackClient.xCenter[i] : swistrackClient.xPos[i];
        r.y = centreKnown ? swistrackClient.yCenter[i] : swistrackClient.yPos[i];
        r.markX = swistrackClient.xPos[i];
        r.markY = swistrackClient.yPos[i];
        r.theta = swistrackClient.estOrient[i];
        // Kept apart, the heading is the estimate's; else the mark's own path.
        r.headingKnown = centreKnown && (runSettings().avoidCollisions ? rob.heading.known() : swistrackClient.orientSeen[i]);
        r.targetX = rob.targetX;
        r.targetY = rob.targetY;
        r.dist = rob.distToTarget;
        r.left = rob.lspeed;
        r.right = rob.rspeed;
        r.led[0] = rob.redLed;
        r.led[1] = rob.greenLed;
        r.led[2] = rob.blueLed;
        r.battery = rob.batteryLevel;
        r.arrived = rob.targetReached != 0;
        r.misses = rob.targetNotReachedCount;
        r.lost = !fresh;
        r.blocked = rob.blocked != 0;
        r.filtered = rob.held != 0;
        r.nearest = rob.nearestPx;
        r.xCm = cm(r.x);
        r.yCm = cm(r.y);
        r.distCm = cm(r.dist);
        r.nearestCm = cm(r.nearest);
    }
    // The marks no robot of the run is matched to: a robot left out, anything
    // else the tracker sees (the swarm's obstacles).
    if (identified) {
        for (unsigned int slot = numRobotsToControl; slot < static_cast<unsigned int>(kMaxParticles); ++slot) {
            if (trackerSource.Fresh(slot, now)) s->marks.push_back(markOf(slot));
        }
    }
}

// How many of the three sizes hold points of their own: 1 when middle and
// big repeat small (the built-in square, a file with only "small").
unsigned int distinctPatternSizes() {
    const auto same = [](unsigned char a, unsigned char b) {
        return std::equal(patternX(a), patternX(a) + numTargetPoints, patternX(b)) &&
               std::equal(patternY(a), patternY(a) + numTargetPoints, patternY(b));
    };
    const bool middle = !same(1, 0), big = !same(2, 0) && !same(2, 1);
    return 1u + (middle ? 1u : 0u) + (big ? 1u : 0u);
}

const double kNotYet = std::numeric_limits<double>::quiet_NaN();  // written as null

// The run's progress: its time, its steps, its first formation, what was found worth a warning.
void fillProgress(ViewSnapshot* s, ULONGLONG now) {
    s->elapsed = runStartSteady != 0 && now >= runStartSteady ? static_cast<double>(now - runStartSteady) / 1e7
                                                              : kNotYet;  // 100-ns ticks
    s->step = stepCount();
    const double formed = firstFormationSeconds();
    s->formedSeconds = formed >= 0 ? formed : kNotYet;
    s->decodeAtEnd = phaseProgress.decodeAtEnd;
    s->patternSizes = distinctPatternSizes();
    s->warnings = spacingWarnings();
    s->reportWhenEnded = runSettings().reportPage;
}

}  // namespace

void fillViewPhase(ViewSnapshot* s) {
    const TrackerSource::eState tracker = trackerSource.State(steadyTicks());
    fillPhase(s, tracker);
    s->tracker = trackerStateName(tracker);
    s->round = phaseProgress.round;
    s->rounds = phaseProgress.rounds;
}

void fillViewSnapshot(ViewSnapshot* s) {
    s->time = static_cast<double>(clockTicks() - kUnixEpochTicks) / 1e7;  // shown: the wall clock
    const ULONGLONG now = steadyTicks();
    const TrackerSource::eState tracker = trackerSource.State(now);
    fillPhase(s, tracker);
    s->identifyCause = identifyCause;
    s->tracker = trackerStateName(tracker);
    s->controllerFreq = controllerFreq;
    const double rate = rateWindow.sample(now, numRobotsToControl);
    s->trackerRate = tracker == TrackerSource::cState_Ok ? rate : 0.0;  // silent or closed: nothing comes
    s->frameWidth = frameWidth();
    s->frameHeight = frameHeight();
    const unsigned long long outOfFrame = swistrackClient.outOfFrameCount;
    s->outOfFrame = outOfFrame < 4294967295ULL ? static_cast<unsigned int>(outOfFrame) : 4294967295U;

    s->round = phaseProgress.round;
    s->rounds = phaseProgress.rounds;
    s->spinning.assign(phaseProgress.spinning, phaseProgress.spinning + phaseProgress.spinningCount);
    s->found.assign(phaseProgress.found, phaseProgress.found + phaseProgress.foundCount);
    s->missing.assign(missingAddress, missingAddress + missingCount);
    const double cmPerPx = scale().pixelToCm > 0 ? scale().pixelToCm : phaseProgress.cmPerPixel;
    s->cmPerPixel = cmPerPx;
    s->robotDiameterPx = cmPerPx > 0 ? scale().robotDiamPixels : 0;
    s->arrivalRadiusPx = scale().arrivalRadiusPx;
    s->safetyDistancePx = runSettings().avoidCollisions ? safetyDistancePx() : 0;
    s->arrivalRadiusCm = cmPerPx > 0 ? s->arrivalRadiusPx * cmPerPx : kNotCalibrated;
    s->safetyDistanceCm = cmPerPx > 0 ? s->safetyDistancePx * cmPerPx : kNotCalibrated;

    const unsigned char size = stepSchedule().currPatternSize;
    static const char* const kSizes[] = {"small", "middle", "big"};
    s->patternSize = kSizes[size < 3 ? size : 0];
    s->pattern.clear();
    for (unsigned int k = 0; k < numTargetPoints && k < static_cast<unsigned int>(kMaxRobots); ++k) {
        s->pattern.emplace_back(patternX(size)[k], patternY(size)[k]);
    }
    fillProgress(s, now);
    fillRobots(s, now, cmPerPx);
}
