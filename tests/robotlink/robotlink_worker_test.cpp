// The robot link against a fake gateway in the test: what its own thread sends,
// the refreshes, the repeated stops and the stops of unconfirmed motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

}  // namespace
