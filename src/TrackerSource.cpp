#include "TrackerSource.h"

#include <cstdio>

#include "NetworkConnection.h"
#include "Utility.h"

// Ticks are unsigned, so without the test a stamp just after now would wrap to a huge age.
ULONGLONG elapsedMs(ULONGLONG then, ULONGLONG now) { return now > then ? diffTimeMilliseconds(then, now) : 0; }

TrackerSource::TrackerSource(MySwisTrackClient& client) : mClient(client) {}

bool TrackerSource::Connect(const char* host, int port, ULONGLONG now) {
    return ConnectWithin(host, port, now, 5000, nullptr);
}

bool TrackerSource::ConnectWithin(const char* host, int port, ULONGLONG now, int timeoutMs, bool* timedOut) {
    if (host != mHost) std::snprintf(mHost, sizeof mHost, "%s", host);
    mPort = port;
    mLastAttempt = now;
    mConnected = OpenTCPConnectionWithin(port, host, timeoutMs, timedOut) == 0;
    mHasBytes = false;
    mLastBytes = now;  // the silence watch starts with the connection
    mEmptySeen = now;  // nothing came on it before it was made
    mFramesSeen = mClient.framesBegun;
    mNewestFrameArrival = 0;
    mWindowBytes = 0;
    mWindowFrames = 0;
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
    if (mLastAttempt != 0 && elapsedMs(mLastAttempt, now) < kReconnectPeriodMs) return false;
    if (!ConnectWithin(mHost, mPort, now, kConnectAttemptMs, nullptr)) return false;
    mClient.forgetReportTimes();
    return true;
}

int TrackerSource::Receive(char* buffer) { return Receive(buffer, kReceiveChunk); }

int TrackerSource::Receive(char* buffer, int size, ULONGLONG* arrived) {
    if (arrived != nullptr) *arrived = 0;
    if (!mConnected) return 0;
    double ageSeconds = 0.0;
    // Read before the receive takes the wall clock: an age placed on this
    // reading errs old, never young, however long the thread is held between.
    const ULONGLONG before = steadyTicks();
    const int n = ReceiveTCPUpTo(buffer, size, &ageSeconds);
    const ULONGLONG now = steadyTicks();
    if (n < 0) {
        mEmptySeen = now;
        return 0;
    }
    if (n == 0) {
        // The tracker closed (or reset): let go of the socket, so nobody waits on it.
        CloseTCPConnection();
        mConnected = false;
        mJustClosed = true;
        return 0;
    }
    mReadAt = now;
    if (arrived != nullptr) {
        // An age on the wall clock, placed on the steady one; bytes read now
        // came after the socket was last seen empty, whatever a wall clock
        // set meanwhile says, and after the bytes read before them.
        ULONGLONG age = ageSeconds > 0.0 && ageSeconds < 1e6 ? static_cast<ULONGLONG>(ageSeconds * 1e7) : 0;
        if (before > mEmptySeen && age > before - mEmptySeen) age = before - mEmptySeen;
        if (before <= mEmptySeen) age = 0;
        ULONGLONG at = before - (age < before ? age : 0);
        if (at < mLastBytes && mLastBytes <= now) at = mLastBytes;
        *arrived = at;
    }
    return n;
}

void TrackerSource::Feed(const char* buffer, int len, ULONGLONG arrived) {
    if (len <= 0) return;
    if (mListener != nullptr) mListener(buffer, len, mReadAt > arrived ? mReadAt : arrived, mListenerUser);
    mReadAt = 0;
    mLastBytes = arrived;
    mHasBytes = true;
    mClient.setReportTime(arrived);
    mClient.processData(buffer, len);
    const unsigned long frames = mClient.framesBegun;
    mWindowBytes += len;
    if (frames == mFramesSeen) return;
    const unsigned long began = frames - mFramesSeen;
    // Frames that came one at a time, 2..200 ms apart, measure the period; a
    // burst (frames together) says only how long it waited, a gap only that
    // the tracker paused.
    if (began == 1 && mNewestFrameArrival != 0 && arrived > mNewestFrameArrival) {
        const ULONGLONG spacing = arrived - mNewestFrameArrival;
        if (spacing >= 20000 && spacing <= 2000000) mFramePeriod = (mFramePeriod * 7 + spacing) / 8;
    }
    mNewestFrameArrival = arrived;
    mFramesSeen = frames;
    mWindowFrames += began;
    if (mWindowFrames >= 8) {
        mFrameBytes = static_cast<int>(mWindowBytes / static_cast<long>(mWindowFrames));
        mWindowBytes = 0;
        mWindowFrames = 0;
    }
}

int TrackerSource::ReadAndFeed(char* buffer) {
    ULONGLONG arrived = 0;
    const int n = Receive(buffer, kReceiveChunk, &arrived);
    if (n > 0) Feed(buffer, n, arrived);
    return n;
}

int TrackerSource::FrameReadSize() const {
    if (mFrameBytes == 0) return kReceiveChunk;
    const int size = mFrameBytes + mFrameBytes / 8;  // a frame a little longer than most still in one read
    return size < 64 ? 64 : (size > 4096 ? 4096 : size);
}

void TrackerSource::SettleBacklog(unsigned long framesBefore) {
    const unsigned long newest = mClient.framesBegun;
    if (newest == framesBefore || mNewestFrameArrival == 0) return;
    for (int id = 0; id < kMaxParticles; ++id) {
        const unsigned long at = mClient.lastReportFrame[id];
        if (mClient.lastReportTime64[id] == 0 || at < framesBefore || at >= newest) continue;
        const ULONGLONG behind = static_cast<ULONGLONG>(newest - at) * mFramePeriod;
        const ULONGLONG latest = mNewestFrameArrival > behind ? mNewestFrameArrival - behind : 1;
        if (mClient.lastReportTime64[id] > latest) mClient.lastReportTime64[id] = latest;
    }
}

double TrackerSource::AgeMs(unsigned int id, ULONGLONG now) const {
    if (id >= static_cast<unsigned int>(kMaxParticles) || mClient.lastReportTime64[id] == 0) return 1e9;
    const ULONGLONG at = mClient.lastReportTime64[id];
    return now > at ? static_cast<double>(now - at) / 1e4 : 0.0;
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
    mLastBytes = mLastAttempt = mEmptySeen = mReadAt = 0;
    mFramesSeen = 0;
    mNewestFrameArrival = 0;
    mFramePeriod = kNominalFramePeriodTicks;
    mWindowBytes = 0;
    mWindowFrames = 0;
    mFrameBytes = 0;
    mHost[0] = '\0';
    mPort = 0;
}
