// The reference gateway on a real loopback socket with a recording backend:
// what goes to the backend, what is answered, and the stops it makes itself.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <csignal>
#include <cstring>

#include <string>
#include <vector>

#include "Gateway.h"
#include "protocol.h"
#include "test_net.h"

namespace {

using refgateway::Reason;

struct Handed {
    robotlink::Command command;
    Reason why;
};

class RecordingBackend : public refgateway::Backend {
public:
    bool apply(const robotlink::Command& c, Reason why, std::string* error) override {
        handed.push_back({c, why});
        if (failAfter >= 0 && static_cast<int>(handed.size()) > failAfter) {
            *error = "radio gone";
            return false;
        }
        return true;
    }
    bool feedback(int address, refgateway::Feedback* out) override {
        if (!reports) return false;
        for (int k = 0; k < robotlink::kProximityCount; ++k) out->proximity[k] = static_cast<std::uint16_t>(100 * k + 1);
        out->battery = 42;
        out->odometryDegrees = static_cast<std::int16_t>(address % 360);
        return true;
    }
    std::string describe() const override { return "recording"; }
    std::vector<Handed> handed;
    bool reports = false;
    int failAfter = -1;
};

class RefGatewaySocket : public ::testing::Test {
protected:
    void SetUp() override {
        OsEndpoint at;
        at.address = 0x7f000001u;
        std::string error;
        ASSERT_TRUE(gateway.listen(at, &error)) << error;
        mLink = testBindUdp(&mLinkPort);
        ASSERT_NE(mLink, kNoTestSocket);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(gateway.port()));
        to.sin_addr.s_addr = htonl(0x7f000001u);
        std::memcpy(mGateway.raw, &to, sizeof to);
    }
    void TearDown() override { testClose(mLink); }

    void send(std::uint32_t sequence, int address, int left, int right, int red = 0) {
        robotlink::Command c;
        c.sequence = sequence;
        c.address = address;
        c.left = static_cast<std::int8_t>(left);
        c.right = static_cast<std::int8_t>(right);
        c.red = static_cast<std::uint8_t>(red);
        std::uint8_t bytes[robotlink::kCommandSize];
        robotlink::encodeCommand(c, bytes);
        sendRaw(bytes, sizeof bytes);
    }
    void sendRaw(const void* data, std::size_t size) { ASSERT_EQ(testSendTo(mLink, data, size, mGateway), static_cast<long>(size)); }
    // Lets the gateway take what was sent (loopback delivers at once; the
    // turn is repeated until the socket is drained, bounded).
    void turn(double now) {
        std::string error;
        for (int k = 0; k < 20; ++k) {
            ASSERT_TRUE(gateway.turn(now, &error)) << error;
            osSleepMs(1);
        }
    }
    // Every STATE waiting at the link.
    std::vector<std::vector<std::uint8_t>> answers() {
        std::vector<std::vector<std::uint8_t>> out;
        while (testWaitReadable(mLink, 50)) {
            std::vector<std::uint8_t> b(100);
            TestPeer from;
            const long n = testRecvFrom(mLink, b.data(), b.size(), &from);
            if (n < 0) break;
            b.resize(static_cast<std::size_t>(n));
            out.push_back(b);
        }
        return out;
    }

    RecordingBackend backend;
    refgateway::ReferenceGateway gateway{{2001, 2002}, backend};
    TestSocket mLink = kNoTestSocket;
    int mLinkPort = 0;
    TestPeer mGateway;
};

