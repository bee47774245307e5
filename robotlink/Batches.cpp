// The robot link's batches: commits of the pending orders, and the datagrams built and sent for them.
#include <cstdint>
#include <vector>

#include "internal/LinkState.h"
#include "protocol.h"

namespace robotlink {
namespace link {

namespace {

std::vector<std::uint8_t> callerDatagrams;  // what a commit sends, under mutex

// Whether two commands order a robot the same (wheels, LEDs, flags).
bool sameOrders(const robotlink::Command& a, const robotlink::Command& b) {
    return a.left == b.left && a.right == b.right && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.flags == b.flags;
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
    // The stop's repeat is due one period on, should no answer come by then.
    return wake && !armWorkerLook(now + stopRepeatOf(refreshPeriod));
}

}  // namespace

// So no datagram carries half of a batch. Caller holds mutex.
void commitAll() {
    // Cleared before the orders are read: a setter from now on arms it again.
    uncommittedSince.store(0);
    for (Robot& r : robots) {
        robotlink::Command pending = r.wanted;
        unpackOrders(pendingOrders[r.slot].load(), &pending);
        // A pass sets every robot's speeds, most to what they were: only a
        // robot whose orders differ gets a new datagram (its refresh brings
        // the rest), so a pass costs the radio what changed, not the swarm.
        if (sameOrders(r.wanted, pending)) continue;
        const bool wasMoving = moving(r);
        r.wanted = pending;
        r.version++;
        if (wasMoving && !moving(r)) r.stopVersion = r.version;
    }
}

// Whoever sends it, it carries no speeds the program has not confirmed.
// Caller holds mutex.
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

// Caller holds mutex: datagrams from the caller's commit and the worker's
// refresh then leave in the order of their sequence numbers, so an older
// state never overtakes a newer one on its way to a robot. The sends never wait.
void sendAll(std::vector<std::uint8_t>& datagrams) {
    const int count = static_cast<int>(datagrams.size() / robotlink::kCommandSize);
    // A gateway that is down refuses; the next refresh tries again.
    if (count > 0) osSendDatagrams(gatewaySocket, datagrams.data(), robotlink::kCommandSize, count);
    datagrams.clear();
}

// What it changed goes out from its own thread, now (no thread to wake on
// the way to the robots), and with nothing changed the refreshes that are
// due still do, as the link's thread leaves them to a program that commits.
// True when the link's thread must be woken (to repeat a stop). Caller holds mutex.
bool endBatch() {
    if (uncommittedSince.load() != 0) commitAll();
    return sendChanged(callerDatagrams);
}

}  // namespace link
}  // namespace robotlink
