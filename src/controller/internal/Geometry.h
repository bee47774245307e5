// Pose and target geometry of robot i: heading, centre, turn and distance to
// its target; and the pure functions they are made of.
#ifndef CONTROLLER_GEOMETRY_H
#define CONTROLLER_GEOMETRY_H

// The centre of robot i from its mark, with the tracker's heading.
void getCenterOfBasic(unsigned int robotIndex);
// ... with the tracker's heading while driving straight long enough, else odometry.
void getCenterOfAdvanced(unsigned int robotIndex);
// ... with its odometry and the offset its mark's path gives (HeadingEstimate),
// seconds [s] after the last pass; what collision avoidance steers by.
void getCenterOfEstimated(unsigned int robotIndex, double seconds);
// rotToTarget of robot i, a near full-turn jump rejected (rotToTargetPrev kept).
void getRotationToTargetOf(unsigned int robotIndex);
// distToTarget of robot i [px].
void getDistanceToTargetOf(unsigned int robotIndex);

// [deg] in [0, 360) from (x, y) to (tx, ty), counter-clockwise, image y down.
double bearingTo(double x, double y, double tx, double ty);
// [deg] in [-180, 180]: the turn from heading to bearing, + to the left.
double turnTo(double bearing, double heading);
// Whether a turn of now after previous is the wrap between +180 and -180
// with the target nearly behind (a jump above 360 - rotDiffThrDeg degrees).
bool isWrapJump(double now, double previous, double margin);

#endif
