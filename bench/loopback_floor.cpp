// The floor of any frame-to-command path on this machine: a frame written on
// a loopback TCP connection, read by a second thread, answered with one UDP
// datagram, received by the first. Prints the round's median and 99th
// percentile; e2e_bench.sh runs it beside the real controller.
// With --paced FPS SECONDS [ROBOTS] the frames come at a camera's pace
// instead, each answered with one datagram per robot (default 1, in one
// sendmmsg), and it prints the relay thread's CPU time per frame and as a
// share of one core: the least any program can spend to hear a frame and
// command that many robots (cpu_bench.sh runs it beside the controller).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    return a;
}

// [ns] CPU time of the calling thread so far.
long long threadCpuNs() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int boundPort(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;
    const double fps = paced && argc > 2 ? std::atof(argv[2]) : 0;
    const double seconds = paced && argc > 3 ? std::atof(argv[3]) : 0;
    const int robots = paced && argc > 4 ? std::atoi(argv[4]) : 1;
    const int kMostRobots = 100;
    if (paced && (fps < 1 || fps > 1000 || seconds <= 0 || seconds > 3600 || robots < 1 || robots > kMostRobots)) {
        std::fprintf(stderr, "usage: loopback_floor [ROUNDS] | --paced FPS(1..1000) SECONDS(0..3600) [ROBOTS(1..100)]\n");
        return 2;
    }
    const int rounds = paced ? static_cast<int>(fps * seconds) : argc > 1 ? std::atoi(argv[1]) : 3000;
    long long relayCpuNs = 0;
    // The "tracker" end: a TCP listener and the UDP socket the "robot" hears on.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener, 1);
    int robot = socket(AF_INET, SOCK_DGRAM, 0);
    bind(robot, reinterpret_cast<sockaddr*>(&any), sizeof any);
    const int tcpPort = boundPort(listener), udpPort = boundPort(robot);

    // The "controller": reads a frame, answers with a command datagram.
    std::thread relay([tcpPort, udpPort, rounds, robots, &relayCpuNs] {
        int in = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = loopback(tcpPort);
        connect(in, reinterpret_cast<sockaddr*>(&to), sizeof to);
        int out = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in gw = loopback(udpPort);
        connect(out, reinterpret_cast<sockaddr*>(&gw), sizeof gw);
        char frame[512];
        unsigned char command[18] = {'R', 'L', 1, 1};
        // One message per robot, all the same command: the cost is the sending.
        iovec part = {command, sizeof command};
        mmsghdr messages[kMostRobots] = {};
        for (int r = 0; r < robots; ++r) {
            messages[r].msg_hdr.msg_iov = &part;
            messages[r].msg_hdr.msg_iovlen = 1;
        }
        const long long cpuStart = threadCpuNs();
        for (int k = 0; k < rounds; ++k) {
            pollfd p = {in, POLLIN, 0};
            poll(&p, 1, 1000);
            if (recv(in, frame, sizeof frame, 0) <= 0) break;
            if (robots == 1) {
                send(out, command, sizeof command, 0);
            } else {
                sendmmsg(out, messages, static_cast<unsigned int>(robots), 0);
            }
        }
        relayCpuNs = threadCpuNs() - cpuStart;
        close(in);
        close(out);
    });
    int tracker = accept(listener, nullptr, nullptr);
    const char frameText[] = "$STEP_START*0D\r\n$FRAMENUMBER,1234*76\r\n$PARTICLE,2,345.67,123.45*08\r\n$STEP_STOP*55\r\n";
    std::vector<double> samples;
    const auto paceStart = Clock::now();
    for (int k = 0; k < rounds; ++k) {
        const auto start = Clock::now();
        send(tracker, frameText, sizeof frameText - 1, 0);
        unsigned char got[64];
        pollfd p = {robot, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0 || recv(robot, got, sizeof got, 0) <= 0) break;
        for (int r = 1; r < robots; ++r) {
            if (poll(&p, 1, 1000) <= 0 || recv(robot, got, sizeof got, 0) <= 0) break;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (paced) {
            std::this_thread::sleep_until(paceStart + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>((k + 1) / fps)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // frames apart, as a tracker sends them
        }
    }
    relay.join();
    close(tracker);
    close(listener);
    close(robot);
    if (samples.empty()) {
        std::fprintf(stderr, "loopback floor: no samples\n");
        return 1;
    }
    if (paced) {
        const double perFrameUs = static_cast<double>(relayCpuNs) / 1e3 / static_cast<double>(samples.size());
        std::printf("loopback floor CPU at %.0f fps, %d robot%s: %.1f us per frame, %.3f %% of one core\n", fps, robots,
                    robots == 1 ? "" : "s", perFrameUs, perFrameUs * fps / 1e4);
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("loopback floor (TCP frame -> thread -> UDP datagram): %zu samples, median %.3f ms, 99th percentile %.3f ms\n",
                samples.size(), samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]);
    return 0;
}
