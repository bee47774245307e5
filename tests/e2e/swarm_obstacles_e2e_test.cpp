// Swarm runs against the real arena-sim with old and foreign marks: a robot
// whose mark vanishes stands within two frames and nobody touches it; a
// robot that ignores the radio, left out with --skip-missing, is kept from
// like any obstacle; a tracker that stops sending stands every robot within
// two frames. The simulator's trace says what the robots really did.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

// [cm] The farthest a robot may drive once its position is old: two frames
// (67 ms) and the pass, the radio and a frame in flight (about 40 ms) at the
// top speed of 18 cm/s is 1.9 cm.
const double kMostBlindCm = 2.5;
const double kCmPerPx = 0.15;  // arena-sim's scale

std::string addressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

std::vector<std::string> swarmArgs(int trackerPort, int robots, const char* pattern,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--addresses", addressList(robots),
                                     "--tracker",   "127.0.0.1:" + std::to_string(trackerPort),
                                     "--pattern",   std::string(PATTERNS_DIR) + "/" + pattern,
                                     "--identify",  "binary"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Contacts each robot had been in by time t: its newest row at or before t.
std::map<int, long> contactsAt(const std::vector<TraceRow>& rows, double t) {
    std::map<int, long> at;
    for (const TraceRow& r : rows) {
        if (r.time <= t) at[r.address] = r.contacts;
    }
    return at;
}

// Contacts begun between from and to (each counted by both robots), and the
// hidden robot's own.
long contactsBegun(const std::vector<TraceRow>& rows, double from, double to, int address, long* own) {
    const std::map<int, long> before = contactsAt(rows, from), after = contactsAt(rows, to);
    long begun = 0;
    *own = 0;
    for (const auto& a : after) {
        const auto b = before.find(a.first);
        const long d = a.second - (b == before.end() ? 0 : b->second);
        begun += d;
        if (a.first == address) *own = d;
    }
    return begun / 2;
}

// [cm] The farthest robot address got from where it was at time from, up to time to.
double farthestFrom(const std::vector<TraceRow>& rows, int address, double from, double to) {
    bool seen = false;
    double x0 = 0, y0 = 0, most = 0;
    for (const TraceRow& r : rows) {
        if (r.address != address || r.time < from || r.time > to) continue;
        if (!seen) {
            seen = true;
            x0 = r.centerX;
            y0 = r.centerY;
        }
        most = std::fmax(most, std::hypot(r.centerX - x0, r.centerY - y0) * kCmPerPx);
    }
    return most;
}

// The robot driving fastest in the newest frame (0: none drives).
int fastestNow(Trace& trace, int robots) {
    int best = 0, bestSpeed = 0;
    for (int a = 2001; a <= 2000 + robots; ++a) {
        const TraceRow r = trace.latest(a);
        const int speed = std::abs(r.left + r.right);
        if (speed > bestSpeed) {
            bestSpeed = speed;
            best = a;
        }
    }
    return bestSpeed >= 60 ? best : 0;  // both wheels near their top: a robot on its way
}

}  // namespace

// The mark of a robot under way vanishes for 1.5 s, longer than the second
// after which the plain run calls it lost: it stands within two frames of
// its last position, and nobody touches it while it is hidden nor as its mark
// comes back.
TEST(SwarmObstacles, ARobotWhoseMarkVanishesStandsAndNobodyTouchesIt) {
    SimProcess sim({"--seed", "7", "--robots", "12"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    TrackerProxy proxy(sim.trackerPort());
    ControllerProcess controller(swarmArgs(proxy.port(), 12, "loop12.json"), sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 120000)) << controller.output();
    // Hidden three times, each on a robot driving at its top speed.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int hidden = 0;
        ASSERT_TRUE(waitUntil([&] { return (hidden = fastestNow(trace, 12)) != 0; }, 30000));
        const int particle = trace.latest(hidden).particle;
        const double from = trace.now();
        proxy.dropParticle(particle);
        sleepMs(1500);
        proxy.dropParticle(-1);
        const double back = trace.now();
        ASSERT_TRUE(waitUntil([&] { return trace.now() > back + 3; }, 10000));
        const std::vector<TraceRow> rows = trace.rows(0, from - 1, back + 3);
        EXPECT_LT(farthestFrom(rows, hidden, from, back), kMostBlindCm) << "robot " << hidden << " drove blind";
        long own = 0;
        EXPECT_EQ(contactsBegun(rows, from, back + 3, hidden, &own), 0);
        EXPECT_EQ(own, 0) << "robot " << hidden;
    }
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
}

