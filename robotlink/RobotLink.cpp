// The robot link's C API (robotlink.h): start and stop, the robot list, the setters, getters and waits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Capacity.h"
#include "internal/CallerTables.h"
#include "internal/LinkState.h"
#include "platform/Os.h"
#include "protocol.h"
#include "robotlink.h"
#include "robotlink_observer.h"
#include "robotlink_testing.h"

using namespace robotlink::link;

namespace {

const char* const kDefaultGateway = "127.0.0.1:3001";
char lastError[256] = "";

// Out of our hands: the robot must stand and go dark, and the gateway must
// say it heard that. Its rear mark stays as it was, so a tracker that saw it
// still sees it (an obstacle to the others). Caller holds mutex.
void beginLeaving(Robot r, Clock::time_point now) {
    r.wanted.left = 0;
    r.wanted.right = 0;
    r.wanted.red = r.wanted.green = r.wanted.blue = 0;
    r.version++;
    r.stopUntil = now + kStopConfirm;
    r.slot = -1;
    leaving.push_back(r);
}

// The setting as the operator may see it: at most 60 characters, bytes
// outside printable ASCII as \xHH, so it cannot drive the terminal.
std::string printableSetting(const char* endpoint) {
    std::string out;
    for (const char* c = endpoint; *c != '\0'; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        char piece[8];
        if (b >= 0x20 && b < 0x7f) {
            piece[0] = static_cast<char>(b);
            piece[1] = '\0';
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02X", b);
        }
        if (out.size() + std::strlen(piece) > 60) return out + "...";
        out += piece;
    }
    return out;
}

// "host:port" into a UDP socket connected to it; kNoSocket and lastError on failure.
OsSocket openGateway(const char* endpoint) {
    const std::string shown = printableSetting(endpoint);
    std::string text(endpoint);
    std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool portOk = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                  std::atoi(port.c_str()) >= 1 && std::atoi(port.c_str()) <= 65535;
    if (host.empty() || !portOk) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%s' is not host:port", shown.c_str());
        return kNoSocket;
    }
    OsEndpoint gateway;
    gateway.port = static_cast<std::uint16_t>(std::atoi(port.c_str()));
    std::string why;
    if (!osResolveIPv4(host.c_str(), &gateway.address, &why)) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%s': %s", shown.c_str(), why.c_str());
        return kNoSocket;
    }
    // Connected, so only datagrams from the gateway itself reach us.
    OsSocket s = osOpenUdp(gateway, &why);
    if (s == kNoSocket) {
        std::snprintf(lastError, sizeof lastError, "robot gateway '%s': %s", shown.c_str(), why.c_str());
    }
    return s;
}

// The new list: non-zero addresses, each once, at most kMaxRobots. Keeps the
// records of robots already known, and orders[k] gets the pending orders of
// the list's robot k: a robot still in the list keeps its own, one coming
// back while being stopped or a new one has what it was last told. The
// slots are not assigned yet. Caller holds mutex.
std::vector<Robot> buildList(const int* addresses, int count, std::vector<Robot>& old,
                             std::vector<std::uint64_t>& orders) {
    std::vector<Robot> list;
    orders.clear();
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
        const Robot& r = list.back();
        orders.push_back(r.slot >= 0 ? pendingOrders[r.slot].load() : packOrders(r.wanted));
    }
    return list;
}

// The new list in robots, its robots' pending orders and the program's tables. Caller holds mutex.
void installList(std::vector<Robot> list, const std::vector<std::uint64_t>& orders) {
    for (std::size_t k = 0; k < orders.size(); ++k) pendingOrders[k].store(orders[k]);
    robots.swap(list);
    assignSlots();
}

// A setter's change to one robot's pending orders: no lock, no search. The
// link's thread may change the word meanwhile (withheld motion), hence the
// compare-and-swap.
// Who watches the batches (robotlink_observer.h); set and called on the program's thread.
RobotLinkBatchObserver batchObserver = nullptr;
void* batchObserverUser = nullptr;
std::vector<RobotLinkOrders> observedOrders;  // reused from batch to batch

