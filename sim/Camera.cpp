#include "Camera.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

const char kBoundary[] = "arenasimframe";
const char kStreamPath[] = "/camera.mjpg";
const std::size_t kMostRequestBytes = 8192;
// [s] a connection that has not sent its whole request by then is closed
const double kRequestSeconds = 5.0;
// Streams served at once; more are told to come back later.
const int kMostStreams = 16;
// [B] each client's send buffer: about two frames of 1280 x 720, so a slow
// client's frames are never many behind.
const int kSendBufferBytes = 256 * 1024;
const std::size_t kMostCostSamples = 100000;

std::string response(const char* status, const std::string& text) {
    return std::string("HTTP/1.0 ") + status + "\r\nServer: arena-sim\r\nConnection: close\r\n"
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

}  // namespace

struct SimCamera::Client {
    enum State { kRequest, kStreaming, kClosing };
    OsSocket socket = kNoSocket;
    State state = kRequest;
    Clock::time_point connected;
    std::string request;  // until its blank line
    std::string head;     // the response's head (or the whole answer when closing)
    std::size_t headSent = 0;
    std::shared_ptr<const std::string> part;  // the frame in hand
    std::size_t partSent = 0;
    int partFrame = 0;  // the frame number of the newest part taken
    bool readable = false;  // found by the last wait (a new client: to be tried)

    bool busy() const { return headSent < head.size() || (part && partSent < part->size()); }
};

SimCamera::SimCamera(const CameraLook& look, int jpegQuality) : mRender(look), mQuality(jpegQuality) {
    // Everything OpenCV does runs on the camera's thread alone: its worker
    // pool would otherwise take cores from the world's steps and the tracker.
    cv::setNumThreads(0);
}

SimCamera::~SimCamera() {
    if (mThread.joinable()) {
        mStop = true;
        osWakerSignal(mWaker);
        mThread.join();
    }
    for (auto& c : mClients) osClose(c->socket);
    osClose(mListen);
    osWakerClose(&mWaker);
}

bool SimCamera::open(int port, std::string* error) {
    OsEndpoint at;
    at.address = 0x7f000001u;  // 127.0.0.1
    at.port = static_cast<std::uint16_t>(port);
    std::string why;
    mListen = osListenTcp(at, 16, &why);
    if (mListen == kNoSocket || !osLocalEndpoint(mListen, &at)) {
        *error = "camera " + why;  // "camera port N is in use"
        return false;
    }
    mPort = at.port;
    if (!osWakerOpen(&mWaker, &why)) {
        *error = "camera: " + why;
        return false;
    }
    mThread = std::thread([this] { serve(); });
    return true;
}

void SimCamera::post(int frame, std::vector<CameraPose> robots) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mPending) ++mLeftOut;
        mPending = true;
        mPendingFrame = frame;
        mPendingRobots.swap(robots);
        ++mPosted;
    }
    osWakerSignal(mWaker);
}

std::string SimCamera::summary() const {
    long posted = 0, leftOut = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        posted = mPosted;
        leftOut = mLeftOut;
    }
    std::vector<double> costs;
    {
        std::lock_guard<std::mutex> lock(mCostMutex);
        costs = mCostsMs;
    }
    char line[256];
    if (costs.empty()) {
        std::snprintf(line, sizeof line, "camera: no frame drawn (no client watched)");
        return line;
    }
    std::sort(costs.begin(), costs.end());
    std::snprintf(line, sizeof line,
                  "camera: %zu frames drawn of %ld posted (%ld left out: drawing fell behind); drawing and encoding "
                  "median %.1f ms, 99th percentile %.1f ms",
                  costs.size(), posted, leftOut, costs[costs.size() / 2],
                  costs[std::min(costs.size() - 1, costs.size() * 99 / 100)]);
    return line;
}

void SimCamera::drawNewest() {
    int frame = 0;
    std::vector<CameraPose> robots;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mPending) return;
        mPending = false;
        frame = mPendingFrame;
        robots.swap(mPendingRobots);
    }
    if (mStreams.load() == 0) return;
    const Clock::time_point begin = Clock::now();
    const cv::Mat& image = mRender.render(robots);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, mQuality});
    std::string head = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(jpeg.size()) + "\r\nX-Frame: " + std::to_string(frame) + "\r\n\r\n";
    auto part = std::make_shared<std::string>();
    part->reserve(head.size() + jpeg.size() + 2);
    *part += head;
    part->append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    *part += "\r\n";
    mNewest = std::move(part);
    mNewestFrame = frame;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::lock_guard<std::mutex> lock(mCostMutex);
    if (mCostsMs.size() < kMostCostSamples) mCostsMs.push_back(ms);
}

void SimCamera::accept() {
    for (;;) {
        const OsSocket s = osAccept(mListen);
        if (s == kNoSocket) return;
        osSetSendBuffer(s, kSendBufferBytes);
        auto c = std::make_unique<Client>();
        c->socket = s;
        c->connected = Clock::now();
        c->readable = true;  // its request may be in already
        mClients.push_back(std::move(c));
    }
}

