// The robot link: buffered robot state, streamed to the gateway by one thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Capacity.h"
#include "platform/Os.h"
#include "protocol.h"
#include "robotlink.h"
#include "robotlink_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDefaultGateway = "127.0.0.1:3001";
// Every robot's state goes out at least this often, so sensor readings stay
// fresh and a lost datagram is repaired without the caller noticing.
const int kDefaultRefreshMs = 50;
std::atomic<int> refreshMs(kDefaultRefreshMs);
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
std::atomic<int> autoCommitUs(kDefaultAutoCommitUs);

struct SentRecord {
    std::uint32_t sequence = 0;
    std::uint64_t version = 0;
};

struct Robot {
    int address = 0;
    robotlink::Command pending;       // what the setters made of it since the last commit
    std::uint64_t pendingVersion = 0;    // bumped by every setter
    std::uint64_t committedPending = 0;  // pendingVersion at the last commit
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
    unsigned int proximity[robotlink::kProximityCount] = {};
    unsigned int battery = 0;
    int odometry = 0;
};

std::mutex mutex;
std::condition_variable ackArrived;
std::vector<Robot> robots;   // the current list, under mutex
std::vector<Robot> leaving;  // robots whose stop is not confirmed yet, under mutex
std::vector<std::uint8_t> callerDatagrams;  // what a commit sends, under mutex
int ackWaiters = 0;  // threads in waitForUpdate, under mutex
std::uint32_t nextSequence = 1;
Clock::time_point lastReply;  // under mutex: the newest accepted STATE, or the start
std::atomic<Clock::rep> lastConfirm(0);  // Clock ticks of the newest confirmMotion
std::atomic<Clock::rep> lastCommit(0);   // Clock ticks of the newest commitChanges
// A program that committed this recently is taken to end its batches itself:
// the link's thread never commits its changes (half a pass would go out).
const std::chrono::seconds kCommittingCaller(1);
// Its commits carry the refreshes; this long after its newest one the link's
// thread takes them over (well within the gateway's 1 s without commands).
const std::chrono::milliseconds kRefreshTakeOver(500);
Clock::time_point uncommittedSince;  // under mutex: the first change not committed yet; epoch for none
// Under mutex: when the link's thread looks next; a commit that needs it
// sooner (a stop to repeat) wakes it.
Clock::time_point workerWakeAt;
std::thread worker;
std::atomic<bool> running(false);
std::atomic<bool> wakeRequested(false);
OsSocket gatewaySocket = kNoSocket;
OsWaker waker;
std::atomic<unsigned long> droppedDatagrams(0);
char lastError[256] = "";

Robot* findRobot(int address) {
    if (address == 0) return nullptr;
    for (Robot& r : robots) {
        if (r.address == address) return &r;
    }
    return nullptr;
}

Robot* findLeaving(int address) {
    for (Robot& r : leaving) {
        if (r.address == address) return &r;
    }
    return nullptr;
}

// Out of our hands: the robot must stand, and the gateway must say it heard
// that. Caller holds mutex.
void beginLeaving(Robot r, Clock::time_point now) {
    r.wanted.left = 0;
    r.wanted.right = 0;
    r.version++;
    r.stopUntil = now + kStopConfirm;
    leaving.push_back(r);
}

// Whether a sequence number is newer than another, across the wrap at 2^32.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

void wakeWorker() {
    if (wakeRequested.exchange(true)) return;  // already on its way
    osWakerSignal(waker);
}

// Whether two commands order a robot the same (wheels, LEDs, flags).
bool sameOrders(const robotlink::Command& a, const robotlink::Command& b) {
    return a.left == b.left && a.right == b.right && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.flags == b.flags;
}

// Whether r is told to turn a wheel. Caller holds mutex.
bool moving(const Robot& r) { return r.wanted.left != 0 || r.wanted.right != 0; }

// The moment an atomic of Clock ticks holds.
Clock::time_point timeOf(const std::atomic<Clock::rep>& ticks) { return Clock::time_point(Clock::duration(ticks.load())); }

// Whether r was told to stand and the gateway has not acknowledged that yet:
// a stop that may have been lost, repeated every kStopRepeat (a standing
// robot's LED changes are not stops). Caller holds mutex.
bool haltUnacknowledged(const Robot& r) { return !moving(r) && r.ackedVersion < r.stopVersion; }

