// The robot link against a fake gateway in the test: what it sends, what it
// accepts back, what it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol.h"
#include "motion_confirmer.h"
#include "robotlink.h"
#include "robotlink_testing.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A pause of us microseconds that really lasts that long: Windows sleeps
// in whole milliseconds and rounds shorter ones down to none.
void pauseUs(long long us) {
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

TEST_F(RobotLinkUnit, SettersReachTheGatewayInOneDatagram) {
    confirmMotion();
    MotionConfirmer alive;
    setLeftSpeed(11, -20);
    setRightSpeed(11, 20);
    setRed(11, 50);
    setGreen(11, 1);
    setBlue(11, 2);
    turnOnBackIR(11);
    enableObstacleAvoidance(11);
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.flags == 3; }, &c));
    EXPECT_EQ(c.left, -20);
    EXPECT_EQ(c.right, 20);
    EXPECT_EQ(c.red, 50);
    EXPECT_EQ(c.green, 1);
    EXPECT_EQ(c.blue, 2);

    disableObstacleAvoidance(11);
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.flags == 1; }, &c));
    EXPECT_EQ(c.left, -20);  // the rest of the state is carried along
}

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

TEST_F(RobotLinkUnit, EveryRobotIsRefreshedWithoutChangesAndSequencesGrow) {
    robotlink::Command c;
    std::uint32_t last = 0;
    int seen11 = 0, seen22 = 0;
    for (int k = 0; k < 20 && gateway.receive(&c); ++k) {
        EXPECT_GT(c.sequence, last);
        last = c.sequence;
        seen11 += c.address == 11;
        seen22 += c.address == 22;
        EXPECT_TRUE(c.address == 11 || c.address == 22) << c.address;
    }
    EXPECT_GE(seen11, 5);
    EXPECT_GE(seen22, 5);
}

// A robot that stands, with its standing acknowledged, is refreshed less
// often than one that drives; a stop nobody acknowledged is repeated at the
// full rate, as a lost one must be repaired soon.
TEST_F(RobotLinkUnit, AnAcknowledgedStandingRobotIsRefreshedLessOften) {
    robotLinkSetRefreshPeriod(10);  // [ms] resting robots: five times that
    MotionConfirmer alive;
    setLeftSpeed(22, 30);
    // counts each robot's datagrams for ms milliseconds, answering those of answered.
    auto count = [&](int ms, int answered, int* of11, int* of22) {
        *of11 = *of22 = 0;
        robotlink::Command c;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (!gateway.receive(&c, 5)) continue;
            (c.address == 11 ? *of11 : *of22) += 1;
            if (answered == 0 || c.address == answered) gateway.answer(c);
        }
    };
    int of11 = 0, of22 = 0;
    count(200, 0, &of11, &of22);  // both acknowledged from here
    count(500, 0, &of11, &of22);
    EXPECT_GE(of11, 3);  // still refreshed, about every 50 ms
    EXPECT_GE(of22, 3 * of11) << of11 << " resting, " << of22 << " driving";
    setLeftSpeed(22, 0);  // a stop the gateway never answers
    count(500, 11, &of11, &of22);
    EXPECT_GE(of22, 3 * of11) << of11 << " resting, " << of22 << " unacknowledged stop";
    robotLinkSetRefreshPeriod(0);
}

TEST_F(RobotLinkUnit, WaitForUpdateNeedsTheAcknowledgementOfTheLatestChange) {
    MotionConfirmer alive;
    setLeftSpeed(22, 30);
    robotlink::Command first;
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command& k) { return k.left == 30; }, &first));
    setLeftSpeed(22, 31);
    robotlink::Command second;
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command& k) { return k.left == 31; }, &second));

    gateway.answer(first);  // acknowledges only the older change
    EXPECT_EQ(waitForUpdate(22, 200000), -1);
    gateway.answer(second, 900, 88);
    EXPECT_EQ(waitForUpdate(22, 2000000), 0);

    unsigned int prox[8] = {};
    getAllProximity(22, prox);
    EXPECT_EQ(prox[0], 900u);
    EXPECT_EQ(prox[7], 7u);
    EXPECT_EQ(getBatteryPercent(22), 88u);
    EXPECT_EQ(getOdomTheta(22), 123);
    EXPECT_EQ(getBatteryPercent(11), 0u);  // other robots keep their own readings
}

