// The system layer's sockets, waits and wake-ups, the same on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os_test_helpers.h"
#include "platform/Os.h"
#include "test_net.h"

namespace {

TEST(Addresses, ParseFormatAndResolve) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7f000001u}, {"10.1.2.3", true, 0x0a010203u}, {"255.255.255.255", true, 0xffffffffu},
        {"256.0.0.1", false, 0},          {"1.2.3", false, 0},             {"localhost", false, 0},
        {"", false, 0},                   {"1.2.3.4 ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t a = 0;
        EXPECT_EQ(osParseIPv4(c.text, &a), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.address);
            EXPECT_EQ(osFormatIPv4(a), c.text);
        }
    }
    std::uint32_t a = 0;
    std::string error;
    ASSERT_TRUE(osResolveIPv4("127.0.0.1", &a, &error)) << error;
    EXPECT_EQ(a, 0x7f000001u);
    EXPECT_FALSE(osResolveIPv4("no-such-host.invalid", &a, &error));
    EXPECT_FALSE(error.empty());
}

// A wake-up from another thread ends a long wait; once drained it is gone.
TEST(Waker, WakesAWaitFromAnotherThreadAndDrains) {
    OsWaker waker;
    std::string error;
    ASSERT_TRUE(osWakerOpen(&waker, &error)) << error;
    bool readable = false;
    osWait(&waker.readEnd, 1, &readable, 0, false);
    EXPECT_FALSE(readable);  // nothing pending yet

    const Clock::time_point start = Clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        osWakerSignal(waker);
        osWakerSignal(waker);  // a second one while the first is pending
    });
    osWait(&waker.readEnd, 1, &readable, 5000, false);
    other.join();
    EXPECT_TRUE(readable);
    EXPECT_LT(msSince(start), 4000);

    osWakerDrain(waker);
    osWait(&waker.readEnd, 1, &readable, 0, false);
    EXPECT_FALSE(readable);  // both taken by one drain
    osWakerClose(&waker);
    EXPECT_EQ(waker.readEnd, kNoSocket);
}

// A timer armed in one thread ends another's wait when it fires, not
// before; armed again, the later time replaces the earlier.
TEST(Timer, FiresOnceAtItsTimeAndEndsAWait) {
    OsTimer timer;
    if (!osTimerOpen(&timer)) {
        EXPECT_FALSE(osTimerArm(timer, 1000));  // none here: callers wake their waiter instead
        GTEST_SKIP() << "no timer a socket wait can see on this system";
    }
    bool readable = false;
    osWait(&timer.readEnd, 1, &readable, 0, false);
    EXPECT_FALSE(readable);  // not armed yet

    ASSERT_TRUE(osTimerArm(timer, 5000000));  // 5 s, then replaced by 30 ms
    Clock::time_point start = Clock::now();
    std::thread other([&] { EXPECT_TRUE(osTimerArm(timer, 30000)); });
    other.join();
    osWait(&timer.readEnd, 1, &readable, 4000, false);
    EXPECT_TRUE(readable);
    EXPECT_GE(msSince(start), 25);
    EXPECT_LT(msSince(start), 3000);

    osTimerDrain(timer);
    start = Clock::now();
    osWait(&timer.readEnd, 1, &readable, 60, false);
    EXPECT_FALSE(readable);  // one shot: drained, it stays quiet
    EXPECT_GE(msSince(start), 50);
    osTimerClose(&timer);
    EXPECT_EQ(timer.readEnd, kNoSocket);
}

// With nothing to wake it, a wait lasts its whole time: no caller spins.
TEST(Wait, LastsItsTimeWhenNothingComes) {
    OsWaker waker;
    std::string error;
    ASSERT_TRUE(osWakerOpen(&waker, &error)) << error;
    const OsSocket none[2] = {kNoSocket, waker.readEnd};
    bool readable[2] = {true, true};
    const Clock::time_point start = Clock::now();
    osWait(none, 2, readable, 60, false);
    EXPECT_GE(msSince(start), 50);
    EXPECT_FALSE(readable[0]);
    EXPECT_FALSE(readable[1]);
    const Clock::time_point slept = Clock::now();
    osWait(none, 1, nullptr, 30, false);  // no socket at all: a plain sleep
    EXPECT_GE(msSince(slept), 25);
    osWakerClose(&waker);
}

