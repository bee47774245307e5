// The controller's tunables, with their built-in values, and the scale.
#include "Tunables.h"

double targetDistThr;
int maxSpeed;
int baseSpeed;
double lowSpeedThr;
double highSpeedThr;
double kRotInit;
double rotDiffThr;
double lowRotationThr;
double estOrientConfNeed;
double pixelDistSumThr;

double pixelToCm;
double robotDiamPixels;
double speedFactor;

void resetTunables() {
    targetDistThr = 55.0;
    maxSpeed = 50;
    baseSpeed = 20;
    lowSpeedThr = 0.0;
    highSpeedThr = 100.0;
    kRotInit = 0.1;
    rotDiffThr = 50.0;
    lowRotationThr = 20.0;
    estOrientConfNeed = 5.0;
    pixelDistSumThr = 10.0;
    pixelToCm = robotDiamPixels = speedFactor = 0.0;
}

namespace {
// The program starts with the built-in values, written in one place.
struct BuiltIn {
    BuiltIn() { resetTunables(); }
} builtIn;
}  // namespace
