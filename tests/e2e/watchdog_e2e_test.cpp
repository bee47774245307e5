// The watchdogs end to end: the real controller and the real arena-sim, with
// a hostile tracker in the middle that removes positions, closes and refuses;
// a terminal that stops taking output; SIGQUIT. The simulator's trace says
// what the robots really did.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <utility>

#include "controller_process.h"
#include "proxied_run.h"
#include "sim_process.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

const std::vector<int>& kAddresses = kProxiedAddresses;
// [s] What the watchdogs may take: a second of staleness, and a little for the pass and the link.
const double kStopWithin = 1.5;

// Rows in which a robot moved, with the first such row's time.
int movingRows(const std::vector<TraceRow>& rows, double* firstAt = nullptr) {
    int n = 0;
    for (const TraceRow& r : rows) {
        if (!moving(r)) continue;
        if (n++ == 0 && firstAt) *firstAt = r.time;
    }
    return n;
}

TEST(Watchdogs, AllMarksVanishWhileFramesFlow) {
    ProxiedRun run("21", false);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const double gone = run.now();
    run.proxy.dropAllParticles(true);
    sleepMs(3500);
    const double back = run.now();
    run.proxy.dropAllParticles(false);
    sleepMs(3000);
    run.controller.signal(SIGTERM);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGTERM);

    double at = 0;
    EXPECT_EQ(movingRows(run.rows(0, gone + kStopWithin, back), &at), 0) << "still driving at " << at;
    EXPECT_GT(movingRows(run.rows(0, back, back + 3)), 0) << "not driving again";
    EXPECT_NE(run.controller.output().find("no positions"), std::string::npos);
    run.expectStoppedAndDark();
}

TEST(Watchdogs, OneMarkVanishesAndOnlyThatRobotStops) {
    ProxiedRun run("22", false);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const int hidden = 2002;
    const double gone = run.now();
    run.proxy.dropParticle(run.sim.latest(hidden).particle);
    sleepMs(3500);
    const double back = run.now();
    run.proxy.dropParticle(-1);
    sleepMs(2500);
    run.controller.signal(SIGTERM);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGTERM);

    double at = 0;
    EXPECT_EQ(movingRows(run.rows(hidden, gone + kStopWithin, back), &at), 0) << "still driving at " << at;
    for (int a : kAddresses) {
        if (a == hidden) continue;
        EXPECT_GT(movingRows(run.rows(a, gone + kStopWithin, back)), 0) << a << " should drive on";
    }
    EXPECT_GT(movingRows(run.rows(hidden, back, back + 2.5)), 0) << "the robot drives again once seen";
    EXPECT_NE(run.controller.output().find("lost"), std::string::npos);
}

TEST(Watchdogs, TrackerClosesRefusesAndComesBack) {
    ProxiedRun run("23", false);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const std::size_t before = run.controller.output().size();
    const double closed = run.now();
    run.proxy.closeAndRefuse(3000);
    ASSERT_TRUE(run.controller.waitFor("Connected to the tracker at 127.0.0.1:" + std::to_string(run.proxy.port()) +
                                           " again",
                                       15000, before))
        << run.controller.output().substr(before);
    const double reconnected = run.now();
    EXPECT_GE(reconnected - closed, 2.5);  // it was refused meanwhile, and kept trying
    EXPECT_EQ(run.proxy.connections(), 2);
    // Identified again (a restarted tracker may number its particles anew), then driving on.
    ASSERT_TRUE(run.controller.waitFor("identified 4 robots in ", 30000, before)) << run.controller.output().substr(before);
    const double identified = run.now();
    EXPECT_TRUE(waitUntil([&] { return movingRows(run.rows(0, identified + 0.5, 1e9)) > 20; }, 10000));
    run.controller.signal(SIGTERM);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGTERM);

    double at = 0;
    // While connections are refused (3 s), nothing can have brought a tracker back.
    EXPECT_EQ(movingRows(run.rows(0, closed + 0.5, closed + 2.9), &at), 0) << "driving without a tracker at " << at;
    run.expectStoppedAndDark();
}

// Output suspended (Ctrl-S): the screen cannot be written, and control must go on regardless.
TEST(Watchdogs, SuspendedOutputNeitherStallsControlNorHidesLostPositions) {
    ProxiedRun run("24", true);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    run.controller.type("\x13");  // XOFF
    sleepMs(300);
    const double suspended = run.now();
    sleepMs(2000);
    // Still controlled: the commanded speeds keep changing.
    std::set<std::pair<int, int>> speeds;
    for (const TraceRow& r : run.rows(0, suspended + 0.5, suspended + 2)) speeds.insert({r.left * 1000 + r.address, r.right});
    EXPECT_GT(speeds.size(), 8u);

    const double gone = run.now();
    run.proxy.dropAllParticles(true);
    sleepMs(3000);
    const double end = run.now();
    double at = 0;
    EXPECT_EQ(movingRows(run.rows(0, gone + kStopWithin, end), &at), 0) << "still driving at " << at;

    run.controller.type("\x11");  // XON
    run.controller.type("q");
    EXPECT_EQ(run.controller.wait(10000), 0);
    EXPECT_TRUE(run.controller.terminalRestored());
    run.expectStoppedAndDark();
}

TEST(Watchdogs, SigquitStopsAndDarkensEveryRobot) {
    ProxiedRun run("25", true);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    run.controller.signal(SIGQUIT);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGQUIT);
    EXPECT_TRUE(run.controller.terminalRestored());
    run.expectStoppedAndDark();
}

}  // namespace
