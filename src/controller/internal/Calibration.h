// Scale calibration.
#ifndef CONTROLLER_CALIBRATION_H
#define CONTROLLER_CALIBRATION_H

// Spins all robots and takes the first clear mark swing as the diameter
// (robotDiamPixels); returns cm per pixel (0 if a stop was requested or the
// tracker was lost before it succeeded).
double computePixelToCmFactor();

#endif
