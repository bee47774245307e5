// The robot link's shared state and the rules on one robot's record, for the link's own files only.
#ifndef ROBOTLINK_INTERNAL_LINKSTATE_H
#define ROBOTLINK_INTERNAL_LINKSTATE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Capacity.h"
#include "platform/Os.h"
#include "protocol.h"

namespace robotlink {
namespace link {

using Clock = std::chrono::steady_clock;

// Every robot's state goes out at least this often, so sensor readings stay
// fresh and a lost datagram is repaired without the caller noticing.
const int kDefaultRefreshMs = 50;
extern std::atomic<int> refreshMs;
// A robot that stands, and whose standing the gateway has acknowledged, has
// nothing a lost datagram could leave wrong: it is refreshed this many times
// less often (250 ms by default; the gateway waits 1 s before it stops one).
const int kRestingRefreshFactor = 5;
// Motion the program has not confirmed for this long is stopped: a stalled
// program must not leave robots driving on what it once computed.
const std::chrono::milliseconds kMotionConfirmWindow(500);
// A stop nobody has acknowledged yet (a halted robot's, or one for a robot
// that leaves the list, or for all at the end) is sent again this often, by
// the link's thread even while the program commits: a lost stop is repaired
// at once, not at the next refresh. A leaving robot's for at most kStopConfirm.
const std::chrono::milliseconds kStopRepeat(20);
const std::chrono::milliseconds kStopConfirm(300);
const int kSentHistory = 64;
// Changes not handed over by commitChanges (or waitForUpdate) go out this
// long after the first of them, so a program that never ends a batch still
// has every change sent.
const int kDefaultAutoCommitUs = 1000;
extern std::atomic<int> autoCommitUs;

struct SentRecord {
    std::uint32_t sequence = 0;
    std::uint64_t version = 0;
};

// What a robot's newest accepted STATE said; zeros before the first one.
struct Readings {
    unsigned int proximity[robotlink::kProximityCount] = {};
    unsigned int battery = 0;
    int odometry = 0;
};

struct Robot {
    int address = 0;
    // Its index in robots, in pendingOrders and in the program's tables; -1 while leaving.
    int slot = -1;
    robotlink::Command wanted;        // the committed state: all that is ever sent
    std::uint64_t version = 0;       // bumped by every commit that changed it
    std::uint64_t sentVersion = 0;   // carried by the newest datagram sent
    std::uint64_t ackedVersion = 0;  // carried by the newest datagram acknowledged
    std::uint64_t stopVersion = 0;   // the version that last told it to stand after moving
    Clock::time_point lastSent;
    Clock::time_point stopUntil;      // while leaving: when to give up confirming the stop
    std::uint32_t newestState = 0;    // sequence of the newest STATE whose readings are kept
    bool hasState = false;
    SentRecord sent[kSentHistory];
    int sentNext = 0;
    Readings readings;
};

extern std::mutex mutex;
extern std::condition_variable ackArrived;
extern std::vector<Robot> robots;   // the current list, under mutex
extern std::vector<Robot> leaving;  // robots whose stop is not confirmed yet, under mutex
extern int ackWaiters;  // threads in waitForUpdate, under mutex
extern std::uint32_t nextSequence;  // under mutex
extern Clock::time_point lastReply;  // under mutex: the newest accepted STATE, or the start
extern std::atomic<Clock::rep> lastConfirm;  // Clock ticks of the newest confirmMotion
extern std::atomic<Clock::rep> lastCommit;   // Clock ticks of the newest commitChanges
// What the setters made of robots[k]'s orders since the last commit, packed
// by packOrders. The program's thread sets them without the mutex; commits
// (and withheld motion) read and change them under it. Entries past the
// list's end are unused.
extern std::atomic<std::uint64_t> pendingOrders[kMaxRobots];
// Clock ticks of the first setter change not committed yet; 0 for none. A
// setter writes its word, then looks here; a commit clears this, then reads
// the words (all sequentially consistent): a change is either taken by that
// commit or arms this again.
extern std::atomic<Clock::rep> uncommittedSince;
// Whether the getters read the program's snapshot, taken at each commit
// (the program commits), or the records under the mutex (it does not, or
// has not for a while: the link's thread then clears this).
extern std::atomic<bool> gettersReadSnapshot;
// Under mutex: when the link's thread looks next; a commit that needs it
// sooner (a stop to repeat) arms the look timer, or wakes it where there is none.
extern Clock::time_point workerWakeAt;
// Under mutex: when the look timer fires (none: the epoch); the thread's
// plan counts it, so a later commit never arms it later.
extern Clock::time_point lookTimerAt;
extern OsTimer lookTimer;
extern std::atomic<bool> running;
extern OsSocket gatewaySocket;
extern OsWaker waker;
extern std::atomic<unsigned long> droppedDatagrams;

// The robot in the current list with this address, in constant time; nullptr for none (and for 0).
// Caller holds mutex.
Robot* findRobot(int address);
// Whether r is told to turn a wheel. Caller holds mutex.
bool moving(const Robot& r);
// The moment an atomic of Clock ticks holds.
Clock::time_point timeOf(const std::atomic<Clock::rep>& ticks);
// Whether r was told to stand and the gateway has not acknowledged that yet. Caller holds mutex.
bool haltUnacknowledged(const Robot& r);
// How often an unacknowledged stop goes out (no less often than a refresh).
std::chrono::milliseconds stopRepeatOf(std::chrono::milliseconds refreshPeriod);
// How often r needs a datagram when nothing changes. Caller holds mutex.
std::chrono::milliseconds refreshPeriodOf(const Robot& r, std::chrono::milliseconds refreshPeriod);
// A command's orders (speeds, LEDs, flags) in one word, a byte each, and
// back; the sequence and address are no orders and are left alone. Inline:
// every setter packs and unpacks.
inline std::uint64_t packOrders(const robotlink::Command& c) {
    return static_cast<std::uint64_t>(static_cast<std::uint8_t>(c.left)) |
           static_cast<std::uint64_t>(static_cast<std::uint8_t>(c.right)) << 8 |
           static_cast<std::uint64_t>(c.red) << 16 | static_cast<std::uint64_t>(c.green) << 24 |
           static_cast<std::uint64_t>(c.blue) << 32 | static_cast<std::uint64_t>(c.flags) << 40;
}
inline void unpackOrders(std::uint64_t word, robotlink::Command* c) {
    c->left = static_cast<std::int8_t>(static_cast<std::uint8_t>(word));
    c->right = static_cast<std::int8_t>(static_cast<std::uint8_t>(word >> 8));
    c->red = static_cast<std::uint8_t>(word >> 16);
    c->green = static_cast<std::uint8_t>(word >> 24);
    c->blue = static_cast<std::uint8_t>(word >> 32);
    c->flags = static_cast<std::uint8_t>(word >> 40);
}
// The wheel speeds' bits of a packed word.
const std::uint64_t kSpeedBits = 0xFFFFu;
// Whether the program has confirmed its motion within kMotionConfirmWindow.
bool motionConfirmedAt(Clock::time_point now);
// Unconfirmed motion is withheld from r until the program sets it again. Caller holds mutex.
void withholdMotion(Robot& r);
// Whether r needs a datagram now (unsent state, or refresh due). Caller holds mutex.
bool dueForDatagram(const Robot& r, Clock::time_point now, std::chrono::milliseconds refreshPeriod);
// Until when the program is taken to end its batches itself (a while after its newest commit).
Clock::time_point callerCommitsUntil();
// Whether the program ends its batches itself (it committed lately).
bool callerCommits(Clock::time_point now);
// When the link's thread commits the changes nobody committed, the first of
// them made at firstChange (Clock ticks).
Clock::time_point autoCommitAt(Clock::rep firstChange);

// Batches (Batches.cpp). Caller holds mutex for all of them.
// Every robot's pending orders become its wanted state, all at once.
void commitAll();
// Builds the datagram for r into out and records what it carries.
void prepareDatagram(Robot& r, std::vector<std::uint8_t>& out, Clock::time_point now, bool motionConfirmed);
// Sends what prepareDatagram built, in the order built, and empties datagrams.
void sendAll(std::vector<std::uint8_t>& datagrams);
// The program ends its batch; true when the link's thread must be woken.
bool endBatch();

// Answers (Answers.cpp). Caller holds mutex for both.
// Takes in every answer waiting, without waiting.
void takeAnswers();
// Whether the worker must wake for answers as they come.
bool answersAwaited();

// The link's thread (Worker.cpp).
// Wakes the link's thread, once however often asked before it wakes.
void wakeWorker();
// Has the link's thread look again at `at` without waking it now, where the
// platform has a timer its wait can see: one wake-up then instead of one now,
// to plan it, and one then. False where there is none (wake it instead).
// Caller holds mutex.
bool armWorkerLook(Clock::time_point at);
// Starts the link's thread; the gateway socket and the waker are open.
void startWorker();
// Stops the link's thread and waits for it.
void stopWorker();

}  // namespace link
}  // namespace robotlink

#endif
