#include "loopback_server.h"

LoopbackServer::LoopbackServer() { mListenFd = testListenTcp(&mPort); }

LoopbackServer::~LoopbackServer() {
    closeClient();
    testClose(mListenFd);
}

bool LoopbackServer::acceptClient(int timeoutMs) {
    if (mListenFd == kNoTestSocket || !waitReadable(mListenFd, timeoutMs)) return false;
    // Only one client is kept, so an earlier one is closed before its descriptor is overwritten.
    closeClient();
    mClientFd = testAccept(mListenFd);
    return mClientFd != kNoTestSocket;
}

bool LoopbackServer::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from done.
        long n = testSend(mClientFd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackServer::closeClient() {
    testClose(mClientFd);
    mClientFd = kNoTestSocket;
}

void LoopbackServer::resetClient() {
    testResetClose(mClientFd);
    mClientFd = kNoTestSocket;
}

int unusedLoopbackPort() {
    int port = 0;
    testClose(testListenTcp(&port));
    return port;
}

bool waitReadable(std::intptr_t fd, int timeoutMs) { return testWaitReadable(fd, timeoutMs); }
