// The live view's HTTP server: the page, GET /state, a stream of updates
// (Server-Sent Events) and the Stop / Resume actions, on threads of its own.
// The control loop only hands it snapshots and asks whether Stop is pressed;
// nothing here can make the loop wait.
#ifndef LIVE_VIEW_H
#define LIVE_VIEW_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ViewSnapshot.h"

namespace httplib {
class Server;
}

class LiveView {
public:
    LiveView();
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Binds host:port (0: any free port) and serves until Stop. False with
    // a message when the address cannot be bound.
    bool Start(const std::string& host, int port, std::string* error);
    void Stop();
    // http://HOST:PORT/?token=TOKEN, the page of this run.
    std::string Url() const;
    const std::string& Token() const { return mToken; }
    // Whether candidate is this run's token, in time that does not depend on where it differs.
    bool TokenMatches(const std::string& candidate) const;

    // Takes the newest snapshot; waiting streams are woken. Never blocks on a client.
    void Publish(ViewSnapshot snapshot);
    // Stop pressed on the page and not resumed since.
    bool StopRequested() const { return mStopRequested.load(); }

    // Bounds on what clients may hold.
    static const int mMaxStreams = 4;          // update streams at once
    static const int mServerThreads = 8;       // requests served at once
    static const std::size_t mMaxBody = 1024;  // [bytes] of a request body

private:
    void routes();
    // The newest snapshot as JSON, and its number.
    std::string json(std::uint64_t* number);

    std::unique_ptr<httplib::Server> mServer;
    std::thread mThread;
    std::string mHost;
    int mPort = 0;
    std::string mToken;
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mStopping{false};
    std::atomic<int> mStreams{0};

    std::mutex mMutex;  // guards the four below; held only to copy or swap
    std::condition_variable mPublished;
    ViewSnapshot mSnapshot;
    std::uint64_t mNumber = 0;
    std::string mJson;  // of mJsonNumber, built outside the lock
    std::uint64_t mJsonNumber = 0;
};

// A fresh random token of 128 bits, as 32 hexadecimal digits.
std::string newViewToken();

#endif
