// Positions' ages end to end, with the real controller and the real
// arena-sim: tracker bytes held back on their way and then delivered at
// once, the controller itself stopped (SIGSTOP, Ctrl-Z) and continued, and q
// before the tracker ever sent a byte. What the robots really did comes
// from the simulator's trace.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "controller_process.h"
#include "deaf_listener.h"
#include "loopback_server.h"
#include "proxied_run.h"
#include "sim_process.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

const std::vector<int>& kAddresses = kProxiedAddresses;

// Frames held back on their way for 2.5 s, one mark vanishing 1 s into the
// hold, then all delivered at once: they arrive together, yet the robot's
// last report is 1.5 s of frames behind the newest one. It stands; the
// others, seen in the newest frame, drive on.
TEST(PositionAges, FramesHeldBackAndDeliveredAtOnceAreAsOldAsTheyAre) {
    ProxiedRun run("31", true);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const int hidden = 2003;
    run.proxy.hold(true);
    sleepMs(1000);
    run.proxy.dropParticle(run.sim.latest(hidden).particle);
    sleepMs(1500);
    const double released = run.now();
    run.proxy.hold(false);
    sleepMs(3000);
    const double end = run.now();
    run.controller.type("q");
    EXPECT_EQ(run.controller.wait(10000), 0);

    EXPECT_EQ(run.movingRows(hidden, released, end), 0) << "driven on a position 1.5 s old";
    int driving = 0;
    for (int a : kAddresses) driving += a != hidden && run.movingRows(a, released, end) > 0;
    EXPECT_GE(driving, 2) << "the robots seen in the newest frame drive on";
}

// The controller stopped for 10 s (a debugger, swap, Ctrl-Z), one mark
// vanishing meanwhile, the terminal put back to lines by a shell: continued,
// the robot whose mark vanished moves at most a frame, the others drive
// again, and the terminal takes a single q again.
TEST(PositionAges, AfterTenSecondsStoppedTheRobotWhoseMarkVanishedStaysStill) {
    ProxiedRun run("32", true);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    ASSERT_TRUE(run.controller.terminalRaw());
    const int hidden = 2002;
    run.controller.signal(SIGSTOP);
    sleepMs(2000);
    run.proxy.dropParticle(run.sim.latest(hidden).particle);
    run.controller.setTerminalCooked();
    sleepMs(8000);
    const double resumed = run.now();
    run.controller.signal(SIGCONT);
    sleepMs(3000);
    const double end = run.now();

    EXPECT_TRUE(run.controller.terminalRaw()) << "key-at-a-time again after continuing";
    run.controller.type("q");
    EXPECT_EQ(run.controller.wait(5000), 0) << "a single q ends it";
    EXPECT_TRUE(run.controller.terminalRestored());

    // [px] One frame of motion at the top wheel speed (55 units, 16.5 cm/s,
    // 0.15 cm a pixel, 30 frames a second).
    const double oneFramePx = 16.5 / 0.15 / 30.0;
    EXPECT_LT(run.travel(hidden, resumed, end), oneFramePx);
    EXPECT_LE(run.movingRows(hidden, resumed + 0.1, end), 0) << "still driven after the first pass";
    int driving = 0;
    for (int a : kAddresses) driving += a != hidden && run.movingRows(a, resumed, end) > 0;
    EXPECT_GE(driving, 2) << "the robots still seen drive on";
}

// Ctrl-Z gives the shell its terminal back as it was; fg sets key-at-a-time again.
TEST(PositionAges, CtrlZGivesTheTerminalBackAndContinuingTakesItAgain) {
    SimProcess sim({"--seed", "33"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller({"--addresses", "2001,2002,2003,2004", "--tracker",
                                  "127.0.0.1:" + std::to_string(sim.trackerPort())},
                                 sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    controller.type("\x1a");  // Ctrl-Z: SIGTSTP to the foreground job
    EXPECT_TRUE(waitUntil([&] { return controller.terminalRestored(); }, 5000)) << "lines with echo while stopped";
    controller.signal(SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return controller.terminalRaw(); }, 5000)) << "key-at-a-time after fg";
    controller.type("q");
    EXPECT_EQ(controller.wait(5000), 0);
    EXPECT_TRUE(controller.terminalRestored());
}

// q before the tracker's first byte ends the program at once in every way a
// tracker can fail to send: connected and silent, closing the first
// connection, or never taking one (its queue full, so a connect gets no
// answer), each at the first wait and after the controller has given up on
// a silent connection (3 s) and connects again. The time it takes is
// measured by bench/stall_bench; here it is only bounded against hanging.
TEST(PositionAges, QEndsTheProgramBeforeTheTrackersFirstData) {
    enum Kind { kSilent, kClosesFirst, kNeverAccepts };
    const struct {
        Kind kind;
        int qAfterMs;
        const char* name;
    } cases[] = {{kSilent, 300, "silent"},         {kSilent, 3200, "silent, after its reconnect"},
                 {kClosesFirst, 300, "closes first"}, {kClosesFirst, 1200, "closes first, connecting again"},
                 {kNeverAccepts, 300, "never accepts"}, {kNeverAccepts, 3200, "never accepts, connecting again"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        DeafListener deaf;
        ASSERT_GT(deaf.port, 0);
        const int port = c.kind == kNeverAccepts ? deaf.port : server.port();
        ControllerProcess controller({"--addresses", "2001", "--tracker", "127.0.0.1:" + std::to_string(port)}, "",
                                     true);
        if (c.kind != kNeverAccepts) {
            ASSERT_TRUE(server.acceptClient());
        }
        if (c.kind == kClosesFirst) server.closeClient();
        sleepMs(c.qAfterMs);
        controller.type("q");
        // [ms] A guard against hanging; the aim (0.5 s) is the benchmark's to measure.
        EXPECT_EQ(controller.wait(2000), 0) << controller.output();
        EXPECT_NE(controller.output().find("all 1 robots were told to stop"), std::string::npos);
        EXPECT_TRUE(controller.terminalRestored());
    }
}

}  // namespace
