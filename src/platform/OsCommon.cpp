// The parts of the system layer that are the same everywhere.
#include "Os.h"

#include <cstdio>

std::string osFormatIPv4(std::uint32_t address) {
    char text[16] = "";
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 255u, (address >> 16) & 255u,
                  (address >> 8) & 255u, address & 255u);
    return text;
}

bool osOwnIPv4(std::uint32_t* address) {
    // A UDP socket connected to an address elsewhere sends nothing, yet the
    // system picks the address it would leave from: first by the default
    // route (192.0.2.1 is a documentation address, never answered), then by
    // a private network's, for a lab network without one.
    static const char* const kElsewhere[] = {"192.0.2.1", "10.255.255.254", "172.31.255.254", "192.168.255.254"};
    for (const char* far : kElsewhere) {
        OsEndpoint to;
        std::string error;
        if (!osParseIPv4(far, &to.address)) continue;
        to.port = 9;  // discard; nothing is sent to it
        const OsSocket s = osOpenUdp(to, &error);
        if (s == kNoSocket) continue;
        OsEndpoint at;
        const bool bound = osLocalEndpoint(s, &at);
        osClose(s);
        if (bound && at.address != 0 && (at.address >> 24) != 127) {
            *address = at.address;
            return true;
        }
    }
    return false;
}