// How often an unacknowledged stop goes out (no less often than a refresh).
std::chrono::milliseconds stopRepeatOf(std::chrono::milliseconds refreshPeriod) {
    return std::min<std::chrono::milliseconds>(kStopRepeat, refreshPeriod);
}

// How often r needs a datagram when nothing changes. Caller holds mutex.
std::chrono::milliseconds refreshPeriodOf(const Robot& r, std::chrono::milliseconds refreshPeriod) {
    if (haltUnacknowledged(r)) return stopRepeatOf(refreshPeriod);
    const bool resting = !moving(r) && r.ackedVersion >= r.version;
    return resting ? refreshPeriod * kRestingRefreshFactor : refreshPeriod;
}

// Whether the program has confirmed its motion within kMotionConfirmWindow.
bool motionConfirmedAt(Clock::time_point now) { return now - timeOf(lastConfirm) <= kMotionConfirmWindow; }

// Unconfirmed motion is withheld: r is told to stand, and no later commit
// brings its speeds back until the program sets them again. Caller holds mutex.
void withholdMotion(Robot& r) {
    if (!moving(r)) return;
    r.wanted.left = r.pending.left = 0;
    r.wanted.right = r.pending.right = 0;
    r.version++;
    r.stopVersion = r.version;
}

// Whether r needs a datagram now: its committed state has not gone out, or
// its refresh is due. Caller holds mutex.
bool dueForDatagram(const Robot& r, Clock::time_point now, std::chrono::milliseconds refreshPeriod) {
    return r.version != r.sentVersion || now - r.lastSent >= refreshPeriodOf(r, refreshPeriod);
}

// Every robot's pending changes become its wanted state, all at once, so no
// datagram carries half of a batch. Caller holds mutex.
void commitAll() {
    for (Robot& r : robots) {
        if (r.pendingVersion == r.committedPending) continue;
        r.committedPending = r.pendingVersion;
        // A pass sets every robot's speeds, most to what they were: only a
        // robot whose orders differ gets a new datagram (its refresh brings
        // the rest), so a pass costs the radio what changed, not the swarm.
        if (sameOrders(r.wanted, r.pending)) continue;
        const bool wasMoving = moving(r);
        r.wanted = r.pending;
        r.version++;
        if (wasMoving && !moving(r)) r.stopVersion = r.version;
    }
    uncommittedSince = Clock::time_point();
}

// Builds the datagram for r and records what it carries; whoever sends it,
// it carries no speeds the program has not confirmed. Caller holds mutex.
void prepareDatagram(Robot& r, std::vector<std::uint8_t>& out, Clock::time_point now, bool motionConfirmed) {
    if (!motionConfirmed) withholdMotion(r);
    robotlink::Command c = r.wanted;
    c.sequence = nextSequence++;
    c.address = r.address;
    r.sent[r.sentNext] = SentRecord{c.sequence, r.version};
    r.sentNext = (r.sentNext + 1) % kSentHistory;
    r.sentVersion = r.version;
    r.lastSent = now;
    std::size_t at = out.size();
    out.resize(at + robotlink::kCommandSize);
    robotlink::encodeCommand(c, out.data() + at);
}

// Sends what prepareDatagram built, in the order built. Caller holds mutex:
// datagrams from the caller's commit and the worker's refresh then leave in
// the order of their sequence numbers, so an older state never overtakes a
// newer one on its way to a robot. The sends never wait.
void sendAll(std::vector<std::uint8_t>& datagrams) {
    const int count = static_cast<int>(datagrams.size() / robotlink::kCommandSize);
    // A gateway that is down refuses; the next refresh tries again.
    if (count > 0) osSendDatagrams(gatewaySocket, datagrams.data(), robotlink::kCommandSize, count);
    datagrams.clear();
}

// Every robot whose committed state has not gone out yet gets its datagram
// now, and so does every robot due for its refresh; unconfirmed motion is
// withheld from all of them. True when a stop went out whose repeat falls
// before the link's thread looks next (it must be woken). Caller holds mutex.
bool sendChanged(std::vector<std::uint8_t>& datagrams) {
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds refreshPeriod(refreshMs.load());
    const bool motionConfirmed = motionConfirmedAt(now);
    bool wake = false;
    for (Robot& r : robots) {
        if (!motionConfirmed) withholdMotion(r);
        if (!dueForDatagram(r, now, refreshPeriod)) continue;
        prepareDatagram(r, datagrams, now, motionConfirmed);
        wake = wake || (haltUnacknowledged(r) && now + stopRepeatOf(refreshPeriod) < workerWakeAt);
    }
    sendAll(datagrams);
    return wake;
}

