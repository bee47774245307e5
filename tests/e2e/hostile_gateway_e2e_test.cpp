// The controller with a hostile radio: the link's datagrams lost, their
// answers swallowed, reordered or duplicated on the way to the real
// arena-sim. Whatever the radio does, no robot drives on a position older
// than about a second, the loop keeps driving, and the program ends when told.
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "hostile_run.h"

namespace {

using hostile::HostileRun;

// [s] What the watchdogs may take after the last position: a second of
// staleness, and a little for the pass and the link.
const double kStopWithin = 1.5;
// [px] The controller's distance for a target reached.
const double kArrivedPixels = 55;

UdpProxy::Faults faultsFor(const std::string& name) {
    UdpProxy::Faults f;
    f.seed = 7;
    if (name == "loss30") {
        f.loseCommands = 0.3;
    } else if (name == "answersSwallowed") {
        f.swallowAnswers = true;
    } else if (name == "reorder150") {
        f.reorderMs = 150;
    } else if (name == "duplicates") {
        f.duplicate = 0.3;
    } else if (name != "none") {
        ADD_FAILURE() << "no fault named " << name;
    }
    return f;
}

struct SilenceCase {
    const char* fault;
    int robots;
    const char* seed;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.fault << " " << c.robots << " robots"; }

class TrackerSilenceUnderGatewayFault : public ::testing::TestWithParam<SilenceCase> {};

// The tracker stops sending (the connection stays open) while the robots
// drive under the fault: none may move 1.5 s after the last frame it sent.
TEST_P(TrackerSilenceUnderGatewayFault, EveryRobotStandsWithinTheBound) {
    const SilenceCase& c = GetParam();
    HostileRun run(c.robots, c.seed, false);
    ASSERT_TRUE(run.driving()) << run.controller.output().substr(0, 4000);
    run.radio.setFaults(faultsFor(c.fault));
    sleepMs(2000);
    const double faulted = run.trace.now();
    ASSERT_GT(run.movingRobots(faulted - 1, faulted), 0) << "nothing drives under the fault, so nothing can be shown";

    const double silentFrom = run.stallTracker();
    ASSERT_GT(silentFrom, 0);
    sleepMs(3500);
    const double end = run.trace.now();
    const TraceRow last = hostile::lastMoving(run.trace.rows(0, silentFrom, end));
    EXPECT_LT(last.time, silentFrom + kStopWithin)
        << "robot " << last.address << " still moving " << last.time - silentFrom << " s into the silence";
    run.controller.signal(SIGTERM);
    run.controller.wait(15000);
}

INSTANTIATE_TEST_SUITE_P(Faults, TrackerSilenceUnderGatewayFault,
                         ::testing::Values(SilenceCase{"none", 12, "31"}, SilenceCase{"loss30", 12, "32"},
                                           SilenceCase{"answersSwallowed", 12, "33"},
                                           SilenceCase{"reorder150", 12, "34"}, SilenceCase{"duplicates", 12, "35"},
                                           SilenceCase{"loss30", 100, "36"},
                                           SilenceCase{"answersSwallowed", 100, "37"}),
                         [](const ::testing::TestParamInfo<SilenceCase>& p) {
                             return std::string(p.param.fault) + "_" + std::to_string(p.param.robots);
                         });

// The controller's --log: one row per robot per control pass, in order.
struct LogRow {
    int id = 0, targetX = 0, targetY = 0, l = 0, r = 0;
    double targetDist = 0;
};

std::vector<LogRow> readLog(const std::string& path) {
    std::vector<LogRow> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        LogRow r;
        double x, y, theta, rot;
        if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d,%d,%lf,%lf,%d,%d", &r.id, &x, &y, &theta, &r.targetX,
                        &r.targetY, &r.targetDist, &rot, &r.l, &r.r) == 10) {
            rows.push_back(r);
        }
    }
    return rows;
}

