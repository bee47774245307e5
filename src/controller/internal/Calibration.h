// Scale calibration.
#ifndef CONTROLLER_CALIBRATION_H
#define CONTROLLER_CALIBRATION_H

// [cm] A robot's diameter: the length calibration measures in pixels.
const double kRobotDiameterCm = 4.5;
// [px] The least swing taken for a diameter: a smaller one is noise.
const double kLeastDiameterPx = 5.0;

// Spins all robots, till the lowest index whose mark swung clearly has
// swept its circle (its widest chord steady) or 2.5 s, and takes that
// chord as the diameter [px], written to *diameterPx; returns cm per pixel
// (0, and the diameter untouched, if a stop was requested or the tracker
// was lost before it succeeded).
double computePixelToCmFactor(double* diameterPx);

#endif
