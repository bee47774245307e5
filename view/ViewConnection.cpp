// One client connection of the live view: its request read within deadlines and limits, its answer, or an update stream.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "ViewAssets.h"
#include "ViewServer.h"

namespace {

const char kCommonHeaders[] =
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// The report page's own: its scripts and styles are inline, and it loads nothing.
const char kReportHeaders[] =
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// /report while the report of the run so far is being made: it asks again each second.
const char kReportComingPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"1\">"
    "<title>Run report: being made</title></head><body><p>The report of the run so far is being made from its "
    "recording; it opens here in a moment.</p></body></html>\n";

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

Connection::Connection(ViewServer& server, tcp::socket socket, const asio::ip::address& address, bool pending)
    : mServer(server), mSocket(std::move(socket)), mTimer(mSocket.get_executor()), mBuffer(kBufferLimit),
      mAddress(address), mAge(++server.mAccepted), mPendingPlace(pending), mCounted(!pending) {
    if (mCounted) ++mServer.mPerAddress[mAddress];
    if (pending) {
        ++mServer.mPending;
    } else {
        ++mServer.mAdmitted;
    }
    mServer.mConnections.insert(this);
}

Connection::~Connection() {
    mServer.release(*this);
    mServer.mConnections.erase(this);
}

void Connection::begin() { awaitRequest(); }

void Connection::close() {
    error_code ec;
    mSocket.close(ec);
    ++mDeadlineGeneration;
    mTimer.cancel();
    mAwaiting = false;
    mServer.release(*this);
}

bool Connection::idle() const { return mAwaiting && !mHeadStarted && mSocket.is_open(); }

bool Connection::silentFor(Clock::time_point now, int ms) const {
    return mPendingPlace && !mParked && !mHeadStarted && mSocket.is_open() &&
           now - mAcceptedAt >= std::chrono::milliseconds(ms);
}

void Connection::answerState(const std::shared_ptr<const std::string>& json) {
    answer(200, "application/json", json);
}

// An update for a stream: sent now, or once the one in flight has left
// (only the newest waits, so nothing piles up behind a slow reader). One
// sent already (the stream's first, say) is not sent again.
void Connection::offer(const std::shared_ptr<const ViewUpdate>& update) {
    if (!mSocket.is_open() || update->seq <= mSentSeq) return;
    if (mWriting) {
        mPending = update;
        return;
    }
    sendUpdate(*update);
}

void Connection::offer(const std::shared_ptr<const std::string>& keepAlive) {
    if (mSocket.is_open() && !mWriting) writeEvent(keepAlive);
}

// A delta changes the update before it: it goes only to a stream that was
// sent that one. A stream whose update was replaced while it waited (a slow
// reader) gets the whole state instead, so it never merges onto a state it
// lacks: this update's when it was written whole, else the next one's,
// asked for now.
void Connection::sendUpdate(const ViewUpdate& update) {
    const bool delta = update.delta && mSentSeq + 1 == update.seq;
    if (!delta && !update.full) {
        mServer.wantWhole();
        return;
    }
    mSentSeq = update.seq;
    writeEvent(delta ? update.delta : update.full);
}

bool Connection::streamIdle(Clock::time_point now) const {
    return !mWriting && now - mLastSent >= std::chrono::seconds(1);
}

// A deadline that closes the socket, so every operation on it ends.
void Connection::arm(int ms) { armUntil(Clock::now() + std::chrono::milliseconds(ms)); }

void Connection::armUntil(Clock::time_point deadline) {
    const unsigned generation = ++mDeadlineGeneration;
    mTimer.expires_at(deadline);
    std::weak_ptr<Connection> weak = shared_from_this();
    mTimer.async_wait([weak, generation](const error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self || self->mDeadlineGeneration != generation) return;
        if (self->mParked) {
            // No place came: it hears so.
            self->mParked = false;
            self->mServer.unpark(*self);
            self->answerText(503, "too many connections\n", true);
            return;
        }
        self->close();
    });
}

