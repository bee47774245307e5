// arena-sim --replay FILE: a recorded run's tracker bytes served again on the
// tracker port with their recorded timing, and a gateway that answers every
// robot command, so a controller can be run against a recorded session.
#ifndef REPLAY_H
#define REPLAY_H

#include <csignal>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "TrackerServer.h"
#include "platform/Os.h"

class RecordingStream;

class Replay {
public:
    explicit Replay(const Options& options);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Reads the recording through once (its header, how many reads) and
    // opens both servers; false with a message (exit status 1), also when
    // *stop was set meanwhile.
    bool open(std::string* error, volatile std::sig_atomic_t* stop = nullptr);
    // The line announcing the robots, the recording and both endpoints.
    std::string banner() const;
    // Serves until *stop is set or the duration is over. The recording's
    // clock starts when the first tracker client connects.
    void run(volatile std::sig_atomic_t* stop);

private:
    // One tracker read of the recording: its time [s] and its bytes.
    struct Read {
        double t = 0;
        std::string bytes;
    };
    // A robot's battery [%] as a snapshot of the recording showed it from time t [s].
    struct Battery {
        double t;
        int address;
        int percent;
    };
    bool load(std::string* error, volatile std::sig_atomic_t* stop);
    // The next tracker read of the recording into mNext (the batteries on
    // the way queued); false at its end. The file is read as the replay goes.
    bool fetchNext();
    // Sends every read due by the recording's time now [s].
    void sendDue(double recordingTime);
    // Answers every command waiting with a STATE.
    void answerCommands();
    // [s] the recording's time now: its first read's time once a client came.
    double recordingTime() const;

    Options mOptions;
    TrackerServer mTracker;
    OsSocket mGateway = kNoSocket;
    int mLinkPort = 0;

    // What the first pass over the file found.
    std::size_t mReadCount = 0;
    unsigned long long mByteCount = 0;
    double mFirstReadT = 0, mLastReadT = 0;  // [s]
    std::vector<int> mAddresses;   // the recorded run's robots

    // The replay's pass over the file.
    std::unique_ptr<RecordingStream> mStream;
    double mStreamT = 0;  // [s] the latest record time read so far: times only go forward
    Read mNext;           // the next read to send
    bool mHaveNext = false;
    std::map<int, int> mLastBattery;  // [%] by address, as the stream last showed
    std::deque<Battery> mBatteries;   // changes read, not yet due
    std::size_t mSent = 0;
    unsigned long long mSentBytes = 0;
    std::map<int, int> mBatteryNow;  // [%] by address, as of the recording's time now
    bool mStarted = false;
    double mStartedAt = 0;  // [s] steady seconds when the first client connected
    unsigned long long mAnswered = 0;
};

#endif
