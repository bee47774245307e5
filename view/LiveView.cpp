#include "LiveView.h"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "ViewAssets.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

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

namespace {

// 1..3 digits, at most 255.
bool octet(const std::string& s) {
    if (s.empty() || s.size() > 3) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(s) <= 255;
}

bool loopbackV4(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 4) return false;
    for (const std::string& p : parts) {
        if (!octet(p)) return false;
    }
    return parts[0] == "127";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool viewHostAllowed(const std::string& hostHeader, const std::string& boundHost, int boundPort) {
    const std::string host = lower(hostHeader);
    std::string name, port;
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(0, close + 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            if (port.empty() || port.find(':') != std::string::npos) return false;
        }
    }
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(port) != boundPort) return false;
    }
    if (name.empty()) return false;
    const std::string bound = lower(boundHost);
    const std::string boundName = bound.find(':') != std::string::npos ? "[" + bound + "]" : bound;
    return name == boundName || name == "localhost" || name == "[::1]" || loopbackV4(name);
}

namespace {

const char kCommonHeaders[] =
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n";

const std::size_t kBufferLimit = 2 * LiveView::mMaxHeader;  // [bytes] held of one client's input
const std::size_t kReadChunk = 4096;                        // [bytes] asked of the socket at a time
const int kStreamSendBuffer = 64 * 1024;  // [bytes] the system may queue for an update stream

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

}  // namespace

class Connection;

// The server behind LiveView: one thread runs every socket (Asio), one
// builds each snapshot's JSON once for all clients, so the socket thread
// never builds JSON and never waits for a client.
class ViewServer {
public:
    explicit ViewServer(LiveView& view) : mView(view) {}
    ~ViewServer() { stop(); }

    bool start(const std::string& host, int port, std::string* error);
    void stop();
    void publish(ViewSnapshot&& snapshot);

    void received(std::size_t n) { mView.mReceived += n; }
    const std::string& host() const { return mView.mHost; }
    int port() const { return mView.mPort; }
    void act(bool stop) {
        mView.mStopRequested = stop;
        std::function<void()> onAction;
        {
            std::lock_guard<std::mutex> lock(mView.mActionMutex);
            onAction = mView.mOnAction;
        }
        if (onAction) onAction();  // no lock held that Publish could wait on
    }

    // Socket thread only, from here on.
    void admit(tcp::socket socket);
    void accept();
    void tick();
    // The newest JSON, or null with c kept to be answered once it is built.
    std::shared_ptr<const std::string> stateOrWait(const std::shared_ptr<Connection>& c);
    std::shared_ptr<const std::string> currentEvent();

    LiveView& mView;
    std::atomic<bool> mStopping{false};
    bool mStarted = false;

    // Declared before the io_context so that they outlive it: connections
    // it destroys take themselves out of these.
    std::map<asio::ip::address, int> mPerAddress;
    std::set<Connection*> mConnections;
    std::set<Connection*> mStreams;

    std::mutex mSnapshotMutex;  // guards the three below; held only to swap or copy
    std::condition_variable mPublished;
    ViewSnapshot mSnapshot;
    std::uint64_t mNumber = 0;
    std::atomic<std::uint64_t> mPublishedNumber{0};

    std::mutex mBuiltMutex;  // guards the four below; never held while building
    std::shared_ptr<const std::string> mJson, mEvent;
    std::uint64_t mBuiltNumber = 0;
    std::vector<std::shared_ptr<Connection>> mWaiting;

    asio::io_context mIo{1};
    tcp::acceptor mAcceptor{mIo};
    asio::steady_timer mAcceptRetry{mIo};
    asio::steady_timer mTick{mIo};
    std::thread mIoThread;
    std::thread mBuilder;

private:
    void build();
};

