// A recorded run as MCAP messages: the robots' scene in metres at the
// recording's scale, headings, who is drawn, the targets, the frame, the
// events as log lines, and log times from the records' steady times that
// never go back. Read back with the tests' own MCAP reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "McapExport.h"
#include "ReportProgram.h"
#include "RunRecorder.h"
#include "mcap_reading.h"
#include "test_net.h"

using nlohmann::json;

namespace {

const double kWallStart = 1700000000.25;               // [s] the header's wall clock at the file's start
const std::uint64_t kAnchor = 1700000000250000000ull;  // [ns] the same

struct Exported {
    std::map<std::string, std::vector<McapMessage>> byTopic;
    std::vector<McapMessage> all;
};

Exported exportRecords(const std::vector<json>& records,
                       McapExport::Options options = McapExport::Options()) {
    std::string bytes;
    {
        McapExport mcap(options);
        mcap.OpenInMemory(&bytes);
        for (const json& r : records) mcap.Add(r);
        std::string error;
        EXPECT_TRUE(mcap.Close(&error)) << error;
    }
    Exported e;
    EXPECT_TRUE(mcapMessages(bytes, &e.all));
    std::map<int, std::string> topics;
    bool whole = false;
    for (const McapRecord& r : mcapRecords(bytes, 8, bytes.size() - 8, &whole)) {
        if (r.op != 0x04) continue;
        McapFields f(r.content);
        const int id = f.u16();
        f.u16();
        topics[id] = f.text();
    }
    for (const McapMessage& m : e.all) e.byTopic[topics[m.channel]].push_back(m);
    return e;
}

json header(json options = json::object()) {
    return {{"k", "header"},
            {"t", 0},
            {"format", "position-controller run"},
            {"version", 1},
            {"wallStart", kWallStart},
            {"options", options},
            {"pattern", {{"points", json::array()}}}};
}

json event(double t, const std::string& name, json data) {
    return {{"k", "event"}, {"t", t}, {"name", name}, {"data", data}};
}

json robot(int address, double x, double y, double theta, bool seen = true, bool lost = false) {
    return {
        {"address", address}, {"particle", 0}, {"seen", seen},      {"x", x},      {"y", y}, {"theta", theta},
        {"targetX", 0},       {"targetY", 0},  {"led", {50, 0, 0}}, {"lost", lost}};
}

json snapshot(double t, json robots, double cmPerPixel = 0.2) {
    return {{"k", "snapshot"},
            {"t", t},
            {"s", {{"phase", "driving"}, {"cmPerPixel", cmPerPixel}, {"robots", robots}}}};
}

const json* entity(const json& scene, const std::string& id) {
    for (const json& e : scene["entities"]) {
        if (e["id"] == id) return &e;
    }
    return nullptr;
}

TEST(McapExport, TheRobotsSceneIsInMetresAtTheRecordingsScale) {
    json a = robot(2001, 100, 50, 90);
    a["targetX"] = 200;
    a["targetY"] = 100;
    json scene2 = snapshot(2.0, {a, robot(2002, 300, 300, 0, false), robot(2003, 10, 20, 180, true, true)});
    scene2["s"]["pattern"] = {{100, 50}, {300, 200}};
    const Exported e = exportRecords({header(), scene2});
    ASSERT_EQ(e.byTopic.at("/robots").size(), 1u);
    const McapMessage& m = e.byTopic.at("/robots")[0];
    EXPECT_EQ(m.logTime, kAnchor + 2000000000ull);
    const json scene = json::parse(m.data);
    EXPECT_EQ(scene["deletions"][0]["type"], 1) << "a scene replaces the one before it whole";
    ASSERT_EQ(scene["entities"].size(), 2u) << "a robot not seen is not drawn";
    EXPECT_EQ(entity(scene, "robot-2002"), nullptr);
    const json* first = entity(scene, "robot-2001");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)["frame_id"], "camera");
    EXPECT_EQ((*first)["timestamp"]["sec"], 1700000002);
    EXPECT_EQ((*first)["timestamp"]["nsec"], 250000000);
    const json& body = (*first)["cylinders"][0];
    EXPECT_NEAR(body["pose"]["position"]["x"].get<double>(), 0.2, 1e-9);  // 100 px at 0.2 cm/px
    EXPECT_NEAR(body["pose"]["position"]["y"].get<double>(), 0.1, 1e-9);
    EXPECT_NEAR(body["size"]["x"].get<double>(), 0.045, 1e-9);
    EXPECT_EQ(body["color"]["a"], 1);
    // 90 degrees counter-clockwise with y up points up the image: a quarter
    // turn clockwise about the image frame's z (which points into the floor).
    const json& heading = (*first)["arrows"][0];
    EXPECT_NEAR(heading["pose"]["orientation"]["z"].get<double>(), -std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(heading["pose"]["orientation"]["w"].get<double>(), std::sqrt(0.5), 1e-4);
    EXPECT_EQ(heading["color"]["r"], 1) << "the heading in the LED's colour";
    EXPECT_EQ((*first)["texts"][0]["text"], "2001");
    const json* lost = entity(scene, "robot-2003");
    ASSERT_NE(lost, nullptr);
    EXPECT_LT((*lost)["cylinders"][0]["color"]["a"].get<double>(), 1) << "a lost robot is drawn faint";

    ASSERT_EQ(e.byTopic.at("/targets").size(), 1u);
    const json targets = json::parse(e.byTopic.at("/targets")[0].data);
    ASSERT_EQ(targets["entities"].size(), 2u)
        << "only a robot with a target has one drawn, beside the pattern";
    const json* pattern = entity(targets, "pattern");
    ASSERT_NE(pattern, nullptr);
    ASSERT_EQ((*pattern)["cylinders"].size(), 2u);
    EXPECT_NEAR((*pattern)["cylinders"][1]["pose"]["position"]["x"].get<double>(), 0.6, 1e-9);
    EXPECT_NEAR((*pattern)["cylinders"][1]["pose"]["position"]["y"].get<double>(), 0.4, 1e-9);
    const json* target = entity(targets, "target-2001");
    ASSERT_NE(target, nullptr);
    EXPECT_NEAR((*target)["cylinders"][0]["pose"]["position"]["x"].get<double>(), 0.4, 1e-9);

    ASSERT_EQ(e.byTopic.at("/tf").size(), 1u);
    const json frame = json::parse(e.byTopic.at("/tf")[0].data);
    EXPECT_EQ(frame["parent_frame_id"], "world");
    EXPECT_EQ(frame["child_frame_id"], "camera");
    EXPECT_EQ(frame["rotation"]["x"], 1) << "the image's y (down) turned up";
}

