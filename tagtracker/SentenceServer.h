// Serves the tracker's sentences to any number of TCP clients, each with its
// own queue, written without ever blocking the camera's loop.
#ifndef SENTENCE_SERVER_H
#define SENTENCE_SERVER_H

#include <string>
#include <vector>

#include "TagGeometry.h"
#include "platform/Os.h"

// "$body*HH\r\n", HH the XOR of the body's bytes.
std::string nmeaSentence(const std::string& body);
// One frame's sentences: STEP_START, FRAMENUMBER, one PARTICLE per pose
// (id, x, y, heading [deg], side [px]), STEP_STOP.
std::string frameSentences(unsigned long frameNumber, const std::vector<TagPose>& poses);

class SentenceServer {
public:
    ~SentenceServer();
    // Listens on address:port (port 0: any free one). False with *error.
    bool listen(const std::string& address, int port, std::string* error);
    int port() const { return mPort; }
    OsSocket listenSocket() const { return mListenSocket; }
    void acceptClients();
    // Queues bytes for every client and writes what each can take now;
    // drops clients that went away or fell far behind (said on stderr).
    void send(const std::string& bytes);
    // Writes what is still queued.
    void flush();
    std::size_t clientCount() const { return mClients.size(); }

private:
    struct Client {
        OsSocket socket;
        std::string queue;
    };
    OsSocket mListenSocket = kNoSocket;
    int mPort = 0;
    std::vector<Client> mClients;
};

#endif
