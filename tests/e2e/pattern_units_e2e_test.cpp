// Patterns in centimetres and patterns that do not fit the calibrated scale,
// in real runs of the position-controller against arena-sim: where the
// robots go is read from the simulator's trace.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordingReader.h"
#include "arena_checks.h"
#include "controller_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "trace_reader.h"
#include "wait_until.h"

#ifndef PATTERNS_DIR
#error "PATTERNS_DIR must name the pattern folder"
#endif

namespace {

// [cm/px] arena-sim's camera: its 96 x 72 cm table seen as 640 x 480 px.
const double kTableCmPerPx = 0.15;

std::string addressList(int robots) {
    std::string list;
    for (int k = 1; k <= robots; ++k) list += (k > 1 ? "," : "") + std::to_string(2000 + k);
    return list;
}

// The cm per pixel the controller calibrated, from its "Calibrated:" line (-1: none).
double calibratedCmPerPx(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Calibrated: ([0-9.]+) cm per pixel"))) return -1;
    return std::stod(m[1]);
}

// Eight robots on the shipped octagon in centimetres, with the swarm's own
// settings (each robot settles on its very point): every robot comes by
// the points where the centimetres put them at the calibrated scale, one
// after another in the figure's order; the calibrated scale is the
// table's within its error, so those are the file's centimetres on the
// table.
TEST(PatternUnitsEndToEnd, ACentimetrePatternDrivesTheRobotsToItsPlacesOnTheTable) {
    const int robots = 8;
    SimProcess sim({"--seed", "27", "--robots", std::to_string(robots)});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    const std::string pattern = PATTERNS_DIR "/octagon_cm.json";
    ControllerProcess controller({"--addresses", addressList(robots), "--tracker",
                                  "127.0.0.1:" + std::to_string(sim.trackerPort()), "--pattern", pattern,
                                  "--identify", "binary"},
                                 sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 90000)) << controller.output();
    const double drivingFrom = trace.now();
    const double cmPerPx = calibratedCmPerPx(controller.output());
    ASSERT_GT(cmPerPx, 0) << controller.output();
    // The calibration's error: the diameter is measured to a pixel or so.
    EXPECT_NEAR(cmPerPx, kTableCmPerPx, 0.1 * kTableCmPerPx);

    std::ifstream file(pattern);
    const nlohmann::json octagon = nlohmann::json::parse(file);
    ASSERT_EQ(octagon.at("units"), "cm");
    std::vector<std::vector<std::pair<double, double>>> sizes;  // [px] at the calibrated scale
    for (const char* size : {"small", "middle", "big"}) {
        std::vector<std::pair<double, double>> pts;
        for (const auto& p : octagon.at(size)) pts.emplace_back(p[0].get<double>() / cmPerPx, p[1].get<double>() / cmPerPx);
        sizes.push_back(pts);
    }
    ASSERT_EQ(sizes[0].size(), static_cast<std::size_t>(robots));

    const double watchSeconds = 40;
    ASSERT_TRUE(waitUntil([&] { return trace.now() > drivingFrom + watchSeconds; }, 70000)) << controller.output();
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);

    // [px] Near a point: well inside half the 27 px between a point and the
    // same point of the next size.
    const double nearPx = 12;
    for (int address = 2001; address <= 2000 + robots; ++address) {
        SCOPED_TRACE(address);
        std::vector<int> visited;
        for (const TraceRow& r : trace.rows(address, drivingFrom, drivingFrom + watchSeconds)) {
            for (const auto& pts : sizes) {
                for (std::size_t k = 0; k < pts.size(); ++k) {
                    if (std::hypot(r.centerX - pts[k].first, r.centerY - pts[k].second) >= nearPx) continue;
                    if (visited.empty() || visited.back() != static_cast<int>(k)) visited.push_back(static_cast<int>(k));
                }
            }
        }
        EXPECT_GE(longestInOrder(visited, robots), 3) << "points visited: " << ::testing::PrintToString(visited);
    }
    expectStoppedAndDark(sim, [&] {
        std::vector<int> all;
        for (int a = 2001; a <= 2000 + robots; ++a) all.push_back(a);
        return all;
    }());
}

// A pattern that does not fit the scale calibration found ends the run
// before any robot drives: status 2, the message naming the points (also
// the recording's and the view's reason for the end), every robot stopped
// and dark through the shutdown.
TEST(PatternUnitsEndToEnd, APatternThatDoesNotFitTheScaleEndsTheRunBeforeDriving) {
    struct Case {
        const char* name;
        const char* file;
        const char* says;  // a regular expression
    };
    const Case cases[] = {
        // The octagon's centimetres written without their units.
        {"centimetres taken for pixels",
         R"({"small": [[66.0, 36.0], [60.7, 48.7], [48.0, 54.0], [35.3, 48.7], [30.0, 36.0]]})",
         "pattern '[^']*/p\\.json' points 0 and 1 of the small figure are 13\\.4 px apart, closer than a robot "
         "\\([0-9]+ px\\); if the pattern is in centimetres, add \"units\": \"cm\""},
        {"centimetres off the table",
         R"({"units": "cm", "small": [[20, 20], [40, 20], [60, 20], [110, 36]]})",
         "pattern '[^']*/p\\.json' \"small\" point 3 \\(110\\.0, 36\\.0 cm\\) lies off the camera frame, "
         "([0-9.]+) x ([0-9.]+) cm at the calibrated ([0-9.]+) cm per pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("pattern-units-e2e");
        const std::string path = dir.file("p.json"), recording = dir.file("run.rec");
        std::ofstream(path) << c.file;
        SimProcess sim({"--seed", "28"});
        ASSERT_TRUE(sim.ok());
        ControllerProcess controller({"--addresses", "2001,2002,2003,2004", "--tracker",
                                      "127.0.0.1:" + std::to_string(sim.trackerPort()), "--pattern", path,
                                      "--record", recording},
                                     sim.gateway(), false);
        EXPECT_EQ(controller.wait(90000), 2) << controller.output();
        const std::string out = controller.output();
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex(c.says))) << out;
        if (m.size() == 4) {  // the frame in centimetres at the calibrated scale
            EXPECT_NEAR(std::stod(m[3]), calibratedCmPerPx(out), 1e-9) << out;
            // The scale is shown to 0.0005 cm per pixel, the frame to 0.05 cm.
            EXPECT_NEAR(std::stod(m[1]), 640 * std::stod(m[3]), 640 * 0.0005 + 0.05) << out;
            EXPECT_NEAR(std::stod(m[2]), 480 * std::stod(m[3]), 480 * 0.0005 + 0.05) << out;
        }
        EXPECT_NE(out.find("Calibrated: "), std::string::npos) << out;
        EXPECT_EQ(out.find("robots round "), std::string::npos) << out;
        EXPECT_NE(out.find("all 4 robots were told to stop and darken"), std::string::npos) << out;
        // Nothing but the spins of identification and calibration (wheels
        // opposite) and standing: no robot drove.
        for (const TraceRow& r : sim.trace()) {
            ASSERT_EQ(r.left, -r.right) << r.address << " at " << r.time << " s";
        }
        expectStoppedAndDark(sim, {2001, 2002, 2003, 2004});
        std::string why = "(no end record)";
        for (const nlohmann::json& r : readRecording(recording)) {
            if (r["k"] == "event" && r.value("name", "") == "end") {
                why = r.value("data", nlohmann::json::object()).value("why", "");
            }
        }
        EXPECT_TRUE(std::regex_search(why, std::regex("^the pattern does not fit the calibrated scale: " +
                                                      std::string(c.says))))
            << why;
    }
}

}  // namespace
