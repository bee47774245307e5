// The reference gateway's answer time on loopback: the real reference-gateway
// (print backend, its lines to /dev/null) serving ROBOTS robots, sent a
// control pass of one COMMAND per robot, in one batch as the robot link
// sends, PASSES times a second for SECONDS. Each answer is timed from the
// batch's send to the STATE's arrival at the socket (the kernel's stamp).
// `refgateway_bench [SECONDS [ROBOTS [PASSES [print|serial]]]]` (10 s, 100
// robots, 30 a second, print) prints the median and 99th percentile over every answer, the 99th
// percentile of each pass's last answer, and the answers missing. With
// serial the lines go to a pseudo-terminal at 921600 baud instead, its far
// end read by a thread of this program, as a dongle reads them.
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double steadyNow() { return static_cast<double>(osSteadyTicks()) * 1e-7; }

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const int robots = argc > 2 ? std::atoi(argv[2]) : 100;
    const int passesPerSecond = argc > 3 ? std::atoi(argv[3]) : 30;
    const std::string backendWord = argc > 4 ? argv[4] : "print";
    if (!(seconds > 0) || robots < 1 || robots > 1000 || passesPerSecond < 1 || passesPerSecond > 1000 ||
        (backendWord != "print" && backendWord != "serial")) {
        std::fprintf(stderr, "usage: refgateway_bench [SECONDS [ROBOTS 1..1000 [PASSES 1..1000 [print|serial]]]]\n");
        return 2;
    }
    std::string backend = "print";
    int master = -1, slave = -1;
    std::atomic<bool> done{false};
    std::atomic<long> serialBytes{0};
    std::thread dongle;
    if (backendWord == "serial") {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("refgateway_bench: openpty");
            return 1;
        }
        backend = std::string("serial:") + name + ":921600";
        dongle = std::thread([&] {
            char buffer[65536];
            while (!done) {
                pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) serialBytes += n;
            }
        });
    }
    int err[2];
    if (pipe(err) != 0) return 1;
    const std::string range = "1001-" + std::to_string(1000 + robots);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err[1], 2);
        close(err[0]);
        execl(REFERENCE_GATEWAY_PATH, REFERENCE_GATEWAY_PATH, "--port", "0", "--address", range.c_str(), "--backend",
              backend.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string banner;
    std::smatch m;
    for (char c; banner.find('\n') == std::string::npos && read(err[0], &c, 1) == 1;) banner += c;
    if (!std::regex_search(banner, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) {
        std::fprintf(stderr, "refgateway_bench: reference-gateway did not start: %s\n", banner.c_str());
        return 1;
    }
    OsEndpoint gateway;
    gateway.address = 0x7f000001u;
    gateway.port = static_cast<std::uint16_t>(std::stoi(m[1]));
    std::string error;
    const OsSocket link = osOpenUdp(gateway, &error);
    if (link == kNoSocket) {
        std::fprintf(stderr, "refgateway_bench: %s\n", error.c_str());
        return 1;
    }
    osSetReceiveBuffer(link, 1 << 20);
    osStampArrivals(link);

    std::vector<std::uint8_t> batch(robotlink::kCommandSize * static_cast<std::size_t>(robots));
    std::vector<double> answers, lasts;
    long missing = 0;
    std::uint32_t sequence = 0;
    const int passes = static_cast<int>(seconds * passesPerSecond);
    const int kWarmUp = passesPerSecond;  // the first second is not counted
    const auto period = std::chrono::nanoseconds(1000000000LL / passesPerSecond);
    Clock::time_point due = Clock::now();
    std::vector<std::uint8_t> in(robotlink::kStateSize * 256);
    std::vector<std::size_t> sizes(256);
    std::vector<OsEndpoint> from(256);
    std::vector<double> ages(256);
    for (int pass = 0; pass < kWarmUp + passes; ++pass) {
        std::this_thread::sleep_until(due);
        due += period;
        for (int k = 0; k < robots; ++k) {
            robotlink::Command c;
            c.sequence = ++sequence;
            c.address = 1001 + k;
            c.left = static_cast<std::int8_t>(pass % 40 - 20);  // changed every pass, as when driving
            c.right = static_cast<std::int8_t>(20 - pass % 40);
            c.red = static_cast<std::uint8_t>(pass % 50);
            robotlink::encodeCommand(c, &batch[robotlink::kCommandSize * static_cast<std::size_t>(k)]);
        }
        const double sentAt = steadyNow();
        osSendDatagrams(link, batch.data(), robotlink::kCommandSize, robots);
        int got = 0;
        double last = 0;
        const double giveUp = sentAt + 0.8 / passesPerSecond;  // [s] before the next pass is due
        while (got < robots && steadyNow() < giveUp) {
            bool ready = false;
            osWait(&link, 1, &ready, 1, false);
            if (!ready) continue;
            const int n = osReceiveDatagramsAged(link, in.data(), robotlink::kStateSize, 256, sizes.data(), from.data(),
                                                 ages.data());
            const double now = steadyNow();
            for (int k = 0; k < n; ++k) {
                robotlink::State s;
                if (!robotlink::decodeState(&in[robotlink::kStateSize * static_cast<std::size_t>(k)], sizes[k], &s))
                    continue;
                if (static_cast<std::int32_t>(s.sequence - (sequence - static_cast<std::uint32_t>(robots))) <= 0)
                    continue;  // a late answer to an earlier pass
                const double took = now - ages[k] - sentAt;
                if (pass >= kWarmUp) answers.push_back(took);
                last = std::max(last, took);
                ++got;
            }
        }
        if (pass >= kWarmUp) {
            missing += robots - got;
            if (got == robots) lasts.push_back(last);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (dongle.joinable()) {
        done = true;
        dongle.join();
        close(master);
        close(slave);
    }
    std::printf("reference-gateway (%s), %d robots, %d passes a second, %d passes: answer median %.3f ms, p99 %.3f ms; "
                "a pass's last answer p99 %.3f ms; %ld of %ld answers missing\n",
                backendWord.c_str(), robots, passesPerSecond, passes, percentile(answers, 0.5) * 1e3, percentile(answers, 0.99) * 1e3,
                percentile(lasts, 0.99) * 1e3, missing, static_cast<long>(passes) * robots);
    if (backendWord == "serial") std::printf("serial: %ld bytes read at the far end\n", serialBytes.load());
    return missing == 0 ? 0 : 1;
}