// The program ends its batch: what it changed goes out from its own thread,
// now (no thread to wake on the way to the robots), and with nothing
// changed the refreshes that are due still do, as the link's thread leaves
// them to a program that commits. True when the link's thread must be woken
// (to repeat a stop). Caller holds mutex.
bool endBatch() {
    if (uncommittedSince != Clock::time_point()) commitAll();
    return sendChanged(callerDatagrams);
}

// One datagram from the gateway. Caller holds mutex.
void handleDatagram(const std::uint8_t* data, std::size_t size) {
    robotlink::State s;
    if (!robotlink::decodeState(data, size, &s)) {
        droppedDatagrams++;
        return;
    }
    Robot* r = findRobot(s.address);
    if (r == nullptr) r = findLeaving(s.address);
    const SentRecord* match = nullptr;
    if (r != nullptr) {
        for (const SentRecord& rec : r->sent) {
            if (rec.sequence == s.sequence && rec.sequence != 0) match = &rec;
        }
    }
    if (match == nullptr) {
        droppedDatagrams++;  // not an answer to anything we sent this robot lately
        return;
    }
    r->ackedVersion = std::max(r->ackedVersion, match->version);
    lastReply = Clock::now();
    // Replies can arrive out of order: an older one must not overwrite newer readings.
    if (!r->hasState || newer(s.sequence, r->newestState)) {
        r->hasState = true;
        r->newestState = s.sequence;
        for (int k = 0; k < robotlink::kProximityCount; ++k) r->proximity[k] = s.proximity[k];
        r->battery = s.battery;
        r->odometry = s.odometryDegrees;
    }
}

// Takes in every answer waiting, without waiting. Caller holds mutex.
void takeAnswers() {
    // A pass's answers come together: taken in as few calls as can be.
    const int kAtOnce = 16;
    const std::size_t kLongest = 512;  // [bytes] longer ones are no STATE
    std::uint8_t buffers[kAtOnce][kLongest];
    std::size_t sizes[kAtOnce];
    int n;
    bool any = false;
    do {
        n = osReceiveDatagrams(gatewaySocket, buffers, kLongest, kAtOnce, sizes);
        for (int k = 0; k < n; ++k) handleDatagram(buffers[k], sizes[k]);
        any = any || n > 0;
    } while (n == kAtOnce);
    if (any) ackArrived.notify_all();
}

// Whether the worker must wake for answers as they come: someone waits for
// an acknowledgement, or a stop is being confirmed. Otherwise the answers
// wait for the program's next commit or the worker's next round (the
// getters' readings are then at most a pass, or a refresh period, old): one
// wake-up less per pass. Caller holds mutex.
bool answersAwaited() { return ackWaiters > 0 || !leaving.empty(); }

// Whether the program ends its batches itself (it committed lately).
bool callerCommits(Clock::time_point now) {
    return now - timeOf(lastCommit) < kCommittingCaller;
}

// When the link's thread commits the changes nobody committed: autoCommitUs
// after the first of them, and never while the program ends its batches
// itself. Caller holds mutex; there are such changes.
Clock::time_point autoCommitAt() {
    return std::max(uncommittedSince + std::chrono::microseconds(autoCommitUs.load()),
                    timeOf(lastCommit) + kCommittingCaller);
}

