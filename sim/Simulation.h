// arena-sim's main loop: physics in real time, one camera frame per period
// sent to the tracker clients, robot gateway datagrams answered as they come.
#ifndef SIMULATION_H
#define SIMULATION_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Arena.h"
#include "Gateway.h"
#include "Options.h"
#include "TrackerServer.h"

class SimCamera;

class Simulation {
public:
    explicit Simulation(const Options& options);
    ~Simulation();
    // Opens both servers and the trace; false with a message (exit status 1).
    bool open(std::string* error);
    // The line announcing the robots and both endpoints.
    std::string banner() const;
    // Runs until the duration is over or *stop becomes non-zero.
    // Runs until *stop is set; *driving set (SIGUSR1) marks the start of
    // driving for the latency report, and is cleared.
    // paused (SIGUSR2): latency samples are not taken until driving is marked again.
    void run(volatile std::sig_atomic_t* stop, volatile std::sig_atomic_t* driving = nullptr,
             volatile std::sig_atomic_t* paused = nullptr);

    Arena& arena() { return mArena; }

private:
    void frame();
    void sendSentence(const std::string& body);
    void writeTrace();
    // Hands the camera this frame's poses, when a client watches it.
    void postToCamera();
    void reportLatency() const;
    // Steps the world up to the wall clock's time now [s], then skips what
    // is still more than kMostLagSeconds behind; steps no longer than until
    // the frame due at nextFrame once one step was taken.
    void catchUp(double now, std::chrono::steady_clock::time_point nextFrame);
    void worldStep();
    // Trades the particle numbers of the swaps due by world time t [s].
    void swapMarks(double t);

    Options mOptions;
    Arena mArena;
    TrackerServer mTracker;
    Gateway mGateway;
    std::FILE* mTrace = nullptr;
    std::mt19937 mNoiseRng;
    std::mt19937 mFaultRng;
    std::mt19937 mOrderRng;  // the order of a tag tracker's particles
    int mFrame = 0;
    bool mClosedClients = false;
    std::string mFrameBytes;
    long mSkippedSteps = 0;
    double mLongestStepSeconds = 0.0;  // [s] wall time of the slowest world step so far
    std::size_t mSwapsDone = 0;        // of mSwaps, in time order
    std::vector<Options::MarkSwap> mSwaps;
    std::unique_ptr<SimCamera> mCamera;  // --camera; null without
};

#endif
