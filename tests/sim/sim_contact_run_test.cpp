// Contacts in the real arena-sim: two robots steered over the gateway
// protocol, from what the trace shows, into each other or to a stop short of
// each other; the exit line and the trace, each on its own, must tell how
// many contacts there were, how long, and how close the robots came.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "test_net.h"
#include "trace_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kPi = 3.14159265358979323846;
const double kCmPerPixel = 0.15;
const double kContactCm = 4.51;  // [cm] one diameter and 0.1 mm
const int kFirst = 2001, kSecond = 2002;
// Seed 13 puts the two robots 22.2 cm apart, both over 20 cm from the walls.
const char* const kSeed = "13";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Wheel commands to the gateway from one socket, each newer than the last.
class Wheels {
public:
    explicit Wheels(int port) {
        OsEndpoint to;
        to.address = 0x7f000001u;  // 127.0.0.1
        to.port = static_cast<std::uint16_t>(port);
        std::string error;
        mSocket = osOpenUdp(to, &error);
    }
    ~Wheels() { osClose(mSocket); }
    Wheels(const Wheels&) = delete;
    Wheels& operator=(const Wheels&) = delete;

    void set(int address, int left, int right) {
        robotlink::Command c;
        c.sequence = ++mSequence;
        c.address = address;
        c.left = static_cast<std::int8_t>(left);
        c.right = static_cast<std::int8_t>(right);
        std::uint8_t bytes[robotlink::kCommandSize];
        robotlink::encodeCommand(c, bytes);
        osSend(mSocket, bytes, sizeof bytes);
    }

private:
    OsSocket mSocket = kNoSocket;
    std::uint32_t mSequence = 0;
};

// Wheel speeds that turn me on the spot towards other and, once facing it
// within 10 degrees, drive at it with speed, steering on.
void towards(const TraceRow& me, const TraceRow& other, int speed, int* left, int* right) {
    // Image y grows downwards, the heading counter-clockwise with y up.
    const double bearing = std::atan2(me.centerY - other.centerY, other.centerX - me.centerX) * 180 / kPi;
    const double error = std::remainder(bearing - me.heading, 360.0);
    if (std::fabs(error) > 10) {
        const int turn = error > 0 ? 12 : -12;
        *left = -turn;
        *right = turn;
        return;
    }
    const int correction = static_cast<int>(std::lround(error));
    *left = speed - correction;
    *right = speed + correction;
}

struct Approach {
    double stopAtCm;     // [cm] closing in ends once the centres are nearer than this
    double pushSeconds;  // [s] then on towards each other for so long
    double backSeconds;  // [s] then both backwards for so long, then still
};

