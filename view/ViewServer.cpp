// The live view's server: binding, start and stop, accepting within the connection caps, and the streams' keep-alive.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ViewServer.h"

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
