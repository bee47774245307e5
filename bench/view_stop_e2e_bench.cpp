// From a Stop on the live view to every robot stopped, with the real
// position-controller driving arena-sim's four robots, under the loads of
// view_stop_bench. "Stopped" is read from arena-sim's --trace: the first
// frame after the Stop was sent where every robot's executed wheel speeds
// are zero (arena-sim at 100 frames per second: 10 ms resolution).
//
// view_stop_e2e_bench [STOPS]   (default 10 per load)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "view_stop_load.h"

namespace {

// [s] arena time of the newest frame, and whether every robot stands in it.
double newestFrame(const SimProcess& sim, bool* allStill, int* moving) {
    const std::vector<TraceRow> rows = sim.trace();
    if (rows.empty()) return 0;
    const int frame = rows.back().frame;
    *allStill = true;
    *moving = 0;
    for (auto r = rows.rbegin(); r != rows.rend() && r->frame == frame; ++r) {
        if (r->left != 0 || r->right != 0) {
            *allStill = false;
            ++*moving;
        }
    }
    return rows.back().time;
}

}  // namespace

int main(int argc, char** argv) {
    const int stops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    SimProcess sim({"--fps", "100"});
    if (!sim.ok()) {
        std::fprintf(stderr, "view_stop_e2e_bench: arena-sim did not start\n");
        return 1;
    }
    ControllerProcess controller({"--addresses", "2001,2002,2003,2004", "--tracker",
                                  "127.0.0.1:" + std::to_string(sim.trackerPort()), "--view", "0"},
                                 sim.gateway(), false);
    if (!controller.waitFor("?token=", 10000)) {
        std::fprintf(stderr, "view_stop_e2e_bench: no view address: %s\n", controller.output().c_str());
        return 1;
    }
    const std::string out = controller.output();
    const std::size_t at = out.find("view: http://");
    const std::string url = out.substr(at + 6, out.find_first_of("\r\n", at) - at - 6);
    const int port = probePortOf(url);
    const std::string token = url.substr(url.find("token=") + 6, 32);
    // Driving: some robot moves.
    bool still = true;
    int moving = 0;
    for (int k = 0; k < 6000; ++k) {
        newestFrame(sim, &still, &moving);
        if (moving > 0) break;
        sleepMs(10);
    }
    if (moving == 0) {
        std::fprintf(stderr, "view_stop_e2e_bench: the robots never drove\n");
        return 1;
    }
    std::printf("Stop sent to every robot standing in arena-sim's trace (100 fps), %d Stops per load\n\n", stops);
    std::printf("| load | answered median [ms] | answered max [ms] | all stopped median [ms] | all stopped max [ms] | missed |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::atomic<std::uint64_t> sent{0};
    for (int row = 0; row < kLoads; ++row) {
        Load load;
        startLoad(row, &load, port, token, &sent);
        sleepMs(1000);
        std::vector<double> answered, stopped;
        int missed = 0;
        for (int k = 0; k < stops; ++k) {
            // Wait (bounded) for a robot that drives, so that there is something to stop.
            for (int w = 0; w < 800; ++w) {
                newestFrame(sim, &still, &moving);
                if (moving > 0) break;
                sleepMs(10);
            }
            const double before = newestFrame(sim, &still, &moving);
            const auto t = std::chrono::steady_clock::now();
            const ProbeReply reply = probeRequest(port, probePost("/stop", port, token), 5000);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
            double when = -1;
            for (int w = 0; w < 300 && when < 0; ++w) {
                const double frame = newestFrame(sim, &still, &moving);
                if (frame > before && still) when = frame;
                else sleepMs(2);
            }
            if (reply.status != 204 || when < 0) {
                ++missed;
            } else {
                answered.push_back(ms);
                stopped.push_back((when - before) * 1000.0);
            }
            probeRequest(port, probePost("/resume", port, token), 5000);
        }
        load.stop();
        std::sort(answered.begin(), answered.end());
        std::sort(stopped.begin(), stopped.end());
        auto median = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
        auto max = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v.back(); };
        std::printf("| %s | %.1f | %.1f | %.0f | %.0f | %d |\n", loadName(row), median(answered), max(answered),
                    median(stopped), max(stopped), missed);
        std::fflush(stdout);
    }
    controller.signal(15);
    controller.wait(5000);
    return 0;
}
