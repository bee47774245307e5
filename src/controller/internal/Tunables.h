// The controller's tunables, and their pixel forms for the scale found at
// calibration [units in the names or comments].
#ifndef CONTROLLER_TUNABLES_H
#define CONTROLLER_TUNABLES_H

// The built-in tunables. The program never changes them: lengths a user
// thinks in stay centimetres here, and their pixel forms are the Scale's.
struct Tunables {
    double targetDistThrPx = 55.0;    // [px] closer than this counts as arrived (robots not kept apart)
    int maxSpeed = 50;                // [wheel units] top forward speed
    int baseSpeed = 20;               // [wheel units] lowest forward speed, weight of the heading term
    double lowSpeedThrCm = 0.0;       // [cm] distance giving baseSpeed
    double highSpeedThrCm = 100.0;    // [cm] distance giving maxSpeed
    double kRotInit = 0.1;            // [wheel units per degree] base turning gain
    double rotDiffThrDeg = 50.0;      // [deg] jump rejection margin
    double lowRotationThr = 20.0;     // [wheel units] straight-driving test (advanced estimator)
    double estOrientConfNeed = 5.0;   // [cycles] straight driving before trusting motion heading
    double pixelDistSumThrPx = 10.0;  // [px] recent travel needed to trust motion heading
};

// [robot diameters] The arrival radius with collision avoidance: less than
// half the least point spacing (1.5 diameters), so an arrived robot is
// nearer its own point than any other.
const double kAvoidArrivalDiameters = 0.6;

// The scale measured at calibration and what the tunables are in pixels for
// it, derived once at start-up. Before it there is no scale: every field is
// 0 but the arrival radius, which is the built-in one.
struct Scale {
    double pixelToCm = 0;        // [cm/px] measured
    double robotDiamPixels = 0;  // [px] measured
    double lowSpeedThrPx = 0;    // [px] lowSpeedThrCm
    double highSpeedThrPx = 0;   // [px] highSpeedThrCm
    double speedFactor = 0;      // [wheel units per px] forward-speed slope from lowSpeedThrPx to highSpeedThrPx
    // [px] Closer than this counts as arrived: targetDistThrPx, or
    // kAvoidArrivalDiameters robot diameters for robots kept apart.
    double arrivalRadiusPx = Tunables().targetDistThrPx;
};

// The Scale for tunables t, pixelToCm [cm/px] and robotDiamPixels [px] as
// calibration measured them (no scale when pixelToCm is not above 0).
Scale deriveScale(const Tunables& t, double pixelToCm, double robotDiamPixels, bool keptApart);

// The tunables in effect: the built-in ones, unless a test set others.
const Tunables& tunables();
// Tests only: other tunables (the scale is not derived again).
void setTunables(const Tunables& t);
// The scale in effect; start-up sets it once calibrated, tests as they need.
const Scale& scale();
void setScale(const Scale& s);

// The built-in tunables back, and no scale.
void resetTunables();

#endif
