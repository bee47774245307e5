// The hostile radio itself: each fault does what it says, over real loopback
// sockets, between a link socket and a gateway that answers every datagram.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Os.h"
#include "test_net.h"
#include "udp_proxy.h"
#include "wait_until.h"

namespace {

// Each datagram carries its number; what arrived is the numbers in arrival order.
std::uint32_t numberOf(const std::uint8_t* b) {
    std::uint32_t n;
    std::memcpy(&n, b, sizeof n);
    return n;
}

// Answers every datagram with the same bytes, as a gateway answers each command.
class EchoGateway {
public:
    EchoGateway() {
        mFd = testBindUdp(&mPort);
        mThread = std::thread([this] {
            while (!mDone.load()) {
                if (!testWaitReadable(mFd, 10)) continue;
                std::uint8_t buf[64];
                TestPeer from;
                const long n = testRecvFrom(mFd, buf, sizeof buf, &from);
                if (n < 4) continue;
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mArrived.push_back(numberOf(buf));
                }
                testSendTo(mFd, buf, static_cast<std::size_t>(n), from);
            }
        });
    }
    ~EchoGateway() {
        mDone = true;
        mThread.join();
        testClose(mFd);
    }
    int port() const { return mPort; }
    std::vector<std::uint32_t> arrived() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mArrived;
    }

private:
    TestSocket mFd = kNoTestSocket;
    int mPort = 0;
    mutable std::mutex mMutex;
    std::vector<std::uint32_t> mArrived;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// The link's side: one socket connected to the proxy, as the robot link has.
class LinkSide {
public:
    explicit LinkSide(int proxyPort) {
        OsEndpoint proxy;
        osParseIPv4("127.0.0.1", &proxy.address);
        proxy.port = static_cast<std::uint16_t>(proxyPort);
        std::string why;
        mFd = osOpenUdp(proxy, &why);
    }
    ~LinkSide() { osClose(mFd); }
    // Sends numbers from..to-1, in bursts of 20 a millisecond apart (a
    // hundred robots' pass is five such bursts), taking in answers meanwhile.
    void send(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = from; k < to; ++k) {
            std::uint8_t buf[18] = {};
            std::memcpy(buf, &k, sizeof k);
            osSend(mFd, buf, sizeof buf);
            if ((k - from) % 20 == 19) {
                sleepMs(1);
                take();
            }
        }
    }
    // Takes in the answers for ms more.
    const std::vector<std::uint32_t>& answers(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            bool readable = false;
            osWait(&mFd, 1, &readable, 5, false);
            if (readable) take();
        }
        return mAnswers;
    }

private:
    void take() {
        std::uint8_t buf[64];
        long n;
        while ((n = osReceive(mFd, buf, sizeof buf)) >= 4) mAnswers.push_back(numberOf(buf));
    }
    OsSocket mFd = kNoSocket;
    std::vector<std::uint32_t> mAnswers;
};

int timesSeen(const std::vector<std::uint32_t>& v, std::uint32_t n) {
    return static_cast<int>(std::count(v.begin(), v.end(), n));
}

bool inOrder(const std::vector<std::uint32_t>& v) { return std::is_sorted(v.begin(), v.end()); }

const std::uint32_t kCount = 3000;

struct FractionCase {
    const char* name;
    UdpProxy::Faults faults;
    double atGateway;  // datagrams the gateway receives, per one sent
    double atLink;     // answers the link receives, per one sent
};

void PrintTo(const FractionCase& c, std::ostream* os) { *os << c.name; }

class UdpProxyFractions : public ::testing::TestWithParam<FractionCase> {};

UdpProxy::Faults with(void (*set)(UdpProxy::Faults&)) {
    UdpProxy::Faults f;
    set(f);
    return f;
}

// [fraction] Over 3000 datagrams the standard deviation of a 30 % draw is
// 0.8 %: five of them, so a proxy that ignores a fault cannot pass.
const double kTolerance = 0.04;

