#include "udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    return a;
}

// [bytes] Room for a hundred robots' bursts in both directions, so that the
// proxy itself loses nothing it was not told to.
const int kSocketBuffer = 4 << 20;

int udpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    return fd;
}

}  // namespace

UdpProxy::UdpProxy(int gatewayPort, Faults faults) : mGatewayPort(gatewayPort), mFaults(faults), mRng(faults.seed) {
    mLinkFd = udpSocket();
    mGatewayFd = udpSocket();
    sockaddr_in here = loopback(0), gateway = loopback(gatewayPort);
    if (mLinkFd < 0 || mGatewayFd < 0 || gatewayPort <= 0 || gatewayPort > 65535 ||
        bind(mLinkFd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
        connect(mGatewayFd, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway) != 0) {
        return;  // not ok(); the destructor closes what was opened
    }
    socklen_t len = sizeof here;
    getsockname(mLinkFd, reinterpret_cast<sockaddr*>(&here), &len);
    mPort = ntohs(here.sin_port);
    mThread = std::thread([this] { loop(); });
}

UdpProxy::UdpProxy(int gatewayPort) : UdpProxy(gatewayPort, Faults()) {}

UdpProxy::~UdpProxy() {
    mDone = true;
    if (mThread.joinable()) mThread.join();
    if (mLinkFd >= 0) close(mLinkFd);
    if (mGatewayFd >= 0) close(mGatewayFd);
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
        send(mGatewayFd, data, size, MSG_DONTWAIT);
        ++mCounters.commandsForwarded;
    } else if (mHaveLinkPeer) {
        sendto(mLinkFd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(mLinkPeer), sizeof(sockaddr_in));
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

// Takes in every datagram waiting on fd.
void UdpProxy::drain(int fd, bool toGateway) {
    for (;;) {
        std::uint8_t buf[2048];
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        std::lock_guard<std::mutex> lock(mMutex);
        if (toGateway) {
            // Answers go back to whoever spoke last: a link restarted on a new port is followed.
            std::memcpy(mLinkPeer, &from, sizeof from);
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
        pollfd fds[2] = {{mLinkFd, POLLIN, 0}, {mGatewayFd, POLLIN, 0}};
        poll(fds, 2, timeoutMs);
        if (fds[0].revents & POLLIN) drain(mLinkFd, true);
        if (fds[1].revents & (POLLIN | POLLERR)) drain(mGatewayFd, false);
        releaseDue();
    }
}
