// Faults from outside and inside, in real runs of the real controller
// against the real arena-sim: a tracker that writes absurd coordinates (a
// hostile tracker proxy between them adds the sentences), and a fault in the
// middle of the control loop (an allocation made to fail by a preloaded
// library). Absurd input changes nothing and is counted; a fault ends the
// run through the shutdown: robots stopped, terminal given back, recording
// closed with its end record.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordingReader.h"
#include "controller_process.h"
#include "nmea_sentence.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "temp_dir.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Twelve robots on the loop, kept apart by the safety filter.
std::vector<std::string> swarmArgs(int trackerPort, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--avoid", "on"};
    args.insert(args.end(), extra.begin(), extra.end());
    return swarmRunArgs(trackerPort, 12, std::string(PATTERNS_DIR) + "/loop12.json", args);
}

long contactsBetween(Trace& trace, double from, double to) {
    long ignored = 0;
    return contactsBegun(trace.rows(0, 0, to), from, to, 0, &ignored);
}

// The report page's count of reports outside the frame; -1 when it has none.
long reportedOutOfFrame(const std::string& page) {
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("id=\"sum-out-of-frame\"><th>[^<]*</th><td>([0-9]+) "))) return -1;
    return std::stol(m[1]);
}

// The CSV log's centre of robot id in every pass, in order.
std::vector<std::pair<double, double>> loggedCentres(const std::string& path, int id) {
    std::vector<std::pair<double, double>> centres;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        int row = -1;
        double x = 0, y = 0;
        if (std::sscanf(line.c_str(), "%d,%lf,%lf", &row, &x, &y) == 3 && row == id) centres.emplace_back(x, y);
    }
    return centres;
}

}  // namespace

// The two sentences that once aborted a swarm run (a centre grid sized by
// an infinite spread) come with correct checksums while twelve robots step
// round the loop: nothing changes, the run goes on to its --duration and
// ends normally, and the live view's snapshot and the report count them.
TEST(FaultEndToEnd, AbsurdCoordinatesLeaveASwarmRunUnharmed) {
    TempDir dir("fault-e2e");
    SimProcess sim({"--seed", "18", "--robots", "12"});
    ASSERT_TRUE(sim.ok());
    TrackerProxy tracker(sim.trackerPort());
    Trace trace(sim.tracePath());
    const std::string recording = dir.file("run.rec");
    ControllerProcess controller(swarmArgs(tracker.port(), {"--duration", "50", "--record", recording}),
                                 sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 70000)) << controller.output();
    const double injectedAt = trace.now();
    tracker.inject(sentence("PARTICLE,0,1e308,240") + sentence("PARTICLE,1,-1e308,240"));
    ASSERT_TRUE(waitUntil([&] { return tracker.injected() == 2; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return trace.now() > injectedAt + 8; }, 20000)) << controller.output();
    const double checkedTo = trace.now();

    EXPECT_EQ(controller.wait(90000), 0) << controller.output();
    EXPECT_EQ(controller.output().find("terminate"), std::string::npos) << controller.output();
    EXPECT_GE(travellingRobots(trace, injectedAt, checkedTo), 6) << "the robots stopped stepping";
    EXPECT_EQ(contactsBetween(trace, injectedAt, checkedTo), 0);
    const std::string page = fileText(recording + ".html");
    ASSERT_FALSE(page.empty()) << controller.output();
    EXPECT_EQ(reportedOutOfFrame(page), 2);
    RecordingStats stats;
    const std::vector<nlohmann::json> records = readRecording(recording, &stats);
    ASSERT_FALSE(records.empty()) << stats.error;
    EXPECT_TRUE(records.back()["k"] == "dropped" && records.back().value("final", false));
}

// A position far outside the frame follows every real report of one robot's
// mark for five seconds, so it is always that mark's newest report: the
// controller never steers on it (every position the log shows lies in the
// frame), the run stays free of contacts and the reports are counted.
TEST(FaultEndToEnd, AFarPositionInterleavedWithTheFeedIsNeverSteeredOn) {
    TempDir dir("fault-e2e");
    SimProcess sim({"--seed", "18", "--robots", "12"});
    ASSERT_TRUE(sim.ok());
    TrackerProxy tracker(sim.trackerPort());
    Trace trace(sim.tracePath());
    const std::string recording = dir.file("run.rec"), log = dir.file("log.csv");
    ControllerProcess controller(swarmArgs(tracker.port(), {"--record", recording, "--log", log}), sim.gateway(),
                                 false);
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 70000)) << controller.output();
    const std::size_t passesBefore = loggedCentres(log, 1).size();
    const double from = trace.now();
    tracker.interleaveAfterParticle(1, "$PARTICLE,1,1e308,1e308\r\n");
    ASSERT_TRUE(waitUntil([&] { return trace.now() > from + 5; }, 20000));
    tracker.interleaveAfterParticle(-1, "");
    const int injected = tracker.injected();
    const double to = trace.now();
    ASSERT_TRUE(waitUntil([&] { return trace.now() > to + 2; }, 10000));
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(20000), 128 + SIGTERM) << controller.output();

    EXPECT_GT(injected, 50);
    const std::vector<std::pair<double, double>> centres = loggedCentres(log, 1);
    ASSERT_GT(centres.size(), passesBefore + 50) << "too few passes logged while the far position came";
    for (std::size_t k = passesBefore; k < centres.size(); ++k) {
        ASSERT_TRUE(std::fabs(centres[k].first) < 1000 && std::fabs(centres[k].second) < 1000)
            << "pass " << k << " steered robot 1 from " << centres[k].first << "," << centres[k].second;
    }
    EXPECT_EQ(contactsBetween(trace, from, to + 2), 0);
    EXPECT_EQ(reportedOutOfFrame(fileText(recording + ".html")), injected);
}

