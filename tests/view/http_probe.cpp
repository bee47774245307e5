#include "http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

// Never negative, because poll would take that as waiting forever. At 0 it still picks up bytes
// that have already arrived.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

// mFd is set only once the connection stands, so a constructor that gives up early leaves no
// half-open socket in it.
HttpProbe::HttpProbe(int port, const std::string& from, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    // This has to come before connect, since TCP settles its window scaling in the handshake. Zero
    // or less keeps the system's default.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // Binding picks the source address the server sees; port 0 in local lets the system choose the
    // port.
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<unsigned short>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    mFd = fd;
}

HttpProbe::~HttpProbe() { close(); }

// Resetting mFd makes a second call harmless, such as the destructor's after an explicit close;
// the number may by then belong to another descriptor. Bytes in mIn stay.
void HttpProbe::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

bool HttpProbe::send(const std::string& data) {
    std::size_t sent = 0;
    while (mFd >= 0 && sent < data.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = ::send(mFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return mFd >= 0;
}

int HttpProbe::receive(int timeoutMs) {
    if (mFd < 0) return 0;
    pollfd p = {mFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    char buffer[16384];
    const ssize_t n = recv(mFd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;  // closed, or reset
    mIn.append(buffer, static_cast<std::size_t>(n));
    return 1;
}

// The text stays in mIn, so a later read still finds it.
bool HttpProbe::readUntil(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mIn.find(text) == std::string::npos) {
        if (receive(msLeft(deadline)) != 1) return false;
    }
    return true;
}

bool HttpProbe::readUntilAfter(const std::string& text, const std::string& then, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t at = mIn.find(text);
        if (at != std::string::npos && mIn.find(then, at + text.size()) != std::string::npos) return true;
        if (receive(msLeft(deadline)) != 1) return false;
    }
}

bool HttpProbe::readCount(const std::string& text, int count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int seen = 0;
        // Counting starts over after each receive, so a text split between two pieces is still
        // found. Matches don't overlap: "aaaa" holds "aa" twice.
        for (std::size_t at = mIn.find(text); at != std::string::npos; at = mIn.find(text, at + text.size())) ++seen;
        if (seen >= count) return true;
        if (receive(msLeft(deadline)) != 1) return false;
    }
}

bool HttpProbe::read(ProbeReply* reply, int timeoutMs) {
    *reply = ProbeReply();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!readUntil("\r\n\r\n", timeoutMs)) return false;
    const std::size_t headEnd = mIn.find("\r\n\r\n");
    const std::string head = mIn.substr(0, headEnd);
    // With the head and its blank line gone, mIn starts at the body.
    mIn.erase(0, headEnd + 4);
    if (head.compare(0, 5, "HTTP/") != 0 || head.size() < 12) return false;
    // In "HTTP/1.1 200 OK" the status starts at offset 9; the length check above guarantees its
    // three characters.
    reply->status = std::atoi(head.c_str() + 9);
    std::size_t line = head.find("\r\n");
    // line stands at the line break before a field, which skips the status line. The last field
    // has no break after it, so end becomes npos and the loop stops.
    while (line != std::string::npos) {
        const std::size_t start = line + 2, end = head.find("\r\n", start);
        const std::string field = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = field.substr(0, colon);
            // Header names ignore case, so they are stored in lower case for lookups like the one
            // below. A repeated name keeps its last value.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply->headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
        }
        line = end;
    }
    const auto length = reply->headers.find("content-length");
    // These replies have no body, even if a 304 names a length; waiting for one would run into the
    // deadline.
    if (reply->status == 204 || reply->status == 304) return true;
    if (length != reply->headers.end()) {
        const std::size_t size = std::strtoul(length->second.c_str(), nullptr, 10);
        while (mIn.size() < size) {
            if (receive(msLeft(deadline)) != 1) return false;
        }
        // With a length of 5 and 8 bytes in mIn, the body gets 5 and 3 stay for the next reply.
        reply->body = mIn.substr(0, size);
        mIn.erase(0, size);
        return true;
    }
    // Without a length the body is whatever comes until the connection closes or the deadline
    // passes; both count as success.
    while (receive(msLeft(deadline)) == 1) {
    }
    reply->body.swap(mIn);
    mIn.clear();
    return true;
}

// Anything still arriving is thrown away; only the end of the connection, a reset included, gives
// true.
bool HttpProbe::closedWithin(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = receive(msLeft(deadline));
        if (r == 0) return true;
        if (r < 0) return false;
        mIn.clear();
    }
}

// Each line in extraHeaders must bring its own line break, as the last one here is the blank line
// ending the head.
std::string probeGet(const std::string& path, int port, const std::string& extraHeaders) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders + "\r\n";
}

std::string probePost(const std::string& path, int port, const std::string& token) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           (token.empty() ? std::string() : "X-View-Token: " + token + "\r\n") + "Content-Length: 0\r\n\r\n";
}

ProbeReply probeRequest(int port, const std::string& request, int timeoutMs, const std::string& from) {
    ProbeReply reply;
    HttpProbe probe(port, from);
    // A reply can be partly filled when read fails, for example with a status but no body.
    if (probe.send(request)) probe.read(&reply, timeoutMs);
    return reply;
}

int probePortOf(const std::string& url) {
    // The last colon is the one before the port, past the scheme's; atoi stops at a following
    // slash, so "host:8080/x" gives 8080.
    const std::size_t colon = url.rfind(':');
    return std::atoi(url.c_str() + colon + 1);
}