// The link's socket, connected to a peer on loopback.
class UdpPair : public ::testing::Test {
protected:
    void SetUp() override {
        int port = 0;
        peer = testBindUdp(&port);
        ASSERT_NE(peer, kNoTestSocket);
        std::string error;
        s = osOpenUdp(loopbackPort(port), &error);
        ASSERT_NE(s, kNoSocket) << error;
    }
    void TearDown() override {
        osClose(s);
        testClose(peer);
    }
    TestSocket peer = kNoTestSocket;
    OsSocket s = kNoSocket;
};

// Never blocking, datagrams whole.
TEST_F(UdpPair, ConnectedSocketSendsAndReceivesWithoutWaiting) {

    char buffer[64];
    EXPECT_EQ(osReceive(s, buffer, sizeof buffer), -1);  // nothing waiting, no wait
    EXPECT_EQ(osSend(s, "hello", 5), 5);
    ASSERT_TRUE(testWaitReadable(peer, 2000));
    TestPeer from;
    ASSERT_EQ(testRecvFrom(peer, buffer, sizeof buffer, &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    ASSERT_EQ(testSendTo(peer, "state", 5, from), 5);
    bool readable = false;
    osWait(&s, 1, &readable, 2000, false);
    EXPECT_TRUE(readable);
    EXPECT_EQ(osReceive(s, buffer, 3), 3);  // a longer datagram comes cut short, still one
    EXPECT_EQ(osReceive(s, buffer, sizeof buffer), -1);
}

// The link's batches: more datagrams than one system call takes, each whole
// and in order, both ways.
TEST_F(UdpPair, DatagramBatchesGoAndComeWholeAndInOrder) {
    const int kCount = 40;  // more than a batch
    const std::size_t kSize = 18;
    std::vector<char> out(kCount * kSize);
    for (int k = 0; k < kCount; ++k) std::memset(&out[static_cast<std::size_t>(k) * kSize], 'A' + k % 26, kSize);
    EXPECT_EQ(osSendDatagrams(s, out.data(), kSize, kCount), kCount);
    TestPeer from;
    for (int k = 0; k < kCount; ++k) {
        SCOPED_TRACE(k);
        char got[64];
        ASSERT_TRUE(testWaitReadable(peer, 2000));
        ASSERT_EQ(testRecvFrom(peer, got, sizeof got, &from), static_cast<long>(kSize));
        EXPECT_EQ(got[0], 'A' + k % 26);
        ASSERT_EQ(testSendTo(peer, got, 1 + static_cast<std::size_t>(k) % 20, from), 1 + k % 20);
    }
    bool readable = false;
    osWait(&s, 1, &readable, 2000, false);
    ASSERT_TRUE(readable);
    const std::size_t kRoom = 32;
    std::vector<char> in(kCount * kRoom);
    std::size_t sizes[kCount] = {};
    // Loopback queues a datagram before its send returns: all are waiting,
    // and one call takes them all.
    ASSERT_EQ(osReceiveDatagrams(s, in.data(), kRoom, kCount, sizes), kCount);
    for (int k = 0; k < kCount; ++k) {
        EXPECT_EQ(sizes[k], 1 + static_cast<std::size_t>(k) % 20) << k;
        EXPECT_EQ(in[static_cast<std::size_t>(k) * kRoom], 'A' + k % 26) << k;
    }
    EXPECT_EQ(osReceiveDatagrams(s, in.data(), kRoom, kCount, sizes), 0);  // none left, no wait
}

// However a batch goes (cut apart by the system in one call, in several such
// calls, or one by one as a datagram too long for that), the peer gets each
// datagram on its own, whole and in order.
TEST_F(UdpPair, EveryBatchArrivesAsSeparateDatagramsInOrder) {
    struct Case {
        std::size_t size;
        int count;
    };
    for (const Case c : {Case{18, 2}, Case{18, 64}, Case{18, 100}, Case{1500, 40}, Case{18, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.size) + " bytes");
        std::vector<char> out(static_cast<std::size_t>(c.count) * c.size);
        for (int k = 0; k < c.count; ++k) {
            char* d = &out[static_cast<std::size_t>(k) * c.size];
            std::memset(d, 'a' + k % 26, c.size);
            d[0] = static_cast<char>(k);  // which one it is
        }
        EXPECT_EQ(osSendDatagrams(s, out.data(), c.size, c.count), c.count);
        std::vector<char> got(c.size + 64);
        TestPeer from;
        for (int k = 0; k < c.count; ++k) {
            ASSERT_TRUE(testWaitReadable(peer, 2000)) << k;
            ASSERT_EQ(testRecvFrom(peer, got.data(), got.size(), &from), static_cast<long>(c.size)) << k;
            EXPECT_EQ(got[0], static_cast<char>(k));
            EXPECT_EQ(std::memcmp(got.data(), &out[static_cast<std::size_t>(k) * c.size], c.size), 0) << k;
        }
        EXPECT_FALSE(testWaitReadable(peer, 0));  // nothing more
    }
}

// A gateway not listening yet must not make later reads fail for good.
TEST(Udp, NobodyListeningIsNotAnError) {
    int port = 0;
    testClose(testBindUdp(&port));  // a port that was free a moment ago
    std::string error;
    OsSocket s = osOpenUdp(loopbackPort(port), &error);
    ASSERT_NE(s, kNoSocket) << error;
    for (int k = 0; k < 3; ++k) {
        osSend(s, "x", 1);
        bool readable = false;
        osWait(&s, 1, &readable, 20, false);
        char buffer[8];
        while (osReceive(s, buffer, sizeof buffer) >= 0) {
        }
    }
    osClose(s);
}

TEST(Tcp, RefusedAndConnectedAreTold) {
    OsEndpoint to;
    to.address = 0x7f000001u;
    int port = 0;
    testClose(testListenTcp(&port));
    to.port = static_cast<std::uint16_t>(port);
    std::string error;
    EXPECT_EQ(osConnectTcp(to, 5, &error), kNoSocket);
    EXPECT_NE(error.find("connect"), std::string::npos) << error;

    TestSocket listener = testListenTcp(&port);
    to.port = static_cast<std::uint16_t>(port);
    error.clear();
    OsSocket s = osConnectTcp(to, 5, &error);
    ASSERT_NE(s, kNoSocket) << error;
    TestSocket accepted = testAccept(listener);
    char buffer[16];
    EXPECT_EQ(osReceive(s, buffer, sizeof buffer), -1);  // nothing yet, and no wait
    ASSERT_EQ(testSend(accepted, "abc", 3), 3);
    bool readable = false;
    osWait(&s, 1, &readable, 2000, false);
    EXPECT_TRUE(readable);
    EXPECT_EQ(osReceive(s, buffer, sizeof buffer), 3);
    testClose(accepted);
    osWait(&s, 1, &readable, 2000, false);
    EXPECT_TRUE(readable);
    EXPECT_EQ(osReceive(s, buffer, sizeof buffer), 0);  // the peer closed
    osClose(s);
    testClose(listener);
}

// Bytes that waited unread are timed by their arrival, not by the read: a
// stream read's age is how long they sat in the socket. Windows has no
// stamps (the age is 0, the read's own time).
TEST(Sockets, AStreamReadIsStampedWithItsArrival) {
    int port = 0;
    TestSocket listener = testListenTcp(&port);
    std::string error;
    OsSocket s = osConnectTcp(loopbackPort(port), 5, &error);
    ASSERT_NE(s, kNoSocket) << error;
    TestSocket accepted = testAccept(listener);
    if (!osStampArrivals(s)) {
        osClose(s);
        testClose(accepted);
        testClose(listener);
        GTEST_SKIP() << "no receive stamps on this system";
    }
    char buffer[16];
    double age = -1;
    // Linux turns stamping on a moment after it is asked for (a segment
    // delivered before then comes unstamped, aged 0): warm up until a wait shows.
    bool live = false;
    for (int k = 0; k < 200 && !live; ++k) {
        ASSERT_EQ(testSend(accepted, "w", 1), 1);
        bool readable = false;
        osWait(&s, 1, &readable, 2000, false);
        ASSERT_TRUE(readable);
        osSleepMs(5);
        ASSERT_EQ(osReceiveStream(s, buffer, sizeof buffer, &age), 1);
        live = age > 0.003;
    }
    ASSERT_TRUE(live) << "stamps never showed a segment's wait";
    const struct { int waitMs; double least; } cases[] = {{0, 0.0}, {300, 0.25}, {600, 0.55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitMs);
        ASSERT_EQ(testSend(accepted, "abc", 3), 3);
        bool readable = false;
        osWait(&s, 1, &readable, 2000, false);
        ASSERT_TRUE(readable);
        const Clock::time_point arrived = Clock::now();
        osSleepMs(c.waitMs);
        ASSERT_EQ(osReceiveStream(s, buffer, sizeof buffer, &age), 3);
        EXPECT_GE(age, c.least);
        EXPECT_LE(age, static_cast<double>(msSince(arrived)) / 1000.0 + 0.05);  // not older than it is
    }
    EXPECT_EQ(osReceiveStream(s, buffer, sizeof buffer, &age), -1);  // nothing waiting
    osClose(s);
    testClose(accepted);
    testClose(listener);
}

// A connection the peer reset (a crashed tracker) has ended, as a closed one
// has; only "nothing waiting" is -1.
TEST(Sockets, AResetStreamReadsAsEnded) {
    int port = 0;
    TestSocket listener = testListenTcp(&port);
    std::string error;
    OsSocket s = osConnectTcp(loopbackPort(port), 5, &error);
    ASSERT_NE(s, kNoSocket) << error;
    TestSocket accepted = testAccept(listener);
    char buffer[16];
    EXPECT_EQ(osReceiveStream(s, buffer, sizeof buffer, nullptr), -1);
    testResetClose(accepted);
    bool readable = false;
    osWait(&s, 1, &readable, 2000, false);
    EXPECT_TRUE(readable);
    EXPECT_EQ(osReceiveStream(s, buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(osReceiveStream(s, buffer, sizeof buffer, nullptr), 0);
    osClose(s);
    testClose(listener);
}

TEST(Files, ARegularFileIsReadWholeUpToItsBound) {
    const std::string path = testTempFile("osread");
    ASSERT_FALSE(path.empty());
    struct Case { std::string bytes; std::size_t maxBytes; bool ok; };
    const std::string binary("a\0b\r\n\xff\x1b", 7);
    const Case cases[] = {
        {"", 0, true},
        {"x", 0, false},
        {binary, 7, true},  // every byte as it is, NUL and CR too
        {binary, 6, false},
        {std::string(200000, 'z'), 200000, true},  // across several reads
        {std::string(200001, 'z'), 200000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, at most " + std::to_string(c.maxBytes));
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
            std::fclose(f);
        }
        std::string content = "old", error;
        EXPECT_EQ(osReadRegularFile(path.c_str(), c.maxBytes, &content, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_TRUE(content == c.bytes);
        } else {
            EXPECT_EQ(error, "is " + std::to_string(c.bytes.size()) + " bytes, more than " +
                                 std::to_string(c.maxBytes));
            EXPECT_TRUE(content.empty() || content == "old");
        }
    }
    std::remove(path.c_str());
    std::string content, error;
    EXPECT_FALSE(osReadRegularFile(path.c_str(), 10, &content, &error));
    EXPECT_EQ(error.rfind("cannot be read (", 0), 0u) << error;
}

}  // namespace