// A robot that ignores the radio, its mark lit (it lost its radio after), is
// not found, and --skip-missing leaves it out: its mark, no robot's, is an
// obstacle the others keep from as they form and step round the loop.
// The seed starts it on the loop's path between two points (5.5 cm from the
// nearer), so robots stepping round the loop pass it.
TEST(SwarmObstacles, AMutedRobotLeftOutIsKeptFrom) {
    const std::string seed = "21";
    int muted = 0;
    {
        // The robot the tracker numbers last: the run goes on without it only
        // when the robots found hold the lowest numbers.
        SimProcess probe({"--seed", seed, "--robots", "12"});
        ASSERT_TRUE(probe.ok());
        std::vector<TraceRow> first;
        ASSERT_TRUE(waitUntil([&] { return (first = probe.trace()).size() >= 12; }, 10000));
        for (std::size_t i = 0; i < 12; ++i) {
            if (first[i].particle == 11) muted = first[i].address;
        }
        ASSERT_NE(muted, 0);
    }
    SimProcess sim({"--seed", seed, "--robots", "12", "--mute", std::to_string(muted), "--lit", std::to_string(muted)});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller(swarmArgs(sim.trackerPort(), 12, "loop12.json", {"--skip-missing"}), sim.gateway(),
                                 false);
    ASSERT_TRUE(controller.waitFor("Going on with 11 of 12 robots (--skip-missing)", 120000)) << controller.output();
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    const double from = trace.now();
    // A point it stands near may be out of reach: the formation may give up
    // after its minute; then the steps go on.
    ASSERT_TRUE(waitUntil([&] {
        const std::string o = controller.output();
        return o.find("Formed: every robot") != std::string::npos || o.find("Not formed after") != std::string::npos;
    }, 90000)) << controller.output();
    const double formed = trace.now();
    ASSERT_TRUE(waitUntil([&] { return trace.now() > formed + 30; }, 60000));
    const double to = trace.now();
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    const std::string out = controller.output();
    const std::vector<TraceRow> rows = trace.rows(0, 0, to);
    long own = 0;
    EXPECT_EQ(contactsBegun(rows, from, to, muted, &own), 0);
    EXPECT_EQ(own, 0) << "the muted robot " << muted;
    // The others did drive round the loop meanwhile.
    EXPECT_NE(out.find(" steps, every robot arrived at "), std::string::npos);
}

// Thirty robots drive to their ring; the tracker then stops sending while
// keeping its connection: every robot stands within two frames of the last
// frame it got, and none touches another, until the tracker sends again.
TEST(SwarmObstacles, ATrackerThatStallsStandsEveryRobotWithinTwoFrames) {
    SimProcess sim({"--seed", "5", "--robots", "30"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    TrackerProxy proxy(sim.trackerPort());
    ControllerProcess controller(swarmArgs(proxy.port(), 30, "ring30.json"), sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 150000)) << controller.output();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return fastestNow(trace, 30) != 0; }, 30000));
        proxy.stall(true);
        sleepMs(1500);
        const int lastFrame = proxy.lastFrameForwarded();
        proxy.stall(false);
        const double last = trace.frameTime(lastFrame), back = trace.now();
        ASSERT_GT(last, 0);
        ASSERT_TRUE(waitUntil([&] { return trace.now() > back + 2; }, 10000));
        const std::vector<TraceRow> rows = trace.rows(0, last - 1, back + 2);
        double most = 0;
        int mostAddress = 0;
        for (int a = 2001; a <= 2030; ++a) {
            const double d = farthestFrom(rows, a, last, back);
            if (d > most) {
                most = d;
                mostAddress = a;
            }
        }
        EXPECT_LT(most, kMostBlindCm) << "robot " << mostAddress << " drove on after the last frame";
        long own = 0;
        EXPECT_EQ(contactsBegun(rows, last, back + 2, 0, &own), 0);
        sleepMs(3000);  // under way again before the next stall
    }
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
}
