// Wire format between the robot link and a robot gateway (UDP).
// docs/robot-link-protocol.md is the full description; this is its code.
#ifndef ROBOTLINK_PROTOCOL_H
#define ROBOTLINK_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace robotlink {

const std::uint8_t kMagic0 = 'R';
const std::uint8_t kMagic1 = 'L';
const std::uint8_t kVersion = 1;
const std::uint8_t kTypeCommand = 1;  // link -> gateway
const std::uint8_t kTypeState = 2;    // gateway -> link

const std::size_t kHeaderSize = 12;
const std::size_t kCommandSize = 18;
const std::size_t kStateSize = 31;
const int kProximityCount = 8;

const std::uint8_t kFlagBackIR = 0x01;
const std::uint8_t kFlagAvoidance = 0x02;

// What the link wants one robot to do.
struct Command {
    std::uint32_t sequence = 0;
    std::int32_t address = 0;
    std::int8_t left = 0;  // wheel speeds, -100..100
    std::int8_t right = 0;
    std::uint8_t red = 0;  // LED levels
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t flags = 0;  // kFlagBackIR | kFlagAvoidance
};

// What a robot reports back; sequence acknowledges the command it answers.
struct State {
    std::uint32_t sequence = 0;
    std::int32_t address = 0;
    std::uint16_t proximity[kProximityCount] = {};
    std::uint8_t battery = 0;  // percent
    std::int16_t odometryDegrees = 0;
};

// Writes the datagram into out (at least kCommandSize / kStateSize bytes).
void encodeCommand(const Command& c, std::uint8_t* out);
void encodeState(const State& s, std::uint8_t* out);

// Reads a datagram; false when its size, magic, version or type is wrong.
bool decodeCommand(const std::uint8_t* data, std::size_t size, Command* c);
bool decodeState(const std::uint8_t* data, std::size_t size, State* s);

}  // namespace robotlink

#endif