// Every robot's committed orders, for the observer. Caller holds mutex.
void copyOrders(std::vector<RobotLinkOrders>& out) {
    out.resize(robots.size());
    for (std::size_t k = 0; k < robots.size(); ++k) {
        const robotlink::Command& w = robots[k].wanted;
        out[k] = RobotLinkOrders{robots[k].address, w.left, w.right, w.red, w.green, w.blue,
                                 (w.flags & robotlink::kFlagBackIR) != 0 ? 1 : 0,
                                 (w.flags & robotlink::kFlagAvoidance) != 0 ? 1 : 0};
    }
}

template <typename Change>
void changeOrders(int address, Change change) {
    const int slot = slotOf(address);
    if (slot < 0) return;
    std::atomic<std::uint64_t>& word = pendingOrders[slot];
    std::uint64_t seen = word.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        robotlink::Command c;
        unpackOrders(seen, &c);
        change(c);
        next = packOrders(c);
        // Set to what it was: nothing new to commit (a word that differs
        // from what was committed has armed uncommittedSince already).
        if (next == seen) return;
    } while (!word.compare_exchange_weak(seen, next));
    if (uncommittedSince.load() != 0) return;  // the worker already knows
    const Clock::time_point now = Clock::now();
    uncommittedSince.store(std::max<Clock::rep>(1, now.time_since_epoch().count()));
    // A program that ends its batches will end this one too; should it stop
    // committing, the worker commits it kCommittingCaller after its last
    // commit (its rounds come at least every kRefreshTakeOver or so). Only a
    // program that does not commit has the worker woken to send it in
    // autoCommitUs.
    if (callerCommits(now)) return;
    wakeWorker();  // to send the batch if nobody commits it in time
}

// What read makes of the robot's readings (none for an address not in the
// list): the snapshot of the last commit while the program commits, else the
// record itself, under the mutex.
template <typename T, typename Read>
T fromReadings(int address, T none, Read read) {
    const int slot = slotOf(address);
    if (slot < 0) return none;
    if (gettersReadSnapshot.load(std::memory_order_relaxed)) return read(snapshotOf(slot));
    std::lock_guard<std::mutex> lock(mutex);
    const Robot* r = findRobot(address);
    return r != nullptr ? read(r->readings) : none;
}

}  // namespace

extern "C" {

int startCommunication(int* addresses, int count) {
    stopCommunication();
    {
        std::lock_guard<std::mutex> lock(mutex);
        clearSlots();  // no robot until the link runs
    }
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
    // Without it (not on every platform) a stop's commit wakes the link's thread.
    osTimerOpen(&lookTimer);
    {
        std::lock_guard<std::mutex> lock(mutex);
        lookTimerAt = Clock::time_point();
        std::vector<Robot> none;
        std::vector<std::uint64_t> orders;
        std::vector<Robot> list = buildList(addresses, count, none, orders);
        leaving.clear();
        installList(std::move(list), orders);
        uncommittedSince = 0;
        nextSequence = 1;  // as the protocol says: numbering starts again with the link
        lastReply = Clock::now();
    }
    lastConfirm = Clock::now().time_since_epoch().count();
    lastCommit = 0;  // nothing committed yet: setters wake the worker
    gettersReadSnapshot = false;  // and the getters read the records
    droppedDatagrams = 0;
    startWorker();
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
        clearSlots();
        lock.unlock();
        wakeWorker();
        lock.lock();
        ackArrived.wait_until(lock, now + kStopConfirm + kStopRepeat, [] { return leaving.empty(); });
        leaving.clear();
    }
    stopWorker();
    gettersReadSnapshot = false;
    osClose(gatewaySocket);
    gatewaySocket = kNoSocket;
    osWakerClose(&waker);
    osTimerClose(&lookTimer);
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
        std::vector<std::uint64_t> orders;
        std::vector<Robot> list = buildList(addresses, count, known, orders);  // marks what it takes with address 0
        const Clock::time_point now = Clock::now();
        for (std::size_t k = 0; k < known.size(); ++k) {
            if (known[k].address == 0) continue;
            if (k < current) {
                beginLeaving(known[k], now);  // just left the list
            } else {
                leaving.push_back(known[k]);  // its stop is still being confirmed
            }
        }
        installList(std::move(list), orders);
    }
    ackArrived.notify_all();
    wakeWorker();
}

