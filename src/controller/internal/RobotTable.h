// The robots under control: one record per robot index (= particle id after
// identification), the typed address list, the particle table the tracker
// fills, and the commands that make robots stand.
#ifndef CONTROLLER_ROBOT_TABLE_H
#define CONTROLLER_ROBOT_TABLE_H

#include "Capacity.h"
#include "HeadingEstimate.h"
#include "MySwisTrackClient.h"
#include "PlatformTypes.h"

// Proximity readings per robot (0 straight ahead, then clockwise).
const int kProximityReadings = 8;

// What the controller knows of robot i. The fields keep the names the
// controller's design uses for its former per-robot tables (lspeed[i] is
// now robots[i].lspeed).
struct Robot {
    int robotAddress = 0;
    // Of the robot itself: these follow its address when identification
    // gives it another index (see reorderRobots).
    double filteredTheta = 0;    // [deg] heading the controller steers by
    double rotToTargetPrev = 0;  // [deg] the last accepted turn
    int redLed = 0, greenLed = 0, blueLed = 0;  // [LED level]
    int lspeed = 0, rspeed = 0;                 // [wheel units] last commanded
    unsigned int proxValue[kProximityReadings] = {};
    unsigned int batteryLevel = 0;  // [%]
    int robTheta = 0, robThetaPrev = 0, robThetaDiff = 0;  // [deg] odometry
    unsigned int estOrientConfCounter = 0;                 // [cycles] straight driving
    HeadingEstimate heading;  // with collision avoidance: odometry and its learnt offset
    // Of the index (its pattern point and what the tracker says of its particle).
    int targetX = 0, targetY = 0;  // [px]
    unsigned char patternIndex = 0;
    unsigned char targetReached = 0;
    unsigned char targetNotReachedCount = 0;  // steps in a row without arriving
    double rotToTarget = 0;   // [deg] turn to the target, + to the left
    double distToTarget = 0;  // [px]
    unsigned char robotLost = 0;  // 1 while its own position is stale
    // With collision avoidance (MotionCheck.cpp, Avoidance.cpp): its motion
    // since its last step, to tell a robot held up by others from one whose
    // particle is another robot's.
    unsigned char held = 0;     // 1 when the safety filter cut its speeds this pass
    unsigned char blocked = 0;  // 1 while it misses its points held up by others
    double nearestPx = 0;       // [px] centre distance to its nearest neighbour (0: none near)
    double commandedPx = 0;     // [px] what its commanded wheels would have driven it since the step
    double travelledPx = 0;     // [px] what its particle's mark travelled since the step
    double stepStartDist = -1;  // [px] its distance to the target at the step's first pass; -1: not yet
    unsigned int stepPasses = 0, heldPasses = 0;  // passes since the step, those the filter held it in
    // Heading samples of the steps it missed in a row before this one, and of them those doubted.
    unsigned int missedSamples = 0, missedDoubted = 0;
    double lastMarkX = 0, lastMarkY = 0;  // [px] its mark at the last pass; stepPasses 0: none yet
};

extern Robot robots[kMaxRobots];
extern unsigned int numRobotsToControl;
// The addresses as typed, in typed order (identification starts from them).
extern int initAddress[kMaxRobots];
// The tracker's particle table (positions, headings, report times). Its
// slot i is robot i's mark once identified (the table renumbers the
// tracker's ids so); slots from numRobotsToControl on hold marks that are no
// robot's.
extern MySwisTrackClient swistrackClient;
// The typed robots left out of the run by --skip-missing (not found by an
// identification), in typed order: their marks, if seen, are no robot's.
extern int missingAddress[kMaxRobots];
extern unsigned int missingCount;

// Every robot forgotten: no robots, fresh records, the particle table emptied.
void resetRobotTable();
// Gives index i the robot with address newAddresses[i]: what belongs to the
// robot (heading, last turn, LEDs, speeds, odometry, readings) moves with its
// address; an address not in the table (or 0) starts fresh. What belongs to
// the index (target, misses, lost) stays.
void reorderRobots(const int* newAddresses);
// The current addresses, index order, into out (kMaxRobots entries).
void addressesOf(int* out);

// Robot i is told to stand, and the record says so (the batch is the caller's to end).
void standStill(unsigned int i);
// Zero speeds to every robot, without waiting for them.
void haltEveryRobot();
// Zero speeds to every robot in one batch, confirmed by one bounded wait.
void stopEveryRobot(int timeoutUs);
// A spin on the spot, for identification and calibration.
void spinRobot(int address);


// [us] How long the robots' acknowledgement of a batch is waited for while
// identifying and calibrating (one wait for all of them).
const int kUpdateWaitUs = 100000;

#endif
