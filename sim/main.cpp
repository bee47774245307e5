// arena-sim: plays the robots and the camera tracker for the position controller.
#include <csignal>
#include <cstdio>
#include <string>

#include "Options.h"
#include "Replay.h"
#include "Simulation.h"
#include "Utility.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;  // the signal that asked, 0 until one did
void requestStop(int signal) { stopRequested = signal; }
// SIGUSR1: driving starts (again) now, for --latency-report; SIGUSR2: it
// pauses (the controller identifies again): no samples until SIGUSR1.
volatile std::sig_atomic_t drivingStarted = 0;
volatile std::sig_atomic_t samplesPaused = 0;
void markDriving(int) {
    drivingStarted = 1;
    samplesPaused = 0;
}
void pauseSamples(int) { samplesPaused = 1; }


}  // namespace

int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "arena-sim: %s\nTry 'arena-sim --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(options.helpText.c_str(), stdout);
        return 0;
    }
    struct sigaction act = {};
    act.sa_handler = requestStop;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGTERM, &act, nullptr);
    struct sigaction usr = {};
    usr.sa_handler = markDriving;
    sigemptyset(&usr.sa_mask);
    sigaction(SIGUSR1, &usr, nullptr);
    struct sigaction pause = {};
    pause.sa_handler = pauseSamples;
    sigemptyset(&pause.sa_mask);
    sigaction(SIGUSR2, &pause, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!options.replayPath.empty()) {
        Replay replay(options);
        if (!replay.open(&error, &stopRequested)) {
            std::fprintf(stderr, "arena-sim: %s\n", error.c_str());
            return stopRequested != 0 ? 128 + static_cast<int>(stopRequested) : 1;
        }
        std::printf("%s\n", replay.banner().c_str());
        std::fflush(stdout);
        replay.run(&stopRequested);
        return 0;
    }
    Simulation simulation(options);
    if (!simulation.open(&error)) {
        std::fprintf(stderr, "arena-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", simulation.banner().c_str());
    std::fflush(stdout);
    simulation.run(&stopRequested, &drivingStarted, &samplesPaused);
    return 0;
}
