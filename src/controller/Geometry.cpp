// Pose and target geometry: the centre ahead of the mark, the heading the
// controller steers by, and the turn and distance to the target.
#include "Geometry.h"

#include <cmath>
#include <cstdlib>

#include "MotionCheck.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "Tunables.h"
#include "robotlink.h"

namespace {

// The centre of robot i, the mark offset (half a diameter for the rear
// mark) ahead of its mark along its filtered heading.
void placeCentre(unsigned int i) {
    const double r = scale().robotDiamPixels * runSettings().markOffsetDiameters;
    const double theta = robots[i].filteredTheta;
    swistrackClient.xCenter[i] = swistrackClient.xPos[i] + std::cos(theta / 180 * M_PI) * r;
    swistrackClient.yCenter[i] = swistrackClient.yPos[i] + std::sin(theta / 180 * (-M_PI)) * r;
}

}  // namespace

double bearingTo(double x, double y, double tx, double ty) {
    double angleToTarget = std::atan2(-(ty - y), tx - x) * 180 / M_PI;
    if (angleToTarget < 0) angleToTarget += 360;
    return angleToTarget;
}

double turnTo(double bearing, double heading) {
    double rot = bearing - heading;
    if (rot > 180) rot -= 360;
    if (rot < -180) rot += 360;
    return rot;
}

bool isWrapJump(double now, double previous, double margin) {
    // Whole degrees of change, as the heading's steps are judged; NaN is no jump.
    return std::fabs(std::trunc(now - previous)) > 360 - margin;
}

void getCenterOfBasic(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    robots[i].filteredTheta = swistrackClient.estOrient[i];
    placeCentre(i);
}

void getCenterOfAdvanced(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    Robot& rob = robots[i];
    rob.robThetaDiff = rob.robTheta - rob.robThetaPrev;
    if (tunables().lowRotationThr > std::abs(rob.rspeed - rob.lspeed) && (rob.rspeed != 0 || rob.lspeed != 0)) {
        if (tunables().estOrientConfNeed > rob.estOrientConfCounter) {
            rob.estOrientConfCounter += 1;
        } else {
            rob.estOrientConfCounter = static_cast<unsigned int>(tunables().estOrientConfNeed);
        }
    } else {
        rob.estOrientConfCounter = 0;
        swistrackClient.resetPixelDistances(static_cast<int>(i));
    }
    swistrackClient.sumPixelDistances(static_cast<int>(i));
    if (swistrackClient.headingGiven[i] ||
        (rob.estOrientConfCounter >= tunables().estOrientConfNeed && swistrackClient.pixelDistSum[i] >= tunables().pixelDistSumThrPx &&
         rob.rspeed != 0 && rob.lspeed != 0)) {
        rob.filteredTheta = swistrackClient.estOrient[i];
    } else {
        rob.filteredTheta += rob.robThetaDiff;
        // Whole degrees, wrapped into (-360, 360); a NaN heading stays NaN
        // (no bearing: the speed law stands the robot).
        rob.filteredTheta = std::fmod(std::trunc(rob.filteredTheta), 360.0) + 0.0;  // + 0.0: no -0
        if (rob.filteredTheta < 0) rob.filteredTheta += 360;
    }
    placeCentre(i);
}

void getCenterOfEstimated(unsigned int robotIndex, double seconds) {
    const unsigned int i = robotIndex;
    Robot& rob = robots[i];
    HeadingModel model;
    model.markBehindPx = scale().robotDiamPixels * runSettings().markOffsetDiameters;
    model.degPerSecondPerUnit = kWheelCmPerSecondPerUnit / kWheelBaseCm * 180 / M_PI;
    rob.heading.setModel(model);
    HeadingInput in;
    in.markX = swistrackClient.xPos[i];
    in.markY = swistrackClient.yPos[i];
    // Read now, not after the pass: the answer to the last pass's command,
    // a frame older than the mark instead of two.
    in.odometryDeg = getOdomTheta(rob.robotAddress);
    in.left = rob.lspeed;  // still what was sent: this pass has not planned yet
    in.right = rob.rspeed;
    in.seconds = seconds;
    in.seen = rob.robotLost == 0;
    in.headingGiven = swistrackClient.headingGiven[i];
    in.trackerHeadingDeg = swistrackClient.estOrient[i];
    rob.heading.update(in);
    rob.filteredTheta = rob.heading.headingDeg();
    placeCentre(i);
}

void getRotationToTargetOf(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    Robot& rob = robots[i];
    const double angleToTarget = bearingTo(swistrackClient.xCenter[i], swistrackClient.yCenter[i], rob.targetX, rob.targetY);
    rob.rotToTarget = turnTo(angleToTarget, rob.filteredTheta);
    // A jump of almost a full turn is the wrap between +180 and -180 with the
    // target nearly behind: keep turning the way we were.
    if (isWrapJump(rob.rotToTarget, rob.rotToTargetPrev, tunables().rotDiffThrDeg)) {
        rob.rotToTarget = rob.rotToTargetPrev;
    } else {
        rob.rotToTargetPrev = rob.rotToTarget;
    }
}

void getDistanceToTargetOf(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    const double dy = robots[i].targetY - swistrackClient.yCenter[i];
    const double dx = robots[i].targetX - swistrackClient.xCenter[i];
    robots[i].distToTarget = std::sqrt(dy * dy + dx * dx);
}
