#include "tracker_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

TrackerProxy::TrackerProxy(int upstreamPort) : mUpstreamPort(upstreamPort) {
    if (listenOn(0)) mThread = std::thread([this] { loop(); });
}

TrackerProxy::~TrackerProxy() {
    mDone = true;
    if (mThread.joinable()) mThread.join();
    closeClient();
    if (mListenFd >= 0) close(mListenFd);
}

void TrackerProxy::closeAndRefuse(int ms) { mRefuseMs = ms > 0 ? ms : 1; }

bool TrackerProxy::listenOn(int port) {
    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    if (bind(mListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(mListenFd, 4) != 0) {
        close(mListenFd);
        mListenFd = -1;
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(mListenFd, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    return true;
}

void TrackerProxy::closeClient() {
    if (mClientFd >= 0) close(mClientFd);
    if (mUpstreamFd >= 0) close(mUpstreamFd);
    mClientFd = mUpstreamFd = -1;
    mPartial.clear();
}

// Passes whole lines on, less the position sentences being removed.
void TrackerProxy::forward(const char* data, std::size_t size) {
    mPartial.append(data, size);
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = mPartial.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = mPartial.substr(start, end + 1 - start);
        bool drop = mStall.load();
        if (!drop && line.compare(0, 10, "$PARTICLE,") == 0) {
            drop = mDropAll.load() || (mDropId.load() >= 0 && std::atoi(line.c_str() + 10) == mDropId.load());
        }
        if (drop) continue;
        if (line.compare(0, 13, "$FRAMENUMBER,") == 0) mLastFrame = std::atoi(line.c_str() + 13);
        out += line;
    }
    mPartial.erase(0, start);
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = send(mClientFd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            closeClient();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void TrackerProxy::loop() {
    while (!mDone.load()) {
        if (int refuse = mRefuseMs.exchange(0)) {
            closeClient();
            close(mListenFd);  // connecting now is refused
            mListenFd = -1;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(refuse);
            while (!mDone.load() && std::chrono::steady_clock::now() < until) usleep(5000);
            if (!listenOn(mPort)) return;
        }
        pollfd fds[3] = {{mListenFd, POLLIN, 0}, {mUpstreamFd, POLLIN, 0}, {mClientFd, POLLIN, 0}};
        if (poll(fds, 3, 10) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int client = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                closeClient();
                mClientFd = client;
                mUpstreamFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<unsigned short>(mUpstreamPort));
                if (connect(mUpstreamFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) closeClient();
                mConnections++;
            }
        }
        if (mUpstreamFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            ssize_t n = recv(mUpstreamFd, buf, sizeof buf, 0);
            if (n <= 0) {
                closeClient();
            } else {
                forward(buf, static_cast<std::size_t>(n));
            }
        }
        if (mClientFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
            char buf[256];
            if (recv(mClientFd, buf, sizeof buf, 0) <= 0) closeClient();  // the controller went away
        }
    }
}
