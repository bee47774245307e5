// POSIX serving sockets: bound UDP, TCP listen and accept, local endpoints, buffers, stream sends.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Os.h"
#include "OsPosixPrivate.h"

using osposix::avoidZero;
using osposix::errorText;
using osposix::toSockaddr;

namespace {

// A non-blocking socket bound to `at`; -1 and *error ("port N is in use",
// "port N: bind: REASON") on failure.
int boundSocket(int type, const OsEndpoint& at, std::string* error) {
    const std::string port = "port " + std::to_string(at.port);
    // The flags are set as the socket is made, so no program started from another thread can
    // inherit it in between.
    int fd = avoidZero(socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) {
        *error = errorText("socket", errno);
        return -1;
    }
    // Left off for UDP, where Linux would let two sockets that both set it share one port instead
    // of reporting it in use.
    if (type == SOCK_STREAM) {
        int one = 1;  // a listener restarted at once takes its port back
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a = toSockaddr(at);
    // Port 0 lets the system pick a free port, which osLocalEndpoint can then read back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *error = errno == EADDRINUSE ? port + " is in use" : errorText((port + ": bind").c_str(), errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

OsSocket osBindUdp(const OsEndpoint& at, std::string* error) { return boundSocket(SOCK_DGRAM, at, error); }

OsSocket osListenTcp(const OsEndpoint& at, int backlog, std::string* error) {
    int fd = boundSocket(SOCK_STREAM, at, error);
    if (fd >= 0 && listen(fd, backlog) != 0) {
        *error = errorText("listen", errno);
        close(fd);
        return kNoSocket;
    }
    return fd;
}

// Takes one waiting connection. On Linux an accepted socket does not inherit the listener's
// non-blocking mode, so accept4 is asked for it. With a non-blocking listener, kNoSocket also
// means that nobody is waiting.
OsSocket osAccept(OsSocket listener) {
    for (;;) {
        int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return kNoSocket;
        fd = avoidZero(fd);
        if (fd < 0) return kNoSocket;
        int one = 1;  // small writes go at once
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
}

bool osLocalEndpoint(OsSocket s, OsEndpoint* at) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        a.sin_family != AF_INET) {
        return false;
    }
    *at = osposix::fromSockaddr(a);
    return true;
}

// True means the system took the request, not that the buffer has exactly this size: Linux doubles
// the value and caps it.
bool osSetReceiveBuffer(OsSocket s, int bytes) {
    return bytes > 0 && setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool osSetSendBuffer(OsSocket s, int bytes) {
    return bytes > 0 && setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// May take only part: if 300 of 1000 bytes fit, it returns 300 and the caller sends the rest from
// data + 300. 0 means full for now, -1 a real failure; MSG_NOSIGNAL makes a closed peer such a
// failure instead of a SIGPIPE.
long osSendStream(OsSocket s, const void* data, std::size_t size) {
    for (;;) {
        ssize_t n = send(static_cast<int>(s), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}