TEST_F(RobotLinkUnit, BadDatagramsAreDroppedAndCounted) {
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command&) { return true; }, &c));
    robotlink::State s;
    s.sequence = c.sequence;
    s.address = 11;
    s.battery = 55;
    Bytes good(robotlink::kStateSize);
    robotlink::encodeState(s, good.data());
    auto with = [&](std::size_t at, std::uint8_t v) { Bytes b = good; b[at] = v; return b; };
    Bytes unknownAddress = good;
    unknownAddress[11] = 99;
    Bytes unknownSequence = good;
    unknownSequence[4] = 0x7F;
    const Bytes bad[] = {Bytes{}, Bytes(good.begin(), good.end() - 1), with(0, 'X'), with(2, 9), with(3, 1),
                         unknownAddress, unknownSequence};
    unsigned long before = robotLinkDroppedDatagrams();
    for (const Bytes& b : bad) gateway.reply(b);
    EXPECT_TRUE(waitUntil([&] { return robotLinkDroppedDatagrams() >= before + 7; }, 2000));
    EXPECT_EQ(getBatteryPercent(11), 0u);  // none of them was trusted

    gateway.reply(good);
    EXPECT_TRUE(waitUntil([] { return getBatteryPercent(11) == 55u; }, 2000));
}

TEST_F(RobotLinkUnit, AddressesOutsideTheListHaveNoEffect) {
    for (int a : {0, 33, -1}) {
        setLeftSpeed(a, 50);
        turnOnBackIR(a);
        unsigned int prox[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        getAllProximity(a, prox);
        EXPECT_EQ(prox[0], 0u);
        EXPECT_EQ(getBatteryPercent(a), 0u);
        EXPECT_EQ(waitForUpdate(a, 1000000), -1);
    }
    robotlink::Command c;
    for (int k = 0; k < 10 && gateway.receive(&c); ++k) {
        EXPECT_TRUE(c.address == 11 || c.address == 22);
        EXPECT_EQ(c.left, 0);
    }
}

TEST_F(RobotLinkUnit, ReplacingTheListStopsRobotsThatLeaveIt) {
    confirmMotion();
    setLeftSpeed(11, 40);
    setRightSpeed(11, 40);
    setRed(22, 9);
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 40; }, &c));
    int next[3] = {22, 0, 44};  // 0: a robot nobody was matched to
    setRobotAddresses(next, 3);
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 0 && k.right == 0; }, &c));
    gateway.answer(c);  // the stop is heard: no more datagrams for 11
    setLeftSpeed(11, 40);  // no longer ours
    ASSERT_TRUE(gateway.receiveMatching(44, [](const robotlink::Command&) { return true; }, &c));
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command&) { return true; }, &c));
    EXPECT_EQ(c.red, 9);  // a robot that stays keeps its state
    sleepMs(50);          // a repeat already on its way is allowed
    while (gateway.receive(&c, 0)) {
    }
    for (int k = 0; k < 15 && gateway.receive(&c); ++k) EXPECT_NE(c.address, 11);
}

// A robot that leaves the list, or every robot at the stop, is sent its
// stop again and again until the gateway answers, for a few hundred ms.
TEST_F(RobotLinkUnit, StopsAreRepeatedUntilAcknowledged) {
    auto stopsFor = [&](int address, int forMs, bool answerThird) {
        int stops = 0;
        robotlink::Command c;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!gateway.receive(&c, 20) || c.address != address) continue;
            EXPECT_EQ(c.left, 0);
            EXPECT_EQ(c.right, 0);
            if (++stops == 3 && answerThird) gateway.answer(c);
        }
        return stops;
    };
    int only22[1] = {22};
    setRobotAddresses(only22, 1);
    const int unanswered = stopsFor(11, 1000, false);
    EXPECT_GE(unanswered, 4);   // repeated, not sent once
    EXPECT_LE(unanswered, 40);  // and given up after a bound
    int back[2] = {11, 22};
    setRobotAddresses(back, 2);
    setRobotAddresses(only22, 1);
    EXPECT_LE(stopsFor(11, 600, true), 5);  // an answer ends the repeats at once

    std::thread stopper([] { stopCommunication(); });
    EXPECT_GE(stopsFor(22, 600, false), 4);
    stopper.join();
}

