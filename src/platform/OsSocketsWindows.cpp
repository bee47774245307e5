// Winsock sockets: start-up, addresses, connecting, single sends and receives, closing, waits, wakers.
#include <cstdio>
#include <mutex>
#include <vector>

#include "Os.h"
#include "OsWindowsPrivate.h"


using oswin::asSocket;
using oswin::keepPrivate;
using oswin::openSocket;
using oswin::setNonBlocking;
using oswin::socketError;
using oswin::startWinsock;
using oswin::systemText;
using oswin::toSockaddr;

namespace {
// Offers the os* socket functions on top of Winsock, along with the oswin helpers they share.
// Winsock is started on first use, and its outcome is kept in the two variables here, so a socket
// must be created through openSocket or after startWinsock. Connected sockets are handed out
// non-blocking and go through osWait or osWaitFor to osReceive or osSend, then to osClose. A waker
// is a pair of loopback sockets whose readEnd joins such a wait; timers are reported as
// unavailable.
std::once_flag winsockOnce;
bool winsockReady = false;
}  // namespace

// The first call does the work and concurrent callers wait for it. A failure is remembered as
// well: later calls return false without trying again.
bool oswin::startWinsock() {
    std::call_once(winsockOnce, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        // WSAStartup can succeed with an older version than the one asked for. That success still
        // has to be balanced by WSACleanup before giving up.
        if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
            WSACleanup();
            return;
        }
        winsockReady = true;
    });
    return winsockReady;
}

// Turns a system or Winsock error code into text that fits inside a longer message. Trailing line
// ends and full stops are cut, so "Access is denied.\r\n" becomes "Access is denied"; a code
// without text gives, for example, "error 12345".
std::string oswin::systemText(DWORD code) {
    // Inserts are ignored because no arguments are passed for placeholders such as %1 in a system
    // message.
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    if (n == 0) std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    return text;
}

// Reads the thread's last Winsock error, so call it before closesocket or any other call that may
// replace that code.
std::string oswin::socketError(const char* what) {
    return std::string(what) + ": " + systemText(WSAGetLastError());
}

// The endpoint is in host order and the result in network order; port 80 is stored as the bytes 0,
// 80.
sockaddr_in oswin::toSockaddr(const OsEndpoint& e) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

OsEndpoint oswin::fromSockaddr(const sockaddr_in& a) {
    OsEndpoint e;
    e.address = ntohl(a.sin_addr.s_addr);
    e.port = ntohs(a.sin_port);
    return e;
}

// Clears the inherit flag, so a child process does not hold the socket open after this one has
// closed it.
void oswin::keepPrivate(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

// The socket comes back still blocking; callers choose when to switch it with setNonBlocking.
SOCKET oswin::openSocket(int type, int protocol, std::string* error) {
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return INVALID_SOCKET;
    }
    SOCKET s = socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) {
        *error = socketError("socket");
        return INVALID_SOCKET;
    }
    keepPrivate(s);
    return s;
}

bool oswin::setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool osParseIPv4(const char* text, std::uint32_t* address) {
    // Winsock is started here since this may be the first network call of the program.
    if (text == nullptr || !startWinsock()) return false;
    in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool osResolveIPv4(const char* host, std::uint32_t* address, std::string* error) {
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return false;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // On Windows getaddrinfo returns Winsock error codes, which is why systemText can word them.
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? systemText(static_cast<DWORD>(rc)) : "no IPv4 address";
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    // The first address has been copied out by now; the others in the list are not tried.
    freeaddrinfo(found);
    return true;
}

OsSocket osConnectTcp(const OsEndpoint& to, int timeoutSeconds, std::string* error) {
    return osConnectTcpWithin(to, timeoutSeconds * 1000, error, nullptr);
}

OsSocket osConnectTcpWithin(const OsEndpoint& to, int timeoutMs, std::string* error, bool* timedOut) {
    if (timedOut != nullptr) *timedOut = false;
    if (timeoutMs < 1) timeoutMs = 1;
    sockaddr_in server = toSockaddr(to);
    SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP, error);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Non-blocking from the start, so the connect waits at most timeoutSeconds.
    if (!setNonBlocking(s)) {
        *error = socketError("ioctlsocket");
        closesocket(s);
        return kNoSocket;
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *error = socketError("connect");
            closesocket(s);
            return kNoSocket;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        int ready = select(0, nullptr, &writable, &failed, &limit);
        if (ready == 0 && timedOut != nullptr) *timedOut = true;
        int soError = 0;
        int length = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (ready <= 0 || FD_ISSET(s, &failed) || soError != 0) {
            *error = std::string("connect: ") +
                     systemText(ready == 0 ? static_cast<DWORD>(WSAETIMEDOUT)
                                           : static_cast<DWORD>(soError != 0 ? soError : WSAECONNREFUSED));
            closesocket(s);
            return kNoSocket;
        }
    }
    sockaddr_in local = {};
    int localLength = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        local.sin_port == server.sin_port && local.sin_addr.s_addr == server.sin_addr.s_addr) {
        *error = std::string("connect: ") + systemText(WSAECONNREFUSED);
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<OsSocket>(s);
}