bool SimCamera::readFrom(Client& c) {
    char buffer[4096];
    // A few reads a pass, so a client that never stops sending cannot hold the thread.
    for (int reads = 0; reads < 16; ++reads) {
        const long n = osReceiveStream(c.socket, buffer, sizeof buffer, nullptr);
        if (n == 0) return false;  // the client went away
        if (n < 0) return true;    // nothing more now
        if (c.state != Client::kRequest) continue;  // what a watching client sends is of no interest
        c.request.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = c.request.find("\r\n\r\n");
        if (end == std::string::npos) end = c.request.find("\n\n");
        if (end == std::string::npos) {
            if (c.request.size() > kMostRequestBytes) {
                c.head = response("431 Request Header Fields Too Large", "the request is too long\n");
                c.state = Client::kClosing;
            }
            continue;
        }
        // "GET /camera.mjpg HTTP/1.1": method, target, version.
        const std::string line = c.request.substr(0, c.request.find_first_of("\r\n"));
        const std::size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
        const std::string method = line.substr(0, a);
        const std::string target = b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
        const std::string version = b == std::string::npos ? "" : line.substr(b + 1);
        const std::string path = target.substr(0, target.find('?'));
        c.state = Client::kClosing;
        if (version.compare(0, 5, "HTTP/") != 0 || target.empty()) {
            c.head = response("400 Bad Request", "not an HTTP request\n");
        } else if (method != "GET") {
            c.head = response("405 Method Not Allowed", "only GET is served\n");
        } else if (path != kStreamPath) {
            c.head = response("404 Not Found", std::string("no such page: the stream is ") + kStreamPath + "\n");
        } else if (mStreams.load() >= kMostStreams) {
            c.head = response("503 Service Unavailable", "too many streams at once\n");
        } else {
            c.state = Client::kStreaming;
            ++mStreams;
            c.head = std::string("HTTP/1.0 200 OK\r\nServer: arena-sim\r\nConnection: close\r\n"
                                 "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\n"
                                 "Content-Type: multipart/x-mixed-replace; boundary=") +
                     kBoundary + "\r\n\r\n";
        }
        c.request.clear();
    }
    return true;
}

bool SimCamera::writeTo(Client& c) {
    for (;;) {
        if (c.headSent < c.head.size()) {
            const long n = osSendStream(c.socket, c.head.data() + c.headSent, c.head.size() - c.headSent);
            if (n < 0) return false;
            if (n == 0) return true;  // full for now
            c.headSent += static_cast<std::size_t>(n);
            continue;
        }
        if (c.state == Client::kClosing) return false;  // the answer is out
        if (c.state != Client::kStreaming) return true;
        if (!c.part || c.partSent >= c.part->size()) {
            // The newest frame, whatever came and went since the last one.
            if (!mNewest || mNewestFrame <= c.partFrame) return true;
            c.part = mNewest;
            c.partFrame = mNewestFrame;
            c.partSent = 0;
        }
        const long n = osSendStream(c.socket, c.part->data() + c.partSent, c.part->size() - c.partSent);
        if (n < 0) return false;
        if (n == 0) return true;
        c.partSent += static_cast<std::size_t>(n);
    }
}

void SimCamera::serve() {
    osNameThisThread("arena-camera");
    // Sharing a core with the world's steps and the tracker (the scheduler
    // wakes this thread where the simulation posted from), the camera gives way.
    osLowerThisThreadPriority();
    std::vector<OsWaitItem> waits;
    while (!mStop.load()) {
        waits.assign(2 + mClients.size(), OsWaitItem());
        waits[0].socket = mListen;
        waits[1].socket = mWaker.readEnd;
        waits[0].read = waits[1].read = true;
        int timeoutMs = 1000;
        const Clock::time_point now = Clock::now();
        for (std::size_t k = 0; k < mClients.size(); ++k) {
            const Client& c = *mClients[k];
            waits[2 + k].socket = c.socket;
            waits[2 + k].read = true;
            waits[2 + k].write = c.busy();
            if (c.state == Client::kRequest) {
                const double left = kRequestSeconds - std::chrono::duration<double>(now - c.connected).count();
                timeoutMs = std::min(timeoutMs, std::max(1, static_cast<int>(left * 1000) + 1));
            }
        }
        osWaitFor(waits.data(), static_cast<int>(waits.size()), timeoutMs);
        if (waits[1].readable) {
            osWakerDrain(mWaker);
            drawNewest();
        }
        for (std::size_t k = 0; k < mClients.size(); ++k) mClients[k]->readable = waits[2 + k].readable;
        if (waits[0].readable) accept();
        const Clock::time_point after = Clock::now();
        for (std::size_t k = 0; k < mClients.size();) {
            Client& c = *mClients[k];
            bool keep = true;
            if (c.readable) keep = readFrom(c);
            if (keep && c.state == Client::kRequest &&
                std::chrono::duration<double>(after - c.connected).count() >= kRequestSeconds) {
                keep = false;
            }
            if (keep) keep = writeTo(c);
            if (keep) {
                ++k;
                continue;
            }
            if (c.state == Client::kStreaming) --mStreams;
            osClose(c.socket);
            mClients.erase(mClients.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
}

#if defined(__SANITIZE_THREAD__)
// OpenCV's image codecs start GDAL on the first encoding, which takes two of
// its own mutexes in either order on that one thread: GDAL's, not ours.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
#endif
