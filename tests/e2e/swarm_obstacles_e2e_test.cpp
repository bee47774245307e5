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
#include <utility>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

// [cm] The farthest a robot may drive once its position is old: two frames
// (67 ms) and the pass, the radio and a frame in flight (about 40 ms) at the
// top speed of 18 cm/s is 1.9 cm.
const double kMostBlindCm = 2.5;

// A swarm run of the real controller on the pattern file named.
std::vector<std::string> swarmArgs(int trackerPort, int robots, const std::string& pattern,
                                   std::vector<std::string> extra = {}) {
    return swarmRunArgs(trackerPort, robots, std::string(PATTERNS_DIR) + "/" + pattern, std::move(extra));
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
        // The robot the tracker numbers last (skip_missing_e2e_test has the
        // first and a middle one too).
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
