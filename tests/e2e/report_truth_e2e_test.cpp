// The run report's figures against what really happened: a recorded run of
// the real controller on the real arena-sim, its report's summary JSON
// (run-report --summary-json) read against arena-sim's trace and exit line
// and the controller's closing line on the terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordingReader.h"
#include "controller_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "trace_reader.h"
#include "wait_until.h"

using nlohmann::json;

namespace {

const double kSimCmPerPx = 0.15;  // arena-sim's camera: 640 px over 96 cm

std::string addressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// run-report FILE --summary-json OUT, through the real program; null when it failed.
json summaryOf(const std::string& recording, const TempDir& dir) {
    const std::string out = dir.file("summary.json");
    const std::string command = std::string("'") + RUN_REPORT_PATH + "' '" + recording + "' -o '" + dir.file("page.html") +
                                "' --summary-json '" + out + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return json();
    return json::parse(readAll(out), nullptr, false);
}

// What arena-sim said at exit: "contacts: N (...); least centre distance D cm".
struct SimTruth {
    long contacts = -1;
    double leastCm = -1;
};

SimTruth simExitLine(const std::string& errors) {
    SimTruth t;
    std::smatch m;
    if (std::regex_search(errors, m, std::regex("arena-sim: contacts: ([0-9]+)[^\\n]*least centre distance ([0-9.]+) cm"))) {
        t.contacts = std::stol(m[1]);
        t.leastCm = std::stod(m[2]);
    }
    return t;
}

// The recording read with the frame each snapshot answers (the newest
// FRAMENUMBER of the tracker's bytes before it): the least true centre
// distance, from the trace, between robots whose headings the snapshot says
// were known, and the events.
struct Recorded {
    double truthLeastPx = -1;  // [px] over the pairs with both headings known
    int judgedSnapshots = 0;
    std::vector<json> events;
    double calibratedSafetyPx = -1;
};

Recorded readRecorded(const std::string& path, const std::vector<TraceRow>& trace) {
    std::map<int, std::map<int, const TraceRow*>> byFrame;
    for (const TraceRow& r : trace) byFrame[r.frame][r.address] = &r;
    Recorded out;
    std::string tail;
    int frame = 0;
    const std::regex frameNumber("\\$FRAMENUMBER,([0-9]+)\\*");
    RecordingStats stats;
    readRecording(path, [&](const json& record) {
        std::string bytes;
        if (trackerBytesOf(record, &bytes)) {
            const std::string seen = tail + bytes;
            for (auto it = std::sregex_iterator(seen.begin(), seen.end(), frameNumber); it != std::sregex_iterator(); ++it) {
                frame = std::stoi((*it)[1]);
            }
            tail = seen.size() > 40 ? seen.substr(seen.size() - 40) : seen;
        } else if (record["k"] == "event") {
            out.events.push_back(record);
            if (record["name"] == "calibrate") out.calibratedSafetyPx = record["data"].value("safetyDistancePx", -1.0);
        } else if (record["k"] == "snapshot" && record.contains("s") && byFrame.count(frame) > 0) {
            const auto& truth = byFrame[frame];
            std::vector<const TraceRow*> known;
            for (const json& r : record["s"]["robots"]) {
                if (!r.value("headingKnown", false) || r.value("lost", false)) continue;
                const auto t = truth.find(r.value("address", 0));
                if (t != truth.end()) known.push_back(t->second);
            }
            if (known.size() >= 2) out.judgedSnapshots += 1;
            for (std::size_t i = 0; i < known.size(); ++i) {
                for (std::size_t j = i + 1; j < known.size(); ++j) {
                    const double d = std::hypot(known[i]->centerX - known[j]->centerX, known[i]->centerY - known[j]->centerY);
                    if (out.truthLeastPx < 0 || d < out.truthLeastPx) out.truthLeastPx = d;
                }
            }
        }
        return true;
    }, &stats);
    return out;
}

// "N steps, every robot arrived at M" of the controller's closing line.
bool closingSteps(const std::string& output, long* steps, long* allArrived) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("position-controller: ([0-9]+) steps, every robot arrived at ([0-9]+) "))) {
        return false;
    }
    *steps = std::stol(m[1]);
    *allArrived = std::stol(m[2]);
    return true;
}

unsigned int bitLength(unsigned int n) {
    unsigned int bits = 0;
    while ((n >> bits) != 0) ++bits;
    return bits;
}

