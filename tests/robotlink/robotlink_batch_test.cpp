// The robot link against a fake gateway in the test: batches sent from the caller
// when it commits, whole, and the changes nobody commits sent all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "fake_gateway.h"
#include "motion_confirmer.h"
#include "protocol.h"
#include "robotlink.h"
#include "robotlink_testing.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

// A commit sends from the calling thread: when it returns, the datagrams are
// on their way, with no thread to wake first. The answers to them are taken
// in by the next commit, ready for the getters.
TEST_F(RobotLinkUnit, ACommitHasSentItsBatchWhenItReturns) {
    robotLinkSetRefreshPeriod(10000);  // no refresh in between
    robotlink::Command c;
    while (gateway.receive(&c, 100)) {
    }
    MotionConfirmer alive;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        setRed(11, static_cast<unsigned char>(round));
        setBlue(22, static_cast<unsigned char>(round));
        commitChanges();
        // Loopback delivers a sent datagram before the send returns.
        ASSERT_TRUE(testWaitReadable(gateway.socket(), 0));
        int seen = 0;
        while (seen < 2 && gateway.receive(&c, 1000)) {
            EXPECT_EQ(c.address == 11 ? c.red : c.blue, round);
            gateway.answer(c, 0, static_cast<std::uint8_t>(round));
            ++seen;
        }
        ASSERT_EQ(seen, 2);
    }
    ASSERT_TRUE(waitUntil([&] {
        commitChanges();  // takes in what has come
        return getBatteryPercent(11) == 20 && getBatteryPercent(22) == 20;
    }, 2000));
    robotLinkSetRefreshPeriod(0);
}

// A pass sets every robot's speeds; only the robots whose orders changed
// get a datagram, and waiting on a robot that got none returns at once.
TEST_F(RobotLinkUnit, SettingWhatIsAlreadySetSendsNothing) {
    robotLinkSetRefreshPeriod(10000);  // no refresh in between
    MotionConfirmer alive;
    robotlink::Command c;
    setLeftSpeed(11, 5);
    setLeftSpeed(22, 6);
    commitChanges();
    for (int seen = 0; seen < 2;) {
        ASSERT_TRUE(gateway.receive(&c, 1000));
        if (c.left != 0) {
            gateway.answer(c);
            ++seen;
        }
    }
    ASSERT_EQ(waitForUpdate(11, 1000000), 0);
    ASSERT_EQ(waitForUpdate(22, 1000000), 0);
    while (gateway.receive(&c, 50)) {
    }
    for (int pass = 0; pass < 5; ++pass) {
        setLeftSpeed(11, 5);  // as it was
        setLeftSpeed(22, static_cast<signed char>(7 + pass));
        commitChanges();
        ASSERT_TRUE(gateway.receive(&c, 1000));
        EXPECT_EQ(c.address, 22);
        EXPECT_EQ(c.left, 7 + pass);
        gateway.answer(c);
        EXPECT_FALSE(gateway.receive(&c, 20)) << "a datagram for " << c.address;
    }
    EXPECT_EQ(waitForUpdate(11, 0), 0);  // nothing new to wait for
    robotLinkSetRefreshPeriod(0);
}

