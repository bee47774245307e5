// The live view's HTTP server: the page, GET /state, a stream of updates
// (Server-Sent Events) and the Stop / Resume actions, on threads of its own.
// The control loop only hands it snapshots and asks whether Stop is pressed;
// nothing here can make the loop wait. A request that carries this run's
// token (the X-View-Token header, or ?token= in its target) is read and
// served whatever clients without it hold: at the caps its head is read
// first (see mMaxPending), then the oldest of their connections is closed
// to make room (idle ones first, then streams, then heads under way), else
// the oldest idle one with the token. It is refused (503) only when the
// token's holders themselves hold every one of the mMaxConnections places
// and none of them is idle. Only the header's token allows an action.
#ifndef LIVE_VIEW_H
#define LIVE_VIEW_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ViewSnapshot.h"

class ViewServer;

class LiveView {
public:
    LiveView();
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Binds host:port (0: any free port) and serves until Stop. False with
    // a message when the address cannot be bound.
    bool Start(const std::string& host, int port, std::string* error);
    // Ends serving and drops every client; returns at once whatever they do.
    void Stop();
    // The address other machines reach this view under when it is bound to
    // every address (0.0.0.0): Url() names it and the Host rule accepts it.
    // Before Start.
    void SetPublicHost(const std::string& host) { mPublicHost = host; }
    // http://HOST:PORT/?token=TOKEN, the page of this run (HOST the public one when set).
    std::string Url() const;
    const std::string& Token() const { return mToken; }
    // Whether candidate is this run's token, in time that does not depend on where it differs.
    bool TokenMatches(const std::string& candidate) const;

    // Takes the newest snapshot; waiting streams are woken. Never blocks on a
    // client. With no page open (no update stream, no GET /state waiting) it
    // is only kept, in place of the one before: its JSON is written only for
    // a client that takes it, past 12 robots at most about 15 times a second
    // (docs/live-view.md, "The update stream").
    void Publish(ViewSnapshot snapshot);
    // Publishes the run's last snapshot and waits, at most limit, until every
    // update stream has been sent it; true when all were (none left behind).
    bool PublishLast(ViewSnapshot snapshot, std::chrono::milliseconds limit);
    // Serves html (the run's report page) at GET /report from now on; before
    // it, /report answers 404 (or the report so far, below). The page's bytes are held here: no request
    // names a file.
    void SetReport(std::string html);
    // A recording runs: before SetReport, GET /report answers with the
    // report of the run so far (SetReportSoFar), or a page that reloads
    // until one is made, instead of 404.
    void OfferReportSoFar();
    // The report of the run so far, GET /report's answer until SetReport.
    void SetReportSoFar(std::string html);
    // Whether GET /report asked for the report so far since the last call
    // (the program then makes a newer one, off the control loop).
    bool TakeReportSoFarRequest();
    // Waits, at most limit, until /report has been fetched as many times
    // since SetReport as there are update streams (each page keeps a copy);
    // true when it was.
    bool WaitReportTaken(std::chrono::milliseconds limit);
    // Stop pressed on the page and not resumed since.
    bool StopRequested() const { return mStopRequested.load(); }
    // Runs onAction on the server's thread after each valid Stop or Resume has
    // changed StopRequested, before its answer is written (to wake a loop).
    void SetActionCallback(std::function<void()> onAction);
    // [bytes] read from clients' sockets so far, all connections together.
    std::uint64_t ReceivedBytes() const { return mReceived.load(); }

    // Bounds on what clients may hold; the sockets open at once never exceed
    // mMaxConnections + mMaxPending, each holding at most 16 KiB of input,
    // and one socket thread serves them all.
    static const int mMaxStreams = 4;             // update streams without the token
    static const int mMaxTokenStreams = 16;       // update streams with it; the 17th closes the oldest
    static const int mMaxPerAddress = 8;          // connections without the token from one client address
    static const int mMaxConnections = 128;       // connections with a place, in all
    // A connection past the bound of its address or of all is pending: it
    // has mPendingFirstMs from its acceptance to send its first byte and
    // mPendingMs its whole head. With the token it takes a place (above).
    // Without it, it takes the place of the oldest idle connection (waiting
    // for a request, no byte of it come), of its own address when that one
    // is at its bound, of any otherwise; with none idle it waits for one
    // until mPendingMs, then hears 503. So idle connections never lock an
    // address out, and 8 at work still bound it. Past mMaxPending pending
    // at once, new connections wait in the system's backlog, in order, and
    // pending ones silent for mPendingSilentMs are closed to let them in.
    static const int mMaxPending = 32;
    static const int mPendingMs = 500;            // [ms] for a pending connection's whole head
    static const int mPendingFirstMs = 100;       // [ms] for its first byte (a client sends its head as it connects)
    static const int mPendingSilentMs = 5;        // [ms] silent past which a pending one gives way while more wait
    static const std::size_t mMaxBody = 1024;     // [bytes] of a request body, decoded
    static const std::size_t mMaxHeader = 8192;   // [bytes] of a request head
    static const int mMaxFields = 64;             // header lines of a request
    static const int mHeadMs = 2000;              // [ms] to send a whole head from its first byte
    static const int mIdleMs = 3000;              // [ms] a connection may wait between requests
    static const int mWriteMs = 2000;             // [ms] for an answer or an update to leave

private:
    friend class ViewServer;
    std::unique_ptr<ViewServer> mServer;
    std::string mHost;
    std::string mPublicHost;
    int mPort = 0;
    std::string mToken;
    std::atomic<bool> mStopRequested{false};
    std::atomic<std::uint64_t> mReceived{0};
    std::mutex mActionMutex;  // guards mOnAction; never held while it runs
    std::function<void()> mOnAction;
};

// A fresh random token of 128 bits, as 32 hexadecimal digits.
std::string newViewToken();

// Whether a request's Host header names this server: host or host:port as
// bound, publicHost (when not empty), localhost, or a loopback address
// (127.x.x.x, [::1]); a port, when given, must be the bound one. Anything
// else may be a rebinding page.
bool viewHostAllowed(const std::string& hostHeader, const std::string& boundHost, int boundPort,
                     const std::string& publicHost = std::string());

// The value of the token parameter in a request target's query
// ("/events?token=T" gives T); empty when it has none.
std::string viewQueryToken(const std::string& target);

#endif
