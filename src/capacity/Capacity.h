// How many robots the system can handle, and so how many tracker particles:
// after identification a robot's index is its particle id. Every per-robot and
// per-particle table, in the controller, the tracker client and the robot
// link, is sized by this one number.
#ifndef SWARM_CAPACITY_H
#define SWARM_CAPACITY_H

const int kMaxRobots = 100;

#endif
