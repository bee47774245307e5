// POSIX sockets: addresses, connecting, single sends and receives, closing, waits, wakers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#ifdef __linux__
#include <sys/timerfd.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Os.h"
#include "OsPosixPrivate.h"

// Wraps socket calls, poll, a pipe and Linux timer descriptors behind the os* functions. Endpoints
// hold host byte order and are converted only when they meet a sockaddr_in. osConnectTcp and
// osOpenUdp hand out non-blocking descriptors, which go into osWait or osWaitFor, then to
// osReceive or osSend, and finally to osClose. A waker or timer has a readEnd that can sit in the
// same wait; drain it after it fires, or the next wait returns at once.
std::string osposix::errorText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

sockaddr_in osposix::toSockaddr(const OsEndpoint& e) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

OsEndpoint osposix::fromSockaddr(const sockaddr_in& a) {
    OsEndpoint e;
    e.address = ntohl(a.sin_addr.s_addr);
    e.port = ntohs(a.sin_port);
    return e;
}

// Descriptor 0 is what STDIN_FILENO reads, so a socket that lands there, as happens when standard
// input is closed, is duplicated to the lowest free number from 3 up and 0 is closed again. A
// failed call's -1 passes straight through; a failed duplication also returns -1.
int osposix::avoidZero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

using osposix::avoidZero;
using osposix::errorText;
using osposix::toSockaddr;


bool osParseIPv4(const char* text, std::uint32_t* address) {
    struct in_addr parsed;
    // inet_pton returns 1 only for a full dotted address, so "10.0.0" is refused and *address
    // stays as it was.
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool osResolveIPv4(const char* host, std::uint32_t* address, std::string* error) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    // A successful lookup with an empty list is treated as a failure too, since the code below
    // reads the first entry.
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? gai_strerror(rc) : "no IPv4 address";
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    // Only the first address is used. It is copied out before the list that holds it is freed.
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
    int fd = avoidZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd < 0) {
        *error = errorText("socket", errno);
        return kNoSocket;
    }
    struct timeval limit = {timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        // A connect that ran out of time says "in progress".
        const bool late = errno == EINPROGRESS || errno == EAGAIN || errno == ETIMEDOUT;
        if (timedOut != nullptr) *timedOut = late;
        *error = errorText("connect", late ? ETIMEDOUT : errno);
        close(fd);
        return kNoSocket;
    }
    sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        local.sin_port == server.sin_port && local.sin_addr.s_addr == server.sin_addr.s_addr) {
        *error = errorText("connect", ECONNREFUSED);
        close(fd);
        return kNoSocket;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = errorText("fcntl", errno);
        close(fd);
        return kNoSocket;
    }
    return fd;
}

OsSocket osOpenUdp(const OsEndpoint& to, std::string* error) {
    sockaddr_in peer = toSockaddr(to);
    int fd = avoidZero(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Connecting a UDP socket sends nothing: it fixes the peer, so osSend needs no address and
    // datagrams from other senders are not delivered.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        *error = std::strerror(errno);
        if (fd >= 0) close(fd);
        return kNoSocket;
    }
    return fd;
}