// One client connection: reads a request (bounded in time and size), answers
// it, and either waits for the next or becomes an update stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ViewServer& server, tcp::socket socket, const asio::ip::address& address)
        : mServer(server), mSocket(std::move(socket)), mTimer(mSocket.get_executor()), mBuffer(kBufferLimit),
          mAddress(address) {
        ++mServer.mPerAddress[mAddress];
        mServer.mConnections.insert(this);
    }
    ~Connection() {
        if (--mServer.mPerAddress[mAddress] <= 0) mServer.mPerAddress.erase(mAddress);
        mServer.mConnections.erase(this);
        mServer.mStreams.erase(this);
    }

    void begin() { awaitRequest(); }
    void close() {
        error_code ec;
        mSocket.close(ec);
        ++mDeadlineGeneration;
        mTimer.cancel();
    }
    void answerState(const std::shared_ptr<const std::string>& json) {
        answer(200, "application/json", json);
    }
    // An update for a stream: sent now, or once the one in flight has left
    // (only the newest waits, so nothing piles up behind a slow reader).
    void offer(const std::shared_ptr<const std::string>& event) {
        if (!mSocket.is_open()) return;
        if (mWriting) {
            mPending = event;
            return;
        }
        writeEvent(event);
    }
    bool streamIdle(Clock::time_point now) const {
        return !mWriting && now - mLastSent >= std::chrono::seconds(1);
    }

