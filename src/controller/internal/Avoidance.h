// Collision avoidance in the control pass (docs/formations.md): the heading
// search, the way round robots that stand, the queue behind a robot on one's
// point, and the safety filter over every robot's planned wheel speeds.
#ifndef CONTROLLER_AVOIDANCE_H
#define CONTROLLER_AVOIDANCE_H

#include <cstddef>

#include "PlatformTypes.h"

// The pass's steering with collision avoidance, once every robot's centre,
// turn and distance are known: a robot whose position is older than two
// tracker frames stands (the age rule, standOldRobots); while headings are being found (after an
// identification) the robots without one turn on the spot and the others
// stand; then every robot's speed law (its way bent round standing robots,
// its distance to go cut short while its point is taken), the filter over
// all of them, and out.
void steerApart(ULONGLONG now);
// Whether the robots are turning on the spot to find their headings at now:
// a robot seen and not lost has none yet, and the search, begun at the first
// pass after the last forgetHeadings, is younger than kHeadingSearchMs. Once
// over it stays so: a robot found without a heading later turns on the spot
// while the others drive. No step is due meanwhile.
bool findingHeadings(ULONGLONG now);
// Every robot's heading forgotten and sought anew (after an identification:
// the spins turned them, and a robot may have had another's particle).
void forgetHeadings();
// [ms] The longest the robots turn to find their headings; after it the
// ones still without turn on the spot while the others drive round them.
const ULONGLONG kHeadingSearchMs = 4000;
// [wheel units] The speeds of that turn: a slow one, so the odometry's lag
// (a frame) costs a degree or two.
const int kHeadingSearchSpeed = 10;

// Before the pass plans: each robot's speeds as last sent, which it drives
// until this pass's command reaches it.
void rememberSentSpeeds();
// After the pass planned (robots[i].lspeed, rspeed): the filter changes them
// as little as it can so no two robots come closer than the safety distance;
// marks who it held back and each robot's nearest neighbour. Obstacles that
// never move for it (docs/formations.md): a robot whose position is old (it
// stands), its body grown by its age at the top speed until its stand acts;
// a robot without a heading, at its mark, grown by half a diameter (its
// speeds its own); every mark the tracker reported within kFreshPositionMs
// that is no robot's, grown by half a diameter and its age at the top speed.
// A robot told to drive that did not move is driven, yet nobody counts on
// its motion. Needs the pass's ages and obstacles (steerApart gathers them).
void keepRobotsApart(ULONGLONG now);
// The age rule of a swarm run, in a pass without tracker bytes: every robot
// whose position is older than two tracker frames (at the measured rate;
// floor 50 ms, ceiling 250 ms) is told to stand (the batch is the caller's
// to end). True when one was told.
bool standOldRobots(ULONGLONG now);
// [ms] Until the first robot that drives has a position older than the age
// rule allows (0: one has already); -1 when none drives.
int msUntilOld(ULONGLONG now);
// No heading search under way, none over (for tests).
void resetAvoidance();

// A neighbour that stands (it drives forward at most kStandingUnits, or is
// lost): it will not make way.
struct StandingNeighbour {
    double x, y;  // [px] its centre, image axes
};
const int kStandingUnits = 3;
// [deg] The bearing (as bearingTo) a robot at (x, y) steers by to reach
// (tx, ty) past standing neighbours: the way to the target less, for each
// neighbour nearer than rangePx, the part of it that leads into that
// neighbour (all of it at innerPx or nearer, none at rangePx), so two
// robots holding each other up slide past each other instead. The bearing
// to the target when nothing is near or nothing of the way is left.
double slideBearing(double x, double y, double tx, double ty, const StandingNeighbour* standing, std::size_t count,
                    double innerPx, double rangePx);
// [px] The least centre distance the filter keeps (0 before calibration).
double safetyDistancePx();
// [cm/s] The fastest forward speed the filter sends (18 cm/s).
double filterTopCmPerSecond();

#endif
