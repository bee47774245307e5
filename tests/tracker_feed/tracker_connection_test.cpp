#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NetworkConnection.h"
#include "loopback_server.h"

namespace {

int openDescriptorCount() { return testOpenHandleCount(); }

// Waits (bounded) until at least n bytes are queued on the tracker socket.
bool waitQueued(int n) {
    for (int k = 0; k < 500; ++k) {
        if (testQueuedBytes(static_cast<TestSocket>(sock)) >= static_cast<std::size_t>(n)) return true;
        waitReadable(sock, 10);
    }
    return false;
}

class TrackerConnection : public ::testing::Test {
protected:
    LoopbackServer server;
    char reply[2000] = {};

    void connectToServer() {
        ASSERT_EQ(OpenTCPConnection(server.port(), "127.0.0.1"), 0) << lastTCPError();
        ASSERT_TRUE(server.acceptClient());
        EXPECT_GT(sock, 0);
        EXPECT_STREQ(lastTCPError(), "");
    }
    // Runs even when an assertion ends the test early, so the global socket does not carry over
    // into the next test.
    void TearDown() override { CloseTCPConnection(); }
};

TEST_F(TrackerConnection, NothingWaitingReadsAsMinusOne) {
    connectToServer();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ReceiveTCP(reply), -1);
}

TEST_F(TrackerConnection, ReturnsWhatHasArrived) {
    connectToServer();
    ASSERT_TRUE(server.send("$STEP_START"));
    // TCP may deliver a send in pieces; waiting for all 11 bytes lets a single read return the
    // whole text.
    ASSERT_TRUE(waitQueued(11));
    EXPECT_EQ(ReceiveTCP(reply), 11);
    EXPECT_EQ(std::string(reply, 11), "$STEP_START");
    EXPECT_EQ(ReceiveTCP(reply), -1);

    ASSERT_TRUE(server.send("*0D\r\n"));
    ASSERT_TRUE(waitQueued(5));
    EXPECT_EQ(ReceiveTCP(reply), 5);
    EXPECT_EQ(std::string(reply, 5), "*0D\r\n");
}

TEST_F(TrackerConnection, ReadsAtMostThreeHundredBytesAtATime) {
    connectToServer();
    std::string bytes;
    for (int k = 0; k < 1000; ++k) bytes += static_cast<char>('A' + k % 26);
    ASSERT_TRUE(server.send(bytes));
    ASSERT_TRUE(waitQueued(1000));
    // '#' is not among the letters sent, so a write past the requested bytes would show.
    std::memset(reply, '#', sizeof reply);
    std::string received;
    for (int expected : {300, 300, 300, 100}) {
        int n = ReceiveTCP(reply);
        ASSERT_EQ(n, expected);
        received.append(reply, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(reply[300], '#');  // nothing written past the 300 bytes
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(ReceiveTCP(reply), -1);
}

TEST_F(TrackerConnection, PeerClosingReadsAsZero) {
    connectToServer();
    ASSERT_TRUE(server.send("tail"));
    server.closeClient();
    ASSERT_TRUE(waitQueued(4));
    EXPECT_EQ(ReceiveTCP(reply), 4);
    // End of stream also makes a socket readable, so this succeeds with no bytes left.
    ASSERT_TRUE(waitReadable(sock, 5000));
    EXPECT_EQ(ReceiveTCP(reply), 0);
    EXPECT_EQ(ReceiveTCP(reply), 0);
}

// A tracker that crashed resets the connection: that reads as closed at
// once, on every system, not as "nothing waiting" until the silence watch
// gives up on it.
TEST_F(TrackerConnection, PeerResettingReadsAsClosedAtOnce) {
    connectToServer();
    server.resetClient();
    ASSERT_TRUE(waitReadable(sock, 5000));
    EXPECT_EQ(ReceiveTCP(reply), 0);
    EXPECT_EQ(ReceiveTCP(reply), 0);
}

TEST_F(TrackerConnection, ReopeningReplacesTheOldSocket) {
    connectToServer();
    LoopbackServer second;
    // Counted with the first connection and the second listener already open, so an equal count
    // after reopening means the old socket was closed.
    int before = openDescriptorCount();
    ASSERT_EQ(OpenTCPConnection(second.port(), "127.0.0.1"), 0);
    EXPECT_EQ(openDescriptorCount(), before);
    CloseTCPConnection();
    EXPECT_EQ(sock, 0);
    CloseTCPConnection();  // twice is harmless
    EXPECT_EQ(sock, 0);
}

TEST(TrackerConnectionFailure, FailuresLeaveNothingOpenAndSayWhy) {
    // Each row breaks one thing: bad addresses come with a usable port number, bad ports (70000
    // exceeds 65535) with a good address.
    struct Case { int port; const char* address; const char* reason; };
    const int closedPort = unusedLoopbackPort();
    const Case cases[] = {
        {closedPort, "127.0.0.1", "Connection refused"},
        {closedPort, "not.an.address", "invalid IPv4 address"},
        {closedPort, "127.0.0.1:3000", "invalid IPv4 address"},
        {closedPort, "", "invalid IPv4 address"},
        {0, "127.0.0.1", "invalid port"},
        {70000, "127.0.0.1", "invalid port"},
    };
    const int before = openDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port));
        EXPECT_EQ(OpenTCPConnection(c.port, c.address), -1);
        EXPECT_EQ(sock, 0);
        EXPECT_NE(std::string(lastTCPError()).find(c.reason), std::string::npos) << lastTCPError();
        char reply[300];
        EXPECT_EQ(ReceiveTCP(reply), -1);
        EXPECT_EQ(ReceiveTCP(reply), -1);
        EXPECT_EQ(openDescriptorCount(), before);
    }
    EXPECT_EQ(OpenTCPConnection(closedPort, nullptr), -1);
    CloseTCPConnection();
    EXPECT_EQ(sock, 0);
}

}  // namespace