// Changes a few hundred microseconds apart, as a control pass per split
// tracker read makes them. With the refresh put off, only the wake-up path
// can carry them: one lost wake-up and the last change never goes out.
TEST(RobotLinkWakeUp, BurstsOfChangesAreAllSent) {
    FakeGateway gateway;
    std::atomic<bool> done(false);
    std::thread answering([&] {
        robotlink::Command c;
        while (!done.load()) {
            if (gateway.receive(&c, 20)) gateway.answer(c);
        }
    });
    testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
    robotLinkSetRefreshPeriod(10000);
    int addresses[1] = {11};
    ASSERT_EQ(startCommunication(addresses, 1), 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> gapUs(50, 500);
    int failures = 0;
    for (int burst = 0; burst < 3000 && failures == 0; ++burst) {
        setRed(11, static_cast<unsigned char>(burst % 50));
        setGreen(11, static_cast<unsigned char>(burst % 7));
        pauseUs(gapUs(rng));
        if (burst % 100 == 99 && waitForUpdate(11, 2000000) != 0) ++failures;
    }
    EXPECT_EQ(failures, 0) << "a change waited for the refresh";
    stopCommunication();
    robotLinkSetRefreshPeriod(0);
    done = true;
    answering.join();
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
}

// A control pass sets many things; the pass ends with commitChanges, and only
// then does each robot's whole new state go out, in one datagram.
TEST_F(RobotLinkUnit, ABatchGoesOutWholeWhenCommitted) {
    confirmMotion();
    robotLinkSetAutoCommit(10000000);  // nothing goes out by itself
    robotLinkSetRefreshPeriod(10000);
    robotlink::Command c;
    while (gateway.receive(&c, 100)) {
    }
    setLeftSpeed(11, 30);
    setRed(11, 4);
    setRightSpeed(22, -30);
    setBlue(22, 5);
    EXPECT_FALSE(gateway.receive(&c, 200)) << "sent before the batch ended";
    commitChanges();
    int seen = 0;
    while (seen < 2 && gateway.receive(&c, 2000)) {
        if (c.address == 11) {
            EXPECT_TRUE(c.left == 30 && c.red == 4) << int(c.left) << " " << int(c.red);
        } else {
            EXPECT_TRUE(c.address == 22 && c.right == -30 && c.blue == 5);
        }
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(gateway.receive(&c, 100));  // one datagram per robot
    robotLinkSetAutoCommit(0);
    robotLinkSetRefreshPeriod(0);
}

TEST_F(RobotLinkUnit, AChangeNobodyCommitsIsStillSent) {
    robotLinkSetRefreshPeriod(10000);  // no refresh can carry it
    robotlink::Command c;
    while (gateway.receive(&c, 100)) {
    }
    setGreen(22, 17);
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command& k) { return k.green == 17; }, &c, 2000));
    robotLinkSetRefreshPeriod(0);
}

// Passes whose setters lie far apart, refreshed all the while: every datagram
// carries the state of one whole pass (red, green and blue set alike).
TEST(RobotLinkBatches, NoDatagramEverCarriesHalfAPass) {
    FakeGateway gateway;
    testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
    robotLinkSetAutoCommit(10000000);
    robotLinkSetRefreshPeriod(1);  // refreshes all the time, mid-pass too
    int addresses[1] = {11};
    ASSERT_EQ(startCommunication(addresses, 1), 0);
    // Passes go on until the gateway has seen enough datagrams (bounded).
    const int kWanted = 150;
    std::atomic<bool> done(false);
    std::thread passes([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int k = 1; !done.load() && std::chrono::steady_clock::now() < deadline; ++k) {
            const unsigned char level = static_cast<unsigned char>(k % 50);
            setRed(11, level);
            pauseUs(300);
            setGreen(11, level);
            pauseUs(300);
            setBlue(11, level);
            commitChanges();
        }
        done = true;
    });
    int datagrams = 0, torn = 0;
    robotlink::Command c;
    while (!done.load()) {
        if (!gateway.receive(&c, 20)) continue;
        ++datagrams;
        if (c.red != c.green || c.green != c.blue) ++torn;
        if (datagrams >= kWanted) done = true;
    }
    passes.join();
    EXPECT_GE(datagrams, kWanted);
    EXPECT_EQ(torn, 0) << "of " << datagrams;
    stopCommunication();
    robotLinkSetAutoCommit(0);
    robotLinkSetRefreshPeriod(0);
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
}

