// The control pass: read the tracker, measure the rate, run the watchdogs
// and the schedule, then steer every robot, all in one batch.
#include "ControlPass.h"

#include "CsvLog.h"
#include "Geometry.h"
#include "Identification.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "Schedule.h"
#include "SpeedLaw.h"
#include "TrackerWatch.h"
#include "Utility.h"
#include "robotlink.h"

namespace {
ControlPassState pass;

// Reads a pass may take in while the view holds the robots: 64 × 300 bytes,
// more than 100 robots' frames bring in the 100 ms between such passes, so
// the tracker never gets ahead; and a flood cannot keep the pass reading.
const int kHeldReadsPerPass = 64;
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
    char server_reply[kReplyBufferSize];
    pass.recv_size = trackerSource.Receive(server_reply);
    if (pass.recv_size < 1) {
        watchTracker();
        return;
    }
    restampClock(&pass.currTime, &pass.currTimeF, &pass.currTime64, &pass.currSteady);
    measureRate();

    trackerSource.Feed(server_reply, pass.recv_size, pass.currSteady);
    if (viewStopped) {
        haltAll(kHaltView);  // held until Resume; the table stays fresh meanwhile
        // Held, the loop does not wake for every frame (see waitForInput):
        // what came meanwhile is read now, a bounded amount at a time.
        for (int k = 0; k < kHeldReadsPerPass; ++k) {
            const int n = trackerSource.Receive(server_reply);
            if (n < 1) break;
            trackerSource.Feed(server_reply, n, pass.currSteady);
        }
        return;
    }
    if (takeIdentifyWhenResumed()) {
        identifyUntilDone();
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
            identifyUntilDone();
            return;
        }
        stepTargets();
        // The wait may have outlasted a position: judged again before any robot moves.
        if (!judgeFreshness(steadyTicks())) return;
    }
    advancePatternSize(pass.currSteady);

    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        getCenterOfBasic(i);
        getRotationToTargetOf(i);
        getDistanceToTargetOf(i);
    }
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (robots[i].robotLost) {
            standStill(i);  // where it was last seen; its position cannot reach a target
        } else {
            commandRobot(i);
        }
    }
    // The whole pass goes out now, each robot's part in one datagram.
    commitChanges();
    if (printToFileFlag == 1) printDebugToFile();
}
