// arena-sim as a tag tracker: particles numbered by the robots' tags, in any
// order, whatever their IR marks; the heading and tag side fields from the
// true pose; another camera frame; and the command line of all this.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>

#include "CommunicationNMEAInterface.h"
#include "platform/Os.h"
#include "sim_process.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

// One PARTICLE as sent.
struct Sent {
    int id = -1;
    double x = 0, y = 0, heading = 0, side = 0;
    std::size_t fields = 0;
};

// The frames of a tracker stream: FRAMENUMBER -> its particles in the order sent.
class Frames : public CommunicationNMEAInterface {
public:
    std::map<int, std::vector<Sent>> frames;
    int current = -1;
    void OnNMEAProcessMessage(CommunicationMessage* m, bool) override {
        if (m->mCommand == "FRAMENUMBER") current = m->GetInt(0, -1);
        if (m->mCommand != "PARTICLE" || current < 0) return;
        Sent s;
        s.fields = m->mParameters.size();
        s.id = m->GetInt(0, -1);
        s.x = m->GetDouble(1, -1);
        s.y = m->GetDouble(2, -1);
        s.heading = m->GetDouble(3, -1);
        s.side = m->GetDouble(4, -1);
        frames[current].push_back(s);
    }
    void OnNMEAProcessMessageChecksumError(CommunicationMessage*) override {}
    void OnNMEAProcessUnrecognizedChar(char) override {}
    void OnNMEASend(const std::string&) override {}
};

// Reads the tracker for ms milliseconds.
std::string readTracker(int port, int ms) {
    OsEndpoint at;
    at.address = 0x7f000001u;
    at.port = static_cast<std::uint16_t>(port);
    std::string error, all;
    const OsSocket s = osConnectTcp(at, 5, &error);
    if (s == kNoSocket) return all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        bool readable = false;
        osWait(&s, 1, &readable, 20, false);
        if (!readable) continue;
        char buf[8192];
        const long n = osReceive(s, buf, sizeof buf);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    osClose(s);
    return all;
}

std::string writeTags(const std::string& text) {
    const std::string path = testTempFile("tags");
    std::ofstream(path) << text;
    return path;
}

TEST(ArenaSimTagTracker, ParticlesAreTheTagsWithTheTruePose) {
    const std::string tags = writeTags(R"({"2001": 40, "2002": 7, "2003": 99, "2004": 0})");
    // No robot's IR is on: tags are seen all the same.
    SimProcess sim({"--seed", "3", "--noise", "0", "--tracker-tags", "--tags", tags, "--tracker-headings"});
    ASSERT_TRUE(sim.ok());
    Frames f;
    const std::string bytes = readTracker(sim.trackerPort(), 700);
    f.NMEAProcessData(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(waitUntil([&] { return !f.frames.empty() && sim.latest(2001).frame >= f.frames.rbegin()->first; }, 5000));
    const std::vector<TraceRow> rows = sim.trace();
    ASSERT_GE(f.frames.size(), 10u);
    const std::map<int, int> tagOf = {{2001, 40}, {2002, 7}, {2003, 99}, {2004, 0}};
    unsigned int unordered = 0, compared = 0;
    for (const auto& frame : f.frames) {
        const std::vector<Sent>& sent = frame.second;
        ASSERT_EQ(sent.size(), 4u) << "frame " << frame.first;
        unordered += !std::is_sorted(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.id < b.id; });
        for (const TraceRow& r : rows) {
            if (r.frame != frame.first) continue;
            EXPECT_EQ(r.particle, tagOf.at(r.address));
            const auto it = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.id == tagOf.at(r.address); });
            ASSERT_NE(it, sent.end()) << r.address;
            EXPECT_EQ(it->fields, 5u);
            EXPECT_NEAR(it->x, r.markX, 0.006);
            EXPECT_NEAR(it->y, r.markY, 0.006);
            const double d = std::fmod(it->heading - r.heading + 540.0, 360.0) - 180.0;
            EXPECT_NEAR(d, 0.0, 0.006);
            EXPECT_GE(it->heading, 0.0);
            EXPECT_LT(it->heading, 360.0);
            EXPECT_NEAR(it->side, 3.0 / 0.15, 1e-9);  // a 3 cm tag at 0.15 cm per pixel
            ++compared;
        }
    }
    EXPECT_GE(compared, 4 * (f.frames.size() - 1));
    EXPECT_GT(unordered, 0u);  // not in id order
    std::remove(tags.c_str());
}