private:
    // A deadline that closes the socket, so every operation on it ends.
    void arm(int ms) {
        const unsigned generation = ++mDeadlineGeneration;
        mTimer.expires_after(std::chrono::milliseconds(ms));
        std::weak_ptr<Connection> weak = shared_from_this();
        mTimer.async_wait([weak, generation](const error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) {
                if (self->mDeadlineGeneration == generation) self->close();
            }
        });
    }

    void awaitRequest() {
        if (mServer.mStopping) return;
        mParser.emplace();
        mParser->header_limit(static_cast<std::uint32_t>(LiveView::mMaxHeader));
        // No limit while the head is read (the token is checked first), then 1 KiB.
        mParser->body_limit(std::numeric_limits<std::uint64_t>::max());
        mHeadChecked = false;
        mHeadStarted = mBuffer.size() > 0;
        arm(mHeadStarted ? LiveView::mHeadMs : LiveView::mIdleMs);
        parse();
    }

    void readMore() {
        if (mBuffer.size() >= kBufferLimit) {
            refuse(mHeadChecked ? 413 : 431);
            return;
        }
        auto space = mBuffer.prepare(std::min(kReadChunk, kBufferLimit - mBuffer.size()));
        mSocket.async_read_some(space, [self = shared_from_this()](const error_code& ec, std::size_t n) {
            self->mServer.received(n);
            self->mBuffer.commit(n);
            if (ec) {
                self->close();
                return;
            }
            if (!self->mHeadStarted && n > 0) {
                self->mHeadStarted = true;
                self->arm(LiveView::mHeadMs);  // the whole head from its first byte
            }
            self->parse();
        });
    }

    void parse() {
        while (mBuffer.size() > 0) {
            error_code ec;
            const std::size_t used = mParser->put(mBuffer.data(), ec);
            mBuffer.consume(used);
            if (ec == http::error::need_more) break;
            if (ec == http::error::header_limit) return refuse(431);
            if (ec == http::error::body_limit) return refuse(413);
            if (ec) return refuse(400);
            if (mParser->is_header_done() && !mHeadChecked) {
                mHeadChecked = true;
                if (!checkHead()) return;
                mParser->eager(true);
            }
            if (mParser->is_done()) return handle();
        }
        readMore();
    }

    // What the head alone decides, before any body is read. False when answered.
    bool checkHead() {
        const auto& req = mParser->get();
        if (std::distance(req.begin(), req.end()) > LiveView::mMaxFields) {
            refuse(431);
            return false;
        }
        const std::size_t hosts = req.count(http::field::host);
        const bool hostOk = hosts == 1 ? viewHostAllowed(std::string(req[http::field::host]), mServer.host(),
                                                         mServer.port())
                                       : hosts == 0 && req.version() < 11;
        if (!hostOk) {
            refuse(421);
            return false;
        }
        const bool hasBody = mParser->chunked() || mParser->content_length().value_or(0) > 0;
        if (action() != 0 && !mServer.mView.TokenMatches(std::string(req["X-View-Token"]))) {
            answerText(403, "this run's token is needed\n", hasBody);
            return false;
        }
        if (mParser->content_length().value_or(0) > LiveView::mMaxBody) {
            refuse(413);
            return false;
        }
        mParser->body_limit(static_cast<std::uint64_t>(LiveView::mMaxBody));  // decoded bytes, chunked too
        arm(LiveView::mHeadMs);  // and as long again for a body of at most 1 KiB
        return true;
    }

    // 1: POST /stop, 2: POST /resume, 0: anything else.
    int action() const {
        const auto& req = mParser->get();
        if (req.method() != http::verb::post) return 0;
        const std::string path = this->path();
        return path == "/stop" ? 1 : path == "/resume" ? 2 : 0;
    }

    std::string path() const {
        const auto target = mParser->get().target();
        return std::string(target.substr(0, target.find('?')));
    }

    void handle() {
        const auto& req = mParser->get();
        if (const int a = action()) {
            mServer.act(a == 1);  // before the answer: the loop wakes as the page hears back
            answer(204, nullptr, nullptr);
            return;
        }
        const std::string path = this->path();
        const bool get = req.method() == http::verb::get;
        for (const ViewAsset& a : viewAssets()) {
            const std::string assetPath = a.name == std::string("index.html") ? "/" : "/" + std::string(a.name);
            if (path != assetPath) continue;
            if (!get) return answerText(405, "not here\n", false);
            mStaticBody = asio::buffer(a.data, a.size);
            return answer(200, a.type, nullptr);
        }
        if (path == "/state") {
            if (!get) return answerText(405, "not here\n", false);
            if (auto json = mServer.stateOrWait(shared_from_this())) answerState(json);
            return;  // else answered once the newest snapshot is built
        }
        if (path == "/events") {
            if (!get) return answerText(405, "not here\n", false);
            if (static_cast<int>(mServer.mStreams.size()) >= LiveView::mMaxStreams) {
                return answerText(503, "too many update streams\n", false);
            }
            return startStream();
        }
        if (path == "/stop" || path == "/resume") return answerText(405, "POST only\n", false);
        answerText(404, "not here\n", false);
    }

    void refuse(int status) { answerText(status, "refused\n", true); }

    void answerText(int status, const char* text, bool close) {
        mClosing = mClosing || close;
        mStaticBody = asio::buffer(text, std::char_traits<char>::length(text));
        answer(status, "text/plain", nullptr);
    }

    // Writes status with mStaticBody, or json when given.
    void answer(int status, const char* type, std::shared_ptr<const std::string> json) {
        const bool keepAlive = !mClosing && mParser && mParser->is_done() && mParser->get().keep_alive() &&
                               mParser->get().version() >= 11;
        mHead = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
        mHead += kCommonHeaders;
        mBody = std::move(json);
        asio::const_buffer body = mBody ? asio::buffer(*mBody) : mStaticBody;
        if (status == 204) body = asio::const_buffer();
        if (type) mHead += std::string("Content-Type: ") + type + "\r\n";
        if (status != 204) mHead += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (!keepAlive) mHead += "Connection: close\r\n";
        mHead += "\r\n";
        mStaticBody = asio::const_buffer();
        arm(LiveView::mWriteMs);
        const std::array<asio::const_buffer, 2> buffers = {asio::buffer(mHead), body};
        asio::async_write(mSocket, buffers, [self = shared_from_this(), keepAlive](const error_code& ec, std::size_t) {
            self->mBody.reset();
            if (ec || !keepAlive) {
                self->shutdownAndClose();
                return;
            }
            self->awaitRequest();
        });
    }

    void shutdownAndClose() {
        error_code ec;
        mSocket.shutdown(tcp::socket::shutdown_send, ec);
        close();
    }

    void startStream() {
        mServer.mStreams.insert(this);
        error_code ec;
        mSocket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ec);
        mHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
        mHead += kCommonHeaders;
        mHead += "Connection: close\r\n\r\n";
        mHeadPending = true;
        std::shared_ptr<const std::string> first = mServer.currentEvent();
        static const auto kNothingYet = std::make_shared<const std::string>();
        writeEvent(first ? first : kNothingYet);
        watchForClose();
    }

    // Reads and drops what a stream's client sends, to see it leave at once.
    void watchForClose() {
        mSocket.async_read_some(asio::buffer(mSink), [self = shared_from_this()](const error_code& ec, std::size_t n) {
            self->mServer.received(n);
            if (ec) {
                self->close();
                return;
            }
            self->watchForClose();
        });
    }

    void writeEvent(const std::shared_ptr<const std::string>& event) {
        mWriting = true;
        mCurrent = event;
        mLastSent = Clock::now();
        arm(LiveView::mWriteMs);  // a reader that takes nothing for this long is dropped
        std::array<asio::const_buffer, 2> buffers = {asio::buffer(mHead.data(), mHeadPending ? mHead.size() : 0),
                                                     asio::buffer(*mCurrent)};
        mHeadPending = false;
        asio::async_write(mSocket, buffers, [self = shared_from_this()](const error_code& ec, std::size_t) {
            self->mWriting = false;
            self->mCurrent.reset();
            if (ec) {
                self->close();
                return;
            }
            ++self->mDeadlineGeneration;
            self->mTimer.cancel();
            if (self->mPending) {
                std::shared_ptr<const std::string> next = std::move(self->mPending);
                self->mPending.reset();
                self->writeEvent(next);
            }
        });
    }

    ViewServer& mServer;
    tcp::socket mSocket;
    asio::steady_timer mTimer;
    unsigned mDeadlineGeneration = 0;
    boost::beast::flat_buffer mBuffer;
    asio::ip::address mAddress;
    boost::optional<http::request_parser<http::string_body>> mParser;
    bool mHeadStarted = false;
    bool mHeadChecked = false;
    bool mClosing = false;
    std::string mHead;
    asio::const_buffer mStaticBody;
    std::shared_ptr<const std::string> mBody;
    // Update stream.
    bool mHeadPending = false;
    bool mWriting = false;
    std::shared_ptr<const std::string> mCurrent, mPending;
    Clock::time_point mLastSent;
    std::array<char, 512> mSink{};
};

