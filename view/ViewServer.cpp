// The live view's server: binding, start and stop, accepting, the connection caps and who gives way at them, and the streams' keep-alive.
#include <chrono>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "ViewServer.h"
#include "platform/Os.h"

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
    buildFirst();
    mStarted = true;
    accept();
    tick();
    mBuilder = std::thread([this] {
        osNameThisThread("view-build");  // its CPU told apart from the loop's (bench/view_cost_bench.sh)
        build();
    });
    mIoThread = std::thread([this] {
        osNameThisThread("view-io");
        mIo.run();
    });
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
    mParked.clear();
    mIo.restart();
    mIo.poll();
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
        if (mPending >= LiveView::mMaxPending) {
            // The next ones wait in the system's backlog, in the order they
            // came, until a head here has been judged or given way.
            pauseAccept();
            return;
        }
        accept();
    });
}

// Within the caps a connection is served as it comes. Over one it is
// pending: it has mPendingMs to send its first head, which alone tells
// whether it carries the token, and makeRoom then judges it.
void ViewServer::admit(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    const auto held = mPerAddress.find(peer.address());
    const int fromThere = held == mPerAddress.end() ? 0 : held->second;
    const bool pending = fromThere >= LiveView::mMaxPerAddress || mAdmitted >= LiveView::mMaxConnections;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Connection>(*this, std::move(socket), peer.address(), pending)->begin();
}

void ViewServer::pauseAccept() {
    mAcceptPaused = true;
    mAcceptRetry.expires_after(std::chrono::milliseconds(int{LiveView::mPendingSilentMs}));
    mAcceptRetry.async_wait([this](const error_code& ec) {
        if (ec || mStopping || !mAcceptPaused) return;
        // A client sends its head as it connects: one that has sent nothing
        // by now holds a place others in the backlog wait for.
        const Clock::time_point now = Clock::now();
        std::vector<Connection*> silent;
        for (Connection* c : mConnections) {
            if (c->silentFor(now, LiveView::mPendingSilentMs)) silent.push_back(c);
        }
        for (Connection* c : silent) c->close();  // each released: accepting resumes
        if (mAcceptPaused) pauseAccept();
    });
}

void ViewServer::release(Connection& c) {
    if (c.mReleased) return;
    c.mReleased = true;
    if (c.mCounted) {
        if (--mPerAddress[c.mAddress] <= 0) mPerAddress.erase(c.mAddress);
        c.mCounted = false;
    }
    if (c.mPendingPlace) {
        --mPending;
        if (mAcceptPaused && !mStopping && mPending < LiveView::mMaxPending) {
            mAcceptPaused = false;
            accept();
        }
    } else {
        --mAdmitted;
    }
    if (mStreams.erase(&c) > 0) streamsChanged();
    placeParked();
}

void ViewServer::park(const std::shared_ptr<Connection>& c) {
    c->mParked = true;
    mParked.push_back(c);
}

void ViewServer::unpark(const Connection& c) {
    for (auto p = mParked.begin(); p != mParked.end(); ++p) {
        if (p->get() == &c) {
            mParked.erase(p);
            return;
        }
    }
}

void ViewServer::placeParked() {
    if (mParked.empty() || mPlacing || mStopping) return;
    mPlacing = true;
    asio::post(mIo, [this] {
        mPlacing = false;
        if (mStopping) return;
        std::vector<std::shared_ptr<Connection>> waiting;
        waiting.swap(mParked);
        for (const std::shared_ptr<Connection>& c : waiting) {
            if (!c->open()) continue;
            if (makeRoom(*c)) {
                c->mParked = false;
                c->placed();
            } else {
                mParked.push_back(c);
            }
        }
    });
}

namespace {

// The oldest open, admitted connection other than self that fits.
template <typename Fits>
Connection* oldest(const std::set<Connection*>& all, const Connection& self, Fits fits) {
    Connection* found = nullptr;
    for (Connection* c : all) {
        if (c == &self || !c->open() || c->pending() || !fits(*c)) continue;
        if (!found || c->age() < found->age()) found = c;
    }
    return found;
}

}  // namespace

// A head with the token takes a place: past the cap of all connections the
// oldest without the token is closed (idle ones first, then streams, then
// any whose head is still under way), or else the oldest idle one with it;
// the token's holders are not bound per address. A head without it takes
// the place of the oldest idle connection, from its own address when that
// address is at its bound, from any otherwise:
// idle connections neither lock an address out nor hold the server, while
// those at work keep the bound per address.
bool ViewServer::makeRoom(Connection& c) {
    Connection* victim = nullptr;
    if (c.tokened()) {
        if (mAdmitted < LiveView::mMaxConnections) return true;
        victim = oldest(mConnections, c, [](const Connection& o) { return !o.tokened() && o.idle(); });
        if (!victim) victim = oldest(mConnections, c, [](const Connection& o) { return !o.tokened() && o.isStream(); });
        if (!victim) victim = oldest(mConnections, c, [](const Connection& o) { return !o.tokened(); });
        if (!victim) victim = oldest(mConnections, c, [](const Connection& o) { return o.idle(); });
    } else {
        const auto held = mPerAddress.find(c.address());
        const bool addressFull = held != mPerAddress.end() && held->second >= LiveView::mMaxPerAddress;
        if (!addressFull && mAdmitted < LiveView::mMaxConnections) return true;
        victim = oldest(mConnections, c, [&](const Connection& o) {
            return !o.tokened() && o.idle() && (!addressFull || o.address() == c.address());
        });
    }
    if (!victim) return false;
    victim->close();  // released at once: its place is free
    return true;
}

void ViewServer::seat(Connection& c) {
    if (!c.mPendingPlace || c.mReleased) return;
    c.mPendingPlace = false;
    ++mAdmitted;
    if (!c.mTokened) {
        ++mPerAddress[c.mAddress];
        c.mCounted = true;
    }
    --mPending;
    if (mAcceptPaused && !mStopping) {
        mAcceptPaused = false;
        accept();
    }
}

void ViewServer::markTokened(Connection& c) {
    c.mTokened = true;
    if (c.mCounted) {
        if (--mPerAddress[c.mAddress] <= 0) mPerAddress.erase(c.mAddress);
        c.mCounted = false;
    }
}

int ViewServer::streamCount(bool tokened) const {
    int n = 0;
    for (const Connection* s : mStreams) n += s->tokened() == tokened ? 1 : 0;
    return n;
}

void ViewServer::closeOldestTokenedStream() {
    Connection* first = nullptr;
    for (Connection* s : mStreams) {
        if (s->tokened() && (!first || s->age() < first->age())) first = s;
    }
    if (first) first->close();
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