TEST(McapExport, TargetsAndPatternGoOutWhenTheyChangeAndOnceASecond) {
    auto pass = [](double t, int targetX, int patternX) {
        json r = robot(1, 10, 10, 0);
        r["targetX"] = targetX;
        r["targetY"] = 5;
        json record = snapshot(t, {r});
        record["s"]["pattern"] = {{patternX, 5}};
        return record;
    };
    const Exported e =
        exportRecords({header(), pass(1.0, 50, 50), pass(1.1, 50, 50), pass(1.2, 50, 60), pass(1.3, 70, 60),
                       pass(1.4, 70, 60), pass(2.3, 70, 60), pass(2.4, 70, 60)});
    std::vector<std::uint64_t> times;
    for (const McapMessage& m : e.byTopic.at("/targets")) times.push_back((m.logTime - kAnchor) / 100000000u);
    EXPECT_EQ(times, (std::vector<std::uint64_t>{10, 12, 13, 23}))
        << "[0.1 s] the first, a new pattern, a new target, a second on";
}

TEST(McapExport, TheScaleComesFromTheSnapshotTheCalibrationOrTheHeader) {
    const struct {
        const char* what;
        std::vector<json> before;
        double snapshotScale;
        double metresAt100Px;
        bool warned;
    } cases[] = {
        {"the snapshot's own", {header()}, 0.2, 0.2, false},
        {"the calibrate event's", {header(), event(1, "calibrate", {{"cmPerPx", 0.3}})}, 0, 0.3, false},
        {"the header's robot diameter", {header({{"robotDiameterPx", 30}})}, 0, 0.15, false},
        {"none: 1 px drawn as 1 mm, said once", {header()}, 0, 0.1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<json> records = c.before;
        records.push_back(snapshot(2, {robot(7, 100, 0, 0)}, c.snapshotScale));
        records.push_back(snapshot(3, {robot(7, 100, 0, 0)}, c.snapshotScale));
        const Exported e = exportRecords(records);
        ASSERT_EQ(e.byTopic.at("/robots").size(), 2u);
        const json scene = json::parse(e.byTopic.at("/robots")[1].data);
        EXPECT_NEAR(scene["entities"][0]["cylinders"][0]["pose"]["position"]["x"].get<double>(),
                    c.metresAt100Px, 1e-9);
        int warnings = 0;
        if (e.byTopic.count("/events")) {
            for (const McapMessage& m : e.byTopic.at("/events"))
                warnings += json::parse(m.data)["level"] == 3;
        }
        EXPECT_EQ(warnings, c.warned ? 1 : 0);
    }
}

TEST(McapExport, EventsAreLogLinesWithTheirLevels) {
    const struct {
        const char* name;
        json data;
        int level;
        const char* says;
    } cases[] = {
        {"halt", {{"reason", "tracker silent"}}, 3, "tracker silent"},
        {"step", {{"step", 3}}, 2, "step 3 done, step 4 began"},
        {"identify", {{"mode", "binary"}, {"seconds", 2.25}, {"ok", false}}, 3, "identification failed"},
        {"identify", {{"mode", "binary"}, {"seconds", 2.25}, {"rounds", 4}}, 2, "4 rounds"},
        {"calibrate",
         {{"robotDiameterPx", 30.66}, {"cmPerPx", 0.14677}, {"safetyDistancePx", 39.86}},
         2,
         "0.1468 cm/px"},
        {"tracker", {{"state", "closed"}, {"was", "ok"}}, 3, "tracker closed"},
        {"end", {{"why", "q was pressed"}}, 2, "q was pressed"},
        {"something-new", {{"a", 1}}, 2, "something-new {\"a\":1}"},
        {"said", "in words", 2, "said \"in words\""},
    };
    std::vector<json> records = {header()};
    for (std::size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        records.push_back(event(1.0 + static_cast<double>(k), cases[k].name, cases[k].data));
    }
    const Exported e = exportRecords(records);
    ASSERT_EQ(e.byTopic.at("/events").size(), sizeof cases / sizeof cases[0]);
    for (std::size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        SCOPED_TRACE(cases[k].name);
        const McapMessage& m = e.byTopic.at("/events")[k];
        const json log = json::parse(m.data);
        EXPECT_EQ(log["level"], cases[k].level);
        EXPECT_NE(log["message"].get<std::string>().find(cases[k].says), std::string::npos) << log["message"];
        EXPECT_EQ(m.logTime, kAnchor + (1 + k) * 1000000000ull);
        EXPECT_EQ(log["timestamp"]["sec"].get<std::uint64_t>() * 1000000000ull +
                      log["timestamp"]["nsec"].get<std::uint64_t>(),
                  m.logTime);
    }
}

TEST(McapExport, LogTimesNeverGoBack) {
    // A time that goes back, one that is null and one out of any range keep the latest.
    const Exported e =
        exportRecords({header(),
                       event(2.0, "step", {{"step", 1}}),
                       event(1.5, "step", {{"step", 2}}),
                       {{"k", "event"}, {"t", nullptr}, {"name", "step"}, {"data", {{"step", 3}}}},
                       event(-4, "step", {{"step", 4}}),
                       event(2.5, "step", {{"step", 5}})});
    const std::vector<McapMessage>& logs = e.byTopic.at("/events");
    ASSERT_EQ(logs.size(), 5u);
    const std::uint64_t two = kAnchor + 2000000000ull;
    const std::uint64_t expected[] = {two, two, two, two, kAnchor + 2500000000ull};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(logs[k].logTime, expected[k]) << k;
}

TEST(McapExport, ScenesAreThinnedOnlyWhenAsked) {
    std::vector<json> records = {header()};
    for (int k = 0; k < 32; ++k)
        records.push_back(snapshot(k / 32.0, {robot(1, 10, 10, 0)}));  // 32 passes a second
    EXPECT_EQ(exportRecords(records).byTopic.at("/robots").size(), 32u);
    McapExport::Options tenth;
    tenth.sceneInterval = 0.1;
    const Exported thinned = exportRecords(records, tenth);
    const std::vector<McapMessage>& scenes = thinned.byTopic.at("/robots");
    ASSERT_EQ(scenes.size(), 8u);  // every fourth pass: 0.125 s apart, the first at or past 0.1 s
    for (std::size_t k = 1; k < scenes.size(); ++k)
        EXPECT_EQ(scenes[k].logTime - scenes[k - 1].logTime, 125000000u);
}

TEST(McapExport, HostileRecordsGiveAWholeFileOfValidJson) {
    json wild = robot(9, 1e308, -1e308, 1e308);  // far past any frame
    wild["led"] = {1, 2};
    wild["targetX"] = 2000000000;  // [px] 2000 km at 0.1 cm/px
    wild["targetY"] = 1;
    json wrong = robot(10, 0, 0, 0);
    wrong["address"] = "ten";
    wrong["x"] = "left";
    const std::vector<json> records = {
        {{"k", "header"}, {"t", "soon"}, {"wallStart", -1}, {"options", {1, 2, 3}}},
        {{"k", "snapshot"}, {"t", 1e300}, {"s", {{"robots", "none"}}}},
        {{"k", "snapshot"}, {"t", 1}, {"s", json::array({1, 2})}},
        {{"k", "snapshot"}, {"t", 2}, {"s", {{"cmPerPixel", "big"}, {"robots", {wild, wrong, 7, nullptr}}}}},
        {{"k", "event"}, {"t", 3}, {"name", 42}, {"data", {{"reason", {1, 2}}}}},
        {{"k", "event"}, {"t", 4}, {"name", "calibrate"}, {"data", {{"cmPerPx", -5}}}},
        {{"k", "dropped"}, {"t", 5}, {"records", 1e300}},
        {{"k", "dropped"}, {"t", 5.5}, {"records", 12}},
        {{"t", 6}},
        json::array({1, 2, 3}),
    };
    const Exported e = exportRecords(records);
    ASSERT_FALSE(e.all.empty());
    std::uint64_t last = 0;
    for (const McapMessage& m : e.all) {
        EXPECT_GE(m.logTime, last);
        last = m.logTime;
        const json message = json::parse(m.data, nullptr, false);
        ASSERT_FALSE(message.is_discarded()) << m.data;
    }
    ASSERT_EQ(e.byTopic.at("/robots").size(), 1u) << "only the snapshot with a list of robots is a scene";
    const json scene = json::parse(e.byTopic.at("/robots")[0].data);
    // Neither a robot without a numeric address or centre nor one 1e305 m away.
    EXPECT_TRUE(scene["entities"].empty()) << scene.dump();
    EXPECT_TRUE(json::parse(e.byTopic.at("/targets")[0].data)["entities"].empty()) << "a target as far";
    const std::string lastLog = json::parse(e.byTopic.at("/events").back().data)["message"];
    EXPECT_EQ(lastLog, "the recorder dropped 12 records so far");
}

// run-report FILE --mcap OUT, as a lab types it.
int runReportArgs(const std::vector<std::string>& args, std::string* out, std::string* err) {
    std::vector<const char*> argv = {"run-report"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int status = runReport(static_cast<int>(argv.size()), argv.data(), o, e);
    *out = o.str();
    *err = e.str();
    return status;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(McapExport, RunReportWritesTheFileOrSaysWhyNot) {
    const std::string recording = testTempFile("mcap");
    ASSERT_FALSE(recording.empty());
    const std::string page = recording + ".html", mcap = recording + ".mcap";
    {
        std::ofstream f(recording, std::ios::binary | std::ios::trunc);
        f << header().dump() << "\n"
          << snapshot(1, {robot(5, 10, 10, 0)}).dump() << "\n"
          << event(2, "end", {{"why", "q was pressed"}}).dump() << "\n";
    }
    std::string out, err;
    ASSERT_EQ(runReportArgs({recording, "-o", page, "--mcap", mcap}, &out, &err), 0) << err;
    // The frame, the scene, its targets and the end.
    EXPECT_NE(out.find(".mcap (4 messages"), std::string::npos) << out;
    std::vector<McapMessage> messages;
    EXPECT_TRUE(mcapMessages(fileText(mcap), &messages));
    EXPECT_EQ(messages.size(), 4u);
    std::ifstream temporary(mcap + ".part");
    EXPECT_FALSE(temporary.is_open()) << "the temporary is left behind";

    const std::string nowhere = recording + "-no-such-folder/run.mcap";
    EXPECT_EQ(runReportArgs({recording, "-o", page, "--mcap", nowhere}, &out, &err), 1);
    EXPECT_NE(err.find("cannot write the MCAP file"), std::string::npos) << err;

    // A recording that cannot be read leaves no export and no temporary behind.
    const std::string none = recording + "-none.mcap";
    EXPECT_EQ(runReportArgs({recording + "-missing", "-o", page, "--mcap", none}, &out, &err), 1);
    for (const std::string& f : {none, none + ".part"}) EXPECT_FALSE(std::ifstream(f).is_open()) << f;

    // An export named as the page, the CSV or the recording is refused, and that file left as it was.
    const std::string before = fileText(recording);
    const std::string csv = recording + ".csv";
    for (const std::string& name : {page, csv}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runReportArgs({recording, "-o", page, "--csv", csv, "--mcap", name}, &out, &err), 2);
        EXPECT_NE(err.find("give it a name of its own"), std::string::npos) << err;
    }
    EXPECT_EQ(runReportArgs({recording, "-o", page, "--mcap", recording}, &out, &err), 1);
    EXPECT_NE(err.find("itself"), std::string::npos) << err;
    EXPECT_EQ(fileText(recording), before);
    for (const std::string& f : {recording, page, mcap, csv}) std::remove(f.c_str());
}

}  // namespace
