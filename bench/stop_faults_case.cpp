// One case of bench/stop_faults.sh: the real controller against an arena-sim
// already running, with the tracker behind a proxy that can stall and the
// robot link behind a UDP proxy that applies a gateway fault once driving.
//
//   stop_faults_case MEASURE FAULT ROBOTS TRACKER_PORT LINK_PORT TRACE PATTERN
//
// MEASURE: silence - [s] from the last tracker frame to the last frame in
//            which any robot moved, the tracker stalled after 2 s of driving
//            under FAULT;
//          quit - [s] from Q to the program's exit, every command swallowed
//            (a silent gateway) for 1.5 s before; FAULT is not used;
//          share - the share of frame periods (1/30 s) over 10 s of driving
//            under FAULT in which a control pass drove (the controller's --log,
//            a row per robot per pass, grew).
// FAULT: none, loss30, answersSwallowed, answersLost30, reorder150, duplicates.
// PATTERN: a pattern file, or - for the built-in square (4 robots or fewer).
// Prints the figure as "value X" on its last line; exits 1 if the run failed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "controller_process.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "udp_proxy.h"
#include "wait_until.h"

namespace {

bool faultFor(const std::string& name, UdpProxy::Faults* f) {
    *f = UdpProxy::Faults();
    f->seed = 7;
    if (name == "none") return true;
    if (name == "loss30") {
        f->loseCommands = 0.3;
    } else if (name == "answersSwallowed") {
        f->swallowAnswers = true;
    } else if (name == "answersLost30") {
        f->loseAnswers = 0.3;
    } else if (name == "reorder150") {
        f->reorderMs = 150;
    } else if (name == "duplicates") {
        f->duplicate = 0.3;
    } else {
        return false;
    }
    return true;
}

bool port(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 65535) return false;
    *out = static_cast<int>(v);
    return true;
}

std::size_t lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t n = 0;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize k = 0; k < in.gcount(); ++k) n += buf[k] == '\n';
    }
    return n;
}

int movingRobots(Trace& trace, double from, double to) {
    std::map<int, bool> seen;
    for (const TraceRow& r : trace.rows(0, from, to)) {
        if (moving(r)) seen[r.address] = true;
    }
    return static_cast<int>(seen.size());
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "stop_faults_case: %s\nusage: stop_faults_case silence|quit|share FAULT ROBOTS TRACKER_PORT LINK_PORT "
                 "TRACE PATTERN|-\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return usage("seven arguments expected");
    const std::string measure = argv[1], fault = argv[2], tracePath = argv[6], pattern = argv[7];
    UdpProxy::Faults faults;
    int trackerPort = 0, linkPort = 0;
    const int robots = std::atoi(argv[3]);
    if (measure != "silence" && measure != "quit" && measure != "share") return usage("unknown measure");
    if (!faultFor(fault, &faults)) return usage("unknown fault");
    if (robots < 1 || robots > 100) return usage("robots must be 1 to 100");
    if (!port(argv[4], &trackerPort) || !port(argv[5], &linkPort)) return usage("ports must be 1 to 65535");
    if (pattern == "-" && robots > 4) return usage("more than 4 robots need a pattern");

    TrackerProxy tracker(trackerPort);
    UdpProxy radio(linkPort);
    if (tracker.port() == 0 || !radio.ok()) {
        std::fprintf(stderr, "stop_faults_case: the proxies did not come up\n");
        return 1;
    }
    std::string list;
    for (int k = 1; k <= robots; ++k) list += (k > 1 ? "," : "") + std::to_string(2000 + k);
    std::vector<std::string> args = {"--addresses", list, "--tracker", "127.0.0.1:" + std::to_string(tracker.port())};
    if (pattern != "-") args.insert(args.end(), {"--pattern", pattern, "--identify", "binary"});
    char logPath[] = "/tmp/stop-faults-log-XXXXXX";
    const int logFd = mkstemp(logPath);
    if (logFd < 0) {
        std::fprintf(stderr, "stop_faults_case: no temporary file: %s\n", std::strerror(errno));
        return 1;
    }
    close(logFd);
    if (measure == "share") args.insert(args.end(), {"--log", logPath});

    ControllerProcess controller(args, radio.endpoint(), measure == "quit");
    Trace trace(tracePath);
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "stop_faults_case: %s\n", what);
        std::remove(logPath);
        return 1;
    };
    if (!controller.waitFor("robots round ", 300000)) return fail("start-up did not end within 300 s");
    if (!waitUntil([&] { return movingRobots(trace, trace.now() - 0.5, trace.now()) * 2 >= robots; }, 15000)) {
        return fail("the robots did not start driving");
    }

    double value = 0;
    if (measure == "silence") {
        radio.setFaults(faults);
        sleepMs(2000);
        if (movingRobots(trace, trace.now() - 1, trace.now()) == 0) return fail("nothing drives under the fault");
        tracker.stall(true);
        sleepMs(50);  // a frame being forwarded as the stall came is out by now
        const double silentFrom = trace.frameTime(tracker.lastFrameForwarded());
        sleepMs(3500);
        const TraceRow last = lastMoving(trace.rows(0, silentFrom, trace.now()));
        value = last.time < 0 ? 0 : last.time - silentFrom;
        std::printf("%s, %d robots: last robot moving %.3f s after the last tracker frame (robot %d)\n", fault.c_str(),
                    robots, value, last.address);
    } else if (measure == "quit") {
        UdpProxy::Faults silent;
        silent.swallowCommands = true;
        radio.setFaults(silent);
        sleepMs(1500);
        const auto asked = std::chrono::steady_clock::now();
        controller.type("q");
        if (controller.wait(60000) < 0) return fail("Q did not end the program within 60 s");
        value = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::printf("gateway silent, %d robots: Q ended the program in %.3f s\n", robots, value);
    } else {
        radio.setFaults(faults);
        sleepMs(1000);
        // The log watched every 2 ms for 10 s: the share of frame periods
        // (1/30 s) in which it grew, i.e. in which a control pass drove.
        const TraceRow first = trace.latest(2001);
        const std::size_t rows0 = lines(logPath);
        const int kSlots = 300;
        std::vector<bool> drove(kSlots, false);
        off_t size = -1;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int slot = static_cast<int>(t * 30);
            if (slot >= kSlots) break;
            struct stat st;
            if (stat(logPath, &st) == 0) {
                if (size >= 0 && st.st_size != size) drove[static_cast<std::size_t>(slot)] = true;
                size = st.st_size;
            }
            usleep(2000);
        }
        const TraceRow last = trace.latest(2001);
        const double passes = static_cast<double>(lines(logPath) - rows0) / robots;
        int driven = 0;
        for (bool d : drove) driven += d;
        value = static_cast<double>(driven) / kSlots;
        std::printf("%s, %d robots: a control pass in %d of %d frame periods; %.0f passes for %d tracker frames\n",
                    fault.c_str(), robots, driven, kSlots, passes, last.frame - first.frame);
    }
    if (measure != "quit") {
        controller.signal(SIGTERM);
        controller.wait(60000);
    }
    std::remove(logPath);
    std::printf("value %.3f\n", value);
    return 0;
}
