// The robot link against a fake gateway in the test: the buffered state the setters
// make and the getters read, the robot list, what it accepts back, what it drops, the start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_gateway.h"
#include "motion_confirmer.h"
#include "protocol.h"
#include "robotlink.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

// Each setter changes one part of a robot's buffered state and a datagram carries that whole
// state, so one matching command can be checked for every value set here.
TEST_F(RobotLinkUnit, SettersReachTheGatewayInOneDatagram) {
    confirmMotion();
    // Speeds left unconfirmed for 500 ms go out as 0, so confirming has to continue while the test
    // waits for its datagrams.
    MotionConfirmer alive;
    setLeftSpeed(11, -20);
    setRightSpeed(11, 20);
    setRed(11, 50);
    setGreen(11, 1);
    setBlue(11, 2);
    turnOnBackIR(11);
    enableObstacleAvoidance(11);
    robotlink::Command c;
    // The flags are set last, so matching on them skips datagrams sent halfway through the
    // setters: back IR counts 1 and obstacle avoidance 2, together 3.
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.flags == 3; }, &c));
    EXPECT_EQ(c.left, -20);
    EXPECT_EQ(c.right, 20);
    EXPECT_EQ(c.red, 50);
    EXPECT_EQ(c.green, 1);
    EXPECT_EQ(c.blue, 2);

    disableObstacleAvoidance(11);
    // Taking avoidance away leaves 3 - 2 = 1, the back IR alone.
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.flags == 1; }, &c));
    EXPECT_EQ(c.left, -20);  // the rest of the state is carried along
}

TEST_F(RobotLinkUnit, WaitForUpdateNeedsTheAcknowledgementOfTheLatestChange) {
    MotionConfirmer alive;
    setLeftSpeed(22, 30);
    robotlink::Command first;
    // Both commands are kept because a reply acknowledges by sequence number; the test can then
    // answer them separately and in a chosen order.
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command& k) { return k.left == 30; }, &first));
    setLeftSpeed(22, 31);
    robotlink::Command second;
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command& k) { return k.left == 31; }, &second));

    gateway.answer(first);  // acknowledges only the older change
    // The wait is in microseconds: 0.2 s here, which has to run out because the change to 31 is
    // still unanswered.
    EXPECT_EQ(waitForUpdate(22, 200000), -1);
    gateway.answer(second, 900, 88);
    EXPECT_EQ(waitForUpdate(22, 2000000), 0);

    unsigned int prox[8] = {};
    getAllProximity(22, prox);
    // 900 and 88 come from the call to answer; the 7 and 123 checked below are values it puts into
    // every reply.
    EXPECT_EQ(prox[0], 900u);
    EXPECT_EQ(prox[7], 7u);
    EXPECT_EQ(getBatteryPercent(22), 88u);
    EXPECT_EQ(getOdomTheta(22), 123);
    EXPECT_EQ(getBatteryPercent(11), 0u);  // other robots keep their own readings
}

TEST_F(RobotLinkUnit, BadDatagramsAreDroppedAndCounted) {
    robotlink::Command c;
    // A command has to arrive first: it supplies a sequence the link really sent, and the peer
    // address that reply sends to.
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command&) { return true; }, &c));
    robotlink::State s;
    s.sequence = c.sequence;
    s.address = 11;
    s.battery = 55;
    Bytes good(robotlink::kStateSize);
    robotlink::encodeState(s, good.data());
    // Copies the good reply and changes one byte, so each bad datagram has a single reason to be
    // refused.
    auto with = [&](std::size_t at, std::uint8_t v) { Bytes b = good; b[at] = v; return b; };
    Bytes unknownAddress = good;
    unknownAddress[11] = 99;
    Bytes unknownSequence = good;
    unknownSequence[4] = 0x7F;
    // Seven cases: empty, one byte short, three altered header bytes, an address not in the list
    // and a sequence not sent. The count below must rise by all seven.
    const Bytes bad[] = {Bytes{}, Bytes(good.begin(), good.end() - 1), with(0, 'X'), with(2, 9), with(3, 1),
                         unknownAddress, unknownSequence};
    unsigned long before = robotLinkDroppedDatagrams();
    for (const Bytes& b : bad) gateway.reply(b);
    EXPECT_TRUE(waitUntil([&] { return robotLinkDroppedDatagrams() >= before + 7; }, 2000));
    EXPECT_EQ(getBatteryPercent(11), 0u);  // none of them was trusted

    // Same sequence as the refused copies, so this also shows that they did not use it up.
    gateway.reply(good);
    EXPECT_TRUE(waitUntil([] { return getBatteryPercent(11) == 55u; }, 2000));
}

