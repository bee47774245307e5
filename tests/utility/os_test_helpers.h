// What the platform layer's tests share: elapsed time and a loopback endpoint.
#ifndef OS_TEST_HELPERS_H
#define OS_TEST_HELPERS_H

#include <chrono>
#include <cstdint>

#include "platform/Os.h"

using Clock = std::chrono::steady_clock;

// [ms] since t.
inline long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// 127.0.0.1:port.
inline OsEndpoint loopbackPort(int port) {
    OsEndpoint to;
    to.address = 0x7f000001u;
    to.port = static_cast<std::uint16_t>(port);
    return to;
}

#endif
