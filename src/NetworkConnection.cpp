#include "NetworkConnection.h"

#include <cstdio>

#include "platform/Os.h"

SOCKET sock = 0;

namespace {

char lastError[160] = "";

// Bounds a connect to a host that does not answer; loopback answers at once.
const int kConnectTimeoutSeconds = 5;

}  // namespace

signed char OpenTCPConnection(int PortNo, const char* IPAddress) {
    return OpenTCPConnectionWithin(PortNo, IPAddress, kConnectTimeoutSeconds * 1000, nullptr);
}

signed char OpenTCPConnectionWithin(int PortNo, const char* IPAddress, int timeoutMs, bool* timedOut) {
    if (timedOut != nullptr) *timedOut = false;
    CloseTCPConnection();
    lastError[0] = '\0';

    if (PortNo < 1 || PortNo > 65535) {
        std::snprintf(lastError, sizeof lastError, "invalid port %d", PortNo);
        return -1;
    }
    OsEndpoint server;
    server.port = static_cast<std::uint16_t>(PortNo);
    if (IPAddress == nullptr || !osParseIPv4(IPAddress, &server.address)) {
        std::snprintf(lastError, sizeof lastError, "invalid IPv4 address '%.64s'",
                      IPAddress ? IPAddress : "");
        return -1;
    }
    std::string error;
    OsSocket s = osConnectTcpWithin(server, timeoutMs, &error, timedOut);
    if (s == kNoSocket) {
        std::snprintf(lastError, sizeof lastError, "%s", error.c_str());
        return -1;
    }
    // Each segment's arrival is stamped, so a backlog is timed by when it came.
    osStampArrivals(s);
    sock = static_cast<SOCKET>(s);
    return 0;
}

int ReceiveTCP(char* server_reply) { return ReceiveTCPUpTo(server_reply, kReceiveChunk); }

int ReceiveTCPUpTo(char* buffer, int size, double* age) {
    if (age != nullptr) *age = 0.0;
    if (sock == 0 || size < 1) {
        return -1;
    }
    return static_cast<int>(
        osReceiveStream(static_cast<OsSocket>(sock), buffer, static_cast<std::size_t>(size), age));
}

void CloseTCPConnection() {
    if (sock != 0) {
        osClose(static_cast<OsSocket>(sock));
    }
    // Cleared so that a repeated close, such as the one that starts the next open, cannot close a
    // descriptor number since reused.
    sock = 0;
}

const char* lastTCPError() { return lastError; }