void workerLoop() {
    Clock::time_point nextRefresh = Clock::now();
    std::vector<std::uint8_t> datagrams;
    while (running.load()) {
        Clock::time_point wakeAt = nextRefresh;
        bool watchAnswers = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (uncommittedSince != Clock::time_point()) wakeAt = std::min(wakeAt, autoCommitAt());
            watchAnswers = answersAwaited();
            // Awake when the motion confirmation runs out, to stop the robots then.
            if (std::any_of(robots.begin(), robots.end(), moving)) {
                wakeAt = std::min(wakeAt, timeOf(lastConfirm) + kMotionConfirmWindow + std::chrono::milliseconds(1));
            }
            workerWakeAt = wakeAt;
        }
        // Rounded up: rounded down, the last part of a millisecond would be spent spinning.
        const auto untilWake = std::chrono::duration_cast<std::chrono::microseconds>(wakeAt - Clock::now());
        int timeoutMs = static_cast<int>((untilWake.count() + 999) / 1000);
        const OsSocket waitOn[2] = {watchAnswers ? gatewaySocket : kNoSocket, waker.readEnd};
        bool readable[2] = {false, false};
        osWait(waitOn, 2, readable, std::max(0, timeoutMs), false);
        if (readable[1]) {
            // Drained before the flag is cleared: a setter between the two
            // then wakes again, instead of finding the flag set and nothing
            // pending (its change would wait for the next refresh, and so
            // would every later one).
            osWakerDrain(waker);
            wakeRequested = false;
        }
        const Clock::time_point now = Clock::now();
        const std::chrono::milliseconds refreshPeriod(refreshMs.load());
        nextRefresh = now + refreshPeriod * kRestingRefreshFactor;  // the robots' own periods bring it nearer
        datagrams.clear();
        const bool motionConfirmed = motionConfirmedAt(now);
        {
            std::lock_guard<std::mutex> lock(mutex);
            takeAnswers();  // whatever woke us, none is left to pile up
            if (uncommittedSince != Clock::time_point() && now >= autoCommitAt()) commitAll();
            // A program that commits refreshes its robots with its commits:
            // this thread only repeats the stops nobody has acknowledged, and
            // takes the rest over kRefreshTakeOver after the newest commit.
            const Clock::time_point takeOver = timeOf(lastCommit) + kRefreshTakeOver;
            const bool leftToCommits = now < takeOver;
            for (Robot& r : robots) {
                if (!motionConfirmed) withholdMotion(r);
                // A robot never sent is new in the list: no commit may come soon.
                const bool ours = !leftToCommits || r.version != r.sentVersion || haltUnacknowledged(r) ||
                                  r.lastSent == Clock::time_point();
                // A robot sent to within its period needs no refresh yet.
                if (ours && dueForDatagram(r, now, refreshPeriod)) prepareDatagram(r, datagrams, now, motionConfirmed);
                Clock::time_point due = r.lastSent + refreshPeriodOf(r, refreshPeriod);
                if (leftToCommits && !haltUnacknowledged(r)) due = std::max(due, takeOver);
                nextRefresh = std::min(nextRefresh, due);
            }
            bool confirmed = false;
            for (std::size_t k = 0; k < leaving.size();) {
                Robot& r = leaving[k];
                if (r.ackedVersion >= r.version || now >= r.stopUntil) {
                    confirmed = true;
                    leaving.erase(leaving.begin() + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
                if (r.version != r.sentVersion || now - r.lastSent >= kStopRepeat) {
                    prepareDatagram(r, datagrams, now, motionConfirmed);
                }
                nextRefresh = std::min({nextRefresh, r.lastSent + kStopRepeat, r.stopUntil});
                ++k;
            }
            if (confirmed) ackArrived.notify_all();
            sendAll(datagrams);
        }
    }
}

// "host:port" into a UDP socket connected to it; kNoSocket and lastError on failure.
OsSocket openGateway(const char* endpoint) {
    std::string text(endpoint);
    std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool portOk = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                  std::atoi(port.c_str()) >= 1 && std::atoi(port.c_str()) <= 65535;
    if (host.empty() || !portOk) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%.100s' is not host:port", endpoint);
        return kNoSocket;
    }
    OsEndpoint gateway;
    gateway.port = static_cast<std::uint16_t>(std::atoi(port.c_str()));
    std::string why;
    if (!osResolveIPv4(host.c_str(), &gateway.address, &why)) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%.100s': %s", endpoint, why.c_str());
        return kNoSocket;
    }
    // Connected, so only datagrams from the gateway itself reach us.
    OsSocket s = osOpenUdp(gateway, &why);
    if (s == kNoSocket) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%.100s': %s", endpoint, why.c_str());
    }
    return s;
}

