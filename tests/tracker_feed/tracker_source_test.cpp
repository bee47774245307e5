// The tracker source: connection state, silence, fresh positions and the
// pace of reconnection, against a real loopback tracker, with time passed in.
#include <gtest/gtest.h>

#include <memory>

#include "NetworkConnection.h"
#include "TrackerSource.h"
#include "Utility.h"
#include "loopback_server.h"
#include "nmea_sentence.h"

namespace {

class TrackerSourceTest : public ::testing::Test {
protected:
    static constexpr ULONGLONG kT0 = 133000000000000000ULL;
    static constexpr ULONGLONG kMs = 10000ULL;
    LoopbackServer server;
    std::unique_ptr<MySwisTrackClient> client = std::make_unique<MySwisTrackClient>();
    TrackerSource source{*client};
    char buffer[kReceiveChunk];

    void TearDown() override { source.Close(); }
    // Waits for bytes the server sent, then one read and feed at time t.
    int readAt(ULONGLONG t) {
        EXPECT_TRUE(waitReadable(source.Descriptor(), 5000));
        int n = source.Receive(buffer);
        source.Feed(buffer, n, t);
        return n;
    }
};

TEST_F(TrackerSourceTest, NothingOpenIsClosedAndReadsNothing) {
    EXPECT_EQ(source.State(kT0), TrackerSource::cState_Closed);
    EXPECT_EQ(source.Descriptor(), -1);
    EXPECT_EQ(source.Receive(buffer), 0);
    EXPECT_FALSE(source.Fresh(0, kT0));
}

TEST_F(TrackerSourceTest, SilenceAndFreshnessCountFromTheReadThatBroughtThem) {
    ASSERT_TRUE(source.Connect("127.0.0.1", server.port(), kT0));
    ASSERT_TRUE(server.acceptClient());
    EXPECT_EQ(source.State(kT0 + 999 * kMs), TrackerSource::cState_Ok);
    EXPECT_EQ(source.State(kT0 + 1000 * kMs), TrackerSource::cState_Silent);  // connected, but never a byte

    server.send(sentence("PARTICLE,3,100,200") + sentence("STEP_STOP"));
    ASSERT_GT(readAt(kT0 + 2000 * kMs), 0);
    EXPECT_EQ(source.State(kT0 + 2500 * kMs), TrackerSource::cState_Ok);
    EXPECT_TRUE(source.Fresh(3, kT0 + 2999 * kMs));
    EXPECT_FALSE(source.Fresh(3, kT0 + 3000 * kMs));
    EXPECT_FALSE(source.Fresh(2, kT0 + 2000 * kMs));  // never reported
    EXPECT_FALSE(source.Fresh(kMaxParticles, kT0 + 2000 * kMs));
    EXPECT_DOUBLE_EQ(client->xPos[3], 100.0);

    // Bytes without positions keep the tracker alive, not the position.
    server.send("\r\n");
    ASSERT_GT(readAt(kT0 + 3500 * kMs), 0);
    EXPECT_EQ(source.State(kT0 + 3600 * kMs), TrackerSource::cState_Ok);
    EXPECT_FALSE(source.Fresh(3, kT0 + 3600 * kMs));
}

// A report whose bytes waited unread (the loop stalled) is as old as their
// arrival, not as the read: read 400 ms after it came, it is 400 ms old,
// and it is no longer fresh once a second has passed since it came.
TEST_F(TrackerSourceTest, AReportThatWaitedIsAsOldAsItsArrival) {
#ifdef _WIN32
    GTEST_SKIP() << "no receive stamps on Windows: a report is timed by its read";
#endif
    ASSERT_TRUE(source.Connect("127.0.0.1", server.port(), steadyTicks()));
    ASSERT_TRUE(server.acceptClient());
    server.send(sentence("STEP_START") + sentence("PARTICLE,3,100,200") + sentence("STEP_STOP"));
    ASSERT_TRUE(waitReadable(source.Descriptor(), 5000));
    const ULONGLONG came = steadyTicks();
    osSleepMs(400);
    ULONGLONG arrived = 0;
    const int n = source.Receive(buffer, kReceiveChunk, &arrived);
    ASSERT_GT(n, 0);
    source.Feed(buffer, n, arrived);
    const ULONGLONG read = steadyTicks();
    EXPECT_GE(source.AgeMs(3, read), 390.0);
    EXPECT_LE(arrived, came + 5 * kMs);  // [ticks] came before it was seen readable
    EXPECT_TRUE(source.Fresh(3, arrived + 999 * kMs));
    EXPECT_FALSE(source.Fresh(3, arrived + 1000 * kMs));
    EXPECT_EQ(source.LastBytes(), arrived);  // the silence watch counts from the arrival too
}

TEST_F(TrackerSourceTest, AClosedTrackerIsTriedAgainASecondAfterTheClose) {
    ASSERT_TRUE(source.Connect("127.0.0.1", server.port(), kT0));
    ASSERT_TRUE(server.acceptClient());
    server.send(sentence("PARTICLE,1,10,20"));
    readAt(kT0);
    server.closeClient();
    ASSERT_TRUE(waitReadable(source.Descriptor(), 5000));
    EXPECT_EQ(source.Receive(buffer), 0);
    EXPECT_EQ(source.State(kT0), TrackerSource::cState_Closed);
    EXPECT_EQ(source.Descriptor(), -1);  // nothing left to wait on

    const ULONGLONG noticed = kT0 + 100 * kMs;
    EXPECT_FALSE(source.Reconnect(noticed));
    EXPECT_FALSE(source.Reconnect(noticed + 999 * kMs));
    EXPECT_FALSE(server.acceptClient(50));
    ASSERT_TRUE(source.Reconnect(noticed + 1000 * kMs));
    EXPECT_TRUE(server.acceptClient());
    EXPECT_EQ(source.State(noticed + 1000 * kMs), TrackerSource::cState_Ok);
    // The new tracker may number its particles anew: nothing of the old one is fresh.
    EXPECT_FALSE(source.Fresh(1, noticed + 1000 * kMs));
}

TEST_F(TrackerSourceTest, AConnectionSilentForThreeSecondsIsClosedAndMadeAgain) {
    ASSERT_TRUE(source.Connect("127.0.0.1", server.port(), kT0));
    ASSERT_TRUE(server.acceptClient());
    server.send(sentence("PARTICLE,1,10,20"));
    ASSERT_GT(readAt(kT0 + 500 * kMs), 0);
    // Open, but nothing more: silent first, then ours to close.
    EXPECT_EQ(source.State(kT0 + 3499 * kMs), TrackerSource::cState_Silent);
    EXPECT_NE(source.Descriptor(), -1);
    const ULONGLONG given = kT0 + 3500 * kMs;
    EXPECT_EQ(source.State(given), TrackerSource::cState_Closed);
    EXPECT_EQ(source.Descriptor(), -1);
    // The close was ours: no second to wait before the next try.
    ASSERT_TRUE(source.Reconnect(given));
    EXPECT_TRUE(server.acceptClient());
    EXPECT_EQ(source.State(given), TrackerSource::cState_Ok);
    EXPECT_FALSE(source.Fresh(1, given));
}

TEST_F(TrackerSourceTest, ARefusedConnectionStaysClosedAndSaysWhy) {
    EXPECT_FALSE(source.Connect("127.0.0.1", unusedLoopbackPort(), kT0));
    EXPECT_NE(std::string(lastTCPError()).find("Connection refused"), std::string::npos);
    EXPECT_FALSE(source.Reconnect(kT0 + 1000 * kMs));
    EXPECT_EQ(source.State(kT0 + 1000 * kMs), TrackerSource::cState_Closed);
    EXPECT_EQ(source.Descriptor(), -1);
}

}  // namespace
