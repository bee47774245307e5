// The control pass: read the tracker, measure the rate, run the watchdogs
// and the schedule, then steer every robot, all in one batch.
#include "ControlPass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Avoidance.h"
#include "MotionCheck.h"

#include "CsvLog.h"
#include "Geometry.h"
#include "Identification.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "SpeedLaw.h"
#include "TrackerWatch.h"
#include "NetworkConnection.h"
#include "Utility.h"
#include "robotlink.h"

namespace {
ControlPassState pass;
std::vector<unsigned int> doubted;  // scratch: the robots whose identity is to be settled
std::string doubtCause;

// [ticks] How long one pass may spend taking in what waits: 4 ms, well
// within a frame (33 ms), and time enough for several megabytes of backlog
// at a frame a read. A tracker that sends faster than this is read cannot
// keep the pass reading: the rest waits for the next pass.
const ULONGLONG kPassReadBudgetTicks = 40000;
// [bytes] Room for one read: a whole 100-robot frame.
const int kPassRead = 4096;
// [us] How long a step's stop is waited for: within one tracker frame (33 ms
// at 30 fps), so no pass waits longer than a frame for it.
const int kStepStopWaitUs = 25000;

// The rate: particle 0's reports per second, once a whole second passed.
// A clock that went back counts as no time passed (the steady clock never does).
void measureRate() {
    if (pass.currSteady > pass.controlFreqUpdateSteady &&
        diffTimeSeconds(pass.controlFreqUpdateSteady, pass.currSteady) != 0) {
        const double ms = static_cast<double>(diffTimeMilliseconds(pass.controlFreqUpdateSteady, pass.currSteady));
        const unsigned int reports = swistrackClient.getPacketCount(0);
        pass.controllerFreq = reports == 0 ? 0.0 : 1000.0 / (ms / reports);
        swistrackClient.resetPacketCount(0);
        restampClock(&pass.controlFreqUpdateTime, &pass.controlFreqUpdateTimeF, &pass.controlFreqUpdateTime64,
                     &pass.controlFreqUpdateSteady);
    }
}

// Everything waiting, a frame a read (so each read's receive stamp is its
// frame's), each read filed under its bytes' arrival, for at most
// kPassReadBudgetTicks: one pass then steers once, on the newest frame, and
// what waited behind it counts as old as it is. The bytes taken, 0 when
// nothing came; *drained says whether the socket was found empty (else the
// time ran out with bytes still waiting).
int takeWaitingBytes(bool* drained) {
    *drained = false;
    char reply[kPassRead];
    int total = 0;
    const unsigned long framesBefore = swistrackClient.framesBegun;
    const ULONGLONG start = steadyTicks();
    for (;;) {
        const int want = std::min(kPassRead, trackerSource.FrameReadSize());
        ULONGLONG arrived = 0;
        const int n = trackerSource.Receive(reply, want, &arrived);
        if (n < 1) {
            *drained = true;
            break;
        }
        trackerSource.Feed(reply, n, arrived);
        total += n;
        // A short read emptied the socket: no read more to learn that.
        if (n < want) {
            *drained = true;
            break;
        }
        const ULONGLONG now = steadyTicks();
        if (now > start && now - start >= kPassReadBudgetTicks) break;
    }
    trackerSource.SettleBacklog(framesBefore);
    return total;
}

// The frame this pass steers on: every robot's position, heading and age.
void takeFrame(ULONGLONG now) {
    SteeringFrame& f = pass.frame;
    f.at = now;
    f.robots = numRobotsToControl;
    for (unsigned int i = 0; i < numRobotsToControl && i < static_cast<unsigned int>(kMaxRobots); ++i) {
        f.robot[i].x = swistrackClient.xPos[i];
        f.robot[i].y = swistrackClient.yPos[i];
        f.robot[i].headingDeg = swistrackClient.estOrient[i];
        f.robot[i].ageMs = trackerSource.AgeMs(i, now);
    }
}

}  // namespace

const ControlPassState& controlPass() { return pass; }
const SteeringFrame& steeringFrame() { return pass.frame; }
const double& controllerFreq = pass.controllerFreq;
const int& recv_size = pass.recv_size;
void resetControlPass() { pass = ControlPassState(); }

