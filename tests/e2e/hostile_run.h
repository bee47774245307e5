// One end-to-end run with hostile peers on both sides of the controller: the
// real arena-sim, a tracker proxy between it and the controller (removes
// positions, stalls), a UDP proxy between the robot link and the simulated
// gateway (loses, swallows, reorders, duplicates), and the real
// position-controller. What the robots really did comes from the
// simulator's trace, read as it grows.
#ifndef HOSTILE_RUN_H
#define HOSTILE_RUN_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "udp_proxy.h"
#include "wait_until.h"

#ifndef PATTERNS_DIR
#error "PATTERNS_DIR must name the pattern folder"
#endif
#ifndef CIRCLE_PATTERN_SCRIPT
#error "CIRCLE_PATTERN_SCRIPT must name bench/circle_pattern.sh"
#endif

namespace hostile {

using ::moving;
using ::Trace;

// The pattern file for n robots: the square's built-in four, the 12-point
// loop, or a circle of n points made by the benchmarks' script.
inline std::string patternFor(int robots, std::string* made) {
    if (robots <= 4) return "";
    if (robots == 12) return PATTERNS_DIR "/loop12.json";
    char path[] = "/tmp/hostile-pattern-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    const std::string command = std::string("bash '") + CIRCLE_PATTERN_SCRIPT + "' " + std::to_string(robots) + " > " + path;
    if (std::system(command.c_str()) != 0) return "";
    *made = path;
    return path;
}

inline std::vector<std::string> controllerArgs(int robots, int trackerPort, const std::string& pattern,
                                               const std::vector<std::string>& extra) {
    std::string list;
    for (int k = 1; k <= robots; ++k) list += (k > 1 ? "," : "") + std::to_string(2000 + k);
    std::vector<std::string> args = {"--addresses", list, "--tracker", "127.0.0.1:" + std::to_string(trackerPort)};
    if (!pattern.empty()) {
        // Robot i on point i, stepping every four seconds and unfiltered, as
        // the faults' figures (steps followed, stops) were measured; the
        // swarm settings have tests of their own.
        args.insert(args.end(), {"--pattern", pattern, "--identify", "binary", "--assign", "index", "--avoid", "off"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct HostileRun {
    int robots;
    std::string madePattern;  // removed at the end
    SimProcess sim;
    TrackerProxy tracker;
    UdpProxy radio;
    ControllerProcess controller;
    Trace trace;
    std::vector<int> addresses;

    HostileRun(int n, const std::string& seed, bool terminal, const std::vector<std::string>& extra = {})
        : robots(n),
          sim({"--seed", seed, "--robots", std::to_string(n)}),
          tracker(sim.trackerPort()),
          radio(sim.linkPort()),
          controller(controllerArgs(n, tracker.port(), patternFor(n, &madePattern), extra), radio.endpoint(), terminal),
          trace(sim.tracePath()) {
        for (int k = 1; k <= n; ++k) addresses.push_back(2000 + k);
    }
    ~HostileRun() {
        if (!madePattern.empty()) std::remove(madePattern.c_str());
    }

    // [ms] Start-up may take: a hundred robots identify in binary rounds of
    // 2 s each, several attempts when the seed places them badly.
    int startupMs() const { return robots > 12 ? 200000 : 60000; }

    // Start-up done and most robots seen driving (a robot already on its
    // target stands).
    bool driving() {
        if (!sim.ok() || !radio.ok() || !controller.waitFor("robots round ", startupMs())) return false;
        return waitUntil([&] { return movingRobots(trace.now() - 0.5, trace.now()) * 2 >= robots; }, 15000);
    }
    // Robots that moved at some frame between from and to.
    int movingRobots(double from, double to) {
        std::map<int, bool> seen;
        for (const TraceRow& r : trace.rows(0, from, to)) {
            if (moving(r)) seen[r.address] = true;
        }
        return static_cast<int>(seen.size());
    }
    // Robots whose centre moved more than px between the first and the last
    // frame from..to: driving, not spinning on the spot as identification does.
    int travellingRobots(double from, double to, double px = 15) { return ::travellingRobots(trace, from, to, px); }
    // Stops all tracker output; returns the time of the last frame forwarded.
    double stallTracker() {
        tracker.stall(true);
        sleepMs(50);  // a frame the proxy was forwarding as the stall came is out by now
        return trace.frameTime(tracker.lastFrameForwarded());
    }
};

using ::lastMoving;

// Every robot stands still with its LEDs off in the newest frame.
inline void expectStoppedAndDark(HostileRun& run) {
    sleepMs(300);  // a few frames after the last command
    for (int a : run.addresses) {
        TraceRow r = run.trace.latest(a);
        SCOPED_TRACE(a);
        EXPECT_FALSE(moving(r));
        EXPECT_EQ(r.red + r.green + r.blue, 0);
    }
}

}  // namespace hostile

#endif
