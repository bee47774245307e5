// Tagged robots against the real arena-sim playing a tag tracker: a hundred
// robots identified from their tags' ids and driven without a contact, and
// a run on a 1280 x 720 frame driving a pattern scaled to it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "test_net.h"
#include "trace_reader.h"
#include "wait_until.h"

namespace {

std::string addressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

// Robot 2001 + k carries tag (37 k + 11) mod 100: no tag is its index.
int tagOfIndex(int k) { return (37 * k + 11) % 100; }

std::string writeTagsFile(int robots) {
    const std::string path = testTempFile("tags");
    std::ofstream out(path);
    out << "{";
    for (int k = 0; k < robots; ++k) out << (k ? ", " : "") << "\"" << 2001 + k << "\": " << tagOfIndex(k);
    out << "}";
    return path;
}

// The contacts of the whole run: each robot's count in its newest row, halved.
long contactsOfRun(Trace& trace) {
    std::map<int, long> last;
    for (const TraceRow& r : trace.rows(0, 0, 1e9)) last[r.address] = r.contacts;
    long sum = 0;
    for (const auto& a : last) sum += a.second;
    return sum / 2;
}

// What the run's last line says: steps and those with every robot arrived.
bool stepsOf(const std::string& out, int* steps, int* arrived) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("([0-9]+) steps, every robot arrived at ([0-9]+)"))) return false;
    *steps = std::stoi(m[1]);
    *arrived = std::stoi(m[2]);
    return true;
}

}  // namespace

// Every robot is the particle of its tag, in one look at the tracker: no
// robot spins, for identification or for the scale (from the tags' size);
// they drive towards the grid without a contact.
TEST(TagEndToEnd, AHundredTaggedRobotsAreIdentifiedByTheirTagsAndDriveApart) {
    const int n = 100;
    const std::string tags = writeTagsFile(n);
    SimProcess sim({"--seed", "7", "--robots", std::to_string(n), "--tracker-tags", "--tags", tags, "--tracker-headings"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller({"--addresses", addressList(n), "--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort()),
                                  "--pattern", std::string(PATTERNS_DIR) + "/grid100.json", "--identify", "tags", "--tags",
                                  tags, "--tag-size", "3"},
                                 sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    // Fifteen seconds of driving towards the grid (the first formation of a
    // hundred can take longer than that, and is not what is judged here).
    const double drivingFrom = trace.now();
    ASSERT_TRUE(waitUntil([&] { return trace.now() > drivingFrom + 15; }, 60000));
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    const std::string out = controller.output();
    for (int k = 0; k < n; ++k) {
        const std::string line = "Robot " + std::to_string(2001 + k) + " is particle " + std::to_string(tagOfIndex(k)) + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    EXPECT_NE(out.find("identified 100 robots in"), std::string::npos);
    EXPECT_NE(out.find("Calibrated from the tags: 0.150 cm per pixel"), std::string::npos);
    for (const char* spun : {"Identification round", "Spinning robot", "Calibrating: every robot spins"}) {
        EXPECT_EQ(out.find(spun), std::string::npos) << spun;
    }
    EXPECT_EQ(out.find("Identifying the robots again"), std::string::npos);
    EXPECT_EQ(contactsOfRun(trace), 0);
    // They drove: most robots are away from where they started (a 15 px
    // step is half a diameter; some start near a point of the grid).
    std::map<int, TraceRow> first, last;
    for (const TraceRow& r : trace.rows(0, 0, 1e9)) {
        if (!first.count(r.address)) first[r.address] = r;
        last[r.address] = r;
    }
    ASSERT_EQ(last.size(), static_cast<std::size_t>(n));
    int moved = 0;
    for (const auto& a : last) {
        moved += std::hypot(a.second.centerX - first[a.first].centerX, a.second.centerY - first[a.first].centerY) > 15;
    }
    EXPECT_GE(moved, n / 2);
    std::remove(tags.c_str());
}

// On a 1280 x 720 frame (a table of its shape) the loop scaled to it is
// driven: points beyond a 640 x 480 frame are reached, and nobody touches.
TEST(TagEndToEnd, AWideFrameDrivesAPatternScaledToIt) {
    const int n = 12;
    const std::string tags = writeTagsFile(n);
    const std::string pattern = testTempFile("loop1280");
    {
        // loop12.json's points 1.9 times as far from the corner.
        std::ifstream in(std::string(PATTERNS_DIR) + "/loop12.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string scaled;
        const std::regex point("\\[([0-9]+), ([0-9]+)\\]");
        std::string rest = text;
        std::smatch m;
        const std::size_t colours = rest.find("\"colours\"");
        std::string head = rest.substr(0, colours), tail = rest.substr(colours);
        while (std::regex_search(head, m, point)) {
            scaled += m.prefix().str() + "[" + std::to_string(std::lround(1.9 * std::stoi(m[1]))) + ", " +
                      std::to_string(std::lround(1.9 * std::stoi(m[2]))) + "]";
            head = m.suffix().str();
        }
        std::ofstream(pattern) << scaled << head << tail;
    }
    SimProcess sim({"--seed", "4", "--robots", std::to_string(n), "--frame", "1280x720", "--tracker-tags", "--tags", tags,
                    "--tracker-headings"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    const std::vector<std::string> args = {"--addresses", addressList(n), "--tracker",
                                           "127.0.0.1:" + std::to_string(sim.trackerPort()), "--pattern", pattern,
                                           "--identify", "tags", "--tags", tags, "--frame", "1280x720"};
    {
        // The default frame refuses the scaled loop before any robot is told anything.
        std::vector<std::string> small(args.begin(), args.end() - 2);
        ControllerProcess refused(small, sim.gateway(), false);
        EXPECT_EQ(refused.wait(10000), 2);
        EXPECT_NE(refused.output().find("lies outside the camera frame (0 <= x < 640, 0 <= y < 480)"), std::string::npos)
            << refused.output();
    }
    ControllerProcess controller(args, sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 90000)) << controller.output();
    const double formedAt = trace.now();
    ASSERT_TRUE(waitUntil([&] { return trace.now() > formedAt + 20; }, 40000));
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    const std::string out = controller.output();
    EXPECT_EQ(contactsOfRun(trace), 0);
    int steps = 0, arrived = 0;
    ASSERT_TRUE(stepsOf(out, &steps, &arrived)) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_GE(steps, 8);
    EXPECT_GE(arrived, steps * 9 / 10);
    // Robots stood where only the wide frame reaches (the loop's right end is past x = 880).
    double mostX = 0;
    for (const TraceRow& r : trace.rows(0, formedAt, formedAt + 20)) mostX = std::max(mostX, r.centerX);
    EXPECT_GT(mostX, 860);
    EXPECT_EQ(out.find("Identifying the robots again"), std::string::npos);
    std::remove(tags.c_str());
    std::remove(pattern.c_str());
}