void startControllerClocks() {
    restampNextStep();
    restampClock(&pass.controlFreqUpdateTime, &pass.controlFreqUpdateTimeF, &pass.controlFreqUpdateTime64,
                 &pass.controlFreqUpdateSteady);
    restampChangePattern();
    // The rate counts this phase's reports from now, by when they reached
    // this machine: those counted while identifying (a pass measured none)
    // or waiting from before would read as a burst of hundreds of hertz.
    swistrackClient.resetPacketCount(0);
    swistrackClient.countReportsFrom = pass.controlFreqUpdateSteady;
    pass.controllerFreq = 0;
}

int passWaitMs(int ms) {
    if (!runSettings().avoidCollisions || trackerHalted || numRobotsToControl == 0) return ms;
    const int until = msUntilOld(steadyTicks());
    return until < 0 ? ms : std::min(ms, until + 1);  // + 1: past the limit, not on it
}

void positionControlExec() {
    bool drained = false;
    pass.recv_size = takeWaitingBytes(&drained);
    if (pass.recv_size < 1) {
        watchTracker();
        // Kept apart, robots drive on positions at most two frames old:
        // a tracker that stalls stands them at once, not after a second.
        if (runSettings().avoidCollisions && !trackerHalted && standOldRobots(steadyTicks())) commitChanges();
        // A tracker silent for a second (or closed) has a rate of 0, not the last one measured.
        if (trackerSource.State(steadyTicks()) != TrackerSource::cState_Ok) pass.controllerFreq = 0;
        return;
    }
    // The pass happens after its reads: freshness and the step are judged then.
    restampClock(&pass.currTime, &pass.currTimeF, &pass.currTime64, &pass.currSteady);
    measureRate();
    takeFrame(pass.currSteady);

    if (viewStopped) {
        // Held until Resume; the table stays fresh meanwhile. Held, the loop
        // does not wake for every frame (see waitForInput): what came
        // meanwhile was read above, a bounded amount at a time.
        haltAll(kHaltView);
        return;
    }
    if (!drained) {
        // Newer frames still wait (a backlog longer than a pass reads): the
        // newest read is not the newest sent, so nobody is steered on it;
        // every robot stands until a pass reaches the end.
        haltEveryRobot();
        return;
    }
    if (takeIdentifyWhenResumed()) {
        identifyBecause(identifyCause);
        return;
    }
    if (!judgeFreshness(pass.currSteady)) return;
    if (trackerHalted) {
        // Driving again: the robots get a whole step period from here, so the
        // halt is not counted as missed targets.
        endHalt();
        restampNextStep();
    }

    if (stepIsDue(pass.currSteady)) {
        // One batch and one wait within a frame for all, not a wait for each.
        stopEveryRobot(kStepStopWaitUs);
        if (countMisses()) {
            identifyBecause(identifyCause);
            return;
        }
        stepTargets();
        // The wait may have outlasted a position: judged again before any robot moves.
        if (!judgeFreshness(steadyTicks())) return;
    }
    advancePatternSize(pass.currSteady);

    const double seconds = pass.drivenSteady == 0 || pass.currSteady < pass.drivenSteady
                               ? 0.0
                               : static_cast<double>(pass.currSteady - pass.drivenSteady) / 1e7;  // 100-ns ticks
    pass.drivenSteady = pass.currSteady;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        // Kept apart, robots turn on the spot and stand often, when their
        // motion alone says nothing of their heading: their odometry, with
        // what their marks' paths say of it, gives it.
        if (runSettings().avoidCollisions) {
            getCenterOfEstimated(i, seconds);
        } else {
            getCenterOfBasic(i);
        }
        getRotationToTargetOf(i);
        getDistanceToTargetOf(i);
        trackMotion(i, seconds);  // what it was told since the last pass against what it did
    }
    if (runSettings().avoidCollisions) {
        // A mark that jumps or turns unlike its robot: the doubted robots
        // are identified among their own marks before anyone steers on them.
        for (unsigned int i = 0; i < numRobotsToControl; ++i) judgeIdentity(i, pass.currSteady);
        if (doubtsToSettle(pass.currSteady, &doubted, &doubtCause)) {
            identifyDoubted(doubted, doubtCause);
            return;
        }
        steerApart(pass.currSteady);  // every robot's speeds first, then the filter over all of them, then out
    } else {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (robots[i].robotLost) {
                standStill(i);  // where it was last seen; its position cannot reach a target
            } else {
                commandRobot(i);
            }
        }
    }
    // The whole pass goes out now, each robot's part in one datagram.
    commitChanges();
    if (printToFileFlag == 1) printDebugToFile();
}
