/*
 * Sends one byte stream to many clients without waiting for any of them. broadcast only appends to
 * the per-client queues; the sending happens in flush, so queued bytes leave the process only when
 * flush runs afterwards. A client starts with an empty queue and gets nothing that was broadcast
 * before it was accepted. hasPendingOutput and pendingSockets read the same queues, so they tell
 * whether, and on which sockets, another flush has work.
 */
#include "TrackerServer.h"

#include <algorithm>
#include <cstdio>

namespace {
// A client that lets this much pile up is not reading: it is dropped rather
// than slowing the simulation or growing without bound.
const std::size_t kMaxQueuedBytes = 4 << 20;
}  // namespace

TrackerServer::~TrackerServer() {
    closeClients();
    osClose(mListenSocket);
}

bool TrackerServer::listen(int port, std::string* error) {
    OsEndpoint at;
    at.address = 0x7f000001u;  // 127.0.0.1
    at.port = static_cast<std::uint16_t>(port);
    std::string why;
    mListenSocket = osListenTcp(at, 16, &why);
    // Port 0 lets the system choose, so the bound endpoint is read back into at before mPort takes
    // its number.
    if (mListenSocket == kNoSocket || !osLocalEndpoint(mListenSocket, &at)) {
        *error = "tracker " + why;  // "tracker port N is in use"
        return false;
    }
    mPort = at.port;
    return true;
}

void TrackerServer::setFragment(bool on, unsigned long seed) {
    mFragment = on;
    mRng.seed(static_cast<std::mt19937::result_type>(seed));
}

void TrackerServer::acceptClients() {
    for (;;) {
        OsSocket s = osAccept(mListenSocket);  // without send delay: a frame goes at once
        if (s == kNoSocket) return;
        mClients.push_back(Client{s, std::string()});
    }
}

void TrackerServer::broadcast(const std::string& bytes) {
    for (Client& c : mClients) c.queue += bytes;
}

void TrackerServer::flush() {
    std::uniform_int_distribution<std::size_t> chunk(1, 32);
    // k moves on only when the client stays; after an erase the next client already sits in slot
    // k.
    for (std::size_t k = 0; k < mClients.size();) {
        Client& c = mClients[k];
        bool gone = false;
        std::size_t done = 0;
        while (done < c.queue.size()) {
            std::size_t n = c.queue.size() - done;
            // With 100 bytes queued and a draw of 20, at most 20 go out and the rest wait for the
            // next flush.
            if (mFragment) n = std::min(n, chunk(mRng));
            const long sent = osSendStream(c.socket, c.queue.data() + done, n);
            if (sent <= 0) {
                gone = sent < 0;  // 0: full for now
                break;
            }
            done += static_cast<std::size_t>(sent);
            if (mFragment) break;  // one chunk per pass, so a reader sees them apart
        }
        c.queue.erase(0, done);
        // Measured after sending, so only the unsent rest counts; exactly 4194304 bytes are still
        // kept.
        if (!gone && c.queue.size() > kMaxQueuedBytes) {
            std::fprintf(stderr, "arena-sim: dropping a tracker client that does not read\n");
            gone = true;
        }
        if (gone) {
            osClose(c.socket);
            mClients.erase(mClients.begin() + static_cast<long>(k));
        } else {
            ++k;
        }
    }
}

void TrackerServer::closeClients() {
    for (Client& c : mClients) osClose(c.socket);
    mClients.clear();
}

bool TrackerServer::hasPendingOutput() const {
    for (const Client& c : mClients) {
        if (!c.queue.empty()) return true;
    }
    return false;
}

std::vector<OsSocket> TrackerServer::pendingSockets() const {
    std::vector<OsSocket> sockets;
    for (const Client& c : mClients) {
        if (!c.queue.empty()) sockets.push_back(c.socket);
    }
    return sockets;
}
