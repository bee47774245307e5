// The controller against a wall clock that jumps and a tracker that hangs
// without closing: the real program and the real arena-sim, the clock moved
// under the running program by the wallclock_shift library, the tracker
// behind a proxy that stalls.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "wallclock_shift_file.h"
#include "hostile_run.h"

namespace {

using hostile::HostileRun;

const double kStopWithin = 1.5;  // [s] a second of staleness, and a little for the pass and the link

struct JumpCase {
    const char* name;
    const char* shift;  // [s] written to the shift file
    const char* seed;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class WallClockJump : public ::testing::TestWithParam<JumpCase> {
protected:
    void SetUp() override {
        char dir[] = "/tmp/hostile-clock-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mShift = mDir + "/shift";
        writeShift(mShift, "0");
        useWallClockShift(mShift);
    }
    void TearDown() override {
        useWallClockShift("");
        std::remove(mShift.c_str());
        std::remove((mShift + ".new").c_str());
        std::remove(mDir.c_str());
    }
    std::string mDir, mShift;
};

// One robot's mark vanishes, and just after it the wall clock jumps: that
// robot stands within the bound and never drives on its frozen position,
// the others drive on, and once its mark is back it drives again.
TEST_P(WallClockJump, ARobotWhoseMarkVanishedStandsWhateverTheClock) {
    const JumpCase& c = GetParam();
    HostileRun run(4, c.seed, false);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const int hidden = 2002;
    run.tracker.dropParticle(run.trace.latest(hidden).particle);
    // Frames the proxy forwards from now carry no mark of it; the last that did is at most this one.
    const double gone = run.trace.frameTime(run.tracker.lastFrameForwarded());
    ASSERT_GT(gone, 0);
    sleepMs(100);
    writeShift(mShift, c.shift);
    sleepMs(4000);
    const double back = run.trace.now();
    run.tracker.dropParticle(-1);
    sleepMs(3000);
    const double end = run.trace.now();

    const TraceRow last = hostile::lastMoving(run.trace.rows(hidden, gone, back));
    EXPECT_LT(last.time, gone + kStopWithin) << "still driving " << last.time - gone << " s after its mark vanished";
    for (int a : run.addresses) {
        if (a == hidden) continue;
        EXPECT_GE(hostile::lastMoving(run.trace.rows(a, gone + kStopWithin, back)).time, 0) << a << " should drive on";
    }
    EXPECT_GE(hostile::lastMoving(run.trace.rows(hidden, back, end)).time, 0) << "the robot drives again once seen";
    run.controller.signal(SIGTERM);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGTERM);
    hostile::expectStoppedAndDark(run);
}

INSTANTIATE_TEST_SUITE_P(Shifts, WallClockJump,
                         ::testing::Values(JumpCase{"back30", "-30", "51"}, JumpCase{"forward30", "30", "52"}),
                         [](const ::testing::TestParamInfo<JumpCase>& p) { return std::string(p.param.name); });

// The tracker keeps the connection open and sends nothing: the controller
// gives up on that connection, connects again and, once data comes, drives.
TEST(StalledTracker, IsDisconnectedAndConnectedAgainAndDrivingResumes) {
    HostileRun run(4, "53", false);
    ASSERT_TRUE(run.driving()) << run.controller.output();
    const int connections = run.tracker.connections();
    const std::size_t before = run.controller.output().size();
    const double silentFrom = run.stallTracker();
    // A second of silence, a reconnection tried every second: well within 5 s.
    EXPECT_TRUE(waitUntil([&] { return run.tracker.connections() > connections; }, 5000))
        << "still on the hung connection; output since: " << run.controller.output().substr(before);
    sleepMs(500);
    const double resumed = run.trace.now();
    run.tracker.stall(false);
    EXPECT_LT(hostile::lastMoving(run.trace.rows(0, silentFrom, resumed)).time, silentFrom + kStopWithin);
    // Driving again (after a new identification, if it makes one: the tracker may have been restarted).
    EXPECT_TRUE(waitUntil([&] { return run.travellingRobots(run.trace.now() - 2, run.trace.now()) >= 2; }, 40000))
        << run.controller.output().substr(before);
    run.controller.signal(SIGTERM);
    EXPECT_EQ(run.controller.wait(10000), 128 + SIGTERM);
}

}  // namespace
