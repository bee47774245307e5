// Where the robots start: apart over the whole table, the same for a seed.
#ifndef START_POSES_H
#define START_POSES_H

#include <random>
#include <vector>

struct StartPose {
    double xCm = 0, yCm = 0;  // [cm] Enki's frame, y up
    double angle = 0;         // [rad]
    double battery = 0;       // [%]
};

// [cm] The least centre distance between start places, as far as the table
// allows: one and a half diameters up to 117 robots (a 13 x 9 lattice 6 cm
// in from the walls), one diameter and 3 mm beyond.
double startSpacingCm(int robots);

// Poses for robots robots drawn from rng: seeded random places at least
// startSpacingCm apart and 6 cm in from the walls; when the draws find no
// room, a lattice over the table, each robot on a seeded random node,
// shifted a little, or with more than the lattice holds a grid over the
// whole table.
std::vector<StartPose> startPoses(int robots, std::mt19937* rng);

#endif
