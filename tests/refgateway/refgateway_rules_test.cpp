// The rules the reference gateway keeps for every backend: which datagram is
// applied and answered, and when a robot is stopped without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Rules.h"
#include "protocol.h"

namespace {

using refgateway::LinkRules;
using refgateway::Verdict;

OsEndpoint linkA() {
    OsEndpoint e;
    e.address = 0x7f000001u;
    e.port = 40000;
    return e;
}
OsEndpoint linkB() {  // a restarted link: same host, another port
    OsEndpoint e = linkA();
    e.port = 40001;
    return e;
}
OsEndpoint linkOtherHost() {  // same port, another host
    OsEndpoint e = linkA();
    e.address = 0x7f000002u;
    return e;
}

std::vector<std::uint8_t> command(std::uint32_t sequence, int address, int left = 10, int right = -10) {
    robotlink::Command c;
    c.sequence = sequence;
    c.address = address;
    c.left = static_cast<std::int8_t>(left);
    c.right = static_cast<std::int8_t>(right);
    c.red = 50;
    c.flags = robotlink::kFlagBackIR;
    std::vector<std::uint8_t> out(robotlink::kCommandSize);
    robotlink::encodeCommand(c, out.data());
    return out;
}

struct Step {
    const char* sender;  // "A", "B" or "H" (another host)
    std::uint32_t sequence;
    double at;  // [s]
    Verdict expected;
};
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

OsEndpoint senderOf(const char* name) {
    const std::string n = name;
    return n == "A" ? linkA() : n == "B" ? linkB() : linkOtherHost();
}

const Verdict kApplied = Verdict::Applied;
const Verdict kNotNewer = Verdict::NotNewer;
const Verdict kOther = Verdict::OtherSender;

TEST(RefGatewayRules, SequenceAndSenderRules) {
    const std::vector<SequenceCase> cases = {
        {"the first command of any link, whatever its number", {{"A", 77, 0.0, kApplied}}},
        {"newer with gaps", {{"A", 5, 0.0, kApplied}, {"A", 9, 0.01, kApplied}, {"A", 100, 0.02, kApplied}}},
        {"a duplicate", {{"A", 5, 0.0, kApplied}, {"A", 5, 0.01, kNotNewer}}},
        {"an older one after a newer",
         {{"A", 5, 0.0, kApplied}, {"A", 7, 0.01, kApplied}, {"A", 6, 0.02, kNotNewer}, {"A", 8, 0.03, kApplied}}},
        {"across the wrap at 2^32",
         {{"A", 0xFFFFFFFEu, 0.0, kApplied},
          {"A", 0xFFFFFFFFu, 0.01, kApplied},
          {"A", 0, 0.02, kApplied},
          {"A", 1, 0.03, kApplied},
          {"A", 0xFFFFFFFFu, 0.04, kNotNewer}}},
        {"2^31 ahead is behind", {{"A", 10, 0.0, kApplied}, {"A", 10u + 0x80000000u, 0.01, kNotNewer}}},
        {"2^31 - 1 ahead is newer", {{"A", 10, 0.0, kApplied}, {"A", 10u + 0x7FFFFFFFu, 0.01, kApplied}}},
        {"another port refused while the first is active, even with a higher number",
         {{"A", 5, 0.0, kApplied}, {"B", 1000, 0.5, kOther}, {"B", 1001, 0.999, kOther}}},
        {"another host on the same port refused", {{"A", 5, 0.0, kApplied}, {"H", 6, 0.5, kOther}}},
        {"another link taken after 1 s of quiet, whatever its number",
         {{"A", 500, 0.0, kApplied}, {"B", 1, 1.0, kApplied}, {"B", 2, 1.01, kApplied}}},
        {"the old link refused once the new one is in charge",
         {{"A", 500, 0.0, kApplied}, {"B", 1, 1.2, kApplied}, {"A", 501, 1.3, kOther}}},
        {"refused commands do not count as activity",
         {{"A", 5, 0.0, kApplied},
          {"B", 1, 0.5, kOther},
          {"B", 2, 0.9, kOther},
          {"B", 3, 1.0, kApplied}}},
        {"a duplicate does not keep the sender in charge",
         {{"A", 5, 0.0, kApplied}, {"A", 5, 0.9, kNotNewer}, {"B", 1, 1.0, kApplied}}},
        {"after a quiet second the same link is taken even with an old number",
         {{"A", 5, 0.0, kApplied}, {"A", 3, 1.5, kApplied}, {"A", 4, 1.6, kApplied}}},
    };
    for (const SequenceCase& c : cases) {
        LinkRules rules({2001, 2002});
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            const auto datagram = command(s.sequence, 2001);
            robotlink::Command applied;
            const Verdict got = rules.take(datagram.data(), datagram.size(), senderOf(s.sender), 100.0 + s.at, &applied);
            EXPECT_EQ(got, s.expected) << c.name << ", step " << k << ": " << refgateway::verdictName(got);
            if (got == kApplied) {
                EXPECT_EQ(applied.sequence, s.sequence) << c.name << ", step " << k;
            }
        }
    }
}