struct Case {
    const char* name;
    int robots;
    const char* pattern;
    const char* identify;   // single: a round per robot; binary: a round per bit
    bool quitByKey;         // q on the terminal, else --duration
    double drivingSeconds;  // [s of the simulator] driven after the formation before q
    int durationSeconds;    // [s] --duration without q
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportTruth : public ::testing::TestWithParam<Case> {};

TEST_P(ReportTruth, SummaryAgreesWithTheArenaAndTheTerminal) {
    const Case& c = GetParam();
    TempDir dir("report-truth");
    const std::string errors = dir.file("sim.err");
    SimProcess sim({"--seed", "5", "--robots", std::to_string(c.robots)}, true, errors);
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    const std::string recording = dir.file("run.jsonl.zst");
    std::vector<std::string> args = {"--addresses", addressList(c.robots),
                                     "--tracker",   "127.0.0.1:" + std::to_string(sim.trackerPort()),
                                     "--pattern",   std::string(PATTERNS_DIR) + "/" + c.pattern,
                                     "--identify",  c.identify,
                                     "--record",    recording};
    std::unique_ptr<ControllerProcess> controller;
    if (c.quitByKey) {
        controller.reset(new ControllerProcess(args, sim.gateway(), true));
    } else {
        args.insert(args.end(), {"--duration", std::to_string(c.durationSeconds)});
        controller.reset(new ControllerProcess(args, sim.gateway(), false));
    }
    ASSERT_TRUE(controller->waitFor("Formed: every robot at its first point after", 150000)) << controller->output();
    if (c.quitByKey) {
        const double formedAt = trace.now();
        ASSERT_TRUE(waitUntil([&] { return trace.now() > formedAt + c.drivingSeconds; }, 120000));
        controller->type("q");
        ASSERT_EQ(controller->wait(20000), 0) << controller->output();
    } else {
        ASSERT_EQ(controller->wait((c.durationSeconds + 20) * 1000), 0) << controller->output();
    }
    const std::string output = controller->output();
    ASSERT_EQ(sim.stop(), 0);
    const SimTruth arena = simExitLine(readAll(errors));
    ASSERT_GE(arena.contacts, 0) << readAll(errors);

    const json s = summaryOf(recording, dir);
    ASSERT_TRUE(s.is_object());
    const Recorded recorded = readRecorded(recording, trace.rows(0, 0, 1e9));

    // Contacts and the least separation: none where arena-sim saw none, and
    // the least centre distance between robots of known heading within
    // 0.5 cm of the true one in the same frames.
    if (arena.contacts == 0) {
        EXPECT_EQ(s["contacts"], 0) << s.dump(2);
    }
    ASSERT_GT(recorded.judgedSnapshots, 0);
    ASSERT_TRUE(s["leastSeparationPx"].is_number()) << s.dump(2);
    const double reported = s["leastSeparationPx"].get<double>();
    EXPECT_NEAR(reported * kSimCmPerPx, recorded.truthLeastPx * kSimCmPerPx, 0.5) << s.dump(2);
    EXPECT_GE(reported * kSimCmPerPx, arena.leastCm - 0.5) << "closer than arena-sim ever saw them";
    EXPECT_TRUE(s["headingsRecorded"].get<bool>());
    EXPECT_LE(s["separationFramesLeftOut"].get<long>(), s["separationFrames"].get<long>());

    // The safety distance the filter kept, as calibrated.
    ASSERT_GT(recorded.calibratedSafetyPx, 0);
    EXPECT_NEAR(s["safetyDistancePx"].get<double>(), recorded.calibratedSafetyPx, 1e-9);
    EXPECT_EQ(s["safetyDistanceFrom"], "calibration");

    // Steps as the terminal counted them.
    long steps = -1, allArrived = -1;
    ASSERT_TRUE(closingSteps(output, &steps, &allArrived)) << output;
    EXPECT_GT(steps, 0);
    EXPECT_EQ(s["steps"], steps);
    EXPECT_EQ(s["stepsAllArrived"], allArrived);

    // Identification: one, its rounds said.
    const unsigned int rounds = std::string(c.identify) == "binary" ? bitLength(static_cast<unsigned int>(c.robots))
                                                                   : static_cast<unsigned int>(c.robots);
    EXPECT_EQ(s["identificationRounds"], json::array({rounds}));

    std::printf("%s: least separation %.2f cm (truth in the same frames %.2f cm; arena-sim over the run %.2f cm); "
                "contacts %s (arena-sim %ld); %ld of %ld snapshots with pairs from the marks; steps %ld, all arrived %ld; "
                "end %s\n",
                c.name, reported * kSimCmPerPx, recorded.truthLeastPx * kSimCmPerPx, arena.leastCm, s["contacts"].dump().c_str(),
                arena.contacts, s["separationFramesLeftOut"].get<long>(), s["separationFrames"].get<long>(), steps, allArrived,
                s["endReason"].dump().c_str());

    // The end's reason, and no halt recorded by the shutdown's own closing of the tracker.
    EXPECT_EQ(s["endCause"], c.quitByKey ? "q" : "duration");
    EXPECT_EQ(s["endReason"], c.quitByKey ? "q was pressed" : "--duration ran out");
    ASSERT_FALSE(recorded.events.empty());
    double lastDriving = -1;
    for (const json& e : recorded.events) {
        if (e["name"] == "phase" && e["data"]["phase"] == "driving") lastDriving = e["t"].get<double>();
    }
    for (const json& e : recorded.events) {
        if (e["t"].get<double>() < lastDriving) continue;
        EXPECT_NE(e["name"], "halt") << e.dump();
        EXPECT_NE(e["name"], "tracker") << e.dump();
    }
    EXPECT_EQ(recorded.events.back()["name"], "end");
}

INSTANTIATE_TEST_SUITE_P(Runs, ReportTruth,
                         ::testing::Values(Case{"FourRobotsQuitByKey", 4, "square.json", "single", true, 15, 0},
                                           Case{"ThirtyRobotsTimed", 30, "ring30.json", "binary", false, 0, 75}),
                         [](const ::testing::TestParamInfo<Case>& run) { return std::string(run.param.name); });

}  // namespace
