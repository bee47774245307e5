// A real TCP server on 127.0.0.1 with an ephemeral port, for connection tests.
#ifndef LOOPBACK_SERVER_H
#define LOOPBACK_SERVER_H

#include <cstdint>
#include <string>

#include "test_net.h"

class LoopbackServer {
public:
    LoopbackServer();   // binds and listens; port() tells where
    ~LoopbackServer();  // closes everything
    int port() const { return mPort; }
    // Waits (bounded) for the client to connect; false if none came.
    bool acceptClient(int timeoutMs = 5000);
    // Writes all bytes to the accepted client.
    bool send(const std::string& bytes);
    void closeClient();
    // Closes the client's connection with a reset (SO_LINGER 0), as a tracker that crashed.
    void resetClient();

private:
    TestSocket mListenFd = kNoTestSocket;
    TestSocket mClientFd = kNoTestSocket;
    int mPort = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int unusedLoopbackPort();

// Waits (bounded) until fd is readable; false on time-out.
bool waitReadable(std::intptr_t fd, int timeoutMs);

#endif