// Returns the byte count, where 0 is an empty datagram or a stream closed by the peer. Having
// nothing to read gives -1, just like a real error; only an interrupting signal is retried.
long osReceive(OsSocket s, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = recv(static_cast<int>(s), buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long osReceiveStream(OsSocket s, void* buffer, std::size_t size, double* age) {
    if (age != nullptr) *age = 0.0;
    struct iovec piece = {buffer, size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(static_cast<int>(s), &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;  // reset or failed: ended
    if (age == nullptr || n == 0) return static_cast<long>(n);
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        struct timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        // The stamp is on the kernel's wall clock: asked of the kernel itself,
        // so the two readings are of one clock whatever stands in front of it.
        struct timespec now = {};
        if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) != 0) break;
        const long long ago = (static_cast<long long>(now.tv_sec) - stamp.tv_sec) * 1000000000LL +
                              (now.tv_nsec - stamp.tv_nsec);
        *age = ago > 0 ? static_cast<double>(ago) / 1e9 : 0.0;  // a clock set back: no age
    }
    return static_cast<long>(n);
}

long osSend(OsSocket s, const void* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed stream into -1 instead of a SIGPIPE that would end
    // the process. A stream may take fewer bytes than asked, so the return value matters.
    ssize_t n = send(static_cast<int>(s), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<long>(n);
}


void osClose(OsSocket s) {
    if (s >= 0) close(static_cast<int>(s));
}

void osWait(const OsSocket* sockets, int count, bool* readable, int timeoutMs, bool watchInput) {
    const int kMax = 8;
    // One slot more than the socket limit, for standard input. Sockets past the eighth are neither
    // watched nor given a result.
    struct pollfd fds[kMax + 1];
    nfds_t n = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (readable) readable[k] = false;
        if (sockets[k] >= 0) fds[n++] = {static_cast<int>(sockets[k]), POLLIN, 0};
    }
    if (watchInput && !osposix::inputHasEnded()) fds[n++] = {STDIN_FILENO, POLLIN, 0};
    // On timeout, signal or error the flags keep the false set above. Input readiness has no flag
    // of its own; it only ends the wait.
    if (poll(fds, n, timeoutMs < 0 ? 0 : timeoutMs) <= 0 || readable == nullptr) return;
    // Skipped sockets took no slot, so this pass must skip the same ones: for sockets {5, none,
    // 7}, the third reads fds[1].
    nfds_t at = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (sockets[k] < 0) continue;
        readable[k] = (fds[at++].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void osWaitFor(OsWaitItem* items, int count, int timeoutMs) {
    // Up to 32 items need no allocation; a larger count moves the array to the heap.
    const int kOnStack = 32;
    struct pollfd onStack[kOnStack];
    std::vector<struct pollfd> onHeap;
    struct pollfd* fds = onStack;
    if (count > kOnStack) {
        onHeap.resize(static_cast<std::size_t>(count));
        fds = onHeap.data();
    }
    nfds_t n = 0;
    for (int k = 0; k < count; ++k) {
        items[k].readable = items[k].writable = false;
        const short events =
            static_cast<short>((items[k].read ? POLLIN : 0) | (items[k].write ? POLLOUT : 0));
        if (items[k].socket >= 0 && events != 0) fds[n++] = {static_cast<int>(items[k].socket), events, 0};
    }
    // A signal ends the wait early, as with osWait: the caller looks at its flags.
    if (poll(fds, n, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return;
    nfds_t at = 0;
    for (int k = 0; k < count; ++k) {
        // Must match the condition under which a slot was filled above, or results would land on
        // the wrong items.
        const bool watched = items[k].socket >= 0 && (items[k].read || items[k].write);
        if (!watched) continue;
        const short got = fds[at++].revents;
        // A failed or closed socket counts as ready, so its owner finds out.
        items[k].readable = items[k].read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        items[k].writable = items[k].write && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
    }
}

void osSleepMs(int ms) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

bool osWakerOpen(OsWaker* waker, std::string* error) {
    // Both ends are non-blocking: a signal never stalls on a full pipe, and a drain stops once the
    // pipe is empty.
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    waker->readEnd = fds[0];
    waker->writeEnd = fds[1];
    return true;
}

void osWakerSignal(const OsWaker& waker) {
    if (waker.writeEnd < 0) return;
    char b = 1;
    ssize_t ignored = write(static_cast<int>(waker.writeEnd), &b, 1);  // a full pipe already means "wake"
    (void)ignored;
}

void osWakerDrain(const OsWaker& waker) {
    char drain[64];
    // Many signals may have piled up, so reading goes on until the pipe is empty and they count as
    // one wake-up.
    while (read(static_cast<int>(waker.readEnd), drain, sizeof drain) > 0) {
    }
}

void osWakerClose(OsWaker* waker) {
    osClose(waker->readEnd);
    osClose(waker->writeEnd);
    // The system reuses descriptor numbers, so a stale one could later close or write to somebody
    // else's file.
    waker->readEnd = waker->writeEnd = kNoSocket;
}

bool osTimerOpen(OsTimer* timer) {
    // Set before anything can fail, so arming, draining or closing an unopened timer finds no
    // descriptor.
    timer->readEnd = kNoSocket;
#ifdef __linux__
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return false;
    timer->readEnd = fd;
    return true;
#else
    return false;
#endif
}

bool osTimerArm(const OsTimer& timer, long microseconds) {
#ifdef __linux__
    if (timer.readEnd < 0) return false;
    if (microseconds < 1) microseconds = 1;  // 0 would disarm it
    // The interval stays zero, so the timer fires once; arming again replaces the pending time.
    // 1500000 microseconds become 1 s and 500000000 ns.
    itimerspec when{};
    when.it_value.tv_sec = microseconds / 1000000;
    when.it_value.tv_nsec = (microseconds % 1000000) * 1000;
    return timerfd_settime(static_cast<int>(timer.readEnd), 0, &when, nullptr) == 0;
#else
    (void)timer;
    (void)microseconds;
    return false;
#endif
}

void osTimerDrain(const OsTimer& timer) {
    if (timer.readEnd < 0) return;
    std::uint64_t firings = 0;
    // A read yields the count of expiries and resets it; the next one fails at once because the
    // descriptor is non-blocking.
    while (read(static_cast<int>(timer.readEnd), &firings, sizeof firings) > 0) {
    }
}

void osTimerClose(OsTimer* timer) {
    osClose(timer->readEnd);
    timer->readEnd = kNoSocket;
}