TEST(RefGatewayRules, RobotsAreJudgedApart) {
    LinkRules rules({2001, 2002});
    robotlink::Command applied;
    auto a = command(50, 2001);
    ASSERT_EQ(rules.take(a.data(), a.size(), linkA(), 0.0, &applied), kApplied);
    // The link numbers all robots with one counter: 2002's first command may
    // carry a lower number than 2001's last, and another robot's sender is its own.
    auto b = command(10, 2002);
    EXPECT_EQ(rules.take(b.data(), b.size(), linkA(), 0.01, &applied), kApplied);
    auto c = command(1, 2002);
    EXPECT_EQ(rules.take(c.data(), c.size(), linkB(), 1.5, &applied), kApplied);
    auto d = command(51, 2001);
    EXPECT_EQ(rules.take(d.data(), d.size(), linkA(), 0.5, &applied), kApplied);
}

TEST(RefGatewayRules, MalformedAndUnknownAreDropped) {
    const auto good = command(5, 2001);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Verdict expected;
    };
    std::vector<Case> cases;
    for (std::size_t size : {0u, 1u, 12u, 17u, 19u, 31u, 64u}) {
        std::vector<std::uint8_t> b = good;
        b.resize(size, 0);
        cases.push_back({"size", b, Verdict::Malformed});
    }
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    cases.push_back({"first magic byte", with(0, 'X'), Verdict::Malformed});
    cases.push_back({"second magic byte", with(1, 'X'), Verdict::Malformed});
    cases.push_back({"version 0", with(2, 0), Verdict::Malformed});
    cases.push_back({"version 2", with(2, 2), Verdict::Malformed});
    cases.push_back({"a STATE's type", with(3, robotlink::kTypeState), Verdict::Malformed});
    cases.push_back({"type 0", with(3, 0), Verdict::Malformed});
    cases.push_back({"unknown address", command(5, 2003), Verdict::UnknownRobot});
    cases.push_back({"address 0", command(5, 0), Verdict::UnknownRobot});
    cases.push_back({"negative address", command(5, -2001), Verdict::UnknownRobot});
    for (const Case& c : cases) {
        LinkRules rules({2001, 2002});
        robotlink::Command applied;
        EXPECT_EQ(rules.take(c.bytes.data(), c.bytes.size(), linkA(), 0.0, &applied), c.expected)
            << c.name << " (" << c.bytes.size() << " bytes)";
        // A dropped datagram leaves no mark: the robot's first command still goes.
        EXPECT_EQ(rules.take(good.data(), good.size(), linkB(), 0.01, &applied), kApplied) << c.name;
    }
}

