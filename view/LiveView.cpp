#include "LiveView.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "ViewAssets.h"

std::string newViewToken() {
    std::random_device entropy;  // the system's source (/dev/urandom here)
    std::string token;
    for (int k = 0; k < 4; ++k) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned int>(entropy()));
        token += part;
    }
    return token;
}

LiveView::LiveView() : mServer(std::make_unique<httplib::Server>()), mToken(newViewToken()) {}

LiveView::~LiveView() { Stop(); }

bool LiveView::TokenMatches(const std::string& candidate) const {
    if (candidate.size() != mToken.size()) return false;
    unsigned char differ = 0;
    for (std::size_t k = 0; k < mToken.size(); ++k) {
        differ = static_cast<unsigned char>(differ | (candidate[k] ^ mToken[k]));
    }
    return differ == 0;
}

std::string LiveView::Url() const {
    return "http://" + mHost + ":" + std::to_string(mPort) + "/?token=" + mToken;
}

void LiveView::Publish(ViewSnapshot snapshot) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSnapshot.robots.swap(snapshot.robots);  // the loop's vector comes back for reuse
        mSnapshot.pattern.swap(snapshot.pattern);
        std::swap(mSnapshot.phase, snapshot.phase);
        std::swap(mSnapshot.reason, snapshot.reason);
        std::swap(mSnapshot.tracker, snapshot.tracker);
        std::swap(mSnapshot.patternSize, snapshot.patternSize);
        mSnapshot.time = snapshot.time;
        mSnapshot.controllerFreq = snapshot.controllerFreq;
        ++mNumber;
    }
    mPublished.notify_all();
}

std::string LiveView::json(std::uint64_t* number) {
    ViewSnapshot copy;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        *number = mNumber;
        if (mJsonNumber == mNumber && !mJson.empty()) return mJson;
        copy = mSnapshot;
    }
    std::string text = snapshotJson(copy);  // outside the lock: Publish never waits for it
    std::lock_guard<std::mutex> lock(mMutex);
    if (*number > mJsonNumber) {
        mJson = text;
        mJsonNumber = *number;
    }
    return text;
}

namespace {

// The server's threads, with a bound on the connections they hold: past it
// the accepting thread waits, and further clients wait in the kernel's
// listen queue, so no number of clients can pile up sockets here.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t threads, std::size_t maxHeld, const std::atomic<bool>& stopping)
        : mPool(threads), mMaxHeld(maxHeld), mStopping(stopping) {}
    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mFreed.wait(lock, [&] { return mHeld < mMaxHeld || mStopping.load(); });
            ++mHeld;
        }
        mPool.enqueue([this, fn] {
            fn();
            std::lock_guard<std::mutex> lock(mMutex);
            --mHeld;
            mFreed.notify_one();
        });
    }
    void shutdown() override {
        mFreed.notify_all();
        mPool.shutdown();
    }

private:
    httplib::ThreadPool mPool;
    std::size_t mMaxHeld;
    const std::atomic<bool>& mStopping;
    std::mutex mMutex;
    std::condition_variable mFreed;
    std::size_t mHeld = 0;
};

void noStore(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

void LiveView::routes() {
    httplib::Server& server = *mServer;
    // Everything the page needs comes from here; the policy says so to the browser too.
    server.set_default_headers({{"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; connect-src 'self'; "
                                 "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
                                {"Referrer-Policy", "no-referrer"}});
    for (const ViewAsset& a : viewAssets()) {
        const std::string path = a.name == std::string("index.html") ? "/" : "/" + std::string(a.name);
        const ViewAsset* asset = &a;
        server.Get(path, [asset](const httplib::Request&, httplib::Response& res) {
            noStore(res);
            res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
        });
    }
    server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
        std::uint64_t number = 0;
        noStore(res);
        res.set_content(json(&number), "application/json");
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (mStreams.fetch_add(1) >= mMaxStreams) {
            mStreams.fetch_sub(1);
            res.status = 503;
            res.set_content("too many update streams\n", "text/plain");
            return;
        }
        noStore(res);
        auto last = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, last](std::size_t, httplib::DataSink& sink) {
                {
                    std::unique_lock<std::mutex> lock(mMutex);
                    mPublished.wait_for(lock, std::chrono::seconds(1),
                                        [&] { return mStopping.load() || mNumber != *last; });
                    if (mStopping.load()) return false;
                    if (mNumber == *last) {
                        lock.unlock();
                        static const char kKeepAlive[] = ": still here\n\n";
                        return sink.write(kKeepAlive, sizeof kKeepAlive - 1);
                    }
                }
                std::string message = "data: " + json(last.get()) + "\n\n";
                return sink.write(message.data(), message.size());
            },
            [this](bool) { mStreams.fetch_sub(1); });
    });
    auto action = [this](bool stop) {
        return [this, stop](const httplib::Request& req, httplib::Response& res) {
            noStore(res);
            if (!TokenMatches(req.get_header_value("X-View-Token"))) {
                res.status = 403;
                res.set_content("this run's token is needed\n", "text/plain");
                return;
            }
            mStopRequested = stop;
            res.status = 204;
        };
    };
    server.Post("/stop", action(true));
    server.Post("/resume", action(false));
}

bool LiveView::Start(const std::string& host, int port, std::string* error) {
    httplib::Server& server = *mServer;
    // Bounded: a few threads, short timeouts, small bodies; a slow or
    // hostile client ties up one of these threads, never the control loop.
    server.new_task_queue = [this] { return new BoundedPool(mServerThreads, 2 * mServerThreads, mStopping); };
    server.set_read_timeout(1, 0);
    server.set_write_timeout(2, 0);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.set_payload_max_length(mMaxBody);
    routes();
    mHost = host;
    if (port == 0) {
        mPort = server.bind_to_any_port(host);
    } else {
        mPort = server.bind_to_port(host, port) ? port : -1;
    }
    if (mPort <= 0) {
        *error = "cannot serve the view on " + host + ":" + std::to_string(port) + " (in use, or not an address here)";
        return false;
    }
    mThread = std::thread([this] { mServer->listen_after_bind(); });
    return true;
}

void LiveView::Stop() {
    if (!mThread.joinable()) return;
    mStopping = true;
    {
        std::lock_guard<std::mutex> lock(mMutex);  // no stream misses the wake-up
    }
    mPublished.notify_all();
    mServer->stop();
    mThread.join();
}