// With no answer ever coming back, the controller still drives every robot
// (the gateway hears it), the robots come to their targets, and Q ends the
// program promptly with every robot stopped and dark.
TEST(HostileGateway, AnswersSwallowedTheRobotsStillDriveAndQuitIsPrompt) {
    char logPath[] = "/tmp/hostile-log-XXXXXX";
    close(mkstemp(logPath));
    HostileRun run(12, "41", true, {"--log", logPath});
    ASSERT_TRUE(run.driving()) << run.controller.output().substr(0, 4000);
    UdpProxy::Faults f;
    f.swallowAnswers = true;
    run.radio.setFaults(f);
    const std::size_t logBefore = readLog(logPath).size();
    const std::uint64_t answersBefore = run.radio.counters().answersForwarded;
    // The loop logs every pass: watched every 20 ms for 12 s, the log never
    // stands still for a second (a pass per frame is 33 ms; a loop that waited
    // for answers stood 1.2 s at every step).
    double longestGap = 0;
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        Clock::time_point grew = start;
        off_t size = 0;
        while (Clock::now() - start < std::chrono::seconds(12)) {
            struct stat st;
            if (stat(logPath, &st) == 0 && st.st_size != size) {
                size = st.st_size;
                grew = Clock::now();
            }
            longestGap = std::max(longestGap, std::chrono::duration<double>(Clock::now() - grew).count());
            sleepMs(20);
        }
    }
    EXPECT_LT(longestGap, 1.0) << "the control loop stood still for " << longestGap << " s";
    EXPECT_EQ(run.radio.counters().answersForwarded, answersBefore) << "an answer got through";
    // Targets reached as the controller judges them (within its threshold, wheels stopped),
    // most robots at least two in 12 s: steps go on and the robots follow them.
    const std::vector<LogRow> log = readLog(logPath);
    std::map<int, std::set<std::pair<int, int>>> reached;
    for (std::size_t k = logBefore; k < log.size(); ++k) {
        const LogRow& r = log[k];
        if (r.l == 0 && r.r == 0 && r.targetDist <= kArrivedPixels) reached[r.id].insert({r.targetX, r.targetY});
    }
    // (A robot hemmed in by its neighbours may miss a step now and then, with or without answers.)
    int following = 0;
    std::string counts;
    for (int id = 0; id < 12; ++id) {
        following += reached[id].size() >= 2;
        counts += " " + std::to_string(reached[id].size());
    }
    EXPECT_GE(following, 9) << "targets reached by each robot index in 12 s:" << counts;

    const auto asked = std::chrono::steady_clock::now();
    run.controller.type("q");
    const int status = run.controller.wait(3000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(status, 0) << "Q took more than 3 s (" << took << " s)";
    if (status < 0) run.controller.wait(30000);
    hostile::expectStoppedAndDark(run);
    std::remove(logPath);
}

struct ExitCase {
    const char* name;
    bool quitKey;  // Q; otherwise SIGTERM
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitWithSilentGateway : public ::testing::TestWithParam<ExitCase> {};

// The gateway hears nothing any more (every command swallowed): the program
// still ends promptly when told, as it cannot have its stops acknowledged.
TEST_P(ExitWithSilentGateway, EndsWithinThreeSeconds) {
    const ExitCase& c = GetParam();
    HostileRun run(12, c.quitKey ? "43" : "44", true);
    ASSERT_TRUE(run.driving()) << run.controller.output().substr(0, 4000);
    UdpProxy::Faults f;
    f.swallowCommands = true;
    run.radio.setFaults(f);
    sleepMs(1500);  // longer than the gateway's second: the link knows it is not heard
    const auto asked = std::chrono::steady_clock::now();
    if (c.quitKey) {
        run.controller.type("q");
    } else {
        run.controller.signal(SIGTERM);
    }
    const int status = run.controller.wait(3000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(status, c.status) << "took more than 3 s (" << took << " s)";
    if (status < 0) run.controller.wait(30000);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitWithSilentGateway,
                         ::testing::Values(ExitCase{"quitKey", true, 0}, ExitCase{"sigterm", false, 128 + SIGTERM}),
                         [](const ::testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

}  // namespace
