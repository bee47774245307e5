/*
 * Pins the byte layout of the robot link's command and state datagrams, and what the decoders
 * refuse. Messages are encoded, compared with literal bytes and decoded back: the literals catch a
 * layout change made alike in encoder and decoder, which a round trip alone would miss. The
 * malformed cases are mostly built by altering an encoded datagram.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RobotLinkProtocol, CommandLayoutIsBigEndianAsDocumented) {
    robotlink::Command c;
    c.sequence = 0x01020304;
    c.address = 2001;  // 0x000007D1
    c.left = -20;
    c.right = 100;
    c.red = 50;
    c.green = 0;
    c.blue = 7;
    c.flags = robotlink::kFlagBackIR | robotlink::kFlagAvoidance;
    Bytes out(robotlink::kCommandSize);
    robotlink::encodeCommand(c, out.data());
    // Offset 0 magic, 2 version, 3 type, 4 sequence, 8 address, 12 left. Speeds are one signed
    // byte, so -20 is 256 - 20 = 236 = 0xEC. The last 3 is both flags together.
    EXPECT_EQ(out, (Bytes{'R', 'L', 1, 1, 1, 2, 3, 4, 0, 0, 0x07, 0xD1, 0xEC, 100, 50, 0, 7, 3}));

    robotlink::Command back;
    ASSERT_TRUE(robotlink::decodeCommand(out.data(), out.size(), &back));
    EXPECT_EQ(back.sequence, c.sequence);
    EXPECT_EQ(back.address, 2001);
    EXPECT_EQ(back.left, -20);
    EXPECT_EQ(back.right, 100);
    EXPECT_EQ(back.blue, 7);
    EXPECT_EQ(back.flags, 3);
}

TEST(RobotLinkProtocol, StateLayoutRoundTrips) {
    robotlink::State s;
    s.sequence = 0xFFFFFFFE;
    s.address = -5;
    // Multiples of 1001 differ from slot to slot and fit 16 bits (the largest is 7007), so
    // mixed-up slots show in the round trip.
    for (int k = 0; k < 8; ++k) s.proximity[k] = static_cast<std::uint16_t>(1000 * k + k);
    s.battery = 97;
    s.odometryDegrees = 359;
    Bytes out(robotlink::kStateSize);
    robotlink::encodeState(s, out.data());
    // -5 is 0xFFFFFFFB in two's complement. proximity[0] follows at 12, so proximity[k] is at 12 +
    // 2k and the battery at 28.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 14), (Bytes{'R', 'L', 1, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFB, 0, 0}));
    EXPECT_EQ(out[14], 0x03);  // proximity[1] = 1001 = 0x03E9
    EXPECT_EQ(out[15], 0xE9);
    EXPECT_EQ(out[28], 97);
    EXPECT_EQ(out[29], 0x01);  // 359 = 0x0167
    EXPECT_EQ(out[30], 0x67);

    robotlink::State back;
    ASSERT_TRUE(robotlink::decodeState(out.data(), out.size(), &back));
    EXPECT_EQ(back.sequence, s.sequence);
    EXPECT_EQ(back.address, -5);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(back.proximity[k], s.proximity[k]);
    EXPECT_EQ(back.battery, 97);
    EXPECT_EQ(back.odometryDegrees, 359);
}

TEST(RobotLinkProtocol, MalformedDatagramsAreRejected) {
    robotlink::State s;
    Bytes good(robotlink::kStateSize);
    robotlink::encodeState(s, good.data());
    robotlink::Command c;
    Bytes goodCommand(robotlink::kCommandSize);
    robotlink::encodeCommand(c, goodCommand.data());

    struct Case { const char* name; Bytes bytes; };
    // Changes one byte in a copy, so the refusal can have no other cause.
    auto with = [&](std::size_t at, std::uint8_t v) { Bytes b = good; b[at] = v; return b; };
    std::vector<Case> cases = {
        {"empty", {}},
        {"short", Bytes(good.begin(), good.end() - 1)},
        {"long", [&] { Bytes b = good; b.push_back(0); return b; }()},
        {"magic", with(0, 'X')},
        {"magic 2", with(1, 'X')},
        {"version", with(2, 2)},
        {"type", with(3, robotlink::kTypeCommand)},
        {"a command is not a state", goodCommand},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        robotlink::State out;
        EXPECT_FALSE(robotlink::decodeState(k.bytes.data(), k.bytes.size(), &out));
    }
    robotlink::Command out;
    EXPECT_FALSE(robotlink::decodeCommand(good.data(), good.size(), &out));
    // With size 0 the decoder must refuse before it reads through the null pointer.
    EXPECT_FALSE(robotlink::decodeCommand(nullptr, 0, &out));
    // Shows that the command refused as a state above is itself well formed.
    EXPECT_TRUE(robotlink::decodeCommand(goodCommand.data(), goodCommand.size(), &out));
}

}  // namespace
