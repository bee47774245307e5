// arena-sim's camera read by the real tag-tracker: its sentences name every
// robot's tag where the trace has the robot, turned as the trace has it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "camera_client.h"
#include "platform/Os.h"
#include "sim_process.h"
#include "tag_tracker_process.h"
#include "temp_dir.h"
#include "trace_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Seen {
    double x = 0, y = 0, heading = 0;
};

TEST(CameraLoop, TagTrackerSeesEveryRobotWhereTheTraceHasIt) {
    const int robots = 12;
    TempDir dir("simcameraloop");
    // 640 x 480: the image's pixels are the tracker's frame's.
    SimProcess sim({"--robots", std::to_string(robots), "--noise", "0", "--camera", "0", "--camera-size", "640x480"});
    ASSERT_TRUE(sim.ok());
    const int camera = cameraPort(sim);
    ASSERT_GT(camera, 0) << sim.banner();
    TagTracker tracker(dir, "http://127.0.0.1:" + std::to_string(camera) + "/camera.mjpg");
    ASSERT_GT(tracker.port(), 0);
    std::string error;
    const OsSocket s = osConnectTcp(loopback(tracker.port()), 5, &error);
    ASSERT_NE(s, kNoSocket) << error;

    // Ten whole frames of sentences, bounded at 10 s.
    std::string bytes;
    int frames = 0;
    const std::regex particle("\\$PARTICLE,(\\d+),([-0-9.e]+),([-0-9.e]+),([-0-9.e]+),([-0-9.e]+)\\*[0-9A-F]{2}");
    std::vector<std::map<int, Seen>> seen;  // per whole frame, by tag id
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (frames < 10 && Clock::now() < until) {
        bool readable = false;
        osWait(&s, 1, &readable, 50, false);
        char buffer[8192];
        const long n = readable ? osReceiveStream(s, buffer, sizeof buffer, nullptr) : -1;
        ASSERT_NE(n, 0) << "tag-tracker closed the connection";
        if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t start, stop; (start = bytes.find("$STEP_START")) != std::string::npos &&
                                      (stop = bytes.find("$STEP_STOP", start)) != std::string::npos;) {
            const std::string frame = bytes.substr(start, stop - start);
            bytes.erase(0, stop + 10);
            std::map<int, Seen> tags;
            for (auto it = std::sregex_iterator(frame.begin(), frame.end(), particle); it != std::sregex_iterator();
                 ++it) {
                tags[std::stoi((*it)[1])] = Seen{std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
            }
            seen.push_back(tags);
            ++frames;
        }
    }
    osClose(s);
    ASSERT_EQ(frames, 10);
    // The robots stand still: the truth is any frame's.
    const TraceRow any = sim.latest(2001);
    ASSERT_GT(any.frame, 0);
    std::map<int, TraceRow> truth;  // by tag: robot k carries tag k-1
    for (const TraceRow& r : sim.trace()) {
        if (r.frame == any.frame) truth[r.address - 2001] = r;
    }
    ASSERT_EQ(truth.size(), static_cast<std::size_t>(robots));
    for (const std::map<int, Seen>& tags : seen) {
        EXPECT_EQ(tags.size(), static_cast<std::size_t>(robots));
        for (const auto& t : truth) {
            const auto it = tags.find(t.first);
            if (it == tags.end()) {
                ADD_FAILURE() << "tag " << t.first << " (robot " << t.second.address << ") not served";
                continue;
            }
            EXPECT_LT(std::hypot(it->second.x - t.second.centerX, it->second.y - t.second.centerY), 1.0)
                << "tag " << t.first;
            EXPECT_LT(std::fabs(std::remainder(it->second.heading - t.second.heading, 360.0)), 3.0) << "tag " << t.first;
        }
    }
}

}  // namespace