TEST(RefGatewayRules, SpeedsAreClampedOtherFieldsKept) {
    const int cases[][4] = {{-128, 127, -100, 100}, {-101, 101, -100, 100}, {-100, 100, -100, 100}, {0, -1, 0, -1}};
    std::uint32_t sequence = 1;
    LinkRules rules({2001});
    for (const auto& c : cases) {
        const auto datagram = command(sequence++, 2001, c[0], c[1]);
        robotlink::Command applied;
        ASSERT_EQ(rules.take(datagram.data(), datagram.size(), linkA(), 0.0, &applied), kApplied);
        EXPECT_EQ(applied.left, c[2]) << c[0];
        EXPECT_EQ(applied.right, c[3]) << c[1];
        EXPECT_EQ(applied.red, 50);
        EXPECT_EQ(applied.flags, robotlink::kFlagBackIR);
    }
}

TEST(RefGatewayRules, WheelsStopOnceAfterASecondWithoutACommand) {
    LinkRules rules({2001, 2002, 2003});
    robotlink::Command applied;
    auto moving = command(5, 2001, 30, -30);
    ASSERT_EQ(rules.take(moving.data(), moving.size(), linkA(), 10.0, &applied), kApplied);
    auto standing = command(6, 2002, 0, 0);
    ASSERT_EQ(rules.take(standing.data(), standing.size(), linkA(), 10.0, &applied), kApplied);
    auto late = command(7, 2003, 20, 20);
    ASSERT_EQ(rules.take(late.data(), late.size(), linkA(), 10.5, &applied), kApplied);
    EXPECT_DOUBLE_EQ(rules.nextStopDue(), 11.0);

    std::vector<robotlink::Command> stops;
    rules.dueStops(10.999, &stops);
    EXPECT_TRUE(stops.empty());
    // Refused and malformed datagrams do not put the stop off.
    auto refused = command(5, 2001, 30, -30);
    EXPECT_EQ(rules.take(refused.data(), refused.size(), linkA(), 10.9, &applied), kNotNewer);
    rules.dueStops(11.0, &stops);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].address, 2001);
    EXPECT_EQ(stops[0].left, 0);
    EXPECT_EQ(stops[0].right, 0);
    EXPECT_EQ(stops[0].red, 50);  // only the wheels
    EXPECT_EQ(stops[0].flags, robotlink::kFlagBackIR);
    stops.clear();
    rules.dueStops(11.2, &stops);
    EXPECT_TRUE(stops.empty()) << "a stopped robot is stopped once";
    rules.dueStops(11.5, &stops);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].address, 2003);
    EXPECT_LT(rules.nextStopDue(), 0);

    // Moved again, it is stopped again after its next quiet second.
    auto again = command(1, 2001, 5, 5);
    ASSERT_EQ(rules.take(again.data(), again.size(), linkB(), 20.0, &applied), kApplied);
    stops.clear();
    rules.dueStops(21.0, &stops);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].sequence, 1u);
}

TEST(RefGatewayOdometry, HeadingFollowsTheCommandedSpeeds) {
    // (right - left) * 0.3 cm/s / 4 cm [rad/s]: 10 units apart turn 0.75 rad/s, 42.97 degrees a second.
    struct Case {
        int left, right;
        double seconds;
        int degrees;
    };
    const Case cases[] = {{0, 0, 5.0, 0},     {-5, 5, 1.0, 42},    {5, -5, 1.0, 317},
                          {10, 10, 3.0, 0},   {-5, 5, 10.0, 69},   {-100, 100, 1.0, 139}};
    for (const Case& c : cases) {
        refgateway::OdometryModel odometry;
        odometry.setSpeeds(c.left, c.right, 50.0);
        EXPECT_EQ(odometry.headingDegrees(50.0 + c.seconds), c.degrees) << c.left << " " << c.right;
    }
    // A stop holds the heading.
    refgateway::OdometryModel odometry;
    odometry.setSpeeds(-5, 5, 0.0);
    odometry.setSpeeds(0, 0, 1.0);
    EXPECT_EQ(odometry.headingDegrees(1.0), 42);
    EXPECT_EQ(odometry.headingDegrees(30.0), 42);
}

}  // namespace
