// arena-sim --replay FILE: a recorded run's tracker bytes served again on the
// tracker port with their recorded timing, and a gateway that answers every
// robot command, so a controller can be run against a recorded session.
#ifndef REPLAY_H
#define REPLAY_H

#include <csignal>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Options.h"
#include "TrackerServer.h"
#include "platform/Os.h"

class Replay {
public:
    explicit Replay(const Options& options);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Reads the recording and opens both servers; false with a message (exit status 1).
    bool open(std::string* error);
    // The line announcing the robots, the recording and both endpoints.
    std::string banner() const;
    // Serves until *stop is set or the duration is over. The recording's
    // clock starts when the first tracker client connects.
    void run(volatile std::sig_atomic_t* stop);

private:
    // One tracker read of the recording: its time [s] and its bytes in mBytes.
    struct Read {
        double t;
        std::size_t begin, end;
    };
    // A robot's battery [%] as a snapshot of the recording showed it from time t [s].
    struct Battery {
        double t;
        int address;
        int percent;
    };
    bool load(std::string* error);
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

    std::string mBytes;            // every tracker byte of the recording, in order
    std::vector<Read> mReads;      // in recorded order
    std::vector<Battery> mBatteries;  // changes, in recorded order
    std::vector<int> mAddresses;   // the recorded run's robots
    std::size_t mNextRead = 0;
    std::size_t mNextBattery = 0;
    std::map<int, int> mBatteryNow;  // [%] by address, as of the recording's time now
    bool mStarted = false;
    double mStartedAt = 0;  // [s] steady seconds when the first client connected
    unsigned long long mAnswered = 0;
};

#endif
