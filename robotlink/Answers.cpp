// The robot link's answers: the gateway's STATE datagrams, matched to what was sent and kept for the getters.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "internal/LinkState.h"
#include "protocol.h"

namespace robotlink {
namespace link {

namespace {

Robot* findLeaving(int address) {
    for (Robot& r : leaving) {
        if (r.address == address) return &r;
    }
    return nullptr;
}

// Whether a sequence number is newer than another, across the wrap at 2^32.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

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
    // Newest first: an answer is mostly to the last datagram sent, and each
    // sequence number is sent once, so the first match is the only one.
    for (int k = 0; r != nullptr && match == nullptr && k < kSentHistory && s.sequence != 0; ++k) {
        const SentRecord& rec = r->sent[(r->sentNext + kSentHistory - 1 - k) % kSentHistory];
        if (rec.sequence == s.sequence) match = &rec;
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
        for (int k = 0; k < robotlink::kProximityCount; ++k) r->readings.proximity[k] = s.proximity[k];
        r->readings.battery = s.battery;
        r->readings.odometry = s.odometryDegrees;
    }
}

}  // namespace

// Caller holds mutex.
void takeAnswers() {
    // A pass's answers come together: taken in as few calls as can be (a
    // 100-robot pass's in two).
    const int kAtOnce = 64;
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

// Someone waits for an acknowledgement, or a stop is being confirmed.
// Otherwise the answers wait for the program's next commit or the worker's
// next round (the getters' readings are then at most a pass, or a refresh
// period, old): one wake-up less per pass. Caller holds mutex.
bool answersAwaited() { return ackWaiters > 0 || !leaving.empty(); }

}  // namespace link
}  // namespace robotlink
