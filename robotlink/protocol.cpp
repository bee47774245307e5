/*
 * Turns commands and states into fixed-size datagrams and back, byte by byte, so neither struct
 * padding nor the host's byte order reaches the wire. Both kinds share a 12-byte header, written
 * by one helper and checked by another before a decoder reads any field. Encoder and decoder use
 * the same offsets, so a layout change must be made in both, along with the size constants.
 */
#include "protocol.h"

namespace robotlink {
namespace {

// Multi-byte fields are big-endian (network order).
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
    // Widened before the shift: a high half of 0x8000 or more would not fit a signed 32-bit int.
    return (static_cast<std::uint32_t>(get16(p)) << 16) | get16(p + 2);
}

void putHeader(std::uint8_t* out, std::uint8_t type, std::uint32_t sequence, std::int32_t address) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = kVersion;
    out[3] = type;
    put32(out + 4, sequence);
    put32(out + 8, static_cast<std::uint32_t>(address));
}

bool headerOk(const std::uint8_t* data, std::size_t size, std::size_t expected, std::uint8_t type) {
    // The order matters: null and size are tested before any byte is read, and the exact size
    // keeps the decoders' fixed offsets in bounds.
    return data != nullptr && size == expected && data[0] == kMagic0 && data[1] == kMagic1 &&
           data[2] == kVersion && data[3] == type;
}

}  // namespace

void encodeCommand(const Command& c, std::uint8_t* out) {
    putHeader(out, kTypeCommand, c.sequence, c.address);
    // A speed of -100 travels as byte 156; decodeCommand's cast through int8_t restores the sign.
    out[12] = static_cast<std::uint8_t>(c.left);
    out[13] = static_cast<std::uint8_t>(c.right);
    out[14] = c.red;
    out[15] = c.green;
    out[16] = c.blue;
    out[17] = c.flags;
}

void encodeState(const State& s, std::uint8_t* out) {
    putHeader(out, kTypeState, s.sequence, s.address);
    // Eight two-byte readings fill bytes 12 to 27, so the battery follows at 28.
    for (int k = 0; k < kProximityCount; ++k) put16(out + 12 + 2 * k, s.proximity[k]);
    out[28] = s.battery;
    put16(out + 29, static_cast<std::uint16_t>(s.odometryDegrees));
}

bool decodeCommand(const std::uint8_t* data, std::size_t size, Command* c) {
    if (!headerOk(data, size, kCommandSize, kTypeCommand)) return false;
    c->sequence = get32(data + 4);
    c->address = static_cast<std::int32_t>(get32(data + 8));
    c->left = static_cast<std::int8_t>(data[12]);
    c->right = static_cast<std::int8_t>(data[13]);
    c->red = data[14];
    c->green = data[15];
    c->blue = data[16];
    c->flags = data[17];
    return true;
}

bool decodeState(const std::uint8_t* data, std::size_t size, State* s) {
    // On failure s is left untouched.
    if (!headerOk(data, size, kStateSize, kTypeState)) return false;
    s->sequence = get32(data + 4);
    s->address = static_cast<std::int32_t>(get32(data + 8));
    for (int k = 0; k < kProximityCount; ++k) s->proximity[k] = get16(data + 12 + 2 * k);
    s->battery = data[28];
    s->odometryDegrees = static_cast<std::int16_t>(get16(data + 29));
    return true;
}

}  // namespace robotlink