TEST_P(UdpProxyFractions, CountsOverManyDatagrams) {
    const FractionCase& c = GetParam();
    EchoGateway gateway;
    UdpProxy proxy(gateway.port(), c.faults);
    ASSERT_TRUE(proxy.ok());
    LinkSide link(proxy.port());
    link.send(0, kCount);
    const std::vector<std::uint32_t> answers = link.answers(300);
    const std::vector<std::uint32_t> arrived = gateway.arrived();

    EXPECT_NEAR(static_cast<double>(arrived.size()) / kCount, c.atGateway, kTolerance);
    EXPECT_NEAR(static_cast<double>(answers.size()) / kCount, c.atLink, kTolerance);
    // The proxy's own account agrees with what came through.
    const UdpProxy::Counters n = proxy.counters();
    EXPECT_EQ(n.commandsSeen, kCount);
    EXPECT_EQ(n.commandsForwarded, arrived.size());
    EXPECT_EQ(n.commandsSeen - n.commandsDropped + n.commandsDuplicated, n.commandsForwarded);
    EXPECT_EQ(n.answersSeen, arrived.size());  // the gateway answered each
    EXPECT_EQ(n.answersForwarded, answers.size());
    EXPECT_EQ(n.answersSeen - n.answersDropped + n.answersDuplicated, n.answersForwarded);
    if (c.faults.reorderMs == 0) {
        EXPECT_TRUE(inOrder(arrived));  // loss and duplicates alone keep the order
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UdpProxyFractions,
    ::testing::Values(FractionCase{"none", UdpProxy::Faults(), 1.0, 1.0},
                      FractionCase{"loseCommands", with([](UdpProxy::Faults& f) { f.loseCommands = 0.3; }), 0.7, 0.7},
                      FractionCase{"loseAnswers", with([](UdpProxy::Faults& f) { f.loseAnswers = 0.3; }), 1.0, 0.7},
                      FractionCase{"loseBoth", with([](UdpProxy::Faults& f) { f.loseCommands = f.loseAnswers = 0.5; }),
                                   0.5, 0.25},
                      FractionCase{"swallowAnswers", with([](UdpProxy::Faults& f) { f.swallowAnswers = true; }), 1.0,
                                   0.0},
                      FractionCase{"swallowCommands", with([](UdpProxy::Faults& f) { f.swallowCommands = true; }), 0.0,
                                   0.0},
                      // Both directions: 1.3 at the gateway, and each of its answers again 1.3 times.
                      FractionCase{"duplicate", with([](UdpProxy::Faults& f) { f.duplicate = 0.3; }), 1.3, 1.69},
                      FractionCase{"reorder", with([](UdpProxy::Faults& f) { f.reorderMs = 20; }), 1.0, 1.0}),
    [](const ::testing::TestParamInfo<FractionCase>& p) { return std::string(p.param.name); });

TEST(UdpProxy, DuplicatesArriveTwiceAndOnlyThem) {
    EchoGateway gateway;
    UdpProxy::Faults f;
    f.duplicate = 0.3;
    UdpProxy proxy(gateway.port(), f);
    ASSERT_TRUE(proxy.ok());
    LinkSide link(proxy.port());
    link.send(0, kCount);
    link.answers(200);
    const std::vector<std::uint32_t> arrived = gateway.arrived();
    std::map<int, int> byTimes;  // times seen -> how many numbers
    for (std::uint32_t k = 0; k < kCount; ++k) byTimes[timesSeen(arrived, k)]++;
    for (const auto& seen : byTimes) {
        EXPECT_TRUE(seen.first == 1 || seen.first == 2) << seen.second << " numbers seen " << seen.first << " times";
    }
    EXPECT_NEAR(static_cast<double>(byTimes[2]) / kCount, 0.3, kTolerance);
    EXPECT_EQ(static_cast<std::uint64_t>(byTimes[2]), proxy.counters().commandsDuplicated);
}

TEST(UdpProxy, ReorderLetsLaterDatagramsOvertakeAndLosesNone) {
    EchoGateway gateway;
    UdpProxy::Faults f;
    f.reorderMs = 30;
    UdpProxy proxy(gateway.port(), f);
    ASSERT_TRUE(proxy.ok());
    LinkSide link(proxy.port());
    const std::uint32_t n = 400;
    link.send(0, n);
    const std::vector<std::uint32_t> answers = link.answers(300);
    std::vector<std::uint32_t> arrived = gateway.arrived();
    ASSERT_EQ(arrived.size(), n);
    int overtaken = 0;  // neighbours that arrived the wrong way round
    for (std::size_t k = 1; k < arrived.size(); ++k) overtaken += arrived[k] < arrived[k - 1];
    // A datagram held 0..30 ms among others 50 us apart falls behind about
    // half of its neighbours; no reordering at all would give 0.
    EXPECT_GT(overtaken, static_cast<int>(n) / 4);
    EXPECT_FALSE(inOrder(answers));
    std::sort(arrived.begin(), arrived.end());
    for (std::uint32_t k = 0; k < n; ++k) ASSERT_EQ(arrived[k], k) << "each datagram exactly once";
    EXPECT_EQ(answers.size(), n);
}

TEST(UdpProxy, NewFaultsTakeEffectAtOnce) {
    EchoGateway gateway;
    UdpProxy proxy(gateway.port());
    ASSERT_TRUE(proxy.ok());
    LinkSide link(proxy.port());
    link.send(0, 200);
    ASSERT_TRUE(waitUntil([&] { return gateway.arrived().size() == 200; }, 2000));
    EXPECT_EQ(link.answers(100).size(), 200u);

    UdpProxy::Faults silent;
    silent.swallowCommands = true;
    proxy.setFaults(silent);
    link.send(200, 400);
    EXPECT_EQ(link.answers(200).size(), 200u) << "an answer came for a swallowed command";
    EXPECT_EQ(gateway.arrived().size(), 200u);

    UdpProxy::Faults deaf;
    deaf.swallowAnswers = true;
    proxy.setFaults(deaf);
    link.send(400, 600);
    ASSERT_TRUE(waitUntil([&] { return gateway.arrived().size() == 400; }, 2000));
    EXPECT_EQ(link.answers(200).size(), 200u);

    proxy.setFaults(UdpProxy::Faults());
    link.send(600, 800);
    EXPECT_TRUE(waitUntil([&] { return gateway.arrived().size() == 600; }, 2000));
    EXPECT_EQ(link.answers(200).size(), 400u);
    const std::vector<std::uint32_t> arrived = gateway.arrived();
    EXPECT_EQ(timesSeen(arrived, 300), 0);
    EXPECT_EQ(timesSeen(arrived, 700), 1);
}

TEST(UdpProxy, ABadGatewayPortIsNotOk) {
    for (int port : {0, -1, 70000}) {
        UdpProxy proxy(port);
        EXPECT_FALSE(proxy.ok()) << port;
    }
}

}  // namespace