// The new list: non-zero addresses, each once, at most kMaxRobots. Keeps the
// buffered state of robots already known.
std::vector<Robot> buildList(const int* addresses, int count, std::vector<Robot>& old) {
    std::vector<Robot> list;
    for (int k = 0; addresses != nullptr && k < count && static_cast<int>(list.size()) < kMaxRobots; ++k) {
        int a = addresses[k];
        if (a == 0 || std::any_of(list.begin(), list.end(), [a](const Robot& r) { return r.address == a; })) {
            continue;
        }
        auto known = std::find_if(old.begin(), old.end(), [a](const Robot& r) { return r.address == a; });
        if (known != old.end()) {
            list.push_back(*known);
            known->address = 0;  // taken over
        } else {
            Robot r;
            r.address = a;
            list.push_back(r);
        }
    }
    return list;
}

template <typename Change>
void changeRobot(int address, Change change) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        Robot* r = findRobot(address);
        if (r == nullptr) return;
        change(r->pending);
        r->pendingVersion++;
        if (uncommittedSince != Clock::time_point()) return;  // the worker already knows
        uncommittedSince = Clock::now();
        // A program that ends its batches will end this one too; should it
        // stop committing, the worker commits it kCommittingCaller after its
        // last commit (its rounds come at least every kRefreshTakeOver or so).
        // Only a program that does not commit has the worker woken to send
        // it in autoCommitUs.
        if (callerCommits(uncommittedSince)) return;
    }
    wakeWorker();  // to send the batch if nobody commits it in time
}

}  // namespace