TEST_F(RobotLinkUnit, AddressesOutsideTheListHaveNoEffect) {
    for (int a : {0, 33, -1}) {
        setLeftSpeed(a, 50);
        turnOnBackIR(a);
        // Filled with ones so that the check proves the call writes zeros, not that it leaves the
        // array alone.
        unsigned int prox[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        getAllProximity(a, prox);
        EXPECT_EQ(prox[0], 0u);
        EXPECT_EQ(getBatteryPercent(a), 0u);
        EXPECT_EQ(waitForUpdate(a, 1000000), -1);
    }
    robotlink::Command c;
    for (int k = 0; k < 10 && gateway.receive(&c); ++k) {
        EXPECT_TRUE(c.address == 11 || c.address == 22);
        // A speed of 50 here would mean that a setter for an unlisted address had reached a listed
        // robot.
        EXPECT_EQ(c.left, 0);
    }
}

TEST_F(RobotLinkUnit, ReplacingTheListStopsRobotsThatLeaveIt) {
    confirmMotion();
    setLeftSpeed(11, 40);
    setRightSpeed(11, 40);
    setGreen(11, 30);
    setBlue(11, 5);
    turnOnBackIR(11);
    setRed(22, 9);
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 40 && k.green == 30; }, &c));
    int next[3] = {22, 0, 44};  // 0: a robot nobody was matched to
    setRobotAddresses(next, 3);
    // Out of the run it stands and goes dark; its rear mark stays lit, so the
    // tracker still sees it as something to keep away from.
    ASSERT_TRUE(gateway.receiveMatching(11, [](const robotlink::Command& k) { return k.left == 0 && k.right == 0; }, &c));
    EXPECT_EQ(c.red + c.green + c.blue, 0);
    EXPECT_TRUE(c.flags & robotlink::kFlagBackIR);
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

TEST_F(RobotLinkUnit, SequencesStartAgainWithTheLink) {
    robotlink::Command c;
    ASSERT_TRUE(gateway.receive(&c));
    for (int k = 0; k < 5; ++k) gateway.receive(&c);
    ASSERT_GT(c.sequence, 1u);
    stopCommunication();
    // Leftovers of the old link must be read before the restart, or the first datagram received
    // afterwards could carry an old sequence.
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
    // The newer reply must have been taken in before the older one is sent, or the order under
    // test would not be certain.
    ASSERT_TRUE(waitUntil([] { return getBatteryPercent(11) == 80u; }, 2000));
    gateway.answer(older, 0, 20);  // late, out of order
    // Gives the link time to read the late reply; checked at once, the battery would still be 80
    // even if it were about to be overwritten.
    sleepMs(100);
    EXPECT_EQ(getBatteryPercent(11), 80u);
}

TEST_F(RobotLinkUnit, TellsHowLongTheGatewayHasNotAnswered) {
    sleepMs(300);
    EXPECT_GE(robotLinkMsSinceReply(), 250u);  // never answered: counted from the start
    robotlink::Command c;
    ASSERT_TRUE(gateway.receiveMatching(22, [](const robotlink::Command&) { return true; }, &c));
    gateway.answer(c);
    // The time had already passed 250 ms, so only the reply can bring it below 200.
    EXPECT_TRUE(waitUntil([] { return robotLinkMsSinceReply() < 200; }, 2000));
}

// Uses no fixture, because the fixture's set-up requires a start that succeeds.
TEST(RobotLinkStart, BadGatewaySettingIsReportedAndHarmless) {
    int addresses[1] = {5};
    // In order: no port, an empty port, an empty host, a port above 65535, a port with a trailing
    // letter, and a name that cannot resolve.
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

// The setting reaches the operator's terminal in the message: escaped, cut.
TEST(RobotLinkStart, ABadGatewaySettingIsShownEscapedAndCut) {
    int addresses[1] = {5};
    const std::string longHost(200, 'h');
    const struct {
        std::string setting;
        std::string shown;
    } cases[] = {
        {"\x1b[2J\x1b[31m:3001", "robot gateway '\\x1B[2J\\x1B[31m:3001'"},
        {"127.0.0.1:30\x07", "robot gateway '127.0.0.1:30\\x07' is not host:port"},
        {longHost + ":3001", "robot gateway '" + longHost.substr(0, 60) + "...'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testSetEnv("ROBOTLINK_GATEWAY", c.setting.c_str());
        EXPECT_EQ(startCommunication(addresses, 1), -1);
        const std::string said = robotLinkLastError();
        EXPECT_EQ(said.rfind(c.shown, 0), 0u) << said;
        for (char b : said) EXPECT_TRUE(b >= 0x20 && b < 0x7f) << said;
    }
    testSetEnv("ROBOTLINK_GATEWAY", nullptr);
    stopCommunication();
}

}  // namespace
