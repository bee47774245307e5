// The whole camera loop: arena-sim draws the table as a camera sees it, the
// real tag-tracker finds the tags in its MJPEG stream, and the controller
// identifies the robots by their tags and drives them on what tag-tracker
// serves, through arena-sim's gateway. Contacts come from arena-sim's trace.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>

#include "../sim/camera_client.h"
#include "controller_process.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "tag_tracker_process.h"
#include "temp_dir.h"
#include "trace_reader.h"
#include "wait_until.h"

namespace {

// What the run's last line says: steps and those with every robot arrived.
bool stepsOf(const std::string& out, int* steps, int* arrived) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("([0-9]+) steps, every robot arrived at ([0-9]+)"))) return false;
    *steps = std::stoi(m[1]);
    *arrived = std::stoi(m[2]);
    return true;
}

}  // namespace

// Twelve robots on the 12-point loop, 640 x 480 camera (its pixels the
// tracker's), each tag on its robot's centre: identified from one frame, then
// 30 s of driving with no contact and nearly every step complete.
TEST(CameraLoopEndToEnd, TwelveRobotsDriveTheLoopOnTheCamerasTags) {
    const int robots = 12;
    TempDir dir("cameraloop");
    const std::string tags = dir.file("tags.json");
    {
        std::ofstream out(tags);
        out << "{";
        for (int k = 0; k < robots; ++k) out << (k ? ", " : "") << "\"" << 2001 + k << "\": " << k;  // robot k carries tag k - 1
        out << "}";
    }
    SimProcess sim({"--seed", "5", "--robots", std::to_string(robots), "--camera", "0", "--camera-size", "640x480"});
    ASSERT_TRUE(sim.ok());
    const int camera = cameraPort(sim);
    ASSERT_GT(camera, 0) << sim.banner();
    Trace trace(sim.tracePath());
    TagTracker tracker(dir, "http://127.0.0.1:" + std::to_string(camera) + "/camera.mjpg");
    ASSERT_GT(tracker.port(), 0);
    std::string addresses;
    for (int a = 2001; a <= 2000 + robots; ++a) addresses += (addresses.empty() ? "" : ",") + std::to_string(a);
    ControllerProcess controller({"--addresses", addresses, "--tracker", "127.0.0.1:" + std::to_string(tracker.port()),
                                  "--identify", "tags", "--tags", tags, "--tag-size", "3", "--mark-offset", "0",
                                  "--pattern", std::string(PATTERNS_DIR) + "/loop12.json", "--duration", "30"},
                                 sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("identified 12 robots", 30000)) << controller.output();
    ASSERT_TRUE(controller.waitFor("robots round ", 30000)) << controller.output();
    EXPECT_EQ(controller.wait(90000), 0) << controller.output();
    const double to = trace.now();
    const std::string out = controller.output();
    EXPECT_NE(out.find("Calibrated from the tags"), std::string::npos) << out;
    EXPECT_EQ(out.find("identification failed"), std::string::npos) << out;
    int steps = 0, arrived = 0;
    ASSERT_TRUE(stepsOf(out, &steps, &arrived)) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_GE(steps, 10);  // 30 s at a step every 4 s at most, less forming
    EXPECT_GE(arrived * 100, steps * 95) << arrived << " of " << steps;
    long own = 0;
    EXPECT_EQ(contactsBegun(trace.rows(0, 0, to), 0, to, 0, &own), 0);  // the whole run
}
