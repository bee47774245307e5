// Positions' ages after a stall, and q before the tracker's first byte, with
// the real controller and the real arena-sim.
//
//   stall_bench stall RUNS   - the controller is stopped (SIGSTOP) for 10 s
//                              while it drives 4 robots; 2 s into the stop
//                              one robot's mark vanishes (a tracker proxy
//                              removes it). After SIGCONT: how long that
//                              robot still moves [ms] (its last moving trace
//                              row after the continue) and how far [cm].
//   stall_bench quit RUNS    - q typed 0.3 s and 3.2 s after start to a
//                              controller whose tracker is silent, closed its
//                              first connection, or never accepts: the time
//                              from q to the program's exit [ms] (polled
//                              every 10 ms).
// Prints one line per run and a summary line per case.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_process.h"
#include "deaf_listener.h"
#include "loopback_server.h"
#include "sim_process.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

const double kCmPerPx = 0.15;  // arena-sim: 640 px over 96 cm

bool moving(const TraceRow& r) { return r.left != 0 || r.right != 0; }

struct StallFigure {
    double movedMs = 0;
    double movedCm = 0;
    bool ok = false;
};

StallFigure stallOnce(int seed) {
    StallFigure f;
    SimProcess sim({"--seed", std::to_string(seed)});
    TrackerProxy proxy(sim.trackerPort());
    ControllerProcess controller({"--addresses", "2001,2002,2003,2004", "--tracker",
                                  "127.0.0.1:" + std::to_string(proxy.port())},
                                 sim.gateway(), true);
    if (!sim.ok() || !controller.waitFor("robots round ", 60000)) return f;
    if (!waitUntil([&] { return moving(sim.latest(2001)) && moving(sim.latest(2002)); }, 15000)) return f;
    const int hidden = 2002;
    controller.signal(SIGSTOP);
    sleepMs(2000);
    proxy.dropParticle(sim.latest(hidden).particle);
    sleepMs(8000);
    const double resumed = sim.latest(2001).time;
    controller.signal(SIGCONT);
    sleepMs(3000);
    controller.type("q");
    controller.wait(5000);
    double lastMoving = resumed;
    const TraceRow* first = nullptr;
    const TraceRow* last = nullptr;
    const std::vector<TraceRow> rows = sim.trace(hidden);
    for (const TraceRow& r : rows) {
        if (r.time < resumed) continue;
        if (first == nullptr) first = &r;
        last = &r;
        if (moving(r)) lastMoving = r.time;
    }
    if (first == nullptr) return f;
    f.movedMs = (lastMoving - resumed) * 1000.0;
    f.movedCm = std::hypot(last->centerX - first->centerX, last->centerY - first->centerY) * kCmPerPx;
    f.ok = true;
    return f;
}

// [ms] from q to exit, -1 if it did not end within 10 s.
double quitOnce(int kind, int qAfterMs) {
    LoopbackServer server;
    DeafListener deaf;
    const int port = kind == 2 ? deaf.port : server.port();
    ControllerProcess controller({"--addresses", "2001", "--tracker", "127.0.0.1:" + std::to_string(port)}, "", true);
    if (kind != 2 && !server.acceptClient()) return -1;
    if (kind == 1) server.closeClient();
    sleepMs(qAfterMs);
    const auto typed = std::chrono::steady_clock::now();
    controller.type("q");
    if (controller.wait(10000) < 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (what == "stall") {
        double worstMs = 0, worstCm = 0;
        int done = 0;
        for (int k = 0; k < runs; ++k) {
            const StallFigure f = stallOnce(41 + k);
            if (!f.ok) {
                std::printf("run %d: failed to start\n", k + 1);
                continue;
            }
            ++done;
            worstMs = std::max(worstMs, f.movedMs);
            worstCm = std::max(worstCm, f.movedCm);
            std::printf("run %d: the robot whose mark vanished moved %.0f ms, %.2f cm after the continue\n", k + 1,
                        f.movedMs, f.movedCm);
            std::fflush(stdout);
        }
        std::printf("stall 10 s, %d runs: moved at most %.0f ms, %.2f cm after the continue (a frame: 33 ms)\n", done,
                    worstMs, worstCm);
        return done == runs ? 0 : 1;
    }
    if (what == "quit") {
        const char* kinds[] = {"silent", "closed its first connection", "never accepts"};
        bool all = true;
        for (int kind = 0; kind < 3; ++kind) {
            for (int qAfter : {300, 3200}) {
                double worst = 0;
                for (int k = 0; k < runs; ++k) {
                    const double ms = quitOnce(kind, qAfter);
                    all = all && ms >= 0;
                    worst = std::max(worst, ms < 0 ? 10000.0 : ms);
                }
                std::printf("tracker %s, q at %.1f s: exit at most %.0f ms after q (%d runs)\n", kinds[kind],
                            qAfter / 1000.0, worst, runs);
                std::fflush(stdout);
            }
        }
        return all ? 0 : 1;
    }
    std::fprintf(stderr, "usage: stall_bench stall|quit [RUNS]\n");
    return 2;
}
