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

// Bytes one pass takes in: 64 x 300 bytes, more than a 100-robot frame
// (3.1 KB) and more than 100 robots' frames bring in the 100 ms between the
// passes of a hold, so the tracker never gets ahead; and a flood cannot keep
// the pass reading.
const int kMaxBytesPerPass = 64 * kReceiveChunk;
// [bytes] One read of the pass: a whole 100-robot frame in one system call
// (eleven 300-byte reads before).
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

// Everything the tracker sent so far, read as the connection gives it (at
// most kPassRead a read) and fed as it comes, each read filed under its own
// time: one pass then steers on a whole frame, not on a slice of it. The
// bytes taken, 0 when nothing came.
int takeWaitingBytes() {
    char reply[kPassRead];
    int total = 0;
    while (total < kMaxBytesPerPass) {
        const int want = std::min(kPassRead, kMaxBytesPerPass - total);
        const int n = trackerSource.Receive(reply, want);
        if (n < 1) break;
        trackerSource.Feed(reply, n, steadyTicks());
        total += n;
        // A short read emptied the socket: no read more to learn that (a
        // frame of up to 100 robots costs one read).
        if (n < want) break;
    }
    return total;
}

}  // namespace

const ControlPassState& controlPass() { return pass; }
const double& controllerFreq = pass.controllerFreq;
const int& recv_size = pass.recv_size;
void resetControlPass() { pass = ControlPassState(); }

void startControllerClocks() {
    restampNextStep();
    restampClock(&pass.controlFreqUpdateTime, &pass.controlFreqUpdateTimeF, &pass.controlFreqUpdateTime64,
                 &pass.controlFreqUpdateSteady);
    restampChangePattern();
}

void positionControlExec() {
    pass.recv_size = takeWaitingBytes();
    if (pass.recv_size < 1) {
        watchTracker();
        // A tracker silent for a second (or closed) has a rate of 0, not the last one measured.
        if (trackerSource.State(steadyTicks()) != TrackerSource::cState_Ok) pass.controllerFreq = 0;
        return;
    }
    // The pass happens after its reads: freshness and the step are judged then.
    restampClock(&pass.currTime, &pass.currTimeF, &pass.currTime64, &pass.currSteady);
    measureRate();

    if (viewStopped) {
        // Held until Resume; the table stays fresh meanwhile. Held, the loop
        // does not wake for every frame (see waitForInput): what came
        // meanwhile was read above, a bounded amount at a time.
        haltAll(kHaltView);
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
