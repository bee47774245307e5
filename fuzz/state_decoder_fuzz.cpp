// Feeds arbitrary datagrams to the robot link's STATE decoder: it accepts
// exactly the well-formed ones, reads nothing outside the datagram (the
// sanitizers watch), and what it accepts encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so a read past the end is a heap overflow.
    std::vector<std::uint8_t> datagram(data, data + size);
    const std::uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();

    robotlink::State state;
    state.battery = 0xAB;  // a refusal must leave it as it was
    const bool wellFormed = size == robotlink::kStateSize && data[0] == robotlink::kMagic0 &&
                            data[1] == robotlink::kMagic1 && data[2] == robotlink::kVersion &&
                            data[3] == robotlink::kTypeState;
    const bool accepted = robotlink::decodeState(bytes, size, &state);
    if (accepted != wellFormed) std::abort();
    if (!accepted) {
        if (state.battery != 0xAB || state.sequence != 0 || state.address != 0) std::abort();
    } else {
        std::uint8_t again[robotlink::kStateSize];
        robotlink::encodeState(state, again);
        if (std::memcmp(again, bytes, robotlink::kStateSize) != 0) std::abort();
    }
    // A STATE datagram is never a COMMAND, and the other decoder is as careful.
    robotlink::Command command;
    if (robotlink::decodeCommand(bytes, size, &command) && accepted) std::abort();
    return 0;
}