// Every robot's commands in the simulator's trace are zero from some moment
// on; that moment, or -1 when a robot still drives at the trace's end.
double allStandFrom(Trace& trace, double from) {
    double latest = 0;
    for (int address = 2001; address <= 2004; ++address) {
        double stoppedFrom = -1;
        for (const TraceRow& r : trace.rows(address, from, trace.now())) {
            if (moving(r)) {
                stoppedFrom = -1;
            } else if (stoppedFrom < 0) {
                stoppedFrom = r.time;
            }
        }
        if (stoppedFrom < 0) return -1;
        latest = std::max(latest, stoppedFrom);
    }
    return latest;
}

// One allocation of the program's thread is made to fail (std::bad_alloc)
// while four robots drive, on a terminal: the program ends through the
// shutdown. Where it lands depends on the run: with --record the loop's
// recording step allocates (the pass itself allocates nothing); without it
// the first allocation after the arming is the shutdown's own (the robot
// link's list of robots to stop), at --duration's end. Either way the robots
// stand (the simulator's trace shows zero wheel speeds for every robot), the
// terminal is given back, the exit status says a fault with a message, and a
// recording has its end record saying why.
TEST(FaultEndToEnd, AFaultInsideTheLoopOrItsShutdownEndsThroughTheShutdown) {
    struct Case {
        const char* what;
        bool record;
        const char* duration;  // --duration [s]
    };
    for (const Case& c : {Case{"in the loop, recording", true, "120"}, Case{"in the shutdown", false, "30"}}) {
        SCOPED_TRACE(c.what);
        TempDir dir("fault-e2e");
        SimProcess sim({"--seed", "3"});
        ASSERT_TRUE(sim.ok());
        Trace trace(sim.tracePath());
        const std::string arm = dir.file("arm"), recording = dir.file("run.rec");
        std::vector<std::string> args = {"--addresses", "2001,2002,2003,2004", "--tracker",
                                         "127.0.0.1:" + std::to_string(sim.trackerPort()), "--duration", c.duration};
        if (c.record) args.insert(args.end(), {"--record", recording});
        useAllocationFault(arm);
        ControllerProcess controller(args, sim.gateway(), true);
        useAllocationFault("");
        ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
        ASSERT_TRUE(waitUntil([&] { return travellingRobots(trace, trace.now() - 1, trace.now(), 5) >= 2; }, 15000))
            << "not driving";
        ASSERT_TRUE(controller.terminalRaw());
        std::ofstream(arm).put('1');
        const double armedAt = trace.now();
        const int status = controller.wait(40000);
        const double exitAt = trace.now();
        const std::string out = controller.output();
        EXPECT_EQ(status, 70) << out;
        EXPECT_NE(out.find("stopped by a fault: std::bad_alloc; the robots were told to stop and darken"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(controller.terminalRestored());

        // Every robot's newest commands are zero, from before the program was gone.
        ASSERT_TRUE(waitUntil([&] { return trace.now() > exitAt + 1.5; }, 5000));
        const double standFrom = allStandFrom(trace, armedAt);
        EXPECT_GE(standFrom, 0) << "a robot still drives";
        EXPECT_LT(standFrom, exitAt + 0.1);
        if (c.record) {
            EXPECT_LT(standFrom, armedAt + 1.0);
            RecordingStats stats;
            const std::vector<nlohmann::json> records = readRecording(recording, &stats);
            ASSERT_GE(records.size(), 2u) << stats.error;
            const nlohmann::json& last = records.back();
            EXPECT_TRUE(last["k"] == "dropped" && last.value("final", false)) << last.dump();
            std::string why = "(no end record)";
            for (const nlohmann::json& r : records) {
                if (r["k"] == "event" && r.value("name", "") == "end") {
                    why = r.value("data", nlohmann::json::object()).value("why", "");
                }
            }
            EXPECT_EQ(why, "a fault: std::bad_alloc");
            EXPECT_FALSE(fileText(recording + ".html").empty());
        }
    }
}
