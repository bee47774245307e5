// The robot link against a fake gateway in the test: the program's calls beside the link's thread. Each
// robot is found by its address after list changes, the getters read what came before a commit (and stay
// fresh without commits), speeds left uncommitted obey the motion rule, and setters race the auto-commit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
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

// The link's test settings for one test, restored however it ends (a failed
// assertion too), so no later test runs with them.
class LinkSettings {
public:
    LinkSettings(int refreshMs, int autoCommitUs) {
        robotLinkSetRefreshPeriod(refreshMs);
        robotLinkSetAutoCommit(autoCommitUs);
    }
    ~LinkSettings() {
        robotLinkSetRefreshPeriod(0);
        robotLinkSetAutoCommit(0);
    }
    LinkSettings(const LinkSettings&) = delete;
    LinkSettings& operator=(const LinkSettings&) = delete;
};

// What a robot of this address reports, so a reading shows whose it is.
std::uint8_t batteryOf(int address) { return static_cast<std::uint8_t>(1 + (address & 0x3F)); }

// A hundred robots with scattered addresses (negative, large, neighbouring):
// each one's orders reach it and its own readings reach its getters.
TEST(RobotLinkCaller, EveryRobotOfAHundredHasItsOwnOrdersAndReadings) {
    FakeGateway gateway;
    testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
    std::vector<int> addresses;
    for (int k = 0; k < 100; ++k) addresses.push_back(k % 3 == 0 ? -7 * k - 1 : (k % 3 == 1 ? 1000 + k : k << 20));
    ASSERT_EQ(startCommunication(addresses.data(), 100), 0) << robotLinkLastError();
    MotionConfirmer alive;
    std::mutex seenMutex;
    std::map<int, robotlink::Command> newest;  // the newest command per address
    std::atomic<bool> done(false);
    std::thread answering([&] {
        robotlink::Command c;
        while (!done.load()) {
            if (!gateway.receive(&c, 20)) continue;
            gateway.answer(c, static_cast<std::uint16_t>(c.address & 0x3FF), batteryOf(c.address));
            std::lock_guard<std::mutex> lock(seenMutex);
            newest[c.address] = c;
        }
    });
    auto ordersOf = [](int a) { return static_cast<unsigned char>((a & 0x1F) + 1); };
    for (int a : addresses) {
        setRed(a, ordersOf(a));
        setLeftSpeed(a, static_cast<signed char>(ordersOf(a)));
    }
    commitChanges();
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        int right = 0;
        for (int a : addresses) {
            auto it = newest.find(a);
            right += it != newest.end() && it->second.red == ordersOf(a) && it->second.left == ordersOf(a);
        }
        return right == 100;
    }, 3000));
    EXPECT_TRUE(waitUntil([&] {
        commitChanges();  // takes the answers in
        for (int a : addresses) {
            if (getBatteryPercent(a) != batteryOf(a)) return false;
        }
        return true;
    }, 3000));
    for (int a : addresses) {
        SCOPED_TRACE(a);
        unsigned int proximity[8] = {};
        getAllProximity(a, proximity);
        EXPECT_EQ(proximity[0], static_cast<unsigned int>(a & 0x3FF));
        EXPECT_EQ(getOdomTheta(a), 123);
    }
    EXPECT_EQ(getBatteryPercent(5), 0u);  // not in the list
    for (int a : addresses) setLeftSpeed(a, 0);
    commitChanges();
    done = true;
    answering.join();
    stopCommunication();
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
}

// The answers that arrived before a commit are what the getters return right
// after it: no waiting, whatever the link's thread does meanwhile.
TEST_F(RobotLinkUnit, GettersAfterACommitSeeTheAnswersThatCameBeforeIt) {
    LinkSettings onlyCommitsSend(10000, 0);
    robotlink::Command c;
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        setRed(22, static_cast<unsigned char>(round));
        commitChanges();
        ASSERT_TRUE(gateway.receiveMatching(22, [&](const robotlink::Command& k) { return k.red == round; }, &c));
        gateway.answer(c, static_cast<std::uint16_t>(800 + round), static_cast<std::uint8_t>(40 + round));
        sleepMs(2);  // in the link's socket by now (on Linux before the send returned)
        commitChanges();
        EXPECT_EQ(getBatteryPercent(22), 40u + round);
        unsigned int proximity[8] = {};
        getAllProximity(22, proximity);
        EXPECT_EQ(proximity[0], 800u + round);
        EXPECT_EQ(getBatteryPercent(11), 0u);  // never answered
    }
}

// A program that never commits, and one that stopped committing, still see
// new readings through the getters, with no call but the getters.
TEST(RobotLinkCaller, ReadingsReachTheGettersWithoutCommits) {
    struct Case {
        const char* name;
        bool committedOnce;
    };
    for (const Case& k : {Case{"never commits", false}, Case{"stopped committing", true}}) {
        SCOPED_TRACE(k.name);
        FakeGateway gateway;
        testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
        int addresses[1] = {11};
        ASSERT_EQ(startCommunication(addresses, 1), 0) << robotLinkLastError();
        if (k.committedOnce) commitChanges();
        robotlink::Command c;
        ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command&) { return true; }, &c));
        gateway.answer(c, 0, 33);  // after the only commit, if any
        EXPECT_TRUE(waitUntil([] { return getBatteryPercent(11) == 33u; }, 3000));
        stopCommunication();
        testSetEnv("ROBOTLINK_GATEWAY", nullptr);
    }
}