// A program that ends its batches itself, with 5 ms between its setters: the
// link's thread never sends half of one of its passes, with default settings.
TEST_F(RobotLinkUnit, NoDatagramCarriesHalfOfASlowPassWithDefaultSettings) {
    MotionConfirmer alive;
    std::atomic<bool> done(false);
    int datagrams = 0, torn = 0;
    std::thread answering([&] {
        robotlink::Command c;
        while (!done.load()) {
            if (!gateway.receive(&c, 20) || c.address != 11) continue;
            gateway.answer(c);
            ++datagrams;
            // One pass sets left, right and red alike.
            if (c.left != c.right || c.red != c.left) ++torn;
        }
    });
    commitChanges();  // it ends its batches from the start
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    for (int pass = 1; std::chrono::steady_clock::now() < until; ++pass) {
        const int level = 1 + pass % 50;
        setLeftSpeed(11, static_cast<signed char>(level));
        pauseUs(5000);
        setRightSpeed(11, static_cast<signed char>(level));
        pauseUs(5000);
        setRed(11, static_cast<unsigned char>(level));
        commitChanges();
    }
    setLeftSpeed(11, 0);
    setRightSpeed(11, 0);
    setRed(11, 0);
    commitChanges();
    sleepMs(100);
    done = true;
    answering.join();
    EXPECT_GE(datagrams, 150);
    EXPECT_EQ(torn, 0) << "of " << datagrams;
}

// A program that stops committing with changes left over still has them
// sent, by the link's thread, about a second after its last commit.
TEST_F(RobotLinkUnit, ChangesLeftUncommittedGoOutOnceTheProgramStopsCommitting) {
    robotlink::Command c;
    setRed(11, 3);
    commitChanges();
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.red == 3; }, &c));
    setRed(11, 4);  // never committed
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.red == 4; }, &c, 3000));
}

// The controller waits for a set of robots with one deadline: one wait with
// the time left each, a wait of 0 once it has passed. Every answered robot
// is seen as acknowledged, the unanswered ones time out together, and the
// batch goes out once, not once per wait.
TEST(RobotLinkManyRobots, OneSharedDeadlineForAHundredRobots) {
    FakeGateway gateway;
    testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
    std::vector<int> addresses;
    for (int a = 1; a <= 100; ++a) addresses.push_back(a);
    ASSERT_EQ(startCommunication(addresses.data(), 100), 0);
    MotionConfirmer alive;
    std::atomic<bool> done(false);
    std::atomic<int> driving(0);  // datagrams that carried the batch's speeds
    std::thread answering([&] {
        robotlink::Command c;
        while (!done.load()) {
            if (!gateway.receive(&c, 20)) continue;
            driving += c.left == 10;
            if (c.address % 2 == 0) gateway.answer(c);  // the odd ones are out of reach
        }
    });
    commitChanges();
    sleepMs(100);
    for (int a : addresses) {
        setLeftSpeed(a, 10);
        setRightSpeed(a, 10);
    }
    commitChanges();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(300);
    int acknowledged = 0, timedOut = 0;
    for (int a : addresses) {
        const auto now = std::chrono::steady_clock::now();
        const int leftUs = now >= deadline ? 0 : static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
        const int result = waitForUpdate(a, leftUs);
        EXPECT_EQ(result, a % 2 == 0 ? 0 : -1) << a;
        (result == 0 ? acknowledged : timedOut) += 1;
    }
    const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(acknowledged, 50);
    EXPECT_EQ(timedOut, 50);
    EXPECT_LT(tookMs, 1500.0);  // one deadline, not one per robot
    for (int a : addresses) {
        setLeftSpeed(a, 0);
        setRightSpeed(a, 0);
    }
    commitChanges();
    sleepMs(50);
    done = true;
    answering.join();
    // 100 sent by the commit, and the unanswered ones' refreshes since
    // (every 50 ms): re-sent by each of the 100 waits would be thousands.
    EXPECT_GE(driving.load(), 100);
    EXPECT_LE(driving.load(), 100 + 50 * 12) << "datagrams with the batch's speeds";
    stopCommunication();
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
}

}  // namespace