// Steers both robots at each other by the trace until their centres are
// within how.stopAtCm, pushes, backs off and stops them; false when they
// never came that close.
bool drive(int port, Trace* trace, const Approach& how) {
    Wheels wheels(port);
    auto both = [&](int speed) {
        const TraceRow a = trace->latest(kFirst), b = trace->latest(kSecond);
        int left = 0, right = 0;
        towards(a, b, speed, &left, &right);
        wheels.set(kFirst, left, right);
        towards(b, a, speed, &left, &right);
        wheels.set(kSecond, left, right);
        return a.frame > 0 && a.nearestCm >= 0 && a.nearestCm < how.stopAtCm;
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    const Clock::time_point start = Clock::now();
    bool close = false;
    while (!close && secondsSince(start) < 6.0) {
        close = both(30);  // 9 cm/s each
        pause();
    }
    for (const Clock::time_point pushed = Clock::now(); close && secondsSince(pushed) < how.pushSeconds; pause()) {
        both(30);
    }
    for (const Clock::time_point backed = Clock::now(); secondsSince(backed) < how.backSeconds; pause()) {
        wheels.set(kFirst, -30, -30);
        wheels.set(kSecond, -30, -30);
    }
    for (int k = 0; k < 5; ++k, pause()) {
        wheels.set(kFirst, 0, 0);
        wheels.set(kSecond, 0, 0);
    }
    return close;
}

// What the run left behind: its exit status and standard error, its trace.
struct DrivenRun {
    bool closedIn = false;  // the robots came as near as asked
    int status = -1;
    std::string err;
    std::vector<TraceRow> rows;
};

// arena-sim with two robots for seconds, driven by how while it runs. Its
// gateway port is one found free just before; taken meanwhile, it tries another.
DrivenRun driveTwoRobots(const Approach& how, double seconds) {
    DrivenRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int port = 0;
        testClose(testBindUdp(&port));
        const std::string tracePath = testTempFile("contact-trace");
        std::string out;
        std::future<int> sim = std::async(std::launch::async, [&] {
            return runSim({"--robots", "2", "--seed", kSeed, "--noise", "0", "--tracker-port", "0", "--link-port",
                           std::to_string(port), "--trace", tracePath, "--duration", std::to_string(seconds)},
                          &out, &run.err);
        });
        Trace trace(tracePath);
        const Clock::time_point start = Clock::now();
        while (trace.latest(kSecond).frame == 0 && secondsSince(start) < 5.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run.closedIn = drive(port, &trace, how);
        run.status = sim.get();
        run.rows = trace.rows(0, 0, 1e9);
        std::remove(tracePath.c_str());
        if (run.status != 1 || run.err.find("in use") == std::string::npos) break;
    }
    return run;
}

// The exit line's figures.
struct Summary {
    bool found = false;
    int contacts = -1;
    double longest = 0, total = 0, leastCm = 0, leastAt = 0;
    int first = 0, second = 0;
};

Summary summaryOf(const std::string& err) {
    Summary s;
    std::smatch m;
    const std::regex withContacts(
        "arena-sim: contacts: ([0-9]+) \\(longest ([0-9.]+) s, ([0-9.]+) s in all\\); least centre distance "
        "([0-9.]+) cm \\(robots ([0-9]+) and ([0-9]+) at ([0-9.]+) s\\)\n");
    const std::regex without(
        "arena-sim: contacts: 0; least centre distance ([0-9.]+) cm \\(robots ([0-9]+) and ([0-9]+) at ([0-9.]+) s\\)\n");
    if (std::regex_search(err, m, withContacts)) {
        s.found = true;
        s.contacts = std::stoi(m[1]);
        s.longest = std::stod(m[2]);
        s.total = std::stod(m[3]);
        s.leastCm = std::stod(m[4]);
        s.first = std::stoi(m[5]);
        s.second = std::stoi(m[6]);
        s.leastAt = std::stod(m[7]);
    } else if (std::regex_search(err, m, without)) {
        s.found = true;
        s.contacts = 0;
        s.leastCm = std::stod(m[1]);
        s.first = std::stoi(m[2]);
        s.second = std::stoi(m[3]);
        s.leastAt = std::stod(m[4]);
    }
    return s;
}

// The trace's rows of one robot, and what they tell of contacts alone.
struct FromTrace {
    std::vector<TraceRow> first, second;
    long contacts = 0;           // half the robots' own counts at the end
    int stretches = 0;           // runs of rows of the first robot in contact
    double inContactSeconds = 0; // [s] from the first to the last such row, one frame added
    double leastCm = 1e9;        // the least of the least_cm column
};

FromTrace readTrace(const std::vector<TraceRow>& rows) {
    FromTrace t;
    for (const TraceRow& r : rows) {
        (r.address == kFirst ? t.first : t.second).push_back(r);
        t.leastCm = std::min(t.leastCm, r.leastCm);
    }
    if (t.first.empty() || t.second.empty()) return t;
    t.contacts = (t.first.back().contacts + t.second.back().contacts) / 2;
    bool was = false;
    double from = -1, to = -1;
    for (const TraceRow& r : t.first) {
        const bool in = r.nearestCm < kContactCm;
        if (in && !was) ++t.stretches;
        if (in && from < 0) from = r.time;
        if (in) to = r.time;
        was = in;
    }
    if (from >= 0) t.inContactSeconds = to - from + 1.0 / 30;
    return t;
}

// Each row's nearest neighbour is the other robot, at the distance between
// the two centres of that frame, in cm; least_cm is no more than it.
void expectNeighboursMatchTheCentres(const FromTrace& t) {
    ASSERT_EQ(t.first.size(), t.second.size());
    for (std::size_t k = 0; k < t.first.size(); ++k) {
        const TraceRow& a = t.first[k];
        const TraceRow& b = t.second[k];
        SCOPED_TRACE("frame " + std::to_string(a.frame));
        ASSERT_EQ(a.frame, b.frame);
        EXPECT_EQ(a.nearestAddress, kSecond);
        EXPECT_EQ(b.nearestAddress, kFirst);
        const double cm = std::hypot(a.centerX - b.centerX, a.centerY - b.centerY) * kCmPerPixel;
        EXPECT_NEAR(a.nearestCm, cm, 0.011);
        EXPECT_NEAR(b.nearestCm, cm, 0.011);
        EXPECT_LE(a.leastCm, a.nearestCm + 0.005);
    }
}

// Driven into each other, pushing for 0.8 s, then backed off: one contact
// of about 0.8 s at one diameter (Enki lets two bodies come no closer),
// told the same by the exit line and by the trace.
TEST(ArenaSimContacts, TwoRobotsDrivenIntoEachOtherMakeOneContact) {
    const Approach how{kContactCm, 0.8, 0.8};
    const DrivenRun run = driveTwoRobots(how, 7.0);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.closedIn) << "the robots never came within " << how.stopAtCm << " cm";
    const Summary s = summaryOf(run.err);
    ASSERT_TRUE(s.found) << run.err;
    EXPECT_EQ(s.contacts, 1) << run.err;
    EXPECT_GE(s.longest, 0.7) << run.err;
    EXPECT_LE(s.longest, 2.0) << run.err;
    EXPECT_NEAR(s.total, s.longest, 0.011);
    EXPECT_LT(s.leastCm, kContactCm);
    EXPECT_GT(s.leastCm, 4.0);  // two robots alone never overlap far
    EXPECT_EQ(s.first, kFirst);
    EXPECT_EQ(s.second, kSecond);

    const FromTrace t = readTrace(run.rows);
    ASSERT_FALSE(t.first.empty());
    expectNeighboursMatchTheCentres(t);
    EXPECT_EQ(t.contacts, 1);
    EXPECT_EQ(t.first.back().contacts, 1);
    EXPECT_EQ(t.second.back().contacts, 1);
    EXPECT_EQ(t.stretches, 1);
    EXPECT_NEAR(t.inContactSeconds, s.longest, 0.1);
    EXPECT_NEAR(t.leastCm, s.leastCm, 0.011);
    EXPECT_GT(t.first.back().nearestCm, kContactCm + 2);  // backed off apart at the end
}

