// The report's figures from records made by hand, one concern a test:
// tracker frames cut between reads, the frame-to-command latency, contacts
// as episodes, halts by reason, steps and arrivals, hostile records, and the
// bounds that keep a long run's page small.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BinnedSeries.h"
#include "RecordLines.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

using nlohmann::json;

namespace {

// The payload goes in as base64, so a test may cut the stream at any byte, even between a CR and
// its LF, and still have a valid record.
json tracker(double t, const std::string& bytes) {
    std::string b64;
    appendBase64(b64, bytes.data(), bytes.size());
    return {{"k", "tracker"}, {"t", t}, {"b64", b64}};
}

json commands(double t) { return {{"k", "commands"}, {"t", t}, {"robots", json::array({{1, 10, 10, 0, 0, 0}})}}; }

json event(double t, const std::string& name, const json& data) {
    return {{"k", "event"}, {"t", t}, {"name", name}, {"data", data}};
}

// The defaults let a row name just an address and a position. The order matters in brace lists:
// lost comes before arrived, so an arrived robot is written {1, 0, 0, false, true}.
struct R {
    int address;
    double x, y;
    bool lost = false, arrived = false;
};

// Starting from json::array() keeps "robots" an empty array rather than null when no robots are
// given, which the long run's test builds on.
json snapshot(double t, const std::vector<R>& robots, const std::string& phase = "driving",
              const std::string& reason = "") {
    json list = json::array();
    for (const R& r : robots) {
        list.push_back({{"address", r.address}, {"x", r.x}, {"y", r.y}, {"dist", 10}, {"lost", r.lost}, {"arrived", r.arrived}});
    }
    return {{"k", "snapshot"}, {"t", t}, {"s", {{"phase", phase}, {"reason", reason}, {"robots", list}}}};
}

// Each call uses a fresh analysis, so tests can compare several runs without state carried over.
// Records are added in the order given, and Finish comes after the last one, before the figures
// are read.
json summaryOf(const std::vector<json>& records) {
    RunAnalysis a;
    for (const json& r : records) a.Add(r);
    a.Finish(RecordingStats());
    return a.Summary();
}

TEST(RunAnalysis, CountsFramesWhereverTheReadsCutThem) {
    std::string stream;
    for (int k = 0; k < 3; ++k) stream += "$STEP_START*0D\r\n$PARTICLE,0,1.0,2.0*00\r\n$STEP_STOP*01\r\n";
    // Two reads split at every byte, then one byte a read.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const json s = summaryOf({tracker(1, stream.substr(0, cut)), tracker(1.001, stream.substr(cut))});
        EXPECT_EQ(s["trackerFrames"], 3) << "cut at " << cut;
    }
    std::vector<json> bytes;
    // The stream is 3 frames of 55 bytes, so this makes 165 records, 0.1 ms apart to keep their
    // times rising.
    for (std::size_t k = 0; k < stream.size(); ++k) bytes.push_back(tracker(1 + static_cast<double>(k) * 1e-4, stream.substr(k, 1)));
    const json s = summaryOf(bytes);
    EXPECT_EQ(s["trackerFrames"], 3);
    // Counts the decoded bytes, 165 here, not the longer base64 text.
    EXPECT_EQ(s["trackerBytes"], stream.size());
}

TEST(RunAnalysis, LatencyRunsFromAPasssFirstTrackerBytesToItsCommands) {
    const json s = summaryOf({tracker(1.000, "a"), tracker(1.002, "b"), commands(1.010),  // 10 ms
                              commands(1.020),                                         // no bytes: no sample
                              tracker(2.000, "c"), commands(2.004),                    // 4 ms
                              tracker(3.000, "d"), commands(3.006),                    // 6 ms
                              tracker(4.000, "e")});                                   // no commands yet
    // The read at 1.002 does not restart the clock: the first sample runs from 1.000 to 1.010. The
    // commands at 1.020 follow no new bytes, and the read at 4.000 is never answered, so neither
    // adds a sample.
    EXPECT_EQ(s["latencySamples"], 3);
    // The samples sort to 4, 6 and 10 ms: the middle one is the median, and with so few the 99th
    // percentile is the largest.
    EXPECT_NEAR(s["latencyMedianMs"].get<double>(), 6, 1e-6);
    EXPECT_NEAR(s["latencyP99Ms"].get<double>(), 10, 1e-6);
}

