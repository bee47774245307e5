// The robot link's shared state, and the rules on one robot's record: motion, stops, refresh periods.
#include "internal/LinkState.h"

#include "internal/CallerTables.h"

#include <algorithm>

namespace robotlink {
namespace link {

namespace {

// A program that committed this recently is taken to end its batches itself:
// the link's thread never commits its changes (half a pass would go out).
const std::chrono::seconds kCommittingCaller(1);

}  // namespace

std::atomic<int> refreshMs(kDefaultRefreshMs);
std::atomic<int> autoCommitUs(kDefaultAutoCommitUs);
std::mutex mutex;
std::condition_variable ackArrived;
std::vector<Robot> robots;
std::vector<Robot> leaving;
int ackWaiters = 0;
std::uint32_t nextSequence = 1;
Clock::time_point lastReply;
std::atomic<Clock::rep> lastConfirm(0);
std::atomic<Clock::rep> lastCommit(0);
std::atomic<std::uint64_t> pendingOrders[kMaxRobots];
std::atomic<Clock::rep> uncommittedSince(0);
std::atomic<bool> gettersReadSnapshot(false);
Clock::time_point workerWakeAt;
Clock::time_point lookTimerAt;
OsTimer lookTimer;
std::atomic<bool> running(false);
OsSocket gatewaySocket = kNoSocket;
OsWaker waker;
std::atomic<unsigned long> droppedDatagrams(0);

Robot* findRobot(int address) {
    const int slot = slotOf(address);
    // The table is cleared with the list, and rebuilt with it: checked all the same.
    if (slot < 0 || static_cast<std::size_t>(slot) >= robots.size()) return nullptr;
    Robot& r = robots[static_cast<std::size_t>(slot)];
    return r.address == address ? &r : nullptr;
}

bool moving(const Robot& r) { return r.wanted.left != 0 || r.wanted.right != 0; }

Clock::time_point timeOf(const std::atomic<Clock::rep>& ticks) { return Clock::time_point(Clock::duration(ticks.load())); }

// A stop that may have been lost, repeated every kStopRepeat (a standing
// robot's LED changes are not stops).
bool haltUnacknowledged(const Robot& r) { return !moving(r) && r.ackedVersion < r.stopVersion; }

std::chrono::milliseconds stopRepeatOf(std::chrono::milliseconds refreshPeriod) {
    return std::min<std::chrono::milliseconds>(kStopRepeat, refreshPeriod);
}

std::chrono::milliseconds refreshPeriodOf(const Robot& r, std::chrono::milliseconds refreshPeriod) {
    if (haltUnacknowledged(r)) return stopRepeatOf(refreshPeriod);
    const bool resting = !moving(r) && r.ackedVersion >= r.version;
    return resting ? refreshPeriod * kRestingRefreshFactor : refreshPeriod;
}

bool motionConfirmedAt(Clock::time_point now) { return now - timeOf(lastConfirm) <= kMotionConfirmWindow; }

// r is told to stand, and no later commit brings its speeds back until the
// program sets them again.
void withholdMotion(Robot& r) {
    if (!moving(r)) return;
    r.wanted.left = 0;
    r.wanted.right = 0;
    // So are the program's speeds not committed yet (a setter after this
    // one has checked the confirmation itself).
    if (r.slot >= 0) pendingOrders[r.slot].fetch_and(~kSpeedBits);
    r.version++;
    r.stopVersion = r.version;
}

// Its committed state has not gone out, or its refresh is due.
bool dueForDatagram(const Robot& r, Clock::time_point now, std::chrono::milliseconds refreshPeriod) {
    return r.version != r.sentVersion || now - r.lastSent >= refreshPeriodOf(r, refreshPeriod);
}

Clock::time_point callerCommitsUntil() { return timeOf(lastCommit) + kCommittingCaller; }

bool callerCommits(Clock::time_point now) { return now < callerCommitsUntil(); }

// autoCommitUs after the first of the changes, and never while the program
// ends its batches itself.
Clock::time_point autoCommitAt(Clock::rep firstChange) {
    return std::max(Clock::time_point(Clock::duration(firstChange)) + std::chrono::microseconds(autoCommitUs.load()),
                    callerCommitsUntil());
}

}  // namespace link
}  // namespace robotlink