// Closing in and stopping 12 cm apart: no contact, and the least distance
// is where they stopped, well under where they started, in both reports.
TEST(ArenaSimContacts, RobotsStoppedShortOfEachOtherMakeNoneAndTheLeastDistanceIsWhereTheyStopped) {
    const Approach how{12.0, 0.0, 0.0};
    const DrivenRun run = driveTwoRobots(how, 5.0);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.closedIn) << "the robots never came within " << how.stopAtCm << " cm";
    const Summary s = summaryOf(run.err);
    ASSERT_TRUE(s.found) << run.err;
    EXPECT_EQ(s.contacts, 0) << run.err;

    const FromTrace t = readTrace(run.rows);
    ASSERT_FALSE(t.first.empty());
    expectNeighboursMatchTheCentres(t);
    const double started = t.first.front().nearestCm, stopped = t.first.back().nearestCm;
    EXPECT_LT(stopped, 12.0);
    EXPECT_GT(stopped, 8.0);
    EXPECT_LT(stopped, started - 5);
    EXPECT_NEAR(s.leastCm, stopped, 0.02) << run.err;
    EXPECT_NEAR(t.leastCm, s.leastCm, 0.011);
    EXPECT_EQ(t.contacts, 0);
    EXPECT_GT(s.leastAt, 0.5);  // reached while driving, not at the start
}

}  // namespace