void Connection::awaitRequest() {
    if (mServer.mStopping) return;
    mParser.emplace();
    mParser->header_limit(static_cast<std::uint32_t>(LiveView::mMaxHeader));
    // No limit while the head is read (the token is checked first), then 1 KiB.
    mParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    mHeadChecked = false;
    mHeadStarted = mBuffer.size() > 0;
    mAwaiting = true;
    if (!mHeadStarted) mServer.placeParked();  // idle: a head waiting for a place may take it
    // Over a cap, its first byte and its whole head within short deadlines from acceptance.
    arm(mPendingPlace ? LiveView::mPendingFirstMs : mHeadStarted ? LiveView::mHeadMs : LiveView::mIdleMs);
    parse();
}

void Connection::readMore() {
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
            if (self->mPendingPlace) {
                self->armUntil(self->mAcceptedAt + std::chrono::milliseconds(int{LiveView::mPendingMs}));
            } else {
                self->arm(LiveView::mHeadMs);  // the whole head from its first byte
            }
        }
        self->parse();
    });
}

void Connection::parse() {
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
bool Connection::checkHead() {
    const auto& req = mParser->get();
    if (std::distance(req.begin(), req.end()) > LiveView::mMaxFields) {
        refuse(431);
        return false;
    }
    const std::size_t hosts = req.count(http::field::host);
    const bool hostOk = hosts == 1 ? viewHostAllowed(std::string(req[http::field::host]), mServer.host(),
                                                     mServer.port(), mServer.publicHost())
                                   : hosts == 0 && req.version() < 11;
    if (!hostOk) {
        refuse(421);
        return false;
    }
    const bool headerToken = mServer.mView.TokenMatches(std::string(req["X-View-Token"]));
    if (headerToken || mServer.mView.TokenMatches(viewQueryToken(std::string(req.target())))) mServer.markTokened(*this);
    if (mPendingPlace) {
        if (!mServer.makeRoom(*this)) {
            if (mTokened) {
                answerText(503, "too many connections\n", true);
            } else {
                mServer.park(shared_from_this());
            }
            return false;
        }
        mServer.seat(*this);
    }
    return checkPlaced();
}

void Connection::placed() {
    mServer.seat(*this);
    if (!checkPlaced()) return;
    mParser->eager(true);
    if (mParser->is_done()) return handle();
    parse();
}

// What the head decides once the connection has its place.
bool Connection::checkPlaced() {
    const auto& req = mParser->get();
    const bool headerToken = mServer.mView.TokenMatches(std::string(req["X-View-Token"]));
    const bool hasBody = mParser->chunked() || mParser->content_length().value_or(0) > 0;
    if (action() != 0 && !headerToken) {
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

// 1: POST /stop, 2: POST /resume, 3: POST /token (the token checked, nothing
// done), 0: anything else. Each needs this run's token.
int Connection::action() const {
    const auto& req = mParser->get();
    if (req.method() != http::verb::post) return 0;
    const std::string path = this->path();
    return path == "/stop" ? 1 : path == "/resume" ? 2 : path == "/token" ? 3 : 0;
}

std::string Connection::path() const {
    const auto target = mParser->get().target();
    return std::string(target.substr(0, target.find('?')));
}

void Connection::handle() {
    mAwaiting = false;
    const auto& req = mParser->get();
    if (const int a = action()) {
        if (a != 3) mServer.act(a == 1);  // before the answer: the loop wakes as the page hears back
        answer(204, nullptr, nullptr);
        return;
    }
    const std::string path = this->path();
    const bool get = req.method() == http::verb::get;
    for (const ViewAsset& a : viewAssets()) {
        const std::string name = a.name;
        // The page is /, its help /help, and the icon a browser asks for unbidden is the SVG one.
        const bool asked = name == "index.html"    ? path == "/"
                           : name == "help.html"   ? path == "/help"
                           : name == "favicon.svg" ? path == "/favicon.ico" || path == "/favicon.svg"
                                                   : path == "/" + name;
        if (!asked) continue;
        if (!get) return answerText(405, "not here\n", false);
        mStaticBody = asio::buffer(a.data, a.size);
        return answer(200, a.type, nullptr);
    }
    if (path == "/state") {
        if (!get) return answerText(405, "not here\n", false);
        if (auto json = mServer.stateOrWait(shared_from_this())) answerState(json);
        return;  // else answered once the newest snapshot is built
    }
    if (path == "/report") {
        // The one file the view serves, held in memory: the request names none.
        if (!get) return answerText(405, "not here\n", false);
        std::shared_ptr<const std::string> page = mServer.report();
        if (!page && mServer.reportSoFarOffered()) {
            // The run goes on: the report so far, and a newer one asked for.
            mServer.wantReportSoFar();
            static const auto coming = std::make_shared<const std::string>(kReportComingPage);
            std::shared_ptr<const std::string> soFar = mServer.reportSoFar();
            return answer(200, "text/html; charset=utf-8", soFar ? std::move(soFar) : coming, kReportHeaders);
        }
        if (!page) return answerText(404, "no report yet: it is written once the run has ended\n", false);
        mReportAnswer = true;
        return answer(200, "text/html; charset=utf-8", std::move(page), kReportHeaders);
    }
    if (path == "/events") {
        if (!get) return answerText(405, "not here\n", false);
        // The token's holders have places of their own, the newest page
        // taking the oldest's: no other client can keep their view dark.
        if (mTokened) {
            if (mServer.streamCount(true) >= LiveView::mMaxTokenStreams) mServer.closeOldestTokenedStream();
        } else if (mServer.streamCount(false) >= LiveView::mMaxStreams) {
            return answerText(503, "too many update streams\n", false);
        }
        return startStream();
    }
    if (path == "/stop" || path == "/resume" || path == "/token") return answerText(405, "POST only\n", false);
    answerText(404, "not here\n", false);
}

void Connection::refuse(int status) { answerText(status, "refused\n", true); }

void Connection::answerText(int status, const char* text, bool close) {
    mClosing = mClosing || close;
    mStaticBody = asio::buffer(text, std::char_traits<char>::length(text));
    answer(status, "text/plain", nullptr);
}

// Writes status with mStaticBody, or json when given.
void Connection::answer(int status, const char* type, std::shared_ptr<const std::string> json, const char* headers) {
    const bool keepAlive = !mClosing && mParser && mParser->is_done() && mParser->get().keep_alive() &&
                           mParser->get().version() >= 11;
    mHead = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    mHead += headers != nullptr ? headers : kCommonHeaders;
    mBody = std::move(json);
    asio::const_buffer body = mBody ? asio::buffer(*mBody) : mStaticBody;
    if (status == 204) body = asio::const_buffer();
    if (type) mHead += std::string("Content-Type: ") + type + "\r\n";
    if (status != 204) mHead += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!keepAlive) mHead += "Connection: close\r\n";
    mHead += "\r\n";
    mStaticBody = asio::const_buffer();
    mAwaiting = false;
    arm(LiveView::mWriteMs);
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(mHead), body};
    asio::async_write(mSocket, buffers, [self = shared_from_this(), keepAlive](const error_code& ec, std::size_t) {
        self->mBody.reset();
        if (!ec && self->mReportAnswer) self->mServer.reportServed();
        self->mReportAnswer = false;
        if (ec || !keepAlive) {
            self->shutdownAndClose();
            return;
        }
        self->awaitRequest();
    });
}

void Connection::shutdownAndClose() {
    error_code ec;
    mSocket.shutdown(tcp::socket::shutdown_send, ec);
    close();
}

void Connection::startStream() {
    mStream = true;
    mServer.mStreams.insert(this);
    error_code ec;
    mSocket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ec);
    mHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    mHead += kCommonHeaders;
    mHead += "Connection: close\r\n\r\n";
    mHeadPending = true;
    mServer.streamsChanged();
    static const auto kNothingYet = std::make_shared<const std::string>();
    // A stream begins with the whole state of the newest snapshot: the one
    // built, or else the next update, asked for whole.
    if (std::shared_ptr<const ViewUpdate> first = mServer.newestWhole()) {
        mSentSeq = first->seq;
        writeEvent(first->full);
    } else {
        writeEvent(kNothingYet);
    }
    watchForClose();
}

// Reads and drops what a stream's client sends, to see it leave at once.
void Connection::watchForClose() {
    mSocket.async_read_some(asio::buffer(mSink), [self = shared_from_this()](const error_code& ec, std::size_t n) {
        self->mServer.received(n);
        if (ec) {
            self->close();
            return;
        }
        self->watchForClose();
    });
}

void Connection::writeEvent(const std::shared_ptr<const std::string>& event) {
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
            std::shared_ptr<const ViewUpdate> next = std::move(self->mPending);
            self->mPending.reset();
            self->sendUpdate(*next);
        }
    });
}
