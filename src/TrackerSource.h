// The tracker as every loop of the controller sees it: bytes in, a
// descriptor to wait on, and whether each particle's position is fresh.
#ifndef TRACKER_SOURCE_H
#define TRACKER_SOURCE_H

#include "MySwisTrackClient.h"
#include "PlatformTypes.h"
#include "platform/Os.h"

// [ms] A position older than this is not driven on; a tracker that sent no
// byte for this long counts as silent.
const ULONGLONG kFreshPositionMs = 1000;
// [ms] Least time between two attempts to connect again to a closed tracker.
const ULONGLONG kReconnectPeriodMs = 1000;
// [ms] Longest one attempt to connect waits for an answer: the keys are not
// watched meanwhile, and a tracker on this machine or its network answers
// well within it; one that drops the attempt is tried again.
const int kConnectAttemptMs = 150;
// [ms] A connection that delivered no byte for this long is closed and made
// again, as if the tracker had closed it: a tracker that hung, or a link that
// died without a word, never closes by itself.
const ULONGLONG kSilentReconnectMs = 3000;

// [ticks] A tracker frame's period until one is measured: a 30 fps camera.
const ULONGLONG kNominalFramePeriodTicks = 333333;

// Owns the one tracker connection (NetworkConnection) and feeds what arrives
// into a particle table, filing every report under the time its bytes
// reached this machine (the socket's receive stamp, where the system gives
// one), not the time it was read: bytes that waited while the loop was
// stalled are as old as they are. A report that waited behind newer frames
// is at least as old as those frames' periods (see SettleBacklog).
// Every waiting loop asks it the same questions, so none can forget one.
// All its times are steady-clock ticks (steadyTicks), never the wall clock.
class TrackerSource {
public:
    explicit TrackerSource(MySwisTrackClient& client);

    enum eState {
        cState_Ok = 0,      // connected, bytes within kFreshPositionMs
        cState_Silent = 1,  // connected, no byte for kFreshPositionMs
        cState_Closed = 2,  // the tracker closed the connection (or none is open)
    };

    // Connects to host:port; false with lastTCPError() set on failure. The
    // silence watch starts at now.
    bool Connect(const char* host, int port, ULONGLONG now);
    // The same, one attempt waiting at most timeoutMs [ms] for an answer;
    // *timedOut says whether none came (worth another try) rather than a refusal.
    bool ConnectWithin(const char* host, int port, ULONGLONG now, int timeoutMs, bool* timedOut);
    void Close();
    // One try to connect again to the last endpoint, at most once per
    // kReconnectPeriodMs; true once connected. Report times are forgotten.
    bool Reconnect(ULONGLONG now);

    // One non-blocking read of at most 300 bytes: the count, or 0 when
    // nothing came (a close or reset is noted, see State).
    int Receive(char* buffer);
    // The same with at most size bytes (1..) into buffer; arrived, if not
    // null, gets when they reached this machine [ticks]: the receive stamp,
    // never older than the last time the socket was found empty, never
    // earlier than the previous read's.
    int Receive(char* buffer, int size, ULONGLONG* arrived = nullptr);
    // Feeds bytes that Receive returned to the particle table, filed under
    // arrived (their arrival).
    void Feed(const char* buffer, int len, ULONGLONG arrived);
    // Receive, then Feed under the bytes' arrival; the byte count.
    int ReadAndFeed(char* buffer);
    // [bytes] A read of about one frame (what the last frames measured, 300
    // until measured; 64..4096): the stamp a read gets is its newest
    // segment's, so a backlog read a frame at a time is stamped frame by frame.
    int FrameReadSize() const;
    // After the reads of one pass, which began with framesBefore frames
    // begun (the particle table's framesBegun): a report from a frame k
    // frames behind the newest one is filed no later than the newest frame's
    // arrival less k frame periods. Bytes a tracker held back and then sent
    // together arrive at once; the frames after a report say it is older.
    void SettleBacklog(unsigned long framesBefore);
    // [ticks] The measured frame period (the arrival spacing of frames that
    // came apart), kNominalFramePeriodTicks until measured.
    ULONGLONG FramePeriodTicks() const { return mFramePeriod; }
    // [ms] How long before now the last report filed under slot id (the
    // particle table's: robot id's mark) arrived; a very
    // large age for one never reported.
    double AgeMs(unsigned int id, ULONGLONG now) const;

    // The socket to wait on, or kNoSocket while none is open or it has closed.
    OsSocket Descriptor() const;
    // A connection silent for kSilentReconnectMs is closed here, and is
    // Closed from then on (Reconnect tries again at once).
    eState State(ULONGLONG now);
    // Whether slot id was reported within kFreshPositionMs before now.
    bool Fresh(unsigned int id, ULONGLONG now) const;
    ULONGLONG LastBytes() const { return mLastBytes; }
    // Whether this connection has delivered any byte yet: one just made
    // proves nothing about the tracker behind it.
    bool HasBytes() const { return mConnected && mHasBytes; }

    // Forgets the connection state, for tests that reset the controller.
    void Reset();

    // Told of every chunk Feed takes, with the time it was read (not its
    // arrival: a recording's records are in the order of their times, and
    // the commands of a pass come after the reads before it), before it is
    // parsed (a recording keeps the bytes exactly); null tells nobody.
    typedef void (*BytesListener)(const char* buffer, int len, ULONGLONG now, void* user);
    void SetBytesListener(BytesListener listener, void* user) {
        mListener = listener;
        mListenerUser = user;
    }

private:
    MySwisTrackClient& mClient;
    bool mConnected = false;
    bool mJustClosed = false;  // closed by the tracker since the last Reconnect call
    bool mHasBytes = false;    // bytes came on the current connection
    ULONGLONG mLastBytes = 0;    // arrival [ticks] of the last bytes read
    ULONGLONG mEmptySeen = 0;    // [ticks] when a read last found nothing waiting
    ULONGLONG mReadAt = 0;       // [ticks] when the last read that brought bytes returned, until fed
    // The frame measure: frames begun and their arrival, the bytes and frames
    // of the current measuring window, and what the last window found.
    unsigned long mFramesSeen = 0;
    ULONGLONG mNewestFrameArrival = 0;
    ULONGLONG mFramePeriod = kNominalFramePeriodTicks;
    long mWindowBytes = 0;
    unsigned long mWindowFrames = 0;
    int mFrameBytes = 0;  // 0 until measured
    ULONGLONG mLastAttempt = 0;  // ticks of the last connection attempt
    char mHost[64] = "";
    int mPort = 0;
    BytesListener mListener = nullptr;
    void* mListenerUser = nullptr;
};

// Milliseconds from then to now, 0 when now is earlier (the clock went back).
ULONGLONG elapsedMs(ULONGLONG then, ULONGLONG now);

#endif