// stopCommunication confirms its stops, but within a bound, whether the
// gateway answers, stays silent, or the robots were halted and unanswered.
TEST(RobotLinkStop, StopCommunicationReturnsSoonWhateverTheGatewayDoes) {
    struct Case {
        const char* name;
        bool answers;
        bool halted;  // driving, then told to stand, before the stop
    };
    for (const Case& k : {Case{"answers", true, false}, Case{"silent", false, false}, Case{"silent after a halt", false, true}}) {
        SCOPED_TRACE(k.name);
        FakeGateway gateway;
        testSetEnv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str());
        int addresses[3] = {11, 22, 33};
        ASSERT_EQ(startCommunication(addresses, 3), 0);
        std::atomic<bool> done(false);
        std::atomic<int> stops(0);
        std::thread answering([&] {
            robotlink::Command c;
            while (!done.load()) {
                if (!gateway.receive(&c, 5)) continue;
                stops += c.left == 0 && c.right == 0;
                if (k.answers) gateway.answer(c);
            }
        });
        confirmMotion();
        for (int a : addresses) setLeftSpeed(a, 20);
        commitChanges();
        if (k.halted) {
            for (int a : addresses) setLeftSpeed(a, 0);
            commitChanges();
        }
        sleepMs(100);
        const int before = stops.load();
        const auto start = std::chrono::steady_clock::now();
        stopCommunication();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        answering.join();
        EXPECT_LT(took, 0.8);  // 0.32 s of confirming at most, and slack
        EXPECT_GE(stops.load() - before, 3);  // every robot was told to stand
        testSetEnv("ROBOTLINK_GATEWAY", nullptr);
    }
}

// The program confirms its motion on every pass; a program that stops doing
// so (stalled on a blocked terminal, say) gets its robots stopped by the link.
TEST_F(RobotLinkUnit, UnconfirmedMotionIsStopped) {
    confirmMotion();
    setLeftSpeed(11, 40);
    setRightSpeed(11, 40);
    setRed(11, 7);
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 40; }, &c));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 0; }, &c, 3000));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    EXPECT_LT(after, 1.5);
    EXPECT_EQ(c.right, 0);
    EXPECT_EQ(c.red, 7);  // only the motion is withheld

    // Kept confirmed, a spin goes on as long as it is meant to.
    confirmMotion();
    MotionConfirmer alive;
    setLeftSpeed(11, -20);
    setRightSpeed(11, 20);
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == -20; }, &c));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        if (gateway.receive(&c, 100) && c.address == 11) {
            ASSERT_EQ(c.left, -20);
        }
    }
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

// A program that never ends a batch still has every change sent, soon.
// While a program commits, its commits carry the refreshes; when it stops,
// the link's thread takes them over within half a second (the gateway gives
// up on a robot after a second without commands).
TEST_F(RobotLinkUnit, RefreshesGoOnWhenAProgramStopsCommitting) {
    for (int k = 1; k <= 10; ++k) {
        setRed(11, static_cast<unsigned char>(k));
        commitChanges();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto lastCommit = std::chrono::steady_clock::now();
    robotlink::Command c;
    while (gateway.receive(&c, 0)) {
    }  // what the commits sent
    std::vector<double> after;  // [ms] since the last commit, datagrams to robot 11
    while (std::chrono::steady_clock::now() - lastCommit < std::chrono::milliseconds(1200)) {
        if (!gateway.receive(&c, 20) || c.address != 11) continue;
        EXPECT_EQ(c.red, 10);
        after.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastCommit).count());
    }
    ASSERT_FALSE(after.empty());
    double longestGap = 0;
    for (std::size_t k = 0; k < after.size(); ++k) longestGap = std::max(longestGap, after[k] - (k ? after[k - 1] : 0.0));
    EXPECT_LE(longestGap, 600.0);  // 500 ms at most to take over, and slack
    EXPECT_GE(after.size(), 5u);   // refreshed from then on
}

