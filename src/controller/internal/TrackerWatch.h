// The tracker watchdogs: every robot halts while the tracker is closed,
// silent or reports none of their positions, or the view holds them; a
// robot whose own position is stale stands while the others drive. And the
// waits on the tracker that identification and calibration make.
#ifndef CONTROLLER_TRACKER_WATCH_H
#define CONTROLLER_TRACKER_WATCH_H

#include <functional>

#include "PlatformTypes.h"

// [bytes] What a read of the tracker is given room for.
const int kReplyBufferSize = 2000;

const unsigned char kHaltSilent = 1;       // no tracker byte for a second
const unsigned char kHaltClosed = 2;       // the tracker closed the connection
const unsigned char kHaltNoPositions = 3;  // bytes, but no robot's position for a second
const unsigned char kHaltView = 4;         // Stop pressed on the live view

// While trackerHalted (PositionController.h): 1 while the connection is
// closed, and why every robot stands (a kHalt value).
extern const unsigned char& trackerClosed;
extern const unsigned char& haltCause;

// Not halted, nothing pending, the tracker connection forgotten.
void resetTrackerWatch();

// Every robot stops, once per cause, rather than drive blind.
void haltAll(unsigned char cause);
// Driving again: the halt is over.
void endHalt();
// True once after a tracker came back while the view held the robots.
bool takeIdentifyWhenResumed();
// A robot whose own position went stale stands (once told), while the others drive.
void holdLostRobots(ULONGLONG now);
// A pass without bytes: the watchdogs. A closed tracker is tried again every
// second, and once back the robots are identified again.
void watchTracker();
// Marks each robot lost or not at now; false, with every robot halted, when none is fresh.
bool judgeFreshness(ULONGLONG now);

// Returns at once while the tracker is connected and sending; otherwise
// stops every robot, says why, and waits: connects again every second to a
// closed tracker, or waits for a silent one to send. False when a stop was
// requested meanwhile.
bool awaitTracker();

// How a wait on the tracker ended: done, a stop of the run, the tracker
// lost, or Stop pressed on the live view.
enum WaitEnd { kWaitDone, kWaitStopped, kWaitTrackerLost, kWaitHeld };
// Reads the tracker for ms milliseconds, calling onBytes after each read that
// delivered bytes. Ends early on a stop request, or when the tracker closes
// or falls silent: then nothing that is measured can be trusted.
WaitEnd readTrackerFor(ULONGLONG ms, const std::function<void()>& onBytes = {});
// As readTrackerFor, but done is asked after each read that delivered bytes
// and ends the wait (kWaitDone) once it says so.
WaitEnd readTrackerUntil(ULONGLONG ms, const std::function<bool()>& done);
// "closed the connection" or "fell silent", for the operator.
const char* trackerLossText();
// Waits for tracker bytes, or a key when keys are polled, for at most ms.
void idleUntilTrackerBytes(int ms);

// [ms] The longest a waiting loop waits between looks at the clock, the
// view's Stop and the motion confirmation (500 ms window).
const int kIdleWaitMs = 50;

#endif
