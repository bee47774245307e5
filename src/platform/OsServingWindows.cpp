// Winsock serving sockets: bound UDP, TCP listen and accept, local endpoints, buffers, stream sends.
#include <string>

#include "Os.h"
#include "OsWindowsPrivate.h"

using oswin::asSocket;
using oswin::keepPrivate;
using oswin::openSocket;
using oswin::setNonBlocking;
using oswin::socketError;
using oswin::systemText;
using oswin::toSockaddr;

namespace {

// A non-blocking socket bound to `at`; INVALID_SOCKET and *error ("port N
// is in use", "port N: bind: REASON") on failure.
SOCKET boundSocket(int type, int protocol, const OsEndpoint& at, std::string* error) {
    const std::string port = "port " + std::to_string(at.port);
    SOCKET s = openSocket(type, protocol, error);
    if (s == INVALID_SOCKET) return s;
    // Another program cannot take the port over while this one has it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    if (type == SOCK_DGRAM) {
        // A peer gone away answers with "port unreachable"; Windows would
        // fail the next read for it, though other peers' datagrams wait.
        BOOL report = FALSE;
        DWORD ignored = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    }
    sockaddr_in a = toSockaddr(at);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int code = WSAGetLastError();
        *error = code == WSAEADDRINUSE || code == WSAEACCES
                     ? port + " is in use"
                     : port + ": bind: " + systemText(static_cast<DWORD>(code));
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (!setNonBlocking(s)) {
        *error = socketError("ioctlsocket");
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

OsSocket osBindUdp(const OsEndpoint& at, std::string* error) {
    SOCKET s = boundSocket(SOCK_DGRAM, IPPROTO_UDP, at, error);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<OsSocket>(s);
}

OsSocket osListenTcp(const OsEndpoint& at, int backlog, std::string* error) {
    SOCKET s = boundSocket(SOCK_STREAM, IPPROTO_TCP, at, error);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (listen(s, backlog) != 0) {
        *error = socketError("listen");
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<OsSocket>(s);
}

OsSocket osAccept(OsSocket listener) {
    SOCKET s = accept(asSocket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    keepPrivate(s);
    if (!setNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    BOOL one = TRUE;  // small writes go at once
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<OsSocket>(s);
}

bool osLocalEndpoint(OsSocket s, OsEndpoint* at) {
    sockaddr_in a = {};
    int length = sizeof a;
    if (getsockname(asSocket(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) {
        return false;
    }
    *at = oswin::fromSockaddr(a);
    return true;
}

namespace {
bool setBuffer(OsSocket s, int option, int bytes) {
    return bytes > 0 && setsockopt(asSocket(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&bytes),
                                   sizeof bytes) == 0;
}
}  // namespace

bool osSetReceiveBuffer(OsSocket s, int bytes) { return setBuffer(s, SO_RCVBUF, bytes); }
bool osSetSendBuffer(OsSocket s, int bytes) { return setBuffer(s, SO_SNDBUF, bytes); }

long osSendStream(OsSocket s, const void* data, std::size_t size) {
    int n = send(asSocket(s), static_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}
