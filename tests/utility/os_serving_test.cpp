// The system layer's serving sockets: a UDP socket answering many peers,
// a TCP listener, stream sends that tell full from gone, waits on many
// sockets for reading and writing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "os_test_helpers.h"
#include "platform/Os.h"

namespace {

// ---- serving sockets: the simulator's gateway and tracker, test servers

// A server's UDP socket takes datagrams from many peers in batches and
// answers each peer alone, also past one system call's batch.
TEST(ServingUdp, BatchesComeWithTheirSendersAndAnswersReachEachAlone) {
    std::string error;
    OsSocket server = osBindUdp(loopbackPort(0), &error);
    ASSERT_NE(server, kNoSocket) << error;
    EXPECT_TRUE(osSetReceiveBuffer(server, 1 << 20));
    EXPECT_FALSE(osSetReceiveBuffer(server, 0));
    EXPECT_TRUE(osSetSendBuffer(server, 1 << 20));
    EXPECT_FALSE(osSetSendBuffer(server, -1));
    OsEndpoint at;
    ASSERT_TRUE(osLocalEndpoint(server, &at));
    EXPECT_EQ(at.address, 0x7f000001u);
    ASSERT_NE(at.port, 0);
    const int kPeers = 3, kEach = 14;  // 42 datagrams: more than one batch
    OsSocket peers[kPeers];
    OsEndpoint peerAt[kPeers];
    for (int p = 0; p < kPeers; ++p) {
        peers[p] = osOpenUdp(at, &error);
        ASSERT_NE(peers[p], kNoSocket) << error;
        ASSERT_TRUE(osLocalEndpoint(peers[p], &peerAt[p]));
    }
    for (int k = 0; k < kEach; ++k) {
        for (int p = 0; p < kPeers; ++p) {
            const char d[2] = {static_cast<char>('a' + p), static_cast<char>(k)};
            ASSERT_EQ(osSend(peers[p], d, 2), 2);
        }
    }
    const int kAll = kPeers * kEach;
    const std::size_t kRoom = 8;
    std::vector<char> in(kAll * kRoom);
    std::size_t sizes[kAll] = {};
    OsEndpoint from[kAll];
    bool readable = false;
    osWait(&server, 1, &readable, 2000, false);
    ASSERT_TRUE(readable);
    ASSERT_EQ(osReceiveDatagramsFrom(server, in.data(), kRoom, kAll, sizes, from), kAll);
    for (int k = 0; k < kAll; ++k) {
        SCOPED_TRACE(k);
        const int p = in[static_cast<std::size_t>(k) * kRoom] - 'a';
        ASSERT_TRUE(p >= 0 && p < kPeers);
        EXPECT_EQ(sizes[k], 2u);
        EXPECT_EQ(from[k].address, peerAt[p].address);
        EXPECT_EQ(from[k].port, peerAt[p].port);
    }
    // Each datagram back to its sender, with the sender's letter in upper case.
    for (int k = 0; k < kAll; ++k) {
        char& letter = in[static_cast<std::size_t>(k) * kRoom];
        letter = static_cast<char>(letter - 32);
    }
    EXPECT_EQ(osSendDatagramsTo(server, in.data(), kRoom, kAll, from), kAll);
    for (int p = 0; p < kPeers; ++p) {
        SCOPED_TRACE(p);
        char got[16];
        for (int k = 0; k < kEach; ++k) {
            osWait(&peers[p], 1, &readable, 2000, false);
            ASSERT_EQ(osReceive(peers[p], got, sizeof got), static_cast<long>(kRoom));
            EXPECT_EQ(got[0], 'A' + p);               // only its own answers
            EXPECT_EQ(got[1], static_cast<char>(k));  // in order
        }
        EXPECT_EQ(osReceive(peers[p], got, sizeof got), -1);
    }
    // One at a time, both ways.
    EXPECT_EQ(osSendTo(server, "one", 3, peerAt[1]), 3);
    char got[8];
    osWait(&peers[1], 1, &readable, 2000, false);
    EXPECT_EQ(osReceive(peers[1], got, sizeof got), 3);
    EXPECT_EQ(osReceiveFrom(server, got, sizeof got, nullptr), -1);  // nothing waiting, no wait
    ASSERT_EQ(osSend(peers[2], "two", 3), 3);
    osWait(&server, 1, &readable, 2000, false);
    OsEndpoint sender;
    EXPECT_EQ(osReceiveFrom(server, got, sizeof got, &sender), 3);
    EXPECT_EQ(sender.port, peerAt[2].port);
    for (OsSocket p : peers) osClose(p);
    osClose(server);
}

// Datagrams that waited in a stamped socket are aged by their arrival, not
// by their read (arena-sim times a command that came during a world step
// so); a socket not stamped ages none. On systems without stamps: skipped.
TEST(ServingUdp, StampedDatagramsTellHowLongTheyWaited) {
    std::string error;
    OsSocket stamped = osBindUdp(loopbackPort(0), &error);
    OsSocket plain = osBindUdp(loopbackPort(0), &error);
    ASSERT_NE(stamped, kNoSocket) << error;
    ASSERT_NE(plain, kNoSocket) << error;
    if (!osStampArrivals(stamped)) {
        osClose(stamped);
        osClose(plain);
        GTEST_SKIP() << "no arrival stamps on this system";
    }
    OsEndpoint stampedAt, plainAt;
    ASSERT_TRUE(osLocalEndpoint(stamped, &stampedAt) && osLocalEndpoint(plain, &plainAt));
    OsSocket toStamped = osOpenUdp(stampedAt, &error), toPlain = osOpenUdp(plainAt, &error);
    ASSERT_NE(toStamped, kNoSocket) << error;
    ASSERT_NE(toPlain, kNoSocket) << error;
    char in[4][8];
    std::size_t sizes[4] = {};
    double ages[4] = {-1, -1, -1, -1};
    // Linux turns stamping on a moment after it is asked for (until then a
    // datagram is stamped as it is read): warm up until a wait shows.
    bool live = false;
    for (int k = 0; k < 200 && !live; ++k) {
        ASSERT_EQ(osSend(toStamped, "w", 1), 1);
        osSleepMs(5);
        ASSERT_EQ(osReceiveDatagramsAged(stamped, in, sizeof in[0], 4, sizes, nullptr, ages), 1);
        live = ages[0] > 0.003;
    }
    ASSERT_TRUE(live) << "stamps never showed a datagram's wait";
    const int kApartMs = 60;
    ASSERT_EQ(osSend(toStamped, "a", 1), 1);
    ASSERT_EQ(osSend(toPlain, "a", 1), 1);
    osSleepMs(kApartMs);
    ASSERT_EQ(osSend(toStamped, "b", 1), 1);
    ASSERT_EQ(osSend(toPlain, "b", 1), 1);
    osSleepMs(kApartMs);
    ASSERT_EQ(osReceiveDatagramsAged(stamped, in, sizeof in[0], 4, sizes, nullptr, ages), 2);
    EXPECT_EQ(in[0][0], 'a');
    EXPECT_EQ(in[1][0], 'b');
    // [s] each at least its wait (less a scheduler's slack), and "a" the older
    // by the gap; not seconds of another clock's origin.
    EXPECT_GE(ages[1], kApartMs * 0.8 / 1000);
    EXPECT_GE(ages[0] - ages[1], kApartMs * 0.8 / 1000);
    EXPECT_LT(ages[0], 30.0);
    double plainAges[4] = {-1, -1, -1, -1};
    ASSERT_EQ(osReceiveDatagramsAged(plain, in, sizeof in[0], 4, sizes, nullptr, plainAges), 2);
    EXPECT_EQ(plainAges[0], 0.0);
    EXPECT_EQ(plainAges[1], 0.0);
    for (OsSocket s : {stamped, plain, toStamped, toPlain}) osClose(s);
}

// A port already taken is told as such, for UDP and TCP alike.
TEST(ServingSockets, APortInUseIsToldAsSuch) {
    struct Case {
        const char* what;
        OsSocket (*open)(const OsEndpoint&, std::string*);
    };
    const Case cases[] = {
        {"udp", [](const OsEndpoint& at, std::string* e) { return osBindUdp(at, e); }},
        {"tcp", [](const OsEndpoint& at, std::string* e) { return osListenTcp(at, 4, e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        OsSocket first = c.open(loopbackPort(0), &error);
        ASSERT_NE(first, kNoSocket) << error;
        OsEndpoint at;
        ASSERT_TRUE(osLocalEndpoint(first, &at));
        EXPECT_EQ(c.open(at, &error), kNoSocket);
        EXPECT_EQ(error, "port " + std::to_string(at.port) + " is in use");
        osClose(first);
    }
}

// A listener accepts without waiting; a stream send says full apart from
// gone; osWaitFor tells reading and writing apart, over many sockets.
TEST(ServingTcp, AcceptSendUntilFullAndSeeTheClientGo) {
    std::string error;
    OsSocket listener = osListenTcp(loopbackPort(0), 4, &error);
    ASSERT_NE(listener, kNoSocket) << error;
    OsEndpoint at;
    ASSERT_TRUE(osLocalEndpoint(listener, &at));
    EXPECT_EQ(osAccept(listener), kNoSocket);  // none waiting, no wait
    OsSocket client = osConnectTcp(at, 5, &error);
    ASSERT_NE(client, kNoSocket) << error;
    // Idle UDP sockets around it: more than a wait keeps on the stack.
    std::vector<OsWaitItem> items(40);
    std::vector<OsSocket> idle;
    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        idle.push_back(osBindUdp(loopbackPort(0), &error));
        items[k].socket = idle.back();
        items[k].read = true;
    }
    items.back().socket = listener;
    items.back().read = true;
    osWaitFor(items.data(), static_cast<int>(items.size()), 2000);
    EXPECT_TRUE(items.back().readable);
    for (std::size_t k = 0; k + 1 < items.size(); ++k) EXPECT_FALSE(items[k].readable) << k;
    OsSocket accepted = osAccept(listener);
    ASSERT_NE(accepted, kNoSocket);

    OsWaitItem one;
    one.socket = accepted;
    one.read = one.write = true;
    osWaitFor(&one, 1, 2000);
    EXPECT_TRUE(one.writable);
    EXPECT_FALSE(one.readable);
    // Nobody reads: the system's buffers fill and the send takes nothing, without waiting.
    const std::vector<char> chunk(65536, 'x');
    long taken = 1;
    std::size_t total = 0;
    for (int k = 0; k < 10000 && taken > 0; ++k) {
        taken = osSendStream(accepted, chunk.data(), chunk.size());
        if (taken > 0) total += static_cast<std::size_t>(taken);
    }
    EXPECT_EQ(taken, 0);
    EXPECT_GT(total, 0u);
    one.read = false;
    osWaitFor(&one, 1, 50);
    EXPECT_FALSE(one.writable);
    // The client reads a little: the same socket tells its own data apart.
    ASSERT_EQ(osSend(client, "ab", 2), 2);
    one.read = true;
    one.write = false;
    osWaitFor(&one, 1, 2000);
    EXPECT_TRUE(one.readable);
    // The client goes: the sends fail for good (-1), not "full".
    osClose(client);
    for (int k = 0; k < 200 && taken >= 0; ++k) {
        taken = osSendStream(accepted, chunk.data(), chunk.size());
        if (taken >= 0) osSleepMs(5);
    }
    EXPECT_EQ(taken, -1);
    osClose(accepted);
    for (OsSocket s : idle) osClose(s);
    osClose(listener);
}

// With nothing ready, osWaitFor lasts its whole time.
TEST(Wait, ForItemsLastsItsTimeWhenNothingComes) {
    std::string error;
    OsWaitItem items[2];
    items[0].socket = osBindUdp(loopbackPort(0), &error);
    ASSERT_NE(items[0].socket, kNoSocket) << error;
    items[0].read = true;
    items[1].read = true;  // kNoSocket: left out
    const Clock::time_point start = Clock::now();
    osWaitFor(items, 2, 60);
    EXPECT_GE(msSince(start), 50);
    EXPECT_FALSE(items[0].readable);
    EXPECT_FALSE(items[1].readable);
    osClose(items[0].socket);
}

}  // namespace