bool ViewServer::start(const std::string& host, int port, std::string* error) {
    const std::string where = host + ":" + std::to_string(port);
    if (mStarted) {
        *error = "the view is served already";
        return false;
    }
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec || port < 0 || port > 65535) {
        *error = "cannot serve the view on " + where + " (not an address here)";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    mAcceptor.open(endpoint.protocol(), ec);
    if (!ec) mAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) mAcceptor.bind(endpoint, ec);
    if (!ec) mAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        mAcceptor.close(ignored);
        *error = "cannot serve the view on " + where + " (in use, or not an address here: " + ec.message() + ")";
        return false;
    }
    mView.mHost = host;
    mView.mPort = mAcceptor.local_endpoint(ec).port();  // before the socket thread reads it
    {
        std::lock_guard<std::mutex> lock(mSnapshotMutex);
        auto json = std::make_shared<const std::string>(snapshotJson(mSnapshot));
        std::lock_guard<std::mutex> built(mBuiltMutex);
        mJson = json;
        mEvent = std::make_shared<const std::string>("data: " + *json + "\n\n");
        mBuiltNumber = mNumber;
    }
    mStarted = true;
    accept();
    tick();
    mBuilder = std::thread([this] { build(); });
    mIoThread = std::thread([this] { mIo.run(); });
    return true;
}

void ViewServer::stop() {
    if (!mStarted) return;
    mStarted = false;
    mStopping = true;
    {
        std::lock_guard<std::mutex> lock(mSnapshotMutex);  // the builder cannot miss the wake-up
    }
    mPublished.notify_all();
    mBuilder.join();
    // Stops the socket thread after the handler it runs, however busy its
    // clients keep it; a stop before run() began holds too.
    mIo.stop();
    mIoThread.join();
    // The thread is gone: its sockets are closed from here, and what they
    // had under way ends (aborted) without waiting for anyone.
    error_code ec;
    mAcceptor.close(ec);
    mAcceptRetry.cancel();
    mTick.cancel();
    for (Connection* c : std::vector<Connection*>(mConnections.begin(), mConnections.end())) c->close();
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        mWaiting.clear();
    }
    mIo.restart();
    mIo.poll();
}