TEST(RunAnalysis, AContactIsOneEpisodeOfCentresCloserThanADiameter) {
    std::vector<json> run = {event(0, "calibrate", {{"robotDiameterPx", 20}})};
    const double gaps[] = {30, 15, 10, 25, 12, 40};  // [px] between 1 and 2: in, in, out, in, out
    for (int k = 0; k < 6; ++k) {
        // Robot 3 sits on robot 1 but is lost: its stale position is no contact.
        run.push_back(snapshot(1 + k, {{1, 100, 100}, {2, 100 + gaps[k], 100}, {3, 101, 100, true}}));
    }
    json s = summaryOf(run);
    // Against a diameter of 20, the gaps 15 and 10 are one episode and 12 is the second; 25
    // between them ends the first.
    EXPECT_EQ(s["contacts"], 2);
    // The least gap is the third, at time 3. Had the lost robot 3 counted, it would be 1 px, its
    // distance from robot 1.
    EXPECT_NEAR(s["leastSeparationPx"].get<double>(), 10, 1e-9);
    EXPECT_EQ(s["leastSeparationAt"], 3);
    EXPECT_EQ(s["leastSeparationPair"], json({1, 2}));
    EXPECT_EQ(s["safetyDistancePx"], 20) << "no safety distance given: one diameter";

    // No calibration and no diameter given: contacts cannot be judged, the least separation can.
    run.erase(run.begin());
    s = summaryOf(run);
    // Null, not 0: a reader must be able to tell "could not be judged" from "no contacts".
    EXPECT_TRUE(s["contacts"].is_null());
    EXPECT_TRUE(s["robotDiameterPx"].is_null());
    EXPECT_NEAR(s["leastSeparationPx"].get<double>(), 10, 1e-9);

    // Given in the header instead, with a safety distance of its own.
    run.insert(run.begin(), json{{"k", "header"}, {"t", 0}, {"options", {{"robotDiameterPx", 20}, {"safetyDistancePx", 35}}}});
    s = summaryOf(run);
    // Contacts still go by the diameter. Judged by 35, the first five gaps would all be inside and
    // make a single episode.
    EXPECT_EQ(s["contacts"], 2);
    EXPECT_EQ(s["safetyDistancePx"], 35);
}

// A robot's snapshot with its mark and whether its heading was known.
json robot(int address, double x, double y, double markX, bool known) {
    return {{"address", address}, {"x", x}, {"y", y}, {"markX", markX}, {"markY", y}, {"headingKnown", known},
            {"lost", false}, {"arrived", false}};
}

json snapshotOf(double t, const json& robots) {
    return {{"k", "snapshot"}, {"t", t}, {"s", {{"phase", "driving"}, {"robots", robots}}}};
}

