// POSIX UDP datagrams: to and from an endpoint, and batches in one call (sendmmsg, recvmmsg, segmented).
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Os.h"
#include "OsPosixPrivate.h"

namespace {

// At most this many datagrams per call, so the message vectors stay on the
// stack (about 6 KB of them); a 100-robot pass takes two.
const int kBatch = 64;

// n datagrams of size bytes laid one after another from data, as the
// message vectors sendmmsg and recvmmsg take; with addresses, when not null,
// each one's peer.
void describeBatch(char* data, std::size_t size, int n, struct iovec* pieces, struct mmsghdr* messages,
                   sockaddr_in* addresses = nullptr) {
    for (int k = 0; k < n; ++k) {
        pieces[k].iov_base = data + static_cast<std::size_t>(k) * size;
        pieces[k].iov_len = size;
        messages[k] = {};
        messages[k].msg_hdr.msg_iov = &pieces[k];
        messages[k].msg_hdr.msg_iovlen = 1;
        if (addresses != nullptr) {
            messages[k].msg_hdr.msg_name = &addresses[k];
            messages[k].msg_hdr.msg_namelen = sizeof addresses[k];
        }
    }
}

// At most this many datagrams in one segmented send (the system's own bound).
const int kMostSegments = 64;
// Whether segmented sends work here (a system or device may not offer them).
std::atomic<bool> segmentingWorks(true);

// Datagrams of one size in one system call that the system cuts apart
// (UDP_SEGMENT): they reach the peer together, so it wakes once for the lot
// instead of once for each while the sender is still sending. False, and
// nothing sent, when the system refuses.
bool sendSegmented(int fd, const char* data, std::size_t size, int n) {
    if (!segmentingWorks || n < 2 || size == 0 || size > 1400) return false;
    struct iovec all = {const_cast<char*>(data), size * static_cast<std::size_t>(n)};
    char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    struct msghdr message = {};
    message.msg_iov = &all;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* option = CMSG_FIRSTHDR(&message);
    option->cmsg_level = SOL_UDP;
    option->cmsg_type = UDP_SEGMENT;
    option->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const std::uint16_t segment = static_cast<std::uint16_t>(size);
    std::memcpy(CMSG_DATA(option), &segment, sizeof segment);
    ssize_t taken;
    do {
        taken = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (taken < 0 && errno == EINTR);
    if (taken == static_cast<ssize_t>(all.iov_len)) return true;
    // Not offered here (an old system, a device that cannot): never again.
    if (taken < 0 && (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
        segmentingWorks = false;
    }
    return false;  // full or refused: each one is tried on its own below
}

}  // namespace

int osSendDatagrams(OsSocket s, const void* data, std::size_t size, int count) {
    const char* at = static_cast<const char*>(data);
    int sent = 0;  // handed to the system, or given up
    int went = 0;  // of those, taken by the system
    while (sent < count) {
        const int together = count - sent < kMostSegments ? count - sent : kMostSegments;
        if (sendSegmented(static_cast<int>(s), at + static_cast<std::size_t>(sent) * size, size, together)) {
            sent += together;
            went += together;
            continue;
        }
        const int n = count - sent < kBatch ? count - sent : kBatch;
        struct iovec pieces[kBatch];
        struct mmsghdr messages[kBatch];
        describeBatch(const_cast<char*>(at) + static_cast<std::size_t>(sent) * size, size, n, pieces,
                      messages);
        int taken = sendmmsg(static_cast<int>(s), messages, static_cast<unsigned int>(n),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) {
            // The first of them was refused (nobody listening, or full): the
            // rest may still go.
            if (osSend(s, at + static_cast<std::size_t>(sent) * size, size) >= 0) ++went;
            ++sent;
            continue;
        }
        sent += taken;
        went += taken;
    }
    return went;
}

int osReceiveDatagrams(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes) {
    return osReceiveDatagramsFrom(s, buffers, size, count, sizes, nullptr);
}

long osSendTo(OsSocket s, const void* data, std::size_t size, const OsEndpoint& to) {
    const sockaddr_in peer = osposix::toSockaddr(to);
    for (;;) {
        ssize_t n = sendto(static_cast<int>(s), data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long osReceiveFrom(OsSocket s, void* buffer, std::size_t size, OsEndpoint* from) {
    for (;;) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        ssize_t n = recvfrom(static_cast<int>(s), buffer, size, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&peer), &length);
        if (n >= 0) {
            if (from != nullptr) *from = osposix::fromSockaddr(peer);
            return static_cast<long>(n);
        }
        if (errno != EINTR) return -1;
    }
}

int osSendDatagramsTo(OsSocket s, const void* data, std::size_t size, int count, const OsEndpoint* to) {
    const char* at = static_cast<const char*>(data);
    int sent = 0;  // handed to the system, or given up
    int went = 0;  // of those, taken by the system
    while (sent < count) {
        const int n = count - sent < kBatch ? count - sent : kBatch;
        struct iovec pieces[kBatch];
        struct mmsghdr messages[kBatch];
        sockaddr_in peers[kBatch];
        for (int k = 0; k < n; ++k) peers[k] = osposix::toSockaddr(to[sent + k]);
        describeBatch(const_cast<char*>(at) + static_cast<std::size_t>(sent) * size, size, n, pieces,
                      messages, peers);
        int taken = sendmmsg(static_cast<int>(s), messages, static_cast<unsigned int>(n),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) {
            // The first was refused (full, or that peer unreachable): the rest may still go.
            if (osSendTo(s, at + static_cast<std::size_t>(sent) * size, size, to[sent]) >= 0) ++went;
            ++sent;
            continue;
        }
        sent += taken;
        went += taken;
    }
    return went;
}

int osReceiveDatagramsFrom(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from) {
    return osReceiveDatagramsAged(s, buffers, size, count, sizes, from, nullptr);
}

bool osStampArrivals(OsSocket s) {
    const int on = 1;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

int osReceiveDatagramsAged(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from, double* ages) {
    char* at = static_cast<char*>(buffers);
    int got = 0;
    // [ns] each datagram's arrival on the system's wall clock (SO_TIMESTAMPNS
    // stamps with it), 0 when it came unstamped; turned into ages at the end.
    long long arrivedNs[256];
    const int kMostAged = static_cast<int>(sizeof arrivedNs / sizeof arrivedNs[0]);
    if (ages != nullptr && count > kMostAged) count = kMostAged;  // the caller reads the rest in its next call
    while (got < count) {
        const int n = count - got < kBatch ? count - got : kBatch;
        struct iovec pieces[kBatch];
        struct mmsghdr messages[kBatch];
        sockaddr_in peers[kBatch];
        // Room for one stamp per datagram (cmsghdr-aligned, as CMSG_SPACE asks).
        alignas(struct cmsghdr) char controls[kBatch][CMSG_SPACE(sizeof(struct timespec))];
        describeBatch(at + static_cast<std::size_t>(got) * size, size, n, pieces, messages, peers);
        if (ages != nullptr) {
            for (int k = 0; k < n; ++k) {
                messages[k].msg_hdr.msg_control = controls[k];
                messages[k].msg_hdr.msg_controllen = sizeof controls[k];
            }
        }
        int taken;
        do {
            taken =
                recvmmsg(static_cast<int>(s), messages, static_cast<unsigned int>(n), MSG_DONTWAIT, nullptr);
        } while (taken < 0 && errno == EINTR);
        if (taken <= 0) break;
        for (int k = 0; k < taken; ++k) {
            sizes[got + k] = messages[k].msg_len;
            if (from != nullptr) from[got + k] = osposix::fromSockaddr(peers[k]);
            if (ages == nullptr) continue;
            arrivedNs[got + k] = 0;
            for (struct cmsghdr* c = CMSG_FIRSTHDR(&messages[k].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&messages[k].msg_hdr, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                struct timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrivedNs[got + k] = static_cast<long long>(stamp.tv_sec) * 1000000000LL + stamp.tv_nsec;
            }
        }
        got += taken;
        if (taken < n) break;  // none left waiting
    }
    if (ages != nullptr) {
        // One look at the wall clock for all: an age is on no clock, so the
        // caller places it on its own (its clock now, less the age).
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        for (int k = 0; k < got; ++k) {
            const long long ago = arrivedNs[k] > 0 ? nowNs - arrivedNs[k] : 0;
            ages[k] = ago > 0 ? static_cast<double>(ago) / 1e9 : 0.0;  // a wall clock set back: no age
        }
    }
    return got;
}
