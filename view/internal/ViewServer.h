// Private to the live view's server files (view/internal/): the server behind LiveView and its client connections.
#ifndef VIEW_SERVER_H
#define VIEW_SERVER_H

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LiveView.h"
#include "ViewDelta.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

class Connection;

// The server behind LiveView: one thread runs every socket (Asio), one
// builds each snapshot's update (its JSON, whole and as a delta) once for all
// clients, so the socket thread never builds JSON and never waits for a client.
class ViewServer {
public:
    explicit ViewServer(LiveView& view) : mView(view) {}
    ~ViewServer() { stop(); }

    bool start(const std::string& host, int port, std::string* error);
    void stop();
    void publish(ViewSnapshot&& snapshot);
    // Waits until the snapshot published as number has been written to every
    // update stream (or they have gone); false when deadline came first.
    bool flush(std::uint64_t number, Clock::time_point deadline);
    std::uint64_t publishedNumber() const { return mPublishedNumber.load(); }
    // The report page GET /report answers with; null before there is one.
    void setReport(std::shared_ptr<const std::string> html);
    std::shared_ptr<const std::string> report();
    // Waits until /report was answered as often as there are streams; false at the deadline.
    bool reportTaken(Clock::time_point deadline);
    // A /report answer has been written whole.
    void reportServed() { ++mReportsServed; }
    // The report of the run so far, /report's answer before the final one
    // (null before one was made), and whether /report asked for a newer one.
    void setReportSoFar(std::shared_ptr<const std::string> html) {
        std::lock_guard<std::mutex> lock(mReportMutex);
        mReportSoFar = std::move(html);
    }
    std::shared_ptr<const std::string> reportSoFar() {
        std::lock_guard<std::mutex> lock(mReportMutex);
        return mReportSoFar;
    }
    bool reportSoFarOffered() const { return mReportSoFarOffered.load(); }
    void wantReportSoFar() { mReportSoFarWanted = true; }

    void received(std::size_t n) { mView.mReceived += n; }
    const std::string& host() const { return mView.mHost; }
    const std::string& publicHost() const { return mView.mPublicHost; }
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
    // Takes c out of the caps' counts (once; on close and destruction), so
    // that a place it frees is free at once.
    void release(Connection& c);
    // Whether a connection over a cap, whose head has just been read, may
    // stay: room is made by closing the oldest connection the rules allow
    // (see the comment at its definition). False: it is answered 503.
    bool makeRoom(Connection& c);
    // A pending connection given its place.
    void seat(Connection& c);
    // A pending head without the token that found no place waits (within
    // its deadline) for one: a connection of its address going idle or away.
    void park(const std::shared_ptr<Connection>& c);
    void unpark(const Connection& c);
    // Soon, on this thread: each parked connection, oldest first, that now has room takes it.
    void placeParked();
    // A request on c carried the token: it no longer counts against its address.
    void markTokened(Connection& c);
    // Stops accepting while mMaxPending are pending; every mPendingSilentMs
    // the pending ones that have sent nothing for that long are closed.
    void pauseAccept();
    // Streams of the token's holders, or of the others.
    int streamCount(bool tokened) const;
    // Closes the oldest stream of the token's holders.
    void closeOldestTokenedStream();
    // The newest JSON, or null with c kept to be answered once it is built.
    std::shared_ptr<const std::string> stateOrWait(const std::shared_ptr<Connection>& c);
    // The newest update when it is of the newest snapshot and whole; null
    // otherwise, and then the builder is asked for one (it goes to every stream).
    std::shared_ptr<const ViewUpdate> newestWhole();
    // Asks the builder for a whole state at once, of the newest snapshot (or
    // of the last one again when none is newer): any thread.
    void wantWhole();
    // A stream opened or closed (socket thread): the builder builds only while one is open.
    void streamsChanged();

    LiveView& mView;
    std::atomic<bool> mStopping{false};
    bool mStarted = false;

    // Declared before the io_context so that they outlive it: connections
    // it destroys take themselves out of these.
    std::map<asio::ip::address, int> mPerAddress;  // admitted connections without the token, per address
    std::set<Connection*> mConnections;            // every one alive, closed ones too until destroyed
    std::set<Connection*> mStreams;                // open update streams
    int mAdmitted = 0;                             // open connections within the caps
    int mPending = 0;                              // open connections over a cap, their first head being read
    bool mAcceptPaused = false;                    // mPending at its bound: new ones wait in the system's backlog
    std::uint64_t mAccepted = 0;                   // connections accepted so far: the order of age
    std::vector<std::shared_ptr<Connection>> mParked;  // oldest first
    bool mPlacing = false;                         // placeParked is posted

