// arena-sim's camera: what drawing and JPEG-encoding one frame costs (the
// camera thread's work per frame) at 4, 30 and 100 robots and each look, and
// the real arena-sim's tracker rate with 100 robots without --camera, with a
// client reading the stream, and with one more that stops reading.
//
//   build/dev/bench/camera_bench [SECONDS [--rates]]
// SECONDS: each arena-sim run (default 5); --rates: those runs alone.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Arena.h"
#include "CameraRender.h"
#include "camera_client.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Robots spread over the table at random poses, each with its tag.
std::vector<CameraPose> robots(int n, std::mt19937* rng) {
    std::uniform_real_distribution<double> x(20, 620), y(20, 460), h(0, 360);
    std::vector<CameraPose> poses;
    for (int k = 0; k < n; ++k) {
        CameraPose p;
        p.x = x(*rng);
        p.y = y(*rng);
        p.headingDeg = h(*rng);
        p.tag = k;
        poses.push_back(p);
    }
    return poses;
}

void drawingCost() {
    std::printf("Drawing and encoding one frame (JPEG quality 90), 300 frames each, poses moved every frame:\n\n");
    std::printf("| image | robots | look | median ms | p99 ms | JPEG KB |\n|---|---|---|---|---|---|\n");
    struct Look {
        const char* name;
        double noise, blur, k1;
    };
    const Look looks[] = {{"plain", 0, 0, 0}, {"noise 8, blur 1.2", 8, 1.2, 0}, {"distortion -0.15", 0, 0, -0.15}};
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        for (const int n : {4, 30, 100}) {
            for (const Look& look : looks) {
                if (size.width != 1280 && look.name != looks[0].name) continue;
                CameraLook l;
                l.width = size.width;
                l.height = size.height;
                l.noise = look.noise;
                l.blur = look.blur;
                l.k1 = look.k1;
                CameraRender render(l);
                std::mt19937 rng(7);
                std::vector<double> ms;
                double bytes = 0;
                for (int frame = 0; frame < 300; ++frame) {
                    const std::vector<CameraPose> poses = robots(n, &rng);
                    const Clock::time_point begin = Clock::now();
                    const cv::Mat& image = render.render(poses);
                    std::vector<unsigned char> jpeg;
                    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
                    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    bytes += static_cast<double>(jpeg.size());
                }
                std::printf("| %dx%d | %d | %s | %.2f | %.2f | %.0f |\n", size.width, size.height, n, look.name,
                            percentile(ms, 0.5), percentile(ms, 0.99), bytes / 300 / 1024);
            }
        }
    }
    std::printf("\n");
}

struct RateResult {
    double framesPerSecond = 0;
    double gapP99Ms = 0, gapMostMs = 0;  // [ms] between frames' arrivals at the tracker client
    double partsPerSecond = 0;           // parts the reading camera client took
    bool ok = false;
};

// arena-sim with 100 robots for seconds: its tracker as a client sees it.
RateResult trackerRate(double seconds, bool camera, bool stalledClient) {
    RateResult result;
    std::vector<std::string> args = {"--robots", "100"};
    if (camera) args.insert(args.end(), {"--camera", "0"});
    SimProcess sim(args, false);
    if (!sim.ok()) return result;
    const int port = camera ? cameraPort(sim) : 0;
    std::unique_ptr<CameraClient> stalled;
    if (camera && stalledClient) {
        stalled.reset(new CameraClient(port, CameraClient::get("/camera.mjpg"), 16 * 1024));
        if (stalled->status() != 200) return result;
    }
    // The reading client in a process of its own, as a tag tracker is, so
    // its work is not this process's: it reads for the run and writes how
    // many parts it took in the measured stretch.
    int counts[2] = {-1, -1};
    pid_t reader = -1;
    if (camera) {
        if (pipe(counts) != 0) return result;
        reader = fork();
        if (reader == 0) {
            close(counts[0]);
            CameraClient client(port, CameraClient::get("/camera.mjpg"));
            long parts = 0;
            if (client.status() == 200) {
                CameraClient::Part part;
                const Clock::time_point begin = Clock::now() + std::chrono::milliseconds(500);
                const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
                while (Clock::now() < end && client.next(&part)) {
                    if (Clock::now() >= begin) ++parts;
                }
            }
            const std::string text = std::to_string(parts);
            if (write(counts[1], text.data(), text.size()) < 0) _exit(1);
            _exit(0);
        }
        close(counts[1]);
    }
    auto partsRead = [&]() -> long {
        if (reader <= 0) return 0;
        char text[32] = {};
        const ssize_t n = read(counts[0], text, sizeof text - 1);
        close(counts[0]);
        int status = 0;
        waitpid(reader, &status, 0);
        return n > 0 ? std::atol(text) : 0;
    };
    std::string error;
    const OsSocket tracker = osConnectTcp(loopback(sim.trackerPort()), 5, &error);
    if (tracker == kNoSocket) {
        partsRead();
        return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream under way
    std::vector<double> arrivals;
    std::string pending;
    char buffer[65536];
    for (long n; (n = osReceiveStream(tracker, buffer, sizeof buffer, nullptr)) > 0;) {
    }  // what came before the measurement
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        bool readable = false;
        osWait(&tracker, 1, &readable, 50, false);
        if (!readable) continue;
        const long n = osReceiveStream(tracker, buffer, sizeof buffer, nullptr);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        for (std::size_t stop; (stop = pending.find("$STEP_STOP")) != std::string::npos;) {
            arrivals.push_back(at);
            pending.erase(0, stop + 10);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    osClose(tracker);
    result.partsPerSecond = static_cast<double>(partsRead()) / seconds;
    std::vector<double> gaps;
    for (std::size_t k = 1; k < arrivals.size(); ++k) gaps.push_back((arrivals[k] - arrivals[k - 1]) * 1000);
    result.framesPerSecond = static_cast<double>(arrivals.size()) / elapsed;
    result.gapP99Ms = percentile(gaps, 0.99);
    result.gapMostMs = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr, "usage: camera_bench [SECONDS per arena-sim run, up to 600 [--rates]]\n");
        return 2;
    }
    cv::setNumThreads(0);  // as arena-sim's camera: on its own thread alone
    if (!(argc > 2 && std::string(argv[2]) == "--rates")) drawingCost();
    std::printf("arena-sim --robots 100 (30 fps), %.0f s each, its tracker read by one client:\n\n", seconds);
    std::printf("| run | tracker frames/s | gap p99 ms | gap most ms | camera parts/s read |\n|---|---|---|---|---|\n");
    struct Run {
        const char* name;
        bool camera, stalled;
    };
    for (const Run run : {Run{"no camera", false, false}, Run{"--camera, one client reading", true, false},
                          Run{"--camera, one reading, one stopped", true, true}}) {
        const RateResult r = trackerRate(seconds, run.camera, run.stalled);
        if (!r.ok) {
            std::printf("| %s | failed to run | | | |\n", run.name);
            continue;
        }
        std::printf("| %s | %.2f | %.1f | %.1f | %s |\n", run.name, r.framesPerSecond, r.gapP99Ms, r.gapMostMs,
                    run.camera ? std::to_string(r.partsPerSecond).substr(0, 5).c_str() : "-");
    }
    return 0;
}
