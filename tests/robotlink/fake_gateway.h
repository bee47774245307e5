// The robot link's unit tests' fake gateway and fixture: a UDP socket in the test that reads the link's commands and answers them.
#ifndef ROBOTLINK_FAKE_GATEWAY_H
#define ROBOTLINK_FAKE_GATEWAY_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"
#include "robotlink.h"
#include "test_net.h"

using Bytes = std::vector<std::uint8_t>;

// A pause of us microseconds that really lasts that long: Windows sleeps
// in whole milliseconds and rounds shorter ones down to none.
inline void pauseUs(long long us) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

class FakeGateway {
public:
    FakeGateway() { mFd = testBindUdp(&mPort); }
    ~FakeGateway() { testClose(mFd); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(mPort); }
    TestSocket socket() const { return mFd; }

    // Next command datagram (bounded wait); false if none came.
    bool receive(robotlink::Command* c, int timeoutMs = 2000) {
        if (!testWaitReadable(mFd, timeoutMs)) return false;
        std::uint8_t buf[256];
        long n = testRecvFrom(mFd, buf, sizeof buf, &mPeer);
        return n >= 0 && robotlink::decodeCommand(buf, static_cast<std::size_t>(n), c);
    }
    // Next command for address whose fields satisfy pred.
    template <typename Pred>
    bool receiveMatching(int address, Pred pred, robotlink::Command* c, int timeoutMs = 2000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (receive(c, 100) && c->address == address && pred(*c)) return true;
        }
        return false;
    }
    void reply(const Bytes& bytes) {
        testSendTo(mFd, bytes.data(), bytes.size(), mPeer);
    }
    void answer(const robotlink::Command& c, std::uint16_t firstProximity = 0, std::uint8_t battery = 0) {
        robotlink::State s;
        s.sequence = c.sequence;
        s.address = c.address;
        s.proximity[0] = firstProximity;
        s.proximity[7] = 7;
        s.battery = battery;
        s.odometryDegrees = 123;
        Bytes b(robotlink::kStateSize);
        robotlink::encodeState(s, b.data());
        reply(b);
    }

private:
    TestSocket mFd = kNoTestSocket;
    int mPort = 0;
    TestPeer mPeer;
};

class RobotLinkUnit : public ::testing::Test {
protected:
    FakeGateway gateway;
    int addresses[2] = {11, 22};
    void SetUp() override {
        testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
        ASSERT_EQ(startCommunication(addresses, 2), 0) << robotLinkLastError();
    }
    void TearDown() override {
        stopCommunication();
        testSetEnv("ROBOTLINK_GATEWAY", nullptr);
    }
};

#endif