TEST_F(RefGatewaySocket, AppliedCommandsReachTheBackendAndAreAnsweredOnce) {
    send(10, 2001, 30, -30, 50);
    send(10, 2001, 99, 99);      // duplicate
    send(9, 2001, 99, 99);       // older
    send(11, 2002, -128, 127);   // clamped
    send(12, 3000, 10, 10);      // unknown robot
    const std::uint8_t junk[18] = {'R', 'L', 2, 1};
    sendRaw(junk, sizeof junk);  // wrong version
    turn(5.0);

    ASSERT_EQ(backend.handed.size(), 2u);
    EXPECT_EQ(backend.handed[0].command.address, 2001);
    EXPECT_EQ(backend.handed[0].command.sequence, 10u);
    EXPECT_EQ(backend.handed[0].command.left, 30);
    EXPECT_EQ(backend.handed[0].command.red, 50);
    EXPECT_EQ(backend.handed[0].why, Reason::Command);
    EXPECT_EQ(backend.handed[1].command.address, 2002);
    EXPECT_EQ(backend.handed[1].command.left, -100);
    EXPECT_EQ(backend.handed[1].command.right, 100);

    const auto got = answers();
    ASSERT_EQ(got.size(), 2u);
    robotlink::State s;
    ASSERT_TRUE(robotlink::decodeState(got[0].data(), got[0].size(), &s));
    EXPECT_EQ(s.sequence, 10u);
    EXPECT_EQ(s.address, 2001);
    EXPECT_EQ(s.battery, 100);  // nothing reported: a full battery, no obstacle
    EXPECT_EQ(s.proximity[0], 0);
    ASSERT_TRUE(robotlink::decodeState(got[1].data(), got[1].size(), &s));
    EXPECT_EQ(s.sequence, 11u);
    EXPECT_EQ(s.address, 2002);
}

TEST_F(RefGatewaySocket, StateCarriesTheBackendsFeedbackOrTheOdometryModel) {
    send(1, 2001, -5, 5);
    turn(0.0);
    send(2, 2001, 0, 0);
    turn(1.0);  // 1 s at 10 units apart: 42 degrees
    auto got = answers();
    ASSERT_EQ(got.size(), 2u);
    robotlink::State s;
    ASSERT_TRUE(robotlink::decodeState(got[1].data(), got[1].size(), &s));
    EXPECT_EQ(s.odometryDegrees, 42);

    backend.reports = true;
    send(3, 2001, 0, 0);
    turn(1.1);
    got = answers();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(robotlink::decodeState(got[0].data(), got[0].size(), &s));
    EXPECT_EQ(s.battery, 42);
    EXPECT_EQ(s.proximity[7], 701);
    EXPECT_EQ(s.odometryDegrees, 2001 % 360);
}

TEST_F(RefGatewaySocket, SilenceStopsTheWheelsAndShutdownStopsAndDarkensEveryRobot) {
    send(1, 2001, 40, 40, 30);
    turn(0.0);
    turn(0.99);
    ASSERT_EQ(backend.handed.size(), 1u);
    turn(1.0);
    ASSERT_EQ(backend.handed.size(), 2u);
    EXPECT_EQ(backend.handed[1].why, Reason::Silence);
    EXPECT_EQ(backend.handed[1].command.address, 2001);
    EXPECT_EQ(backend.handed[1].command.left, 0);
    EXPECT_EQ(backend.handed[1].command.right, 0);
    EXPECT_EQ(backend.handed[1].command.red, 30);
    turn(3.0);
    EXPECT_EQ(backend.handed.size(), 2u);

    std::string error;
    ASSERT_TRUE(gateway.stopAll(&error)) << error;
    ASSERT_EQ(backend.handed.size(), 4u);
    for (std::size_t k = 2; k < 4; ++k) {
        EXPECT_EQ(backend.handed[k].why, Reason::Shutdown);
        EXPECT_EQ(backend.handed[k].command.left, 0);
        EXPECT_EQ(backend.handed[k].command.right, 0);
        EXPECT_EQ(backend.handed[k].command.red, 0);
        EXPECT_EQ(backend.handed[k].command.flags, 0);
    }
    EXPECT_EQ(backend.handed[2].command.address, 2001);
    EXPECT_EQ(backend.handed[3].command.address, 2002);
}

TEST_F(RefGatewaySocket, ServeStopsEveryRobotWhenAskedOrWhenTheBackendFails) {
    std::sig_atomic_t stop = SIGTERM;
    std::string error;
    EXPECT_TRUE(gateway.serve(&stop, &error)) << error;
    ASSERT_EQ(backend.handed.size(), 2u);
    EXPECT_EQ(backend.handed[0].why, Reason::Shutdown);

    // A backend that fails on a command ends serving with its message, and
    // the robots are still told to stop.
    backend.handed.clear();
    backend.failAfter = 0;
    send(1, 2001, 40, 40);
    stop = 0;
    EXPECT_FALSE(gateway.serve(&stop, &error));
    EXPECT_EQ(error, "radio gone");
    ASSERT_EQ(backend.handed.size(), 3u);
    EXPECT_EQ(backend.handed[1].why, Reason::Shutdown);
    EXPECT_EQ(backend.handed[2].why, Reason::Shutdown);
}

}  // namespace