// Without a tags file robot k carries tag k - 1; without --tracker-headings
// a sentence has the three fields of old.
TEST(ArenaSimTagTracker, WithoutATagsFileTheKthRobotCarriesTagKLessOne) {
    SimProcess sim({"--seed", "5", "--robots", "3", "--tracker-tags"});
    ASSERT_TRUE(sim.ok());
    Frames f;
    const std::string bytes = readTracker(sim.trackerPort(), 300);
    f.NMEAProcessData(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_FALSE(f.frames.empty());
    for (const auto& frame : f.frames) {
        std::vector<int> ids;
        for (const Sent& s : frame.second) {
            EXPECT_EQ(s.fields, 3u);
            ids.push_back(s.id);
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
    }
    ASSERT_TRUE(waitUntil([&] { return sim.trace().size() >= 3; }, 5000));
    for (const TraceRow& r : sim.trace()) EXPECT_EQ(r.particle, r.address - 2001);
}

// The table takes the frame's shape at 0.15 cm per pixel: robots start all over it.
TEST(ArenaSimTagTracker, AnotherFrameIsATableOfItsShape) {
    SimProcess sim({"--seed", "2", "--robots", "60", "--frame", "1280x720"});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(waitUntil([&] { return sim.trace().size() >= 60; }, 5000));
    double mostX = 0, mostY = 0;
    for (const TraceRow& r : sim.trace()) {
        EXPECT_GT(r.centerX, 0);
        EXPECT_LT(r.centerX, 1280);
        EXPECT_GT(r.centerY, 0);
        EXPECT_LT(r.centerY, 720);
        mostX = std::max(mostX, r.centerX);
        mostY = std::max(mostY, r.centerY);
    }
    EXPECT_GT(mostX, 1100);  // beyond a 640 x 480 table
    EXPECT_GT(mostY, 600);
}

TEST(ArenaSimTagTracker, BadTagOptionsAreRefused) {
    const std::string stranger = writeTags(R"({"2001": 1, "9999": 2})");
    const std::string twice = writeTags(R"({"2001": 1, "2002": 1})");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--frame", "639x480"}, "arena-sim: bad value '639x480' for --frame\n"},
        {{"--frame", "640x479"}, "arena-sim: bad value '640x479' for --frame\n"},
        {{"--frame", "2561x720"}, "arena-sim: bad value '2561x720' for --frame\n"},
        {{"--frame", "1280x1441"}, "arena-sim: bad value '1280x1441' for --frame\n"},
        {{"--frame", "1280"}, "arena-sim: bad value '1280' for --frame\n"},
        {{"--frame", "1280x720x"}, "arena-sim: bad value '1280x720x' for --frame\n"},
        {{"--tags", stranger}, "arena-sim: --tags goes with --camera or --tracker-tags\n"},
        {{"--tracker-tags", "--tags", stranger},
         "arena-sim: tags file '" + stranger + "' names robot 9999, which is not a robot's address\n"},
        {{"--tracker-tags", "--tags", twice},
         "arena-sim: tags file '" + twice + "' gives tag 1 to robots 2001 and 2002 (each robot needs a tag of its own)\n"},
        {{"--tracker-tags", "--tags", "/nonexistent/tags.json"}, "arena-sim: tags file '/nonexistent/tags.json' cannot be read"},
        {{"--tracker-tags", "--robots", "101"},
         "arena-sim: --tracker-tags without --tags: at most 100 robots (tag ids 0 to 99)\n"},
        {{"--replay", "x.jsonl", "--tracker-headings"},
         "arena-sim: --tracker-headings has no effect with --replay (the recording says what is served)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::string out, err;
        EXPECT_EQ(runSim(c.args, &out, &err), 2);
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
    }
    std::remove(stranger.c_str());
    std::remove(twice.c_str());
}

}  // namespace
