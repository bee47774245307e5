// The per-robot part of the safety filter: a differential-drive robot's
// motion over one command, and the least change of its wheel speeds that
// keeps its barrier rows. Coordinates here have y up.
#ifndef CONTROLLER_SAFETY_FILTER_QP_H
#define CONTROLLER_SAFETY_FILTER_QP_H

#include <cstddef>
#include <vector>

// [wheel units] A left and right speed.
struct WheelPair {
    int left, right;
};

// A robot's drive: the wheel-to-speed scale and its geometry.
struct DriveModel {
    double unitSpeed;  // [cm/s per wheel unit]
    double wheelBase;  // [cm]
    double lookAhead;  // [cm] the steered point ahead of the centre
};

// Moves a pose (x, y [cm], theta [rad], y up) along the arc that wheel speeds
// l, r [units] drive in seconds: exact for a unicycle, no drift of its own.
void driveArc(const DriveModel& drive, double l, double r, double seconds, double& x, double& y, double& theta);

// The point ahead of one robot over one command.
struct AheadMotion {
    DriveModel drive;
    double cosT, sinT;  // heading at the command's start
    double period;      // [s] how long the command holds

    // [cm] The point's exact displacement over period for wheel speeds l, r.
    void exact(double l, double r, double& dx, double& dy) const;
    // [cm per unit] Its straight-line model, linear in the wheel speeds:
    // displacement = l * (aLx, aLy) + r * (aRx, aRy).
    void linear(double& aLx, double& aLy, double& aRx, double& aRy) const;
};

// One barrier row: dx * px + dy * py >= rhs for the point's displacement
// (px, py); gL * l + gR * r is its straight-line model.
struct BarrierRow {
    double dx, dy, rhs;
    double gL, gR;
};

// Scratch for leastChange, reused pass after pass.
struct QpScratch {
    struct Vertex {
        double l, r;
    };
    std::vector<Vertex> polygon, clipped;
    std::vector<double> slack;
};

// Whether every row holds, exactly, for wheel speeds w; with capAtZero a
// row's rhs counts as at most 0 (only "no closer").
bool rowsHold(const AheadMotion& motion, const BarrierRow* rows, std::size_t count, WheelPair w, bool capAtZero);

// The integer wheel speeds within +-maxUnits nearest (target) whose exact
// motion keeps every row (capAtZero as for rowsHold): the straight-line
// model's least-distance point over the feasible polygon, rounded, checked
// exactly, the rows that fail tightened and solved again (a few times).
// False when none is found.
bool leastChange(const AheadMotion& motion, const BarrierRow* rows, std::size_t count, double targetL,
                 double targetR, int maxUnits, bool capAtZero, QpScratch& scratch, WheelPair& out);

#endif