void ViewServer::publish(ViewSnapshot&& snapshot) {
    {
        std::lock_guard<std::mutex> lock(mSnapshotMutex);
        mSnapshot.robots.swap(snapshot.robots);  // the loop's vector comes back for reuse
        mSnapshot.pattern.swap(snapshot.pattern);
        std::swap(mSnapshot.phase, snapshot.phase);
        std::swap(mSnapshot.reason, snapshot.reason);
        std::swap(mSnapshot.tracker, snapshot.tracker);
        std::swap(mSnapshot.patternSize, snapshot.patternSize);
        mSnapshot.time = snapshot.time;
        mSnapshot.controllerFreq = snapshot.controllerFreq;
        mPublishedNumber = ++mNumber;
    }
    mPublished.notify_one();
}

// Each snapshot's JSON once, shared by /state and every stream.
void ViewServer::build() {
    std::uint64_t built = 0;
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        built = mBuiltNumber;
    }
    for (;;) {
        ViewSnapshot copy;
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(mSnapshotMutex);
            mPublished.wait(lock, [&] { return mStopping.load() || mNumber != built; });
            if (mStopping) return;
            copy = mSnapshot;
            number = mNumber;
        }
        auto json = std::make_shared<const std::string>(snapshotJson(copy));
        auto event = std::make_shared<const std::string>("data: " + *json + "\n\n");
        std::vector<std::shared_ptr<Connection>> waiting;
        {
            std::lock_guard<std::mutex> lock(mBuiltMutex);
            mJson = json;
            mEvent = event;
            mBuiltNumber = number;
            waiting.swap(mWaiting);
        }
        built = number;
        asio::post(mIo, [this, json, event, waiting = std::move(waiting)] {
            if (mStopping) return;
            for (const auto& c : waiting) c->answerState(json);
            for (Connection* s : std::vector<Connection*>(mStreams.begin(), mStreams.end())) s->offer(event);
        });
    }
}

std::shared_ptr<const std::string> ViewServer::stateOrWait(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    if (mBuiltNumber >= mPublishedNumber.load()) return mJson;
    mWaiting.push_back(c);
    return nullptr;
}

std::shared_ptr<const std::string> ViewServer::currentEvent() {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    return mBuiltNumber > 0 ? mEvent : nullptr;
}

void ViewServer::accept() {
    mAcceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (mStopping || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: try again shortly rather than spin.
            mAcceptRetry.expires_after(std::chrono::milliseconds(100));
            mAcceptRetry.async_wait([this](const error_code& e) {
                if (!e) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// Past a bound the client hears 503 at once (the write cannot wait: the
// socket is non-blocking and the answer small) and the socket is closed.
void ViewServer::admit(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    const auto held = mPerAddress.find(peer.address());
    const int fromThere = held == mPerAddress.end() ? 0 : held->second;
    if (fromThere >= LiveView::mMaxPerAddress || static_cast<int>(mConnections.size()) >= LiveView::mMaxConnections) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
            "Connection: close\r\n\r\ntoo many connections\n";
        socket.non_blocking(true, ec);
        socket.write_some(asio::buffer(kBusy, sizeof kBusy - 1), ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Connection>(*this, std::move(socket), peer.address())->begin();
}

// Once a second: a comment line to each stream that had nothing else.
void ViewServer::tick() {
    mTick.expires_after(std::chrono::seconds(1));
    mTick.async_wait([this](const error_code& ec) {
        if (ec || mStopping) return;
        static const auto kKeepAlive = std::make_shared<const std::string>(": still here\n\n");
        const Clock::time_point now = Clock::now();
        for (Connection* s : std::vector<Connection*>(mStreams.begin(), mStreams.end())) {
            if (s->streamIdle(now)) s->offer(kKeepAlive);
        }
        tick();
    });
}

LiveView::LiveView() : mServer(std::make_unique<ViewServer>(*this)), mToken(newViewToken()) {}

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

void LiveView::SetActionCallback(std::function<void()> onAction) {
    std::lock_guard<std::mutex> lock(mActionMutex);
    mOnAction = std::move(onAction);
}

void LiveView::Publish(ViewSnapshot snapshot) { mServer->publish(std::move(snapshot)); }

bool LiveView::Start(const std::string& host, int port, std::string* error) {
    return mServer->start(host, port, error);
}

void LiveView::Stop() { mServer->stop(); }
