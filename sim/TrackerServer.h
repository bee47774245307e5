// The simulated camera tracker's TCP server: any number of clients, each
// with its own output queue, written without ever blocking the simulation.
#ifndef TRACKER_SERVER_H
#define TRACKER_SERVER_H

#include <random>
#include <string>
#include <vector>

#include "platform/Os.h"

class TrackerServer {
public:
    ~TrackerServer();
    // Listens on 127.0.0.1:port (0: any free port). False with a message on failure.
    bool listen(int port, std::string* error);
    int port() const { return mPort; }
    OsSocket listenSocket() const { return mListenSocket; }
    // Cut every write into random chunks of 1..32 bytes, each its own send,
    // one per flush (the main loop flushes about every millisecond then).
    void setFragment(bool on, unsigned long seed);

    void acceptClients();
    // Queues bytes for every client.
    void broadcast(const std::string& bytes);
    // Writes what each client can take now; drops clients that went away or
    // fell too far behind.
    void flush();
    void closeClients();
    bool hasPendingOutput() const;
    bool fragmenting() const { return mFragment; }
    // Client sockets that still have output queued, to wait until writable.
    std::vector<OsSocket> pendingSockets() const;
    std::size_t clientCount() const { return mClients.size(); }

private:
    struct Client {
        OsSocket socket;
        std::string queue;
    };
    OsSocket mListenSocket = kNoSocket;
    int mPort = 0;
    bool mFragment = false;
    std::mt19937 mRng;
    std::vector<Client> mClients;
};

#endif
