// The floor of any frame-to-command path on this machine: a frame of ROBOTS
// marks (default 1) written on a loopback TCP connection, read whole by a
// second thread, answered with one UDP datagram per robot (in one batch of
// the platform layer, as the robot link sends), all received by the first.
// `loopback_floor [ROUNDS [ROBOTS]]` prints the median and 99th percentile
// over the datagrams, each from the frame's write to its arrival (the
// system's stamp), as arena-sim times each robot's command; e2e_bench.sh
// runs it beside the real controller.
// With --paced FPS SECONDS [ROBOTS] the frames come at a camera's pace
// instead, and it prints the relay thread's CPU time per frame and as a
// share of one core: the least any program can spend to hear a frame and
// command that many robots (cpu_bench.sh runs it beside the controller).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"

namespace {

using Clock = std::chrono::steady_clock;

OsEndpoint loopback(std::uint16_t port) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1
    a.port = port;
    return a;
}

// Waits at most 1 s for s to be readable.
bool readable(OsSocket s) {
    bool ready = false;
    osWait(&s, 1, &ready, 1000, false);
    return ready;
}

// [ns] CPU time of the calling thread so far.
long long threadCpuNs() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::uint16_t boundPort(OsSocket s) {
    OsEndpoint a;
    return osLocalEndpoint(s, &a) ? a.port : 0;
}

// "$BODY*HH\r\n" with the XOR checksum, as a tracker writes a sentence.
std::string sentence(const std::string& body) {
    int sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFF);
    return "$" + body + tail;
}

// A tracker frame with one mark per robot, spread over the image.
std::string frameOf(int robots) {
    std::string text = sentence("STEP_START") + sentence("FRAMENUMBER,1234");
    char body[64];
    for (int r = 0; r < robots; ++r) {
        std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f", r, 20.0 + 31.7 * (r % 19), 20.0 + 23.3 * (r / 19));
        text += sentence(body);
    }
    return text + sentence("STEP_STOP");
}

}  // namespace

