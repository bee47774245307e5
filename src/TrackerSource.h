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
// [ms] A connection that delivered no byte for this long is closed and made
// again, as if the tracker had closed it: a tracker that hung, or a link that
// died without a word, never closes by itself.
const ULONGLONG kSilentReconnectMs = 3000;

// Owns the one tracker connection (NetworkConnection) and feeds what arrives
// into a particle table, filing every report under the time it was read.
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
    void Close();
    // One try to connect again to the last endpoint, at most once per
    // kReconnectPeriodMs; true once connected. Report times are forgotten.
    bool Reconnect(ULONGLONG now);

    // One non-blocking read of at most 300 bytes: the count, or 0 when
    // nothing came (a close is noted, see State).
    int Receive(char* buffer);
    // The same with at most size bytes (1..) into buffer.
    int Receive(char* buffer, int size);
    // Feeds bytes that Receive returned to the particle table, filed under now.
    void Feed(const char* buffer, int len, ULONGLONG now);
    // Receive, then Feed with a fresh clock reading; the byte count.
    int ReadAndFeed(char* buffer);

    // The socket to wait on, or kNoSocket while none is open or it has closed.
    OsSocket Descriptor() const;
    // A connection silent for kSilentReconnectMs is closed here, and is
    // Closed from then on (Reconnect tries again at once).
    eState State(ULONGLONG now);
    // Whether particle id was reported within kFreshPositionMs before now.
    bool Fresh(unsigned int id, ULONGLONG now) const;
    ULONGLONG LastBytes() const { return mLastBytes; }
    // Whether this connection has delivered any byte yet: one just made
    // proves nothing about the tracker behind it.
    bool HasBytes() const { return mConnected && mHasBytes; }

    // Forgets the connection state, for tests that reset the controller.
    void Reset();

    // Told of every chunk Feed takes, with its time, before it is parsed (a
    // recording keeps the bytes exactly); null tells nobody.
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
    ULONGLONG mLastBytes = 0;    // ticks of the last read that delivered bytes
    ULONGLONG mLastAttempt = 0;  // ticks of the last connection attempt
    char mHost[64] = "";
    int mPort = 0;
    BytesListener mListener = nullptr;
    void* mListenerUser = nullptr;
};

// Milliseconds from then to now, 0 when now is earlier (the clock went back).
ULONGLONG elapsedMs(ULONGLONG then, ULONGLONG now);

#endif
