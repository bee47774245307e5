// The robot link: the operations the controller uses to command its robots.
// Every robot is named by its radio address. Setters only buffer the robot's
// state until the batch ends (commitChanges or waitForUpdate, which send it
// to the robot gateway over UDP at once, from the calling thread); a
// background thread refreshes every robot's state, repeats every 20 ms a stop
// the gateway has not acknowledged (even while the program commits), sends
// what a program that does not commit left unsent, and keeps the latest
// sensor readings for the getters. docs/robot-link-protocol.md has the rules.
//
// Threads: startCommunication, stopCommunication, setRobotAddresses, the
// setters, the getters, commitChanges and waitForUpdate are called from one
// thread, the program's (another may take them over once ordered after it,
// as by a join); confirmMotion and the robotLink* queries from any thread.
// The setters and getters take no lock: the program's thread finds a robot's
// place by a hash of its address (the list only changes on that thread), a
// setter changes that robot's pending orders (speeds, LEDs, flags packed in
// one atomic word, so the link's thread can commit them for a program that
// does not commit, and zero their speeds when the motion is unconfirmed),
// and a getter reads a snapshot of the readings taken at each commitChanges
// (and for its robot at each waitForUpdate). A program that never commits,
// or has not for a second, has its getters read the readings themselves,
// under the link's lock.
#ifndef ROBOTLINK_H
#define ROBOTLINK_H

#ifdef __cplusplus
extern "C" {
#endif

// Starts the link for count robots (address 0 is never a robot). The gateway
// is ROBOTLINK_GATEWAY ("host:port", read here) or 127.0.0.1:3001.
// Returns 0, or -1 when the link could not start (robotLinkLastError says why).
int startCommunication(int* addresses, int count);
// Stops the thread and releases everything; the link can be started again.
void stopCommunication(void);
// Replaces the list of robots. A robot that leaves the list is sent a stop, dark, first.
void setRobotAddresses(int* addresses, int count);

void setLeftSpeed(int address, signed char speed);  // -100..100
void setRightSpeed(int address, signed char speed);
void setRed(int address, unsigned char level);
void setGreen(int address, unsigned char level);
void setBlue(int address, unsigned char level);
void turnOnBackIR(int address);
void enableObstacleAvoidance(int address);
void disableObstacleAvoidance(int address);

// The latest readings the robot sent, as taken in by the newest commit (or,
// for a program that does not commit, as they come); zeros before the first.
void getAllProximity(int address, unsigned int* values);  // fills 8 values
unsigned int getBatteryPercent(int address);
int getOdomTheta(int address);  // degrees

// Waits until the gateway has acknowledged every change made to this robot
// before the call, or timeoutMicroseconds have passed. 0 when acknowledged,
// -1 on time-out or for an address that is not in the list. Ends the batch
// first. With 0 (or less) it only looks, at what has come in, and never
// sleeps: waiting for many robots with one deadline is one call each with
// the time left.
int waitForUpdate(int address, int timeoutMicroseconds);

// Ends a batch: every change made since the last one goes out now, from the
// calling thread, each robot's in one datagram, so no robot ever gets half of
// a control pass; a robot set to the orders it already had gets none.
// waitForUpdate ends the batch too. Changes nobody commits go out 1 ms after
// the first of them in a program that has not committed for a second; a
// program that has ends its batches itself, and its uncommitted changes go
// out only should it stop committing, a second after its last commit.
void commitChanges(void);
// The program is alive and means the wheel speeds it set. No datagram, whoever
// sends it, carries non-zero speeds when this was not called within the last
// 500 ms: the robots are sent zero speeds, and speeds set meanwhile count as
// 0 until set again after a confirmation. Call it on every pass of every loop.
void confirmMotion(void);
// Milliseconds since the gateway last answered (since the start when it never
// has); 0 while the link is not running.
unsigned long robotLinkMsSinceReply(void);

// Why startCommunication failed; "" when it did not.
const char* robotLinkLastError(void);
// Datagrams received and dropped as malformed or unexpected since the start.
unsigned long robotLinkDroppedDatagrams(void);

#ifdef __cplusplus
}
#endif

#endif