// Centre distances only between robots whose headings were known: a centre
// placed on no heading (robots turning to find theirs) is no contact; those
// pairs are said from their marks, and their snapshots counted.
TEST(RunAnalysis, SeparationsCountOnlyCentresOfKnownHeading) {
    const json calibrate = event(0, "calibrate", {{"robotDiameterPx", 30}, {"cmPerPx", 0.15}});
    struct Case {
        const char* what;
        std::vector<json> snapshots;
        long contacts;
        json least, leastMarks;  // [px]; null: none
        long leftOut;
    };
    const Case cases[] = {
        {"guessed centres on top of each other: no contact",
         {snapshotOf(1, {robot(1, 100, 100, 85, false), robot(2, 105, 100, 140, false)}),
          snapshotOf(2, {robot(1, 100, 100, 85, true), robot(2, 160, 100, 175, true)})},
         0, 60.0, 55.0, 1},
        {"one robot's heading unknown leaves out its pairs only",
         {snapshotOf(1, {robot(1, 100, 100, 85, true), robot(2, 120, 100, 105, true), robot(3, 110, 100, 300, false)})},
         1, 20.0, 195.0, 1},
        {"every heading known: every pair counts",
         {snapshotOf(1, {robot(1, 100, 100, 85, true), robot(2, 125, 100, 110, true)}),
          snapshotOf(2, {robot(1, 100, 100, 85, true), robot(2, 140, 100, 125, true)})},
         1, 25.0, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::vector<json> run = {calibrate};
        run.insert(run.end(), c.snapshots.begin(), c.snapshots.end());
        const json s = summaryOf(run);
        EXPECT_EQ(s["contacts"], c.contacts) << c.what;
        EXPECT_EQ(s["leastSeparationPx"], c.least) << c.what;
        EXPECT_EQ(s["leastMarkSeparationPx"], c.leastMarks) << c.what;
        EXPECT_EQ(s["separationFramesLeftOut"], c.leftOut) << c.what;
        EXPECT_EQ(s["separationFrames"], c.snapshots.size()) << c.what;
        EXPECT_EQ(s["headingsRecorded"], true) << c.what;
        if (c.least.is_number()) {
            EXPECT_DOUBLE_EQ(s["leastSeparationCm"].get<double>(), c.least.get<double>() * 0.15) << c.what;
        }
        const std::string html = summaryTableHtml(s);
        EXPECT_NE(html.find("between robots whose headings were known"), std::string::npos) << html;
        EXPECT_EQ(html.find("sum-marks") != std::string::npos, c.leftOut > 0) << html;
    }
}

TEST(RunAnalysis, HaltsAreCountedByReasonFromTheSnapshots) {
    const std::vector<R> one = {{1, 0, 0}};
    const json s = summaryOf({snapshot(0, one), snapshot(1, one, "halted", "tracker silent"),
                              snapshot(2, one, "halted", "tracker silent"),
                              snapshot(3, one, "halted", "tracker closed the connection"), snapshot(5, one),
                              snapshot(6, one, "halted", "tracker silent"), snapshot(6.5, one, "halted", "tracker silent")});
    // A change of reason starts a new halt even with no driving between: silent from 1 to 3,
    // closed from 3 to 5, then silent again from 6.
    EXPECT_EQ(s["haltCount"], 3);
    EXPECT_EQ(s["halts"]["tracker silent"]["count"], 2);
    EXPECT_NEAR(s["halts"]["tracker silent"]["seconds"].get<double>(), 2 + 0.5, 1e-9);  // the last closes at the end
    EXPECT_EQ(s["halts"]["tracker closed the connection"]["count"], 1);
    EXPECT_NEAR(s["halts"]["tracker closed the connection"]["seconds"].get<double>(), 2, 1e-9);
}

json phase(double t, const std::string& name) { return event(t, "phase", {{"phase", name}, {"reason", ""}}); }

// Steps as the controller counts them: a "step" event ends one (begun at the
// event before, or where driving began); the step under way at the end or
// when identification began is none.
TEST(RunAnalysis, StepsAreCountedAsTheControllerCountsThem) {
    const std::vector<R> both = {{1, 0, 0, false, true}, {2, 50, 0, false, true}};
    const std::vector<R> oneArrived = {{1, 0, 0, false, true}, {2, 50, 0}};
    const std::vector<R> none = {{1, 0, 0}, {2, 50, 0}};
    struct Case {
        const char* what;
        std::vector<json> records;
        long steps, allArrived;
        bool cutShort;
    };
    const Case cases[] = {
        {"the step cut short by the end is no step",
         {phase(1, "driving"), snapshot(1, none), snapshot(2, both), event(3, "step", {{"step", 1}}), snapshot(3, none),
          snapshot(4, both), phase(5, "ended"), event(5, "end", {{"why", "q was pressed"}})},
         1, 1, true},
        {"arrived in the step's last snapshot, the controller's moment",
         {phase(1, "driving"), snapshot(1, oneArrived), snapshot(2, both), event(3, "step", {{"step", 1}}),
          snapshot(3, oneArrived), event(6, "step", {{"step", 2}}), snapshot(6, none), event(9, "step", {{"step", 3}})},
         3, 1, false},
        {"identification abandons the step under way",
         {phase(1, "driving"), snapshot(1, none), event(2, "step", {{"step", 1}}), snapshot(2, both),
          snapshot(3, both, "identifying"), phase(3, "identifying"), phase(6, "driving"), snapshot(6, both),
          event(7, "step", {{"step", 2}})},
         2, 1, false},
        {"a halt inside a step keeps it",
         {snapshot(1, none), snapshot(2, none, "halted", "tracker silent"), snapshot(3, both),
          event(4, "step", {{"step", 1}})},
         1, 1, false},
        {"the controller's own count, said by the events, wins",
         {phase(1, "driving"), snapshot(1, oneArrived), event(2, "step", {{"step", 1}, {"allArrived", 1}}),
          snapshot(2, none), event(3, "step", {{"step", 2}, {"allArrived", 1}}), snapshot(3, both)},
         2, 1, true},
    };
    for (const Case& c : cases) {
        const json s = summaryOf(c.records);
        EXPECT_EQ(s["steps"], c.steps) << c.what;
        EXPECT_EQ(s["stepsAllArrived"], c.allArrived) << c.what;
        EXPECT_EQ(s["stepCutShort"], c.cutShort) << c.what;
    }
}

// The run's end as the "end" event says it; none: the program died.
TEST(RunAnalysis, TheEndIsTheEndEventsReason) {
    const struct {
        json why;  // null: no end event
        const char* cause;
    } cases[] = {{"q was pressed", "q"},
                 {"--duration ran out", "duration"},
                 {"a signal (SIGTERM)", "signal"},
                 {"a fault: std::bad_alloc", "fault"},
                 {"the controller stopped", "other"},
                 {nullptr, "killed"}};
    for (const auto& c : cases) {
        std::vector<json> run = {snapshot(1, {{1, 0, 0}}),
                                 // the shutdown closes the tracker: no reason of the run's end
                                 event(2, "halt", {{"phase", "reconnecting"}, {"reason", "tracker closed the connection"}})};
        if (!c.why.is_null()) run.push_back(event(2, "end", {{"why", c.why}}));
        const json s = summaryOf(run);
        EXPECT_EQ(s["endCause"], c.cause) << c.why;
        EXPECT_EQ(s["endReason"], c.why);
        const std::string html = summaryTableHtml(s);
        EXPECT_NE(html.find(c.why.is_null() ? "no end record" : c.why.get<std::string>()), std::string::npos) << html;
    }
}

TEST(RunAnalysis, IdentificationRoundsAreTheEventsRounds) {
    const json s = summaryOf({event(10, "identify", {{"rounds", 3}, {"seconds", 6.5}}),
                              event(11, "identify", {{"rounds", 7}, {"seconds", 2}}),
                              event(12, "identify", {{"seconds", 1}})});  // a file that did not say
    EXPECT_EQ(s["identifications"], 3);
    EXPECT_DOUBLE_EQ(s["identificationSeconds"].get<double>(), 9.5);
    EXPECT_EQ(s["identificationRounds"], json({3, 7, nullptr}));
    const std::string html = summaryTableHtml(s);
    EXPECT_NE(html.find("rounds 3, 7, not recorded"), std::string::npos) << html;
    EXPECT_EQ(html.find('?'), std::string::npos) << html;
}

// The safety distance is the run's: calibrated, else the settings', else a diameter.
TEST(RunAnalysis, SafetyDistanceIsTheRunsOwn) {
    const json header = {{"k", "header"}, {"t", 0}, {"options", {{"safetyDistancePx", 35}}}};
    const json calibrated = event(1, "calibrate", {{"robotDiameterPx", 30.6}, {"cmPerPx", 0.147}, {"safetyDistancePx", 39.8}});
    const json diameterOnly = event(1, "calibrate", {{"robotDiameterPx", 30.6}, {"cmPerPx", 0.147}});
    const struct {
        std::vector<json> records;
        double px;
        const char* from;
    } cases[] = {{{header, calibrated}, 39.8, "calibration"},
                 {{calibrated}, 39.8, "calibration"},
                 {{header, diameterOnly}, 35, "settings"},
                 {{diameterOnly}, 30.6, "one diameter"}};
    for (const auto& c : cases) {
        const json s = summaryOf(c.records);
        EXPECT_DOUBLE_EQ(s["safetyDistancePx"].get<double>(), c.px) << c.from;
        EXPECT_EQ(s["safetyDistanceFrom"], c.from);
        EXPECT_DOUBLE_EQ(s["safetyDistanceCm"].get<double>(), c.px * 0.147) << c.from;
    }
}

// Robots left out with --skip-missing: listed while identification looked
// for them, then named in the snapshots' missing; the run's robots are the
// others, and the summary table says which are missing.
TEST(RunAnalysis, RobotsLeftOutAreMissingNotRobotsOfTheRun) {
    json looking = snapshot(1, {{1, 0, 0}, {2, 50, 0}, {3, 90, 0}}, "identifying");
    json driving = snapshot(5, {{1, 0, 0}, {3, 90, 0}});
    driving["s"]["missing"] = json::array({2});
    const json s = summaryOf({looking, driving, snapshot(6, {{1, 0, 0}, {3, 90, 0}})});
    EXPECT_EQ(s["robots"], 2);
    EXPECT_EQ(s["addresses"], json({1, 3}));
    EXPECT_EQ(s["missing"], json({2}));
    const std::string html = summaryTableHtml(s);
    EXPECT_NE(html.find("<tr id=\"sum-missing\"><th>Missing</th><td>1 (2): not found, left out of the run (--skip-missing)</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<td>2 (1, 3)</td>"), std::string::npos) << html;
    // A run with every robot found has no such row.
    EXPECT_EQ(summaryTableHtml(summaryOf({looking})).find("sum-missing"), std::string::npos);
}

TEST(RunAnalysis, HostileRecordsChangeNoFigureAndBreakNothing) {
    RunAnalysis a;
    // Each record has a wrong type or an impossible value in a field the analysis might read. They
    // go through one analysis, so damage done by an early record would show in the figures below.
    const std::vector<json> hostile = {
        {{"k", "snapshot"}, {"t", 1}, {"s", "not an object"}},
        {{"k", "snapshot"}, {"t", 2}, {"s", {{"robots", "none"}}}},
        {{"k", "snapshot"}, {"t", 3}, {"s", {{"robots", {1, "two", nullptr, {{"address", "x"}}, {{"address", 1e30}}}}}}},
        {{"k", "snapshot"}, {"t", 4}, {"s", {{"phase", 5}, {"robots", {{{"address", 7}, {"x", "left"}, {"led", {1}}}}}}}},
        {{"k", "snapshot"}, {"t", nullptr}, {"s", {{"robots", json::array()}}}},
        {{"k", "tracker"}, {"t", 1}, {"b64", "!!!!"}},
        {{"k", "tracker"}, {"t", 1}, {"b64", 12}},
        {{"k", "event"}, {"t", 1}, {"name", 3}, {"data", "x"}},
        {{"k", "event"}, {"t", 1}, {"name", "step"}, {"data", {{"step", "one"}}}},
        {{"k", "event"}, {"t", 1}, {"name", "calibrate"}, {"data", {{"robotDiameterPx", -4}}}},
        {{"k", "dropped"}, {"t", 1}, {"records", -3}},
        {{"k", "header"}, {"t", 1}, {"options", {{"robotDiameterPx", "big"}}}, {"pattern", 5}},
        {{"k", 5}, {"t", "x"}},
    };
    for (const json& r : hostile) a.Add(r);
    a.Finish(RecordingStats());
    const json s = a.Summary();
    // An address that is text, or a number as large as 1e30, makes no robot. Robot 7 counts
    // although its x is text.
    EXPECT_EQ(s["robots"], 1);  // robot 7, the one with a usable address
    EXPECT_EQ(s["trackerFrames"], 0);
    EXPECT_EQ(s["dropped"], 0);
    EXPECT_TRUE(s["robotDiameterPx"].is_null());
    // The step event counts although its number is text: the count goes by the event, not by what
    // its data says.
    EXPECT_EQ(s["steps"], 1);
    const json page = a.PageData();
    EXPECT_TRUE(page["pattern"].is_array());
    // These are the snapshots at times 2, 3 and 4. Unusable robots do not cost a snapshot its
    // frame.
    EXPECT_EQ(page["replay"]["frames"].size(), 3u);  // the snapshots with an object and a time
}

// Ten minutes of 100 robots in 0.1 s snapshots: the page stays within its bounds.
TEST(RunAnalysis, ALongRunStaysWithinThePagesBounds) {
    RunAnalysis a;
    json s = snapshot(0, {}, "driving");
    // This reference stays valid through the loop because only keys that already exist in s are
    // assigned; replacing s or its "s" object would leave it dangling.
    json& robots = s["s"]["robots"];
    for (int i = 0; i < 100; ++i) {
        robots.push_back({{"address", 1000 + i}, {"x", 0}, {"y", 0}, {"dist", 0}, {"theta", 0}, {"targetX", 320},
                          {"targetY", 240}, {"led", {0, 50, 0}}, {"lost", false}, {"arrived", false}});
    }
    const int snapshots = 6000;
    for (int k = 0; k < snapshots; ++k) {
        const double t = k * 0.1;
        s["t"] = t;
        for (int i = 0; i < 100; ++i) {
            // Each robot on a circle of its own, 5 px a snapshot.
            const double angle = t * 0.5 + i;
            robots[static_cast<std::size_t>(i)]["x"] = 320 + 100 * std::cos(angle) + (i % 10) * 5;
            robots[static_cast<std::size_t>(i)]["y"] = 240 + 100 * std::sin(angle) + (i / 10) * 5;
            robots[static_cast<std::size_t>(i)]["dist"] = 100 + 50 * std::sin(angle);
        }
        a.Add(s);
    }
    a.Finish(RecordingStats());
    const json page = a.PageData();
    const json& frames = page["replay"]["frames"];
    // A frame is charged 12 for each robot plus 6, so 1206 here; all 6000 snapshots would come to
    // 7,236,000.
    EXPECT_LE(frames.size() * (12 * 100 + 6), kReplayBudget);
    EXPECT_GT(frames.size(), 500u) << "thinned more than the budget needs";
    // Thinning may skip the very last snapshot, at 599.9 s, so the last frame may lag by up to two
    // replay intervals.
    EXPECT_GE(frames.back()[0].get<double>(), (snapshots - 1) * 0.1 - 2 * page["replay"]["interval"].get<double>())
        << "the replay reaches the end of the run";
    for (const json& segments : page["paths"]) {
        // A path may be split into segments, and the bound holds for their points together.
        std::size_t points = 0;
        for (const json& segment : segments) points += segment.size();
        EXPECT_LE(points, RobotPath::kMaxPoints + 1);
        // The lower bound catches a path thinned so far that it no longer shows the motion.
        EXPECT_GT(points, 750u);
    }
    for (const json& d : page["distance"]) EXPECT_LE(d["mean"].size(), 2000u);
    EXPECT_LE(page["separation"]["min"].size(), 2000u);
    EXPECT_LT(page.dump().size(), 20u << 20) << "[bytes] the page's data";
}

TEST(BinnedSeries, MergesNeighboursWhenFullKeepingLeastGreatestAndCount) {
    // Bins of 1 s, four at most.
    BinnedSeries b(1.0, 4);
    for (int t = 0; t < 4; ++t) b.Add(t + 0.5, t);  // bins 0..3 of 1 s
    ASSERT_EQ(b.Bins().size(), 4u);
    b.Add(4.5, 10);  // past the fourth: pairs merge, 2 s bins
    EXPECT_DOUBLE_EQ(b.Width(), 2.0);
    ASSERT_EQ(b.Bins().size(), 3u);
    EXPECT_EQ(b.Mins(), json({0.0, 2.0, 10.0}));
    EXPECT_EQ(b.Means(), json({0.5, 2.5, 10.0}));
    // Rates divide by the bin's width: two samples in 2 s give 1.0, and the single one at 4.5
    // gives 0.5.
    EXPECT_EQ(b.Rates(), json({1.0, 1.0, 0.5}));
    b.Add(30, 1);  // far past: merges until it fits
    EXPECT_LE(b.Bins().size(), 4u);
    // Doubling from 2 s, 4 s bins reach only 16 s, while 8 s bins reach 32 s and hold the sample
    // at 30.
    EXPECT_GE(b.Width() * 4, 30);
    long total = 0;
    for (const auto& bin : b.Bins()) total += bin.count;
    // Merging adds the counts up, so none of the 4 + 1 + 1 samples may go missing.
    EXPECT_EQ(total, 6);
    b.Add(std::nan(""), 1);
    b.Add(1, std::nan(""));
    // Read after the two NaN calls, so the check below measures the sample at -5 alone.
    const long first = b.Bins().front().count;
    b.Add(-5, 7);  // before the start: the first bin
    EXPECT_EQ(b.Bins().front().count, first + 1);
}

}  // namespace