// A commit with nothing changed still carries the refreshes that are due: the
// link's thread leaves them to a program that commits, so they must not wait
// for a setter.
TEST_F(RobotLinkUnit, CommitsWithoutChangesStillRefresh) {
    robotLinkSetRefreshPeriod(10);  // [ms]
    setRed(11, 5);
    commitChanges();
    robotlink::Command c;
    while (gateway.receive(&c, 0)) {
    }
    int seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        commitChanges();
        while (gateway.receive(&c, 5)) seen += c.address == 11 && c.red == 5;
    }
    EXPECT_GE(seen, 10);  // about 40 at one every 10 ms; none while the thread held back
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

// A halted robot whose stop datagrams are lost has them repeated at once by
// the link's thread, whether the program commits often or seldom after the
// halt: a lost stop must not wait for the thread to take the refreshes over.
TEST_F(RobotLinkUnit, AnUnacknowledgedHaltIsRepeatedWhileTheProgramCommits) {
    MotionConfirmer alive;
    for (int commitEveryMs : {10, 200}) {
        SCOPED_TRACE(commitEveryMs);
        setLeftSpeed(11, 30);
        setRightSpeed(11, 30);
        commitChanges();
        robotlink::Command c;
        ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 30; }, &c));
        gateway.answer(c);
        setLeftSpeed(11, 0);  // the halt, then the same orders pass after pass
        setRightSpeed(11, 0);
        commitChanges();
        std::vector<double> stops;  // [ms] since the halt; none answered
        const auto halt = std::chrono::steady_clock::now();
        auto nextCommit = halt;
        while (std::chrono::steady_clock::now() - halt < std::chrono::milliseconds(450)) {
            if (std::chrono::steady_clock::now() >= nextCommit) {
                setLeftSpeed(11, 0);
                setRightSpeed(11, 0);
                commitChanges();
                nextCommit += std::chrono::milliseconds(commitEveryMs);
            }
            if (!gateway.receive(&c, 2) || c.address != 11) continue;
            ASSERT_EQ(c.left, 0);
            ASSERT_EQ(c.right, 0);
            stops.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - halt).count());
        }
        ASSERT_FALSE(stops.empty());
        double longestGap = stops.front();
        for (std::size_t k = 1; k < stops.size(); ++k) longestGap = std::max(longestGap, stops[k] - stops[k - 1]);
        EXPECT_LE(longestGap, 120.0) << stops.size() << " stops";  // a 20 ms repeat, with slack; not the commits' pace
        EXPECT_GE(stops.size(), 8u);
        // Acknowledged, the robot rests: refreshed every 250 ms, with the commits.
        gateway.answer(c);
        int after = 0;
        const auto answered = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - answered < std::chrono::milliseconds(400)) {
            commitChanges();
            after += gateway.receive(&c, 10) && c.address == 11;
        }
        EXPECT_LE(after, 4) << "stops repeated after the acknowledgement";
    }
}