void setLeftSpeed(int address, signed char speed) {
    // Speeds set while the motion is unconfirmed are taken as 0: they stay 0
    // until the program, confirmed again, sets them anew. (A 0 needs no clock.)
    const signed char meant = speed == 0 || motionConfirmedAt(Clock::now()) ? speed : 0;
    changeOrders(address, [meant](robotlink::Command& c) { c.left = meant; });
}

void setRightSpeed(int address, signed char speed) {
    const signed char meant = speed == 0 || motionConfirmedAt(Clock::now()) ? speed : 0;
    changeOrders(address, [meant](robotlink::Command& c) { c.right = meant; });
}

void setRed(int address, unsigned char level) {
    changeOrders(address, [level](robotlink::Command& c) { c.red = level; });
}

void setGreen(int address, unsigned char level) {
    changeOrders(address, [level](robotlink::Command& c) { c.green = level; });
}

void setBlue(int address, unsigned char level) {
    changeOrders(address, [level](robotlink::Command& c) { c.blue = level; });
}

void turnOnBackIR(int address) {
    changeOrders(address, [](robotlink::Command& c) { c.flags |= robotlink::kFlagBackIR; });
}

void enableObstacleAvoidance(int address) {
    changeOrders(address, [](robotlink::Command& c) { c.flags |= robotlink::kFlagAvoidance; });
}

void disableObstacleAvoidance(int address) {
    changeOrders(address, [](robotlink::Command& c) {
        c.flags = static_cast<std::uint8_t>(c.flags & ~robotlink::kFlagAvoidance);
    });
}

void getAllProximity(int address, unsigned int* values) {
    if (values == nullptr) return;
    const bool known = fromReadings(address, false, [values](const Readings& r) {
        for (int k = 0; k < robotlink::kProximityCount; ++k) values[k] = r.proximity[k];
        return true;
    });
    if (!known) {
        for (int k = 0; k < robotlink::kProximityCount; ++k) values[k] = 0;
    }
}

unsigned int getBatteryPercent(int address) {
    return fromReadings(address, 0u, [](const Readings& r) { return r.battery; });
}

int getOdomTheta(int address) {
    return fromReadings(address, 0, [](const Readings& r) { return r.odometry; });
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
        takeSnapshotOf(r->slot);  // the program reads what the wait saw come in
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
    if (now == nullptr) return -1;
    takeSnapshotOf(now->slot);
    return (done && now->ackedVersion >= target) ? 0 : -1;
}

void confirmMotion(void) { lastConfirm = Clock::now().time_since_epoch().count(); }

void commitChanges(void) {
    lastCommit = Clock::now().time_since_epoch().count();
    bool wakeForStop = false;
    const RobotLinkBatchObserver observer = batchObserver;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running.load()) return;
        wakeForStop = endBatch();
        // The answers to the last pass, for the getters of the next: taken after
        // the sending, so they cost the robots no time.
        takeAnswers();
        takeSnapshot();
        if (observer != nullptr) copyOrders(observedOrders);
    }
    if (observer != nullptr) observer(observedOrders.data(), static_cast<int>(observedOrders.size()), batchObserverUser);
    gettersReadSnapshot.store(true, std::memory_order_relaxed);
    if (wakeForStop) wakeWorker();  // to repeat the stop should it be lost
}

unsigned long robotLinkMsSinceReply(void) {
    if (!running.load()) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastReply).count());
}

void robotLinkObserveBatches(RobotLinkBatchObserver observer, void* user) {
    batchObserverUser = user;
    batchObserver = observer;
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