// A new list: robots that stay keep their uncommitted orders and their
// readings (in whatever place of the list), new ones start from nothing,
// removed ones take no orders and read zeros, and one that comes back
// starts from what it was last told.
TEST_F(RobotLinkUnit, ChangesOfTheListKeepEachRobotsOwnOrdersAndReadings) {
    LinkSettings onlyCommitsSend(10000, 10000000);  // nothing uncommitted goes out
    robotlink::Command c;
    setRed(11, 1);
    setRed(22, 2);
    commitChanges();
    std::map<int, bool> answered;
    while (answered.size() < 2) {
        ASSERT_TRUE(gateway.receive(&c));
        if (c.red == 0) continue;  // sent before the commit
        gateway.answer(c, 0, batteryOf(c.address));
        answered[c.address] = true;
    }
    sleepMs(2);
    commitChanges();
    ASSERT_EQ(getBatteryPercent(11), batteryOf(11));
    ASSERT_EQ(getBatteryPercent(22), batteryOf(22));
    setGreen(22, 9);  // not committed before the list changes
    int next[3] = {44, 33, 22};
    setRobotAddresses(next, 3);
    EXPECT_EQ(getBatteryPercent(22), batteryOf(22));
    EXPECT_EQ(getBatteryPercent(11), 0u);
    EXPECT_EQ(getBatteryPercent(33), 0u);
    setRed(11, 7);  // no longer ours
    setBlue(11, 7);
    setRed(33, 3);
    setRed(44, 4);
    commitChanges();
    std::map<int, robotlink::Command> newest;
    // Well within the 300 ms its unanswered stop is repeated: it is still
    // being stopped when it comes back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        if (gateway.receive(&c, 10)) newest[c.address] = c;
    }
    EXPECT_EQ(newest[22].red, 2);
    EXPECT_EQ(newest[22].green, 9);
    EXPECT_EQ(newest[33].red, 3);
    EXPECT_EQ(newest[33].green, 0);  // new: nothing but what it was set
    EXPECT_EQ(newest[44].red, 4);
    EXPECT_EQ(newest[11].left, 0);  // its stop, dark
    EXPECT_EQ(newest[11].red, 0);
    EXPECT_EQ(newest[11].blue, 0);

    int back[2] = {11, 22};
    setRobotAddresses(back, 2);
    setGreen(11, 5);
    commitChanges();
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.green == 5; }, &c));
    EXPECT_EQ(c.red, 0);   // as it was last told: dark as it left
    EXPECT_EQ(c.blue, 0);  // nothing of what was set while it was away
}

// Speeds set while the motion was confirmed but never committed are
// withheld with the rest when the confirmation runs out: a commit after the
// program confirms again does not send them.
TEST_F(RobotLinkUnit, UncommittedSpeedsAreWithheldWhenTheConfirmationRunsOut) {
    confirmMotion();
    setLeftSpeed(11, 40);
    setRightSpeed(11, 40);
    commitChanges();
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 40; }, &c));
    gateway.answer(c);
    const auto confirmed = std::chrono::steady_clock::now();
    setLeftSpeed(11, 50);  // confirmed, and left to the next commit
    int moving = 0, stops = 0;
    auto watch = [&](std::chrono::milliseconds until) {
        while (std::chrono::steady_clock::now() - confirmed < until) {
            if (!gateway.receive(&c, 5) || c.address != 11) continue;
            gateway.answer(c);
            const bool late = std::chrono::steady_clock::now() - confirmed > std::chrono::milliseconds(600);
            moving += late && (c.left != 0 || c.right != 0);
            stops += c.left == 0 && c.right == 0;  // driving at 40 until the confirmation ran out
        }
    };
    watch(std::chrono::milliseconds(700));  // the confirmation runs out at 500 ms
    confirmMotion();
    commitChanges();  // before the link's thread would commit it itself (1 s)
    watch(std::chrono::milliseconds(1000));
    EXPECT_EQ(moving, 0) << "speeds set before the confirmation ran out went out after it";
    EXPECT_GE(stops, 1);
}

// Setters of a program that never commits, beside the link's thread
// committing for it every millisecond: every datagram carries a state that
// existed between two setters (red, then green, then blue set to one level),
// and the last state goes out. Run it under ThreadSanitizer too.
TEST_F(RobotLinkUnit, SettersRacingTheAutoCommitLoseNothing) {
    const int kSteps = 20000;
    const unsigned char last = static_cast<unsigned char>(kSteps & 0xFF);
    std::atomic<bool> done(false), lastOf11(false), lastOf22(false);
    std::atomic<int> datagrams(0), torn(0);
    std::thread answering([&] {
        robotlink::Command c;
        while (!done.load()) {
            if (!gateway.receive(&c, 20)) continue;
            gateway.answer(c);
            if (c.address == 22) {
                lastOf22 = lastOf22 || c.green == last;
                continue;
            }
            ++datagrams;
            const int redAhead = (c.red - c.green) & 0xFF;  // levels wrap at 256
            const int greenAhead = (c.green - c.blue) & 0xFF;
            if (redAhead + greenAhead > 1) ++torn;
            lastOf11 = lastOf11 || (c.red == last && c.green == last && c.blue == last);
        }
    });
    for (int k = 1; k <= kSteps; ++k) {
        const unsigned char level = static_cast<unsigned char>(k & 0xFF);
        setRed(11, level);
        setGreen(11, level);
        setBlue(11, level);
        setGreen(22, level);  // another robot's word, committed alike
        if (k % 8 == 0) pauseUs(100);
    }
    EXPECT_TRUE(waitUntil([&] { return lastOf11.load() && lastOf22.load(); }, 3000)) << "the last state never went out";
    done = true;
    answering.join();
    EXPECT_GE(datagrams.load(), 5);  // refreshes alone bring one every 50 ms
    EXPECT_EQ(torn.load(), 0) << "of " << datagrams.load();
}

}  // namespace
