// The controller's tunables, with their built-in values, and the scale.
#include "Tunables.h"

double targetDistThr = 55.0;
int maxSpeed = 50;
int baseSpeed = 20;
double lowSpeedThr = 0.0;
double highSpeedThr = 100.0;
double kRotInit = 0.1;
double rotDiffThr = 50.0;
double lowRotationThr = 20.0;
double estOrientConfNeed = 5.0;
double pixelDistSumThr = 10.0;

double pixelToCm = 0.0;
double robotDiamPixels = 0.0;
double speedFactor = 0.0;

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