int main(int argc, char** argv) {
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;
    const double fps = paced && argc > 2 ? std::atof(argv[2]) : 0;
    const double seconds = paced && argc > 3 ? std::atof(argv[3]) : 0;
    const int robotsAt = paced ? 4 : 2;
    const int robots = argc > robotsAt ? std::atoi(argv[robotsAt]) : 1;
    const int kMostRobots = 300;  // arena-sim's full table
    const int rounds = paced ? static_cast<int>(fps * seconds) : argc > 1 ? std::atoi(argv[1]) : 3000;
    if ((paced && (fps < 1 || fps > 1000 || seconds <= 0 || seconds > 3600)) || robots < 1 || robots > kMostRobots ||
        rounds < 1 || rounds > 10000000 || argc > robotsAt + 1) {
        std::fprintf(stderr, "usage: loopback_floor [ROUNDS(1..) [ROBOTS(1..300)]] | --paced FPS(1..1000) "
                             "SECONDS(0..3600) [ROBOTS(1..300)]\n");
        return 2;
    }
    const std::string frameText = frameOf(robots);
    long long relayCpuNs = 0;
    // The "tracker" end: a TCP listener and the UDP socket the "robot" hears on.
    std::string error;
    const OsSocket listener = osListenTcp(loopback(0), 1, &error);
    const OsSocket robot = listener == kNoSocket ? kNoSocket : osBindUdp(loopback(0), &error);
    if (robot == kNoSocket) {
        std::fprintf(stderr, "loopback floor: %s\n", error.c_str());
        return 1;
    }
    osSetReceiveBuffer(robot, 4 * 1024 * 1024);  // a whole pass fits, as in arena-sim's gateway
    osStampArrivals(robot);
    const std::uint16_t tcpPort = boundPort(listener), udpPort = boundPort(robot);

    // The "controller": reads a frame, answers with a command datagram per robot.
    std::thread relay([tcpPort, udpPort, rounds, robots, &relayCpuNs] {
        std::string why;
        const OsSocket in = osConnectTcp(loopback(tcpPort), 5, &why);
        const OsSocket out = osOpenUdp(loopback(udpPort), &why);
        char frame[4096];
        std::string heard;  // the frame so far: read until its STEP_STOP
        // All robots the same command: the cost is the sending.
        const std::size_t kCommand = 18;
        std::vector<unsigned char> commands(kCommand * static_cast<std::size_t>(robots), 0);
        const unsigned char head[4] = {'R', 'L', 1, 1};
        for (int r = 0; r < robots; ++r) std::memcpy(&commands[static_cast<std::size_t>(r) * kCommand], head, sizeof head);
        const long long cpuStart = threadCpuNs();
        for (int k = 0; k < rounds && in != kNoSocket && out != kNoSocket; ++k) {
            bool whole = false, failed = false;
            while (!whole && !failed) {
                const long n = readable(in) ? osReceive(in, frame, sizeof frame) : -1;
                failed = n <= 0;
                if (!failed) heard.append(frame, static_cast<std::size_t>(n));
                whole = heard.find("$STEP_STOP") != std::string::npos;
            }
            if (failed) break;
            heard.clear();  // the writer waits for the answers, so nothing of the next frame is in it
            if (robots == 1) {
                osSend(out, commands.data(), kCommand);
            } else {
                osSendDatagrams(out, commands.data(), kCommand, robots);
            }
        }
        relayCpuNs = threadCpuNs() - cpuStart;
        osClose(in);
        osClose(out);
    });
    OsSocket tracker = kNoSocket;
    for (int k = 0; k < 50 && tracker == kNoSocket; ++k) {  // at most 5 s for the relay to connect
        if (readable(listener)) tracker = osAccept(listener);
    }
    std::vector<double> samples;  // [ms] one per datagram, as arena-sim takes one per robot
    int frames = 0;
    const auto paceStart = Clock::now();
    for (int k = 0; k < rounds && tracker != kNoSocket; ++k) {
        // Stamped as the write begins and each datagram by its arrival (the
        // system's stamp), as arena-sim times the controller.
        const auto start = Clock::now();
        if (osSend(tracker, frameText.data(), frameText.size()) != static_cast<long>(frameText.size())) break;
        const int kAtOnce = 64;
        const std::size_t kRoom = 64;  // [bytes] a command is 18
        unsigned char got[kAtOnce][kRoom];
        std::size_t sizes[kAtOnce];
        double ages[kAtOnce];  // [s]
        int heard = 0;
        while (heard < robots && readable(robot)) {
            const int n = osReceiveDatagramsAged(robot, got, kRoom, std::min(kAtOnce, robots - heard), sizes,
                                                 nullptr, ages);
            const double sinceStartMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            for (int d = 0; d < n; ++d) samples.push_back(sinceStartMs - ages[d] * 1000);
            heard += n;
        }
        if (heard < robots) break;
        ++frames;
        if (paced) {
            std::this_thread::sleep_until(paceStart + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>((k + 1) / fps)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // frames apart, as a tracker sends them
        }
    }
    osClose(tracker);  // the relay's read ends, if it still waits
    relay.join();
    osClose(listener);
    osClose(robot);
    if (samples.empty()) {
        std::fprintf(stderr, "loopback floor: no samples\n");
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    if (paced) {
        // One line, the latency after the CPU: at a camera's pace the relay
        // sleeps between frames as the controller does, and wakes as slowly.
        const double perFrameUs = static_cast<double>(relayCpuNs) / 1e3 / static_cast<double>(frames);
        std::printf("loopback floor CPU at %.0f fps, %d robot%s: %.1f us per frame, %.3f %% of one core; "
                    "latency (each datagram timed to its arrival) %zu samples, median %.3f ms, 99th percentile %.3f ms\n",
                    fps, robots, robots == 1 ? "" : "s", perFrameUs, perFrameUs * fps / 1e4, samples.size(), median, p99);
        return 0;
    }
    std::printf("loopback floor (TCP frame of %d mark%s -> thread -> %d UDP datagram%s, each timed to its arrival): "
                "%zu samples, median %.3f ms, 99th percentile %.3f ms\n",
                robots, robots == 1 ? "" : "s", robots, robots == 1 ? "" : "s", samples.size(), median, p99);
    return 0;
}