    std::mutex mSnapshotMutex;  // guards the five below; held only to swap
    std::condition_variable mPublished;
    ViewSnapshot mSnapshot;
    std::uint64_t mNumber = 0;
    Clock::time_point mPublishedAt;  // when mSnapshot came
    Clock::time_point mWakeFrom;     // a snapshot published before this cannot be built yet: the builder is not woken
    std::atomic<std::uint64_t> mPublishedNumber{0};
    // What the builder is asked for; it builds nothing else, so no page costs nothing.
    std::atomic<int> mStreamCount{0};      // open update streams: each snapshot, at the crowd's pace
    std::atomic<bool> mWholeWanted{false};  // a whole state, at once (a new stream, GET /state, a stream that missed one)
    std::atomic<bool> mBuildWanted{false};  // the newest snapshot, at once (the last state's flush)

    std::mutex mReportMutex;  // guards mReport
    std::shared_ptr<const std::string> mReport;
    std::atomic<int> mReportsServed{0};  // since the report was set
    std::shared_ptr<const std::string> mReportSoFar;  // guarded by mReportMutex
    std::atomic<bool> mReportSoFarOffered{false};     // a recording runs: /report makes its report so far
    std::atomic<bool> mReportSoFarWanted{false};      // /report asked since the last take

    std::mutex mBuiltMutex;  // guards the three below; never held while building
    std::shared_ptr<const ViewUpdate> mUpdate;
    std::uint64_t mBuiltNumber = 0;
    std::vector<std::shared_ptr<Connection>> mWaiting;

    asio::io_context mIo{1};
    tcp::acceptor mAcceptor{mIo};
    asio::steady_timer mAcceptRetry{mIo};
    asio::steady_timer mTick{mIo};
    std::thread mIoThread;
    std::thread mBuilder;

    // The update of the snapshot before any is published; from start(), before the threads.
    void buildFirst();

private:
    void build();
    // Wakes the builder for a request set just before; it cannot miss it.
    void wakeBuilder();
    ViewUpdateBuilder mUpdates;  // start(), then the builder thread only
};

// One client connection: reads a request (bounded in time and size), answers
// it, and either waits for the next or becomes an update stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // pending: over a cap; it stays only if its first head earns a place.
    Connection(ViewServer& server, tcp::socket socket, const asio::ip::address& address, bool pending);
    ~Connection();

    // What the caps see of a connection.
    const asio::ip::address& address() const { return mAddress; }
    std::uint64_t age() const { return mAge; }         // smaller: older
    bool open() const { return mSocket.is_open(); }
    bool pending() const { return mPendingPlace; }
    // Pending, and nothing of its head come for at least ms since its acceptance.
    bool silentFor(Clock::time_point now, int ms) const;
    bool tokened() const { return mTokened; }
    bool isStream() const { return mStream; }
    // Waiting for a request of which no byte has come.
    bool idle() const;

    // Starts waiting for the first request.
    void begin();
    // A parked head got its place: it is served on.
    void placed();
    // Closes the socket, so whatever is under way on it ends.
    void close();
    // Answers GET /state with json.
    void answerState(const std::shared_ptr<const std::string>& json);
    // An update for a stream: sent now, or once the one in flight has left;
    // as a delta only onto the update this stream sent last.
    void offer(const std::shared_ptr<const ViewUpdate>& update);
    // A comment line for a stream with nothing in flight (none is needed otherwise).
    void offer(const std::shared_ptr<const std::string>& keepAlive);
    // A stream with nothing in flight and nothing sent for a second.
    bool streamIdle(Clock::time_point now) const;
    // A stream that has written update seq (or a later one) whole, or is closed.
    bool delivered(std::uint64_t seq) const { return !mSocket.is_open() || (mSentSeq >= seq && !mWriting); }

private:
    void arm(int ms);
    void armUntil(Clock::time_point deadline);
    void awaitRequest();
    void readMore();
    void parse();
    bool checkHead();
    bool checkPlaced();
    int action() const;
    std::string path() const;
    void handle();
    void refuse(int status);
    void answerText(int status, const char* text, bool close);
    void answer(int status, const char* type, std::shared_ptr<const std::string> json, const char* headers = nullptr);
    void shutdownAndClose();
    void startStream();
    void watchForClose();
    void sendUpdate(const ViewUpdate& update);
    void writeEvent(const std::shared_ptr<const std::string>& event);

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
    bool mReportAnswer = false;  // the answer being written is the report page
    std::string mHead;
    asio::const_buffer mStaticBody;
    std::shared_ptr<const std::string> mBody;
    // Update stream.
    bool mHeadPending = false;
    bool mWriting = false;
    std::shared_ptr<const std::string> mCurrent;
    std::shared_ptr<const ViewUpdate> mPending;
    std::uint64_t mSentSeq = 0;  // the update written last; 0: none yet
    Clock::time_point mLastSent;
    std::array<char, 512> mSink{};
    // Caps.
    friend class ViewServer;
    const std::uint64_t mAge;
    const Clock::time_point mAcceptedAt = Clock::now();
    bool mPendingPlace;         // over a cap, its first head not yet judged
    bool mCounted;              // in mServer.mPerAddress (admitted, without the token)
    bool mReleased = false;     // out of every count
    bool mTokened = false;      // a request on it carried this run's token
    bool mStream = false;
    bool mAwaiting = false;     // waiting for a request
    bool mParked = false;       // its head judged, waiting for a place
};

#endif
