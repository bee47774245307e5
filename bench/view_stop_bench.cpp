// How long a Stop from the live view takes to be answered while other
// clients load or attack the server, and how much memory the server holds
// under oversized bodies. The server runs in a child process (a real
// LiveView publishing 4 robots at 30 Hz, as the controller does); the
// clients here use real loopback sockets, the first loads from addresses of
// their own (127.0.10.x and up), the last four filling the connection caps
// from the Stop's own address, 127.0.0.1 (and its neighbours).
//
// view_stop_bench [STOPS]   (default 20 Stops, each followed by a Resume, per load)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveView.h"
#include "http_probe.h"
#include "view_stop_load.h"

namespace {

using Clock = std::chrono::steady_clock;

ViewSnapshot fourRobots() {
    ViewSnapshot s;
    s.phase = "driving";
    s.tracker = "ok";
    s.patternSize = "small";
    s.pattern = {{225, 175}, {425, 175}, {425, 325}, {225, 325}};
    s.robots.resize(4);
    for (int k = 0; k < 4; ++k) {
        s.robots[static_cast<std::size_t>(k)].address = 2001 + k;
        s.robots[static_cast<std::size_t>(k)].particle = k;
    }
    return s;
}

// The child: serves until killed, publishing at 30 Hz.
[[noreturn]] void serve(int out) {
    LiveView view;
    std::string error;
    if (!view.Start("127.0.0.1", 0, &error)) {
        std::fprintf(stderr, "view_stop_bench: %s\n", error.c_str());
        _exit(1);
    }
    const std::string url = view.Url() + "\n";
    if (write(out, url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
    close(out);
    for (;;) {
        ViewSnapshot s = fourRobots();
        s.time = static_cast<double>(std::chrono::system_clock::now().time_since_epoch().count()) * 1e-9;
        view.Publish(std::move(s));
        sleepMs(33);
    }
}

// A number of pid's /proc status: field "VmRSS:" [kB], say, or "Threads:".
double statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0) return std::atof(line.c_str() + field.size());
    }
    return 0;
}

// [MB] resident memory of pid.
double residentMb(pid_t pid) { return statusField(pid, "VmRSS:") / 1024.0; }

struct Result {
    double medianMs = 0, maxMs = 0;
    int unanswered = 0;
    double rssMb = 0;
    int threads = 0;
};

Result measureStops(int port, const std::string& token, int stops, pid_t server) {
    std::vector<double> ms;
    Result r;
    for (int k = 0; k < stops; ++k) {
        for (const char* path : {"/stop", "/resume"}) {
            const auto t = Clock::now();
            const ProbeReply reply = probeRequest(port, probePost(path, port, token), 5000);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            if (reply.status != 204) {
                ++r.unanswered;
            } else if (path[1] == 's') {
                ms.push_back(took);
            }
        }
        r.rssMb = std::max(r.rssMb, residentMb(server));
        r.threads = std::max(r.threads, static_cast<int>(statusField(server, "Threads:")));
        sleepMs(50);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.medianMs = ms[ms.size() / 2];
        r.maxMs = ms.back();
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int stops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t server = fork();
    if (server < 0) return 1;
    if (server == 0) {
        close(fds[0]);
        serve(fds[1]);
    }
    close(fds[1]);
    std::string url;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') url += c;
    close(fds[0]);
    if (url.empty()) {
        std::fprintf(stderr, "view_stop_bench: the server did not start\n");
        return 1;
    }
    const int port = probePortOf(url);
    const std::string token = url.substr(url.find("token=") + 6);

    std::atomic<std::uint64_t> oversizedSent{0};
    std::printf("Stop answered (POST /stop to its 204), %d Stops per load; server resident memory and threads at their"
                " highest\n\n",
                stops);
    std::printf("| load | Stop median [ms] | Stop max [ms] | unanswered | server RSS [MB] | server threads |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int row = 0; row < kLoads; ++row) {
        Load load;
        startLoad(row, &load, port, token, &oversizedSent);
        sleepMs(1000);  // the load under way
        const Result r = measureStops(port, token, stops, server);
        load.stop();
        std::printf("| %s | %.2f | %.2f | %d | %.1f | %d |\n", loadName(row), r.medianMs, r.maxMs, r.unanswered, r.rssMb,
                    r.threads);
        std::fflush(stdout);
    }
    std::printf("\noversized bodies: %.0f MB offered by the clients\n", static_cast<double>(oversizedSent.load()) / 1e6);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
