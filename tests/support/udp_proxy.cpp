#include "udp_proxy.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

OsEndpoint loopback(int port) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

// [bytes] Room for a hundred robots' bursts in both directions, so that the
// proxy itself loses nothing it was not told to.
const int kSocketBuffer = 4 << 20;

OsSocket withRoom(OsSocket s) {
    if (s != kNoSocket) {
        osSetReceiveBuffer(s, kSocketBuffer);
        osSetSendBuffer(s, kSocketBuffer);
    }
    return s;
}

}  // namespace

UdpProxy::UdpProxy(int gatewayPort, Faults faults) : mGatewayPort(gatewayPort), mFaults(faults), mRng(faults.seed) {
    if (gatewayPort <= 0 || gatewayPort > 65535) return;  // not ok()
    std::string error;
    mLinkSocket = withRoom(osBindUdp(loopback(0), &error));
    mGatewaySocket = withRoom(osOpenUdp(loopback(gatewayPort), &error));
    OsEndpoint here;
    if (mLinkSocket == kNoSocket || mGatewaySocket == kNoSocket || !osLocalEndpoint(mLinkSocket, &here)) {
        return;  // not ok(); the destructor closes what was opened
    }
    mPort = here.port;
    mThread = std::thread([this] { loop(); });
}

UdpProxy::UdpProxy(int gatewayPort) : UdpProxy(gatewayPort, Faults()) {}

UdpProxy::~UdpProxy() {
    mDone = true;
    if (mThread.joinable()) mThread.join();
    osClose(mLinkSocket);
    osClose(mGatewaySocket);
}

void UdpProxy::setFaults(const Faults& f) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (f.seed != mFaults.seed) mRng.seed(f.seed);
    mFaults = f;
}

UdpProxy::Faults UdpProxy::faults() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFaults;
}

UdpProxy::Counters UdpProxy::counters() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCounters;
}

// Called with mMutex held.
void UdpProxy::sendNow(bool toGateway, const std::uint8_t* data, std::size_t size) {
    if (toGateway) {
        osSend(mGatewaySocket, data, size);
        ++mCounters.commandsForwarded;
    } else if (mHaveLinkPeer) {
        osSendTo(mLinkSocket, data, size, mLinkPeer);
        ++mCounters.answersForwarded;
    }
}

// One datagram through the faults, with mMutex held.
void UdpProxy::pass(bool toGateway, const std::uint8_t* data, std::size_t size) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const Faults& f = mFaults;
    if (toGateway) {
        ++mCounters.commandsSeen;
        if (f.swallowCommands || (f.loseCommands > 0 && u(mRng) < f.loseCommands)) {
            ++mCounters.commandsDropped;
            return;
        }
    } else {
        ++mCounters.answersSeen;
        if (f.swallowAnswers || (f.loseAnswers > 0 && u(mRng) < f.loseAnswers)) {
            ++mCounters.answersDropped;
            return;
        }
    }
    const bool twice = f.duplicate > 0 && u(mRng) < f.duplicate;
    if (twice) ++(toGateway ? mCounters.commandsDuplicated : mCounters.answersDuplicated);
    for (int copy = twice ? 2 : 1; copy > 0; --copy) {
        if (f.reorderMs <= 0) {
            sendNow(toGateway, data, size);
            continue;
        }
        // Each copy is held on its own, so a duplicate may come before or after the first.
        std::uniform_int_distribution<std::int64_t> holdNs(0, static_cast<std::int64_t>(f.reorderMs) * 1000000);
        mHeld.push(Held{nowNs() + holdNs(mRng), mOrder++, toGateway, std::vector<std::uint8_t>(data, data + size)});
    }
}

// Takes in every datagram waiting on s.
void UdpProxy::drain(OsSocket s, bool toGateway) {
    for (;;) {
        std::uint8_t buf[2048];
        OsEndpoint from;
        const long n = osReceiveFrom(s, buf, sizeof buf, &from);
        if (n < 0) return;
        std::lock_guard<std::mutex> lock(mMutex);
        if (toGateway) {
            // Answers go back to whoever spoke last: a link restarted on a new port is followed.
            mLinkPeer = from;
            mHaveLinkPeer = true;
        }
        pass(toGateway, buf, static_cast<std::size_t>(n));
    }
}

void UdpProxy::releaseDue() {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::int64_t now = nowNs();
    while (!mHeld.empty() && mHeld.top().dueNs <= now) {
        const Held& h = mHeld.top();
        sendNow(h.toGateway, h.bytes.data(), h.bytes.size());
        mHeld.pop();
    }
}

void UdpProxy::loop() {
    while (!mDone.load()) {
        int timeoutMs = 10;  // [ms] how soon the destructor is heard
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mHeld.empty()) {
                const std::int64_t waitNs = mHeld.top().dueNs - nowNs();
                timeoutMs = waitNs <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(10, waitNs / 1000000 + 1));
            }
        }
        const OsSocket sockets[2] = {mLinkSocket, mGatewaySocket};
        bool readable[2] = {false, false};
        osWait(sockets, 2, readable, timeoutMs, false);  // an error (gateway not up) counts as readable
        if (readable[0]) drain(mLinkSocket, true);
        if (readable[1]) drain(mGatewaySocket, false);
        releaseDue();
    }
}
