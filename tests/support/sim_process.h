// Runs the real arena-sim as a child process for end-to-end tests.
#ifndef SIM_PROCESS_H
#define SIM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// One row of arena-sim's --trace CSV.
struct TraceRow {
    double time = 0;
    int frame = 0, address = 0, particle = 0;
    double centerX = 0, centerY = 0, heading = 0, markX = 0, markY = 0;
    int left = 0, right = 0, red = 0, green = 0, blue = 0, backIR = 0, avoidance = 0, battery = 0;
    // [cm] The nearest other robot's centre now, and its address; the least
    // centre distance since this robot's previous row; its contacts so far.
    double nearestCm = -1;
    int nearestAddress = 0;
    double leastCm = -1;
    long contacts = 0;
};

class SimProcess {
public:
    // Starts arena-sim with free ports and a trace file (none without trace,
    // as --replay takes none), plus extra arguments; waits (bounded) for its
    // first line. ok() tells whether it came up. With errorsPath its
    // standard error goes to that file (else to the test's).
    explicit SimProcess(const std::vector<std::string>& extraArgs = {}, bool trace = true,
                        const std::string& errorsPath = "");
    ~SimProcess();  // stops it (SIGTERM, then SIGKILL if needed)

    bool ok() const { return mPid > 0 && mTrackerPort > 0; }
    int trackerPort() const { return mTrackerPort; }
    int linkPort() const { return mLinkPort; }
    std::string gateway() const { return "127.0.0.1:" + std::to_string(mLinkPort); }
    const std::string& banner() const { return mBanner; }
    const std::string& tracePath() const { return mTracePath; }
    // Sends SIGTERM and waits; returns the exit status (-1 if it did not end in 10 s).
    int stop();

    // Every complete row written so far, optionally for one address.
    std::vector<TraceRow> trace(int address = 0) const;
    // The newest row of that address (frame 0 if none yet).
    TraceRow latest(int address) const;

private:
    pid_t mPid = -1;
    int mTrackerPort = 0;
    int mLinkPort = 0;
    std::string mBanner;
    std::string mTracePath;
};

// Runs arena-sim with args to completion; returns its exit status and what
// it wrote on standard output and standard error.
int runSim(const std::vector<std::string>& args, std::string* out, std::string* err);

// Path of the arena-sim binary under test.
const char* simPath();

#endif