OsSocket osOpenUdp(const OsEndpoint& to, std::string* error) {
    sockaddr_in peer = toSockaddr(to);
    SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP, error);
    if (s == INVALID_SOCKET) return kNoSocket;
    // A gateway that is not up yet answers with "port unreachable"; Windows
    // would fail the next read for it. The next refresh simply tries again.
    BOOL report = FALSE;
    // WSAIoctl needs somewhere to put the byte count when no overlapped structure is passed. Its
    // result is not checked: the socket works without the setting.
    DWORD ignored = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    // Connecting fixes the peer for osSend and osReceive without sending anything. The error text
    // is taken before closesocket can change the last error.
    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || !setNonBlocking(s)) {
        *error = systemText(WSAGetLastError());
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<OsSocket>(s);
}

// Returns 0 for an empty datagram or a stream the peer has closed, and -1 both for errors and when
// nothing is waiting. It relies on the socket being non-blocking, as no flag here prevents a wait.
long osReceive(OsSocket s, void* buffer, std::size_t size) {
    int n = recv(asSocket(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return n;
    // A datagram larger than the buffer arrives cut short: still one datagram.
    return WSAGetLastError() == WSAEMSGSIZE ? static_cast<long>(size) : -1;
}

long osReceiveStream(OsSocket s, void* buffer, std::size_t size, double* age) {
    if (age != nullptr) *age = 0.0;  // no receive stamps: the read's own time
    const int n = recv(asSocket(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return n;
    // Only "would block" is nothing waiting; a reset, an aborted or a failed
    // connection has ended, as a close has.
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : 0;
}

// A full send buffer gives -1 like other failures, and a stream may accept only part of the data.
long osSend(OsSocket s, const void* data, std::size_t size) {
    int n = send(asSocket(s), static_cast<const char*>(data), static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
}

// Winsock has no call for many datagrams: one send or receive each.
void osClose(OsSocket s) {
    if (s != kNoSocket) closesocket(asSocket(s));
}

void osWait(const OsSocket* sockets, int count, bool* readable, int timeoutMs, bool watchInput) {
    const int kMax = 8;
    WSAPOLLFD fds[kMax];
    ULONG n = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (readable) readable[k] = false;
        if (sockets[k] == kNoSocket) continue;
        fds[n].fd = asSocket(sockets[k]);
        fds[n].events = POLLRDNORM;
        // Cleared because results are read further down even when no poll has found anything.
        fds[n].revents = 0;
        ++n;
    }
    watchInput = watchInput && oswin::inputWatchable();
    // Standard input cannot be waited on together with sockets: with it, the
    // wait goes in slices of 10 ms, looking at the input between them.
    const int kSliceMs = 10;
    // A 25 ms wait with input watched runs as slices of 10, 10 and 5 ms; without input it is one
    // slice of 25. A timeout of 0 still polls once.
    int left = timeoutMs < 0 ? 0 : timeoutMs;
    for (;;) {
        const int slice = watchInput && left > kSliceMs ? kSliceMs : left;
        int ready = 0;
        if (n > 0) {
            ready = WSAPoll(fds, n, slice);
        } else if (slice > 0) {
            // WSAPoll rejects an empty set, so with no sockets the slice is simply slept through.
            Sleep(static_cast<DWORD>(slice));
        }
        if (ready > 0) break;
        left -= slice;
        // Waiting input ends the loop with no socket marked; the caller has to look at the input
        // itself.
        if ((watchInput && oswin::inputWaiting()) || left <= 0) break;
    }
    if (readable == nullptr) return;
    // Entries were packed without the missing sockets, so the same ones are skipped here to keep
    // each result with its socket.
    ULONG at = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (sockets[k] == kNoSocket) continue;
        readable[k] = (fds[at++].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    }
}

void osSleepMs(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}


void osWaitFor(OsWaitItem* items, int count, int timeoutMs) {
    // Unlike osWait there is no limit of 8; the array grows with the number of items.
    std::vector<WSAPOLLFD> fds;
    fds.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        items[k].readable = items[k].writable = false;
        const SHORT events =
            static_cast<SHORT>((items[k].read ? POLLRDNORM : 0) | (items[k].write ? POLLWRNORM : 0));
        // An item without a socket or without a wish to read or write takes no slot and keeps both
        // flags false.
        if (items[k].socket == kNoSocket || events == 0) continue;
        WSAPOLLFD p = {};
        p.fd = asSocket(items[k].socket);
        p.events = events;
        fds.push_back(p);
    }
    const int wait = timeoutMs < 0 ? 0 : timeoutMs;
    if (fds.empty()) {
        osSleepMs(wait);  // WSAPoll refuses an empty set
        return;
    }
    // After a timeout or error the flags stay false, as set in the first pass.
    if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait) <= 0) return;
    std::size_t at = 0;
    for (int k = 0; k < count; ++k) {
        if (items[k].socket == kNoSocket || !(items[k].read || items[k].write)) continue;
        const SHORT got = fds[at++].revents;
        // A hang-up or error counts as ready for whichever direction was asked for, so the owner's
        // next call meets the failure.
        items[k].readable = items[k].read && (got & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        items[k].writable = items[k].write && (got & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
    }
}

// Windows pipes cannot be waited on together with sockets, so the wake-up
// is a datagram from one loopback socket to another.
bool osWakerOpen(OsWaker* waker, std::string* error) {
    // These sockets are created directly instead of through openSocket, so Winsock has to be
    // started explicitly.
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return false;
    }
    SOCKET reader = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET writer = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The port is left at 0, so bind picks a free one. getsockname then writes it back into this
    // same variable, and the writer connects to it; that order is essential.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = reader != INVALID_SOCKET && writer != INVALID_SOCKET &&
              bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              getsockname(reader, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              setNonBlocking(reader) && setNonBlocking(writer);
    // The chain stops at its first failing call, so the last error belongs to that call. Either
    // socket may exist by then, and each is closed only if it does.
    if (!ok) {
        *error = systemText(WSAGetLastError());
        if (reader != INVALID_SOCKET) closesocket(reader);
        if (writer != INVALID_SOCKET) closesocket(writer);
        return false;
    }
    keepPrivate(reader);
    keepPrivate(writer);
    waker->readEnd = static_cast<OsSocket>(reader);
    waker->writeEnd = static_cast<OsSocket>(writer);
    return true;
}

void osWakerSignal(const OsWaker& waker) {
    if (waker.writeEnd == kNoSocket) return;
    char b = 1;
    send(asSocket(waker.writeEnd), &b, 1, 0);  // a full queue already means "wake"
}

void osWakerDrain(const OsWaker& waker) {
    char drain[64];
    // Runs until the non-blocking reader has nothing left and recv fails; several signals thus
    // merge into one wake-up.
    while (recv(asSocket(waker.readEnd), drain, sizeof drain, 0) >= 0) {
    }
}

// No timer a socket wait can see: callers wake their waiter instead.
bool osTimerOpen(OsTimer* timer) {
    // No socket value means osWait and osWaitFor pass over this timer if it is handed to them.
    timer->readEnd = kNoSocket;
    return false;
}
// Reporting failure tells the caller that no firing will come from here.
bool osTimerArm(const OsTimer&, long) { return false; }
void osTimerDrain(const OsTimer&) {}
void osTimerClose(OsTimer* timer) { timer->readEnd = kNoSocket; }

void osWakerClose(OsWaker* waker) {
    osClose(waker->readEnd);
    osClose(waker->writeEnd);
    // Handle values can be reused, so the old ones are forgotten; closing or signalling again then
    // does nothing.
    waker->readEnd = waker->writeEnd = kNoSocket;
}
