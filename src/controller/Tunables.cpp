// The controller's tunables, with their built-in values, and the scale.
#include "Tunables.h"

namespace {
// Both constant-initialised, so any code that runs before main sees the
// built-in values and no scale.
Tunables inEffect;
Scale scaleNow;
}  // namespace

Scale deriveScale(const Tunables& t, double pixelToCm, double robotDiamPixels, bool keptApart) {
    Scale s;
    s.arrivalRadiusPx = t.targetDistThrPx;
    if (!(pixelToCm > 0)) return s;
    s.pixelToCm = pixelToCm;
    s.robotDiamPixels = robotDiamPixels;
    s.lowSpeedThrPx = t.lowSpeedThrCm / pixelToCm;
    s.highSpeedThrPx = t.highSpeedThrCm / pixelToCm;
    s.speedFactor = static_cast<double>(t.maxSpeed - t.baseSpeed) / (s.highSpeedThrPx - s.lowSpeedThrPx);
    // Kept apart, robots stand on their own points, not beside them.
    if (keptApart) s.arrivalRadiusPx = kAvoidArrivalDiameters * robotDiamPixels;
    return s;
}

const Tunables& tunables() { return inEffect; }

void setTunables(const Tunables& t) { inEffect = t; }

const Scale& scale() { return scaleNow; }

void setScale(const Scale& s) { scaleNow = s; }

void resetTunables() {
    inEffect = Tunables();
    scaleNow = Scale();
}
