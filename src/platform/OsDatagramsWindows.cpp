// Winsock UDP datagrams: to and from an endpoint, and batches as one send or receive each.
#include "Os.h"
#include "OsWindowsPrivate.h"

using oswin::asSocket;

// Datagram k is read from data + k * size, so the batch lies end to end: with size 100, datagram 2
// starts at byte 200. A refused datagram is passed over and the rest still go, so the count
// returned does not tell which ones went.
int osSendDatagrams(OsSocket s, const void* data, std::size_t size, int count) {
    const char* at = static_cast<const char*>(data);
    int went = 0;
    for (int k = 0; k < count; ++k)
        went += osSend(s, at + static_cast<std::size_t>(k) * size, size) >= 0 ? 1 : 0;
    return went;
}

int osReceiveDatagrams(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes) {
    return osReceiveDatagramsFrom(s, buffers, size, count, sizes, nullptr);
}

long osSendTo(OsSocket s, const void* data, std::size_t size, const OsEndpoint& to) {
    const sockaddr_in peer = oswin::toSockaddr(to);
    int n = sendto(asSocket(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                   reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n < 0 ? -1 : n;
}

// Gives the byte count, where 0 is an empty datagram and not an end, or -1 with *from left
// untouched. A datagram cut short makes recvfrom fail although the buffer was filled, so size is
// returned in its place.
long osReceiveFrom(OsSocket s, void* buffer, std::size_t size, OsEndpoint* from) {
    sockaddr_in peer = {};
    int length = sizeof peer;
    int n = recvfrom(asSocket(s), static_cast<char*>(buffer), static_cast<int>(size), 0,
                     reinterpret_cast<sockaddr*>(&peer), &length);
    // A datagram larger than the buffer arrives cut short: still one datagram.
    if (n < 0 && WSAGetLastError() != WSAEMSGSIZE) return -1;
    if (from != nullptr) *from = oswin::fromSockaddr(peer);
    return n < 0 ? static_cast<long>(size) : n;
}

// The array at to must hold count endpoints, one for each datagram.
int osSendDatagramsTo(OsSocket s, const void* data, std::size_t size, int count, const OsEndpoint* to) {
    const char* at = static_cast<const char*>(data);
    int went = 0;
    for (int k = 0; k < count; ++k) {
        went += osSendTo(s, at + static_cast<std::size_t>(k) * size, size, to[k]) >= 0 ? 1 : 0;
    }
    return went;
}

int osReceiveDatagramsFrom(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from) {
    char* at = static_cast<char*>(buffers);
    int got = 0;
    // Ends when the batch is full or a receive fails, so a socket in blocking mode would wait here
    // for all count datagrams. Only the first got entries of sizes and from are written.
    while (got < count) {
        long n = osReceiveFrom(s, at + static_cast<std::size_t>(got) * size, size, from ? &from[got] : nullptr);
        if (n < 0) break;
        sizes[got++] = static_cast<std::size_t>(n);
    }
    return got;
}

// Windows offers no arrival stamps on UDP sockets: every age is 0 (the read's time).
bool osStampArrivals(OsSocket) { return false; }

int osReceiveDatagramsAged(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from, double* ages) {
    const int got = osReceiveDatagramsFrom(s, buffers, size, count, sizes, from);
    // Entries from got on keep their old values, as in sizes.
    for (int k = 0; ages != nullptr && k < got; ++k) ages[k] = 0.0;
    return got;
}
