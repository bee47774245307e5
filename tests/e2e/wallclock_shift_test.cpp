// The wall clock shift for real programs: a program started the way the
// end-to-end tests start the controller, with the shift on, sees its wall
// clock (every way of reading it) moved by what the file says, at once when
// the file changes, and its monotonic clock untouched.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "wallclock_shift_file.h"
#include "controller_process.h"
#include "wait_until.h"

#ifndef WALLCLOCK_PROBE_PATH
#error "WALLCLOCK_PROBE_PATH must name the clock printing program"
#endif

namespace {

const long long kNsPerS = 1000000000LL;

long long clockNs(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return t.tv_sec * kNsPerS + t.tv_nsec;
}

// One line of the probe: wall (clock_gettime, gettimeofday, time,
// system_clock), then monotonic (clock_gettime, steady_clock), in ns.
struct Clocks {
    long long wall[4] = {}, mono[2] = {};
};

// The newest complete line printed after from; false if none.
bool newestLine(const std::string& out, std::size_t from, Clocks* c) {
    std::size_t end = out.rfind('\n');
    if (end == std::string::npos || end <= from) return false;
    std::size_t start = out.rfind("clocks ", end - 1);
    if (start == std::string::npos || start < from) return false;
    std::istringstream in(out.substr(start + 7, end - start - 7));
    return static_cast<bool>(in >> c->wall[0] >> c->wall[1] >> c->wall[2] >> c->wall[3] >> c->mono[0] >> c->mono[1]);
}

struct ShiftCase {
    const char* file;       // what the file holds ("" with missing: no file at all)
    bool missing;
    double expectSeconds;  // the shift the program should see
    bool complaint;        // a message on standard error
};

class WallClockShift : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/wallclock-shift-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mPath = mDir + "/shift";
        useControllerCommand({WALLCLOCK_PROBE_PATH});
        useWallClockShift(mPath);
    }
    void TearDown() override {
        useControllerCommand({});
        useWallClockShift("");
        std::remove(mPath.c_str());
        std::remove((mPath + ".new").c_str());
        std::remove(mDir.c_str());
    }
    std::string mDir, mPath;
};

TEST_F(WallClockShift, MovesEveryWallClockAtOnceAndNoMonotonicOne) {
    const std::vector<ShiftCase> cases = {
        {"-30\n", false, -30, false}, {"30", false, 30, false},     {" +0.25 ", false, 0.25, false},
        {"-1.5", false, -1.5, false}, {"", true, 0, false},          {"12abc", false, 0, true},
        {"-30", false, -30, false},   {"99999999999", false, 0, true},
    };
    writeShift(mPath, "0");
    ControllerProcess probe({"30"}, "", false);
    ASSERT_TRUE(probe.waitFor("clocks ", 5000)) << probe.output();
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(std::string("file '") + c.file + "'" + (c.missing ? " (missing)" : ""));
        const std::size_t before = probe.output().size();
        if (c.missing) {
            ASSERT_EQ(std::remove(mPath.c_str()), 0);
        } else {
            writeShift(mPath, c.file);
        }
        // Read again within 2 ms and printed every 20 ms: a line from 100 ms on shows it.
        sleepMs(100);
        const std::size_t from = probe.output().size();
        Clocks seen;
        ASSERT_TRUE(waitUntil([&] { return newestLine(probe.output(), from, &seen); }, 2000)) << probe.output();
        // Wall minus monotonic is fixed for a process without a shift; ours against the probe's is the shift.
        const long long ours = clockNs(CLOCK_REALTIME) - clockNs(CLOCK_MONOTONIC);
        const long long expectNs = static_cast<long long>(c.expectSeconds * 1e9);
        const double exactTo = 0.005;  // [s] the gap between the probe's readings, and scheduling
        for (int k = 0; k < 4; ++k) {
            const double tolerance = k == 2 ? 1.0 + exactTo : exactTo;  // time() counts whole seconds
            EXPECT_NEAR(static_cast<double>(seen.wall[k] - seen.mono[0] - ours - expectNs) / 1e9, 0, tolerance)
                << "wall clock reading " << k;
        }
        // The monotonic clocks are the system's own: the same as ours, give or take the time since the line.
        const long long now = clockNs(CLOCK_MONOTONIC);
        for (long long m : seen.mono) {
            EXPECT_LE(m, now);
            EXPECT_GT(m, now - 2 * kNsPerS);
        }
        const bool complained = probe.output().find("holds no number", before) != std::string::npos;
        EXPECT_EQ(complained, c.complaint) << probe.output().substr(before);
    }
    probe.signal(SIGTERM);
    probe.wait(5000);
}

}  // namespace
