// The live view's snapshot, copied out of the controller's state.
#include <cstring>

#include "ControlPass.h"
#include "Patterns.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "TrackerWatch.h"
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
}  // namespace

void fillViewSnapshot(ViewSnapshot* s) {
    s->time = static_cast<double>(clockTicks() - kUnixEpochTicks) / 1e7;  // shown: the wall clock
    const ULONGLONG now = steadyTicks();
    const bool halted = trackerHalted || (viewStopped && std::strcmp(runPhase, "driving") == 0);
    s->phase = halted ? "halted" : runPhase;
    s->reason = !halted ? "" : viewStopped ? "stopped from the view" : haltReason();
    switch (trackerSource.State(now)) {
    case TrackerSource::cState_Ok: s->tracker = "ok"; break;
    case TrackerSource::cState_Silent: s->tracker = "silent"; break;
    case TrackerSource::cState_Closed: s->tracker = "closed"; break;
    }
    s->controllerFreq = controllerFreq;
    const unsigned char size = stepSchedule().currPatternSize;
    static const char* const kSizes[] = {"small", "middle", "big"};
    s->patternSize = kSizes[size < 3 ? size : 0];
    s->pattern.clear();
    for (unsigned int k = 0; k < numTargetPoints && k < static_cast<unsigned int>(kMaxRobots); ++k) {
        s->pattern.emplace_back(patternX(size)[k], patternY(size)[k]);
    }
    s->robots.resize(numRobotsToControl);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const Robot& rob = robots[i];
        ViewRobot& r = s->robots[i];
        r.address = rob.robotAddress;
        r.particle = static_cast<int>(i);
        r.x = swistrackClient.xCenter[i];
        r.y = swistrackClient.yCenter[i];
        r.markX = swistrackClient.xPos[i];
        r.markY = swistrackClient.yPos[i];
        r.theta = swistrackClient.estOrient[i];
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
        r.lost = !trackerSource.Fresh(i, now);
    }
}
