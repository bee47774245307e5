#include "NetworkConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SOCKET sock = 0;

namespace {

char lastError[160] = "";

// Bounds a connect to a host that does not answer; loopback answers at once.
const int kConnectTimeoutSeconds = 5;

void recordError(const char* what, int err) {
    std::snprintf(lastError, sizeof lastError, "%s: %s", what, std::strerror(err));
}

}  // namespace

signed char OpenTCPConnection(int PortNo, const char* IPAddress) {
    CloseTCPConnection();
    lastError[0] = '\0';

    if (PortNo < 1 || PortNo > 65535) {
        std::snprintf(lastError, sizeof lastError, "invalid port %d", PortNo);
        return -1;
    }
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<unsigned short>(PortNo));
    if (IPAddress == nullptr || inet_pton(AF_INET, IPAddress, &server.sin_addr) != 1) {
        std::snprintf(lastError, sizeof lastError, "invalid IPv4 address '%.64s'",
                      IPAddress ? IPAddress : "");
        return -1;
    }

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        recordError("socket", errno);
        return -1;
    }
    if (fd == 0) {
        // Standard input was closed; 0 means "no socket" here, so move up.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (moved < 0) {
            recordError("fcntl", errno);
            return -1;
        }
        fd = moved;
    }
    struct timeval limit = {kConnectTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    if (connect(fd, reinterpret_cast<struct sockaddr*>(&server), sizeof server) != 0) {
        recordError("connect", errno);
        close(fd);
        return -1;
    }
    // With nothing listening on a local port, a connect from that same port
    // can "succeed" onto itself (TCP simultaneous open): that is no tracker.
    struct sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &localLength) == 0 &&
        local.sin_port == server.sin_port && local.sin_addr.s_addr == server.sin_addr.s_addr) {
        recordError("connect", ECONNREFUSED);
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        recordError("fcntl", errno);
        close(fd);
        return -1;
    }
    sock = fd;
    return 0;
}

int ReceiveTCP(char* server_reply) {
    if (sock <= 0) {
        return -1;
    }
    ssize_t n = recv(sock, server_reply, kReceiveChunk, 0);
    if (n < 0) {
        return -1;  // nothing waiting (EAGAIN), interrupted, or a failed read
    }
    return static_cast<int>(n);
}

void CloseTCPConnection() {
    if (sock > 0) {
        close(sock);
    }
    sock = 0;
}

const char* lastTCPError() { return lastError; }