extern "C" {

int startCommunication(int* addresses, int count) {
    stopCommunication();
    lastError[0] = '\0';
    const char* endpoint = std::getenv("ROBOTLINK_GATEWAY");
    if (endpoint == nullptr || endpoint[0] == '\0') endpoint = kDefaultGateway;
    gatewaySocket = openGateway(endpoint);
    if (gatewaySocket == kNoSocket) return -1;
    std::string why;
    if (!osWakerOpen(&waker, &why)) {
        std::snprintf(lastError, sizeof lastError, "robot link: %s", why.c_str());
        osClose(gatewaySocket);
        gatewaySocket = kNoSocket;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Robot> none;
        robots = buildList(addresses, count, none);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        leaving.clear();
        nextSequence = 1;  // as the protocol says: numbering starts again with the link
        lastReply = Clock::now();
    }
    lastConfirm = Clock::now().time_since_epoch().count();
    lastCommit = 0;  // nothing committed yet: setters wake the worker
    droppedDatagrams = 0;
    wakeRequested = false;
    running = true;
    worker = std::thread(workerLoop);
    return 0;
}

void stopCommunication(void) {
    if (!running.load()) return;
    // Last word to every robot: stand still, repeated until heard (bounded).
    {
        std::unique_lock<std::mutex> lock(mutex);
        const Clock::time_point now = Clock::now();
        for (Robot& r : robots) beginLeaving(r, now);
        robots.clear();
        lock.unlock();
        wakeWorker();
        lock.lock();
        ackArrived.wait_until(lock, now + kStopConfirm + kStopRepeat, [] { return leaving.empty(); });
        leaving.clear();
    }
    running = false;
    wakeWorker();
    worker.join();
    osClose(gatewaySocket);
    gatewaySocket = kNoSocket;
    osWakerClose(&waker);
    ackArrived.notify_all();
}

void setRobotAddresses(int* addresses, int count) {
    if (!running.load()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A robot still being stopped may come back into the list.
        std::vector<Robot> known;
        known.swap(robots);
        const std::size_t current = known.size();
        known.insert(known.end(), leaving.begin(), leaving.end());
        leaving.clear();
        robots = buildList(addresses, count, known);  // marks what it takes with address 0
        const Clock::time_point now = Clock::now();
        for (std::size_t k = 0; k < known.size(); ++k) {
            if (known[k].address == 0) continue;
            if (k < current) {
                beginLeaving(known[k], now);  // just left the list
            } else {
                leaving.push_back(known[k]);  // its stop is still being confirmed
            }
        }
    }
    ackArrived.notify_all();
    wakeWorker();
}

void setLeftSpeed(int address, signed char speed) {
    // Speeds set while the motion is unconfirmed are taken as 0: they stay 0
    // until the program, confirmed again, sets them anew.
    const signed char meant = motionConfirmedAt(Clock::now()) ? speed : 0;
    changeRobot(address, [meant](robotlink::Command& c) { c.left = meant; });
}

void setRightSpeed(int address, signed char speed) {
    const signed char meant = motionConfirmedAt(Clock::now()) ? speed : 0;
    changeRobot(address, [meant](robotlink::Command& c) { c.right = meant; });
}

void setRed(int address, unsigned char level) {
    changeRobot(address, [level](robotlink::Command& c) { c.red = level; });
}

void setGreen(int address, unsigned char level) {
    changeRobot(address, [level](robotlink::Command& c) { c.green = level; });
}

void setBlue(int address, unsigned char level) {
    changeRobot(address, [level](robotlink::Command& c) { c.blue = level; });
}

void turnOnBackIR(int address) {
    changeRobot(address, [](robotlink::Command& c) { c.flags |= robotlink::kFlagBackIR; });
}

void enableObstacleAvoidance(int address) {
    changeRobot(address, [](robotlink::Command& c) { c.flags |= robotlink::kFlagAvoidance; });
}

void disableObstacleAvoidance(int address) {
    changeRobot(address, [](robotlink::Command& c) {
        c.flags = static_cast<std::uint8_t>(c.flags & ~robotlink::kFlagAvoidance);
    });
}

void getAllProximity(int address, unsigned int* values) {
    if (values == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex);
    Robot* r = findRobot(address);
    for (int k = 0; k < robotlink::kProximityCount; ++k) values[k] = r ? r->proximity[k] : 0;
}

unsigned int getBatteryPercent(int address) {
    std::lock_guard<std::mutex> lock(mutex);
    Robot* r = findRobot(address);
    return r ? r->battery : 0;
}

int getOdomTheta(int address) {
    std::lock_guard<std::mutex> lock(mutex);
    Robot* r = findRobot(address);
    return r ? r->odometry : 0;
}

int waitForUpdate(int address, int timeoutMicroseconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::microseconds(std::max(0, timeoutMicroseconds));
    std::unique_lock<std::mutex> lock(mutex);
    Robot* r = findRobot(address);
    if (r == nullptr || !running.load()) return -1;
    // Waiting for changes means they are meant to go out; after the first of
    // a round of waits there is nothing left to send.
    const bool wakeForStop = endBatch();
    const std::uint64_t target = r->version;
    // Already acknowledged, or answered meanwhile: no sleep, no thread woken,
    // so waiting on a hundred robots with a shared deadline stays cheap.
    if (r->ackedVersion < target) takeAnswers();
    if (r->ackedVersion >= target || timeoutMicroseconds <= 0) {
        const int result = r->ackedVersion >= target ? 0 : -1;
        lock.unlock();
        if (wakeForStop) wakeWorker();
        return result;
    }
    // From now on the worker takes answers in as they come, and tells us.
    ++ackWaiters;
    wakeWorker();
    bool done = ackArrived.wait_until(lock, deadline, [&] {
        Robot* now = findRobot(address);  // the list may have been replaced meanwhile
        return now == nullptr || !running.load() || now->ackedVersion >= target;
    });
    --ackWaiters;
    Robot* now = findRobot(address);
    return (done && now != nullptr && now->ackedVersion >= target) ? 0 : -1;
}

void confirmMotion(void) { lastConfirm = Clock::now().time_since_epoch().count(); }

void commitChanges(void) {
    lastCommit = Clock::now().time_since_epoch().count();
    bool wakeForStop = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running.load()) return;
        wakeForStop = endBatch();
        // The answers to the last pass, for the getters of the next: taken after
        // the sending, so they cost the robots no time.
        takeAnswers();
    }
    if (wakeForStop) wakeWorker();  // to repeat the stop should it be lost
}

unsigned long robotLinkMsSinceReply(void) {
    if (!running.load()) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastReply).count());
}

void robotLinkSetAutoCommit(int microseconds) {
    autoCommitUs = microseconds > 0 ? microseconds : kDefaultAutoCommitUs;
}

void robotLinkSetRefreshPeriod(int milliseconds) {
    refreshMs = milliseconds > 0 ? milliseconds : kDefaultRefreshMs;
}

const char* robotLinkLastError(void) { return lastError; }

unsigned long robotLinkDroppedDatagrams(void) { return droppedDatagrams.load(); }

}  // extern "C"
