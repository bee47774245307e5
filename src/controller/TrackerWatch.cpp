// The tracker watchdogs and halts, and the waits on the tracker.
#include "TrackerWatch.h"

#include <algorithm>
#include <cstdio>

#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "StatusScreen.h"
#include "Utility.h"
#include "robotlink.h"

TrackerSource trackerSource(swistrackClient);

namespace {
// A tracker that comes back may number its particles anew.
const char* const kReconnectCause = "the tracker connection was made again";
// The watchdog's record.
struct TrackerWatchState {
    unsigned char trackerHalted = 0;  // 1 while every robot is stopped by the watchdog
    unsigned char trackerClosed = 0;  // 1 while the tracker connection is closed
    unsigned char haltCause = 0;      // one of the kHalt values while trackerHalted
    // A tracker came back while the view held the robots: identify on Resume.
    bool identifyWhenResumed = false;
};
TrackerWatchState watch;

// A closed tracker answers again.
void announceReconnected() {
    std::printf("Connected to the tracker at %s:%d again\n", runSettings().trackerHost.c_str(), runSettings().trackerPort);
    std::fflush(stdout);
    watch.trackerClosed = 0;
}

bool anyRobotFresh(ULONGLONG now) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (trackerSource.Fresh(i, now)) return true;
    }
    return false;
}

// Connected, sending, and not held from the view.
bool trackerReady() {
    return trackerSource.State(steadyTicks()) == TrackerSource::cState_Ok && trackerSource.HasBytes() && !viewStopped;
}
}  // namespace

const unsigned char& trackerHalted = watch.trackerHalted;
const unsigned char& trackerClosed = watch.trackerClosed;
const unsigned char& haltCause = watch.haltCause;

void resetTrackerWatch() {
    watch = TrackerWatchState();
    trackerSource.Reset();
}

void idleUntilTrackerBytes(int ms) {
    const OsSocket s[2] = {trackerSource.Descriptor(), wakeDescriptor};
    // A closed tracker is skipped: then a key, a wake-up or the time-out ends the wait.
    osWait(s, 2, nullptr, ms, waitingKeyPoll != nullptr && !keyboardAtEnd());
}

WaitEnd readTrackerFor(ULONGLONG ms, const std::function<void()>& onBytes) {
    return readTrackerUntil(ms, [&] {
        if (onBytes) onBytes();
        return false;
    });
}

WaitEnd readTrackerUntil(ULONGLONG ms, const std::function<bool()>& done) {
    char reply[kReplyBufferSize];
    const ULONGLONG start = steadyTicks();
    ULONGLONG now = start;
    bool finished = false;
    do {
        confirmMotion();
        if (trackerSource.ReadAndFeed(reply) > 0) {
            finished = done();
        } else {
            // Till the next bytes, or the end of the period (rounded up).
            const ULONGLONG spent = diffTimeMilliseconds(start, now);
            idleUntilTrackerBytes(spent >= ms ? 1 : static_cast<int>(std::min<ULONGLONG>(ms - spent + 1, kIdleWaitMs)));
        }
        if (abortPending()) return kWaitStopped;
        if (viewStopped) return kWaitHeld;
        now = steadyTicks();
        if (trackerSource.State(now) != TrackerSource::cState_Ok) return kWaitTrackerLost;
    } while (!finished && diffTimeMilliseconds(start, now) <= ms);
    return kWaitDone;
}

const char* trackerLossText() {
    return trackerSource.State(steadyTicks()) == TrackerSource::cState_Closed ? "the tracker closed the connection"
                                                                            : "the tracker fell silent";
}

void haltAll(unsigned char cause) {
    if (!watch.trackerHalted || watch.haltCause != cause) haltEveryRobot();
    watch.trackerHalted = 1;
    watch.haltCause = cause;
    watch.trackerClosed = cause == kHaltClosed ? 1 : 0;
}

void endHalt() { watch.trackerHalted = watch.trackerClosed = watch.haltCause = 0; }

bool takeIdentifyWhenResumed() {
    const bool pending = watch.identifyWhenResumed;
    watch.identifyWhenResumed = false;
    return pending;
}

void holdLostRobots(ULONGLONG now) {
    bool stopped = false;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (trackerSource.Fresh(i, now)) continue;
        if (!robots[i].robotLost) {
            standStill(i);
            stopped = true;
        }
        robots[i].robotLost = 1;
    }
    if (stopped) commitChanges();
}

void watchTracker() {
    if (numRobotsToControl == 0) return;
    const ULONGLONG now = steadyTicks();
    switch (trackerSource.State(now)) {
    case TrackerSource::cState_Closed:
        haltAll(kHaltClosed);
        if (trackerSource.Reconnect(now)) {
            textOverScreen();
            announceReconnected();
            watch.haltCause = kHaltNoPositions;  // halted until positions flow again
            if (viewStopped) {
                watch.identifyWhenResumed = true;  // the robots stay where the view holds them
                identifyCause = kReconnectCause;
            } else {
                identifyBecause(kReconnectCause);
            }
        }
        return;
    case TrackerSource::cState_Silent:
        haltAll(kHaltSilent);
        return;
    case TrackerSource::cState_Ok:
        break;
    }
    if (viewStopped) {
        haltAll(kHaltView);
    } else if (!anyRobotFresh(now)) {
        haltAll(kHaltNoPositions);
    } else {
        holdLostRobots(now);
    }
}

// Bytes alone prove nothing (frames without marks, keep-alives, garbage):
// only fresh positions are driven on.
bool judgeFreshness(ULONGLONG now) {
    unsigned int seen = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robots[i].robotLost = trackerSource.Fresh(i, now) ? 0 : 1;
        seen += 1u - robots[i].robotLost;
    }
    if (seen == 0) haltAll(kHaltNoPositions);
    return seen != 0;
}

bool awaitTracker() {
    char reply[kReplyBufferSize];
    // A connection just made shows nothing until its first bytes: they are
    // waited for quietly while it is not yet silent, so robots never spin
    // for a tracker that stalled (it would be closed and made again).
    while (trackerSource.State(steadyTicks()) == TrackerSource::cState_Ok && !trackerSource.HasBytes() &&
           !viewStopped) {
        confirmMotion();
        if (abortPending()) return false;
        if (trackerSource.ReadAndFeed(reply) <= 0) idleUntilTrackerBytes(kIdleWaitMs);
    }
    TrackerSource::eState state = trackerSource.State(steadyTicks());
    if (trackerReady()) return true;
    haltEveryRobot();
    textOverScreen();
    if (viewStopped) {
        std::printf("Stopped from the view: robots stopped until Resume\n");
    } else if (state == TrackerSource::cState_Closed) {
        std::printf("The tracker at %s:%d closed the connection: robots stopped; connecting again every second "
                    "(q quits)\n", runSettings().trackerHost.c_str(), runSettings().trackerPort);
    } else {
        std::printf("The tracker at %s:%d is silent: robots stopped; waiting for its data (q quits)\n",
                    runSettings().trackerHost.c_str(), runSettings().trackerPort);
    }
    std::fflush(stdout);
    for (;;) {
        confirmMotion();
        if (abortPending()) return false;
        const ULONGLONG now = steadyTicks();
        if (trackerSource.State(now) == TrackerSource::cState_Closed) {
            if (trackerSource.Reconnect(now)) {
                announceReconnected();
            } else {
                idleUntilTrackerBytes(kIdleWaitMs);  // keys and signals end it at once
            }
        } else if (trackerSource.ReadAndFeed(reply) <= 0) {
            idleUntilTrackerBytes(kIdleWaitMs);
        }
        if (trackerReady()) return true;
    }
}
