// A hostile radio between the robot link and the gateway: a UDP proxy on its
// own thread that loses, swallows, delays (so that later datagrams overtake
// earlier ones) and duplicates datagrams in either direction, on command.
// The controller is pointed at it with ROBOTLINK_GATEWAY=127.0.0.1:port().
// Its sockets are close-on-exec, so a program the test starts holds none.
#ifndef UDP_PROXY_H
#define UDP_PROXY_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"

class UdpProxy {
public:
    struct Faults {
        double loseCommands = 0;       // fraction of link->gateway datagrams dropped
        double loseAnswers = 0;        // fraction of gateway->link datagrams dropped
        bool swallowAnswers = false;   // drop every answer
        bool swallowCommands = false;  // drop every command (a silent gateway)
        int reorderMs = 0;             // hold each datagram a random 0..reorderMs, so later ones overtake it
        double duplicate = 0;          // fraction sent twice
        unsigned seed = 1;
    };
    // What went through so far, per direction. A duplicated datagram counts
    // once as seen and twice as forwarded.
    struct Counters {
        std::uint64_t commandsSeen = 0, commandsDropped = 0, commandsForwarded = 0, commandsDuplicated = 0;
        std::uint64_t answersSeen = 0, answersDropped = 0, answersForwarded = 0, answersDuplicated = 0;
    };

    // Listens on a free loopback port and relays to the gateway at
    // 127.0.0.1:gatewayPort. ok() tells whether the sockets came up.
    // (Two constructors: GCC takes no default argument of a nested type
    // with member initializers.)
    UdpProxy(int gatewayPort, Faults faults);
    explicit UdpProxy(int gatewayPort);
    ~UdpProxy();
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    bool ok() const { return mPort > 0; }
    int port() const { return mPort; }
    // ROBOTLINK_GATEWAY's value for a program that should talk through the proxy.
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Thread-safe, takes effect at once (for datagrams already held too: a
    // held one is sent when its time comes, whatever the new faults).
    // A new seed restarts the random sequence.
    void setFaults(const Faults& f);
    Faults faults() const;
    Counters counters() const;

private:
    struct Held {
        std::int64_t dueNs;      // steady clock
        std::uint64_t order;     // ties keep arrival order
        bool toGateway;
        std::vector<std::uint8_t> bytes;
        bool operator>(const Held& o) const { return dueNs != o.dueNs ? dueNs > o.dueNs : order > o.order; }
    };
    void loop();
    void drain(OsSocket s, bool toGateway);
    void pass(bool toGateway, const std::uint8_t* data, std::size_t size);
    void sendNow(bool toGateway, const std::uint8_t* data, std::size_t size);
    void releaseDue();

    int mGatewayPort;
    int mPort = 0;
    OsSocket mLinkSocket = kNoSocket;     // bound to port(); the link talks to it
    OsSocket mGatewaySocket = kNoSocket;  // connected to the gateway
    mutable std::mutex mMutex;  // guards everything below
    Faults mFaults;
    std::mt19937 mRng;
    Counters mCounters;
    OsEndpoint mLinkPeer;  // the link, once it has sent
    bool mHaveLinkPeer = false;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> mHeld;
    std::uint64_t mOrder = 0;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

#endif
