/*
 * Keeps one TCP connection to the tracker and judges from steady-clock stamps whether it is
 * usable. Bytes go from Receive through Feed into the particle table, and Feed's stamps are what
 * State and Fresh later compare with now. State also acts: it closes a connection that has been
 * silent too long, so a waiting loop has to call it before Reconnect can replace a hung link.
 */
#include "TrackerSource.h"

#include <cstdio>

#include "NetworkConnection.h"
#include "Utility.h"

// Ticks are unsigned, so without the test a stamp just after now would wrap to a huge age.
ULONGLONG elapsedMs(ULONGLONG then, ULONGLONG now) { return now > then ? diffTimeMilliseconds(then, now) : 0; }

TrackerSource::TrackerSource(MySwisTrackClient& client) : mClient(client) {}

bool TrackerSource::Connect(const char* host, int port, ULONGLONG now) {
    // Reconnect passes mHost itself, and snprintf must not copy a buffer onto itself.
    if (host != mHost) std::snprintf(mHost, sizeof mHost, "%s", host);
    mPort = port;
    mLastAttempt = now;
    mConnected = OpenTCPConnection(port, host) == 0;
    mHasBytes = false;
    mLastBytes = now;  // the silence watch starts with the connection
    return mConnected;
}

void TrackerSource::Close() {
    CloseTCPConnection();
    mConnected = false;
}

bool TrackerSource::Reconnect(ULONGLONG now) {
    if (mJustClosed) {
        // The first try a second after the close: a restarting tracker needs
        // a moment, and the close itself was the last word from this one.
        mJustClosed = false;
        mLastAttempt = now;
        return false;
    }
    // Zero means no wait is owed, which is how State lets the next try through at once.
    if (mLastAttempt != 0 && elapsedMs(mLastAttempt, now) < kReconnectPeriodMs) return false;
    if (!Connect(mHost, mPort, now)) return false;
    mClient.forgetReportTimes();
    return true;
}

int TrackerSource::Receive(char* buffer) { return Receive(buffer, kReceiveChunk); }

int TrackerSource::Receive(char* buffer, int size) {
    if (!mConnected) return 0;
    const int n = ReceiveTCPUpTo(buffer, size);
    if (n == 0) {
        // The tracker closed: let go of the socket, so nobody waits on it.
        CloseTCPConnection();
        mConnected = false;
        mJustClosed = true;
    }
    // A read error also gives 0 but leaves the connection open; if no bytes follow, State closes
    // it for silence.
    return n > 0 ? n : 0;
}

void TrackerSource::Feed(const char* buffer, int len, ULONGLONG now) {
    if (len <= 0) return;
    if (mListener != nullptr) mListener(buffer, len, now, mListenerUser);
    mLastBytes = now;
    mHasBytes = true;
    // Set before parsing, so the reports in this chunk are filed under its own time.
    mClient.setReportTime(now);
    mClient.processData(buffer, len);
}

int TrackerSource::ReadAndFeed(char* buffer) {
    const int n = Receive(buffer);
    if (n > 0) Feed(buffer, n, steadyTicks());
    return n;
}

OsSocket TrackerSource::Descriptor() const { return mConnected && sock != 0 ? static_cast<OsSocket>(sock) : kNoSocket; }

TrackerSource::eState TrackerSource::State(ULONGLONG now) {
    if (!mConnected) return cState_Closed;
    const ULONGLONG silentMs = elapsedMs(mLastBytes, now);
    // Silence of 1000 to 2999 ms gives cState_Silent; from 3000 ms the connection is dropped.
    if (silentMs >= kSilentReconnectMs) {
        // Ours to close; the next Reconnect may try at once.
        CloseTCPConnection();
        mConnected = false;
        mJustClosed = false;
        mLastAttempt = 0;
        return cState_Closed;
    }
    return silentMs >= kFreshPositionMs ? cState_Silent : cState_Ok;
}

bool TrackerSource::Fresh(unsigned int id, ULONGLONG now) const {
    if (id >= static_cast<unsigned int>(kMaxParticles)) return false;
    const ULONGLONG at = mClient.lastReportTime64[id];
    // A stamp of 0 means no report, so it is never fresh, however small now is.
    return at != 0 && elapsedMs(at, now) < kFreshPositionMs;
}

void TrackerSource::Reset() {
    mConnected = false;
    mJustClosed = false;
    mHasBytes = false;
    mLastBytes = mLastAttempt = 0;
    mHost[0] = '\0';
    mPort = 0;
}
