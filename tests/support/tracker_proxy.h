// A hostile tracker between arena-sim and the controller: it forwards the
// simulator's sentences, and on command removes position sentences, closes
// the connection and refuses new ones for a while. Its sockets are
// close-on-exec: a controller started by the test must not inherit the
// listening socket, or closing it here would refuse nobody.
#ifndef TRACKER_PROXY_H
#define TRACKER_PROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Os.h"

class TrackerProxy {
public:
    // Listens on a free loopback port; each client gets its own connection
    // to the tracker at upstreamPort.
    explicit TrackerProxy(int upstreamPort);
    ~TrackerProxy();
    TrackerProxy(const TrackerProxy&) = delete;
    TrackerProxy& operator=(const TrackerProxy&) = delete;

    int port() const { return mPort; }
    // Removes every "PARTICLE" sentence while on; frames still flow.
    void dropAllParticles(bool on) { mDropAll = on; }
    // Removes the "PARTICLE" sentences of one particle id (-1: none).
    void dropParticle(int id) { mDropId = id; }
    // Closes the client's connection now and refuses connections for ms.
    void closeAndRefuse(int ms);
    // While on, forwards nothing to anyone yet keeps every connection open and
    // accepts new ones: a tracker that hangs without closing.
    void stall(bool on) { mStall = on; }
    // While on, keeps what it would forward; once off, sends all it kept at
    // once, then forwards as before: a tracker whose output was held up on
    // its way (a blocked sender, a congested link) and delivered late.
    void hold(bool on) { mHold = on; }
    // The number of the last FRAMENUMBER sentence forwarded (0: none yet),
    // so a test can find in the simulator's trace the last frame the client got.
    int lastFrameForwarded() const { return mLastFrame.load(); }
    // Connections accepted so far.
    int connections() const { return mConnections.load(); }

private:
    void loop();
    bool listenOn(int port);
    void closeClient();
    void forward(const char* data, std::size_t size);

    int mUpstreamPort;
    int mPort = 0;
    OsSocket mListenSocket = kNoSocket;
    OsSocket mClientSocket = kNoSocket;
    OsSocket mUpstreamSocket = kNoSocket;
    std::string mPartial;  // the upstream line not yet complete
    std::atomic<bool> mDropAll{false};
    std::atomic<bool> mStall{false};
    std::atomic<bool> mHold{false};
    std::string mHeld;  // kept while held
    std::atomic<int> mLastFrame{0};
    std::atomic<int> mDropId{-1};
    std::atomic<int> mRefuseMs{0};
    std::atomic<int> mConnections{0};
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

#endif
