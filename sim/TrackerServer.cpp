#include "TrackerServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A client that lets this much pile up is not reading: it is dropped rather
// than slowing the simulation or growing without bound.
const std::size_t kMaxQueuedBytes = 4 << 20;
}  // namespace

TrackerServer::~TrackerServer() {
    closeClients();
    if (mListenFd >= 0) close(mListenFd);
}

bool TrackerServer::listen(int port, std::string* error) {
    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    if (mListenFd < 0 || bind(mListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(mListenFd, 16) != 0) {
        *error = errno == EADDRINUSE ? "tracker port " + std::to_string(port) + " is in use"
                                     : std::string("tracker port: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(mListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    return true;
}

void TrackerServer::setFragment(bool on, unsigned long seed) {
    mFragment = on;
    mRng.seed(static_cast<std::mt19937::result_type>(seed));
}

void TrackerServer::acceptClients() {
    for (;;) {
        int fd = accept4(mListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        mClients.push_back(Client{fd, std::string()});
    }
}

void TrackerServer::broadcast(const std::string& bytes) {
    for (Client& c : mClients) c.queue += bytes;
}

void TrackerServer::flush() {
    std::uniform_int_distribution<std::size_t> chunk(1, 32);
    for (std::size_t k = 0; k < mClients.size();) {
        Client& c = mClients[k];
        bool gone = false;
        std::size_t done = 0;
        while (done < c.queue.size()) {
            std::size_t n = c.queue.size() - done;
            if (mFragment) n = std::min(n, chunk(mRng));
            ssize_t sent = send(c.fd, c.queue.data() + done, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                gone = (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                break;
            }
            done += static_cast<std::size_t>(sent);
            if (mFragment) break;  // one chunk per pass, so a reader sees them apart
        }
        c.queue.erase(0, done);
        if (!gone && c.queue.size() > kMaxQueuedBytes) {
            std::fprintf(stderr, "arena-sim: dropping a tracker client that does not read\n");
            gone = true;
        }
        if (gone) {
            close(c.fd);
            mClients.erase(mClients.begin() + static_cast<long>(k));
        } else {
            ++k;
        }
    }
}

void TrackerServer::closeClients() {
    for (Client& c : mClients) close(c.fd);
    mClients.clear();
}

bool TrackerServer::hasPendingOutput() const {
    for (const Client& c : mClients) {
        if (!c.queue.empty()) return true;
    }
    return false;
}

std::vector<int> TrackerServer::pendingFds() const {
    std::vector<int> fds;
    for (const Client& c : mClients) {
        if (!c.queue.empty()) fds.push_back(c.fd);
    }
    return fds;
}
