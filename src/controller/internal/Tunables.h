// The controller's tunables and the scale found at start-up [units in the comments].
#ifndef CONTROLLER_TUNABLES_H
#define CONTROLLER_TUNABLES_H

extern double targetDistThr;      // [px] closer than this counts as arrived
extern int maxSpeed;              // [wheel units] top forward speed
extern int baseSpeed;             // [wheel units] lowest forward speed, weight of the heading term
extern double lowSpeedThr;        // [cm, then px after start-up] distance giving baseSpeed
extern double highSpeedThr;       // [cm, then px after start-up] distance giving maxSpeed
extern double kRotInit;           // [wheel units per degree] base turning gain
extern double rotDiffThr;         // [deg] jump rejection margin
extern double lowRotationThr;     // [wheel units] straight-driving test (advanced estimator)
extern double estOrientConfNeed;  // [cycles] straight driving before trusting motion heading
extern double pixelDistSumThr;    // [px] recent travel needed to trust motion heading

extern double pixelToCm;        // [cm/px]
extern double robotDiamPixels;  // [px]
extern double speedFactor;      // [wheel units per px]

// [robot diameters] The arrival radius with collision avoidance: less than
// half the least point spacing (1.5 diameters), so an arrived robot is
// nearer its own point than any other.
const double kAvoidArrivalDiameters = 0.6;

// The built-in tunables back, and no scale.
void resetTunables();

#endif
