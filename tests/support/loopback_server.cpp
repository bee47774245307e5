#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

LoopbackServer::LoopbackServer() { mListenFd = listenOnLoopback(&mPort); }

LoopbackServer::~LoopbackServer() {
    closeClient();
    if (mListenFd >= 0) close(mListenFd);
}

bool LoopbackServer::acceptClient(int timeoutMs) {
    if (mListenFd < 0 || !waitReadable(mListenFd, timeoutMs)) return false;
    closeClient();
    mClientFd = accept(mListenFd, nullptr, nullptr);
    return mClientFd >= 0;
}

bool LoopbackServer::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(mClientFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackServer::closeClient() {
    if (mClientFd >= 0) close(mClientFd);
    mClientFd = -1;
}

int unusedLoopbackPort() {
    int port = 0;
    int fd = listenOnLoopback(&port);
    if (fd >= 0) close(fd);
    return port;
}

bool waitReadable(std::intptr_t fd, int timeoutMs) {
    pollfd p = {static_cast<int>(fd), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}