// No datagram carries speeds the program has not confirmed within 500 ms,
// whoever ends the batch; speeds set meanwhile count as 0, and only speeds
// set once the program confirms again go out.
TEST_F(RobotLinkUnit, UnconfirmedSpeedsNeverGoOutWhoeverSends) {
    struct Case {
        const char* name;
        void (*endBatch)();
    };
    const Case cases[] = {{"commitChanges", [] { commitChanges(); }},
                          {"waitForUpdate", [] { waitForUpdate(11, 0); }}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        confirmMotion();
        const auto confirmed = std::chrono::steady_clock::now();
        robotlink::Command c;
        int speeds = 0, late = 0, lateWithSpeeds = 0;
        // Passes that change the speeds every 10 ms but never confirm them.
        for (int pass = 0; std::chrono::steady_clock::now() - confirmed < std::chrono::milliseconds(1000); ++pass) {
            setLeftSpeed(11, static_cast<signed char>(40 + pass % 2));
            setRightSpeed(11, 40);
            k.endBatch();
            while (gateway.receive(&c, 0)) {
                if (c.address != 11) continue;
                gateway.answer(c);
                const bool moving = c.left != 0 || c.right != 0;
                speeds += moving;
                // Sent after the window: 650 ms leaves room for the receive.
                if (std::chrono::steady_clock::now() - confirmed > std::chrono::milliseconds(650)) {
                    ++late;
                    lateWithSpeeds += moving;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(speeds, 1);  // driving while confirmed
        EXPECT_GE(late, 1);    // and stopped afterwards, by a datagram
        EXPECT_EQ(lateWithSpeeds, 0) << "of " << late;

        // Set before confirming: still 0. Set after: they go out.
        setLeftSpeed(11, 45);
        setRightSpeed(11, 45);
        confirmMotion();
        k.endBatch();
        EXPECT_FALSE(gateway.receiveMatching(11, [](const robotlink::Command& m) { return m.left == 45; }, &c, 200));
        setLeftSpeed(11, 45);
        setRightSpeed(11, 45);
        k.endBatch();
        EXPECT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& m) { return m.left == 45; }, &c, 1000));
        setLeftSpeed(11, 0);
        setRightSpeed(11, 0);
        k.endBatch();
    }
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

TEST_F(RobotLinkUnit, SequencesStartAgainWithTheLink) {
    robotlink::Command c;
    ASSERT_TRUE(gateway.receive(&c));
    for (int k = 0; k < 5; ++k) gateway.receive(&c);
    ASSERT_GT(c.sequence, 1u);
    stopCommunication();
    while (gateway.receive(&c, 50)) {
    }
    ASSERT_EQ(startCommunication(addresses, 2), 0);
    ASSERT_TRUE(gateway.receive(&c));
    EXPECT_EQ(c.sequence, 1u);
}

TEST_F(RobotLinkUnit, AnOlderReplyNeverOverwritesANewerOne) {
    robotlink::Command older, newer;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command&) { return true; }, &older));
    ASSERT_TRUE(gateway.receiveMatching(11, [&](const robotlink::Command& k) { return k.sequence > older.sequence; },
                                        &newer));
    gateway.answer(newer, 0, 80);
    ASSERT_TRUE(waitUntil([] { return getBatteryPercent(11) == 80u; }, 2000));
    gateway.answer(older, 0, 20);  // late, out of order
    sleepMs(100);
    EXPECT_EQ(getBatteryPercent(11), 80u);
}

TEST_F(RobotLinkUnit, TellsHowLongTheGatewayHasNotAnswered) {
    sleepMs(300);
    EXPECT_GE(robotLinkMsSinceReply(), 250u);  // never answered: counted from the start
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command&) { return true; }, &c));
    gateway.answer(c);
    EXPECT_TRUE(waitUntil([] { return robotLinkMsSinceReply() < 200; }, 2000));
}

TEST(RobotLinkStart, BadGatewaySettingIsReportedAndHarmless) {
    int addresses[1] = {5};
    for (const char* bad : {"nonsense", "127.0.0.1:", ":3001", "127.0.0.1:70000", "127.0.0.1:30x", "no.such.host.invalid:3001"}) {
        SCOPED_TRACE(bad);
        testSetEnv("ROBOTLINK_GATEWAY", bad);
        EXPECT_EQ(startCommunication(addresses, 1), -1);
        EXPECT_NE(std::string(robotLinkLastError()).find("robot gateway"), std::string::npos);
        setLeftSpeed(5, 10);
        EXPECT_EQ(waitForUpdate(5, 1000000), -1);  // no link: answers at once, never hangs
    }
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
    stopCommunication();
}

}  // namespace
