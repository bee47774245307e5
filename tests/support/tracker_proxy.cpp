#include "tracker_proxy.h"

#include <chrono>
#include <cstdlib>

namespace {

OsEndpoint loopback(int port) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

}  // namespace

TrackerProxy::TrackerProxy(int upstreamPort) : mUpstreamPort(upstreamPort) {
    if (listenOn(0)) mThread = std::thread([this] { loop(); });
}

TrackerProxy::~TrackerProxy() {
    mDone = true;
    if (mThread.joinable()) mThread.join();
    closeClient();
    osClose(mListenSocket);
}

// 0 stands for no request, so an ms of 0 or less becomes 1 and still closes the connection. The
// call does not wait for loop() to act on it.
void TrackerProxy::closeAndRefuse(int ms) { mRefuseMs = ms > 0 ? ms : 1; }

bool TrackerProxy::listenOn(int port) {
    // The platform's listener takes its port back at once after a close.
    std::string error;
    mListenSocket = osListenTcp(loopback(port), 4, &error);
    OsEndpoint at;
    if (mListenSocket == kNoSocket || !osLocalEndpoint(mListenSocket, &at)) {
        osClose(mListenSocket);
        mListenSocket = kNoSocket;
        return false;
    }
    mPort = at.port;
    return true;
}

void TrackerProxy::closeClient() {
    osClose(mClientSocket);
    osClose(mUpstreamSocket);
    mClientSocket = mUpstreamSocket = kNoSocket;
    mPartial.clear();
    mHeld.clear();
}

// Passes whole lines on, less the position sentences being removed.
void TrackerProxy::forward(const char* data, std::size_t size) {
    mPartial.append(data, size);
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = mPartial.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = mPartial.substr(start, end + 1 - start);
        bool drop = mStall.load();
        if (!drop && line.compare(0, 10, "$PARTICLE,") == 0) {
            drop = mDropAll.load() || (mDropId.load() >= 0 && std::atoi(line.c_str() + 10) == mDropId.load());
        }
        if (drop) continue;
        if (line.compare(0, 13, "$FRAMENUMBER,") == 0) mLastFrame = std::atoi(line.c_str() + 13);
        out += line;
    }
    mPartial.erase(0, start);
    if (mHold.load()) {
        mHeld += out;
        return;
    }
    if (!mHeld.empty()) {
        out = mHeld + out;
        mHeld.clear();
    }
    // All of it, waiting while the client's side is full, as a tracker
    // that writes and waits would; only the end of the test stops the wait.
    for (std::size_t done = 0; done < out.size() && !mDone.load();) {
        const long n = osSendStream(mClientSocket, out.data() + done, out.size() - done);
        if (n < 0) {
            closeClient();
            return;
        }
        if (n == 0) {
            OsWaitItem client;
            client.socket = mClientSocket;
            client.write = true;
            osWaitFor(&client, 1, 100);
        }
        done += static_cast<std::size_t>(n);
    }
}

void TrackerProxy::loop() {
    while (!mDone.load()) {
        // exchange takes the request and clears it in one step, so one made during the refusal is
        // kept for the next round.
        if (int refuse = mRefuseMs.exchange(0)) {
            closeClient();
            osClose(mListenSocket);  // connecting now is refused
            mListenSocket = kNoSocket;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(refuse);
            while (!mDone.load() && std::chrono::steady_clock::now() < until) osSleepMs(5);
            // The same port again, so the number port() gave out stays valid; if that fails, the
            // thread ends.
            if (!listenOn(mPort)) return;
        }
        const OsSocket sockets[3] = {mListenSocket, mUpstreamSocket, mClientSocket};
        bool readable[3] = {false, false, false};
        osWait(sockets, 3, readable, 10, false);
        if (readable[0]) {
            OsSocket client = osAccept(mListenSocket);
            if (client != kNoSocket) {
                closeClient();
                mClientSocket = client;
                std::string error;
                mUpstreamSocket = osConnectTcp(loopback(mUpstreamPort), 5, &error);
                if (mUpstreamSocket == kNoSocket) closeClient();
                mConnections++;
                continue;  // the flags below were the old connection's
            }
        }
        if (mUpstreamSocket != kNoSocket && readable[1]) {
            char buf[4096];
            const long n = osReceive(mUpstreamSocket, buf, sizeof buf);
            if (n <= 0) {  // closed, or failed
                closeClient();
            } else {
                forward(buf, static_cast<std::size_t>(n));
            }
        }
        // The socket is tested again because the upstream branch may just have closed both. What
        // the client sends is read and thrown away.
        if (mClientSocket != kNoSocket && readable[2]) {
            char buf[256];
            if (osReceive(mClientSocket, buf, sizeof buf) <= 0) closeClient();  // the controller went away
        }
    }
}
