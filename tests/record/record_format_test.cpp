// The recording's format: every record kind written by the recorder and
// read back, plain and zstd-compressed; tracker bytes of every value; base64;
// the reader on damaged, cut and hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordLines.h"
#include "RecordingReader.h"
#include "RunRecorder.h"
#include "ViewSnapshot.h"
#include "record_files.h"

using nlohmann::json;

namespace {

// Every byte value, then a length's worth more of them, so each base64
// padding case meets every byte.
std::string everyByte(std::size_t length) {
    std::string bytes;
    // 7 and 256 have no common factor, so 256 bytes in a row hold each value once. Adding the
    // length makes each chunk start elsewhere: length 3 gives 3, 10, 17.
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 7 + length) & 0xff));
    return bytes;
}

// The centimetre figures as the program fills them: pixels times the scale,
// null (not finite) before calibration.
void fillCentimetres(ViewSnapshot& s) {
    const auto cm = [&](double px) { return s.cmPerPixel > 0 ? px * s.cmPerPixel : std::nan(""); };
    s.arrivalRadiusCm = cm(s.arrivalRadiusPx);
    s.safetyDistanceCm = cm(s.safetyDistancePx);
    for (ViewRobot& r : s.robots) {
        r.xCm = cm(r.x);
        r.yCm = cm(r.y);
        r.distCm = cm(r.dist);
        r.nearestCm = cm(r.nearest);
    }
}

// A snapshot read back against the whole JSON of the one recorded: every
// field the same, the centimetre figures (worked out by the reader from a
// lean line) within their written 1/100 cm.
void expectSameSnapshot(const json& read, const ViewSnapshot& recorded, const std::string& where) {
    const json whole = json::parse(snapshotJson(recorded));
    const auto close = [&](const json& a, const json& b, const std::string& name) {
        if (a.is_null() || b.is_null()) {
            EXPECT_EQ(a, b) << where << ": " << name;
        } else {
            ASSERT_TRUE(a.is_number() && b.is_number()) << where << ": " << name << " " << a << " " << b;
            EXPECT_LE(std::fabs(a.get<double>() - b.get<double>()), 0.01 + 1e-9) << where << ": " << name;
        }
    };
    ASSERT_TRUE(read.is_object()) << where;
    json a = read, b = whole;
    for (const char* name : {"arrivalRadiusCm", "safetyDistanceCm"}) {
        close(a.value(name, json("missing")), b[name], name);
        a.erase(name);
        b.erase(name);
    }
    ASSERT_EQ(a["robots"].size(), b["robots"].size()) << where;
    for (std::size_t i = 0; i < b["robots"].size(); ++i) {
        for (const char* name : {"xCm", "yCm", "distCm", "nearestCm"}) {
            close(a["robots"][i].value(name, json("missing")), b["robots"][i][name], name);
            a["robots"][i].erase(name);
            b["robots"][i].erase(name);
        }
    }
    EXPECT_EQ(a, b) << where;
}

ViewSnapshot twoRobotSnapshot() {
    ViewSnapshot s;
    s.time = 1766380012.5;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 29.5;
    s.patternSize = "middle";
    s.pattern = {{100, 100}, {540, 100}};
    ViewRobot a;
    a.address = 2001;
    a.x = 120.25;
    a.y = 98.5;
    a.theta = -45;
    a.targetX = 540;
    a.targetY = 100;
    a.dist = 419.75;
    a.left = -37;
    a.right = 100;
    a.led[1] = 50;
    a.battery = 87;
    ViewRobot b = a;
    b.address = 2002;
    b.particle = 1;
    b.lost = true;
    b.arrived = true;
    s.robots = {a, b};
    fillCentimetres(s);
    return s;
}

// Writes one of every kind through the recorder and returns what it gave.
struct Written {
    // One record is expected for each chunk, the empty one included.
    std::vector<std::string> trackerChunks;
    std::vector<RobotCommand> commands;
    ViewSnapshot snapshot;
};

// The test reads the records back in the order of these calls, and the times rise from 0.5 to
// 0.56. A call added here needs its check at the same place there and one more in the expected
// count.
Written writeEveryKind(RunRecorder& recorder) {
    Written w;
    recorder.Header(json{{"addresses", {2001, 2002}}, {"identify", "binary"}},
                    json{{"points", {{100, 100}, {540, 100}}}}, json{{"mode", "binary"}});
    // The short lengths meet each base64 padding: 1 byte ends in two '=', 2 bytes in one, 3 in
    // none. 255 and 256 lie on either side of a full round of byte values.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 300u}) w.trackerChunks.push_back(everyByte(length));
    double t = 0.5;
    for (const std::string& chunk : w.trackerChunks) {
        recorder.TrackerBytes(t, chunk.data(), static_cast<int>(chunk.size()));
        t += 0.001;
    }
    // Over the two robots no two of the six fields hold the same pair of values, so fields written
    // in the wrong order cannot go unseen.
    w.commands = {{2001, -100, 100, 50, 0, 0}, {2002, 0, -1, 0, 25, 50}};
    recorder.Commands(0.51, w.commands);
    recorder.Event(0.52, "halt", json{{"reason", "tracker silent"}, {"robots", 2}});
    // 0xff and 0xfe occur nowhere in valid UTF-8, while c3 a9 is a proper two-byte letter. The
    // JSON library throws by default when it writes invalid text, so the recorder has to replace
    // such bytes first.
    recorder.Event(0.53, std::string("odd\xff name"), json{{"text", std::string("caf\xc3\xa9 \xfe")}});
    w.snapshot = twoRobotSnapshot();
    recorder.Snapshot(0.54, w.snapshot);
    // The format is one record to a line: a line break left inside would cut this one in two for
    // the reader.
    recorder.Snapshot(0.55, std::string("{\"phase\": \"driving\",\n \"robots\": []}"));  // pretty: made one line
    recorder.Snapshot(0.56, std::string("{\"phase\": \"driv"));                           // not JSON: kept as text
    return w;
}

// The parameter is the file's extension, which decides whether the recorder writes plain lines or
// a compressed stream.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, EveryRecordKindReadsBackAsWritten) {
    TempRecording file(GetParam());
    RunRecorder recorder;
    std::string error;
    const bool compressed = std::string(GetParam()) == ".zst";
    if (compressed && !recordingCompressionAvailable()) {
        EXPECT_FALSE(recorder.Open(file.path(), &error));
        EXPECT_NE(error.find("no zstd"), std::string::npos) << error;
        EXPECT_NE(error.find(file.path()), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
    const Written w = writeEveryKind(recorder);
    recorder.Close();
    EXPECT_FALSE(recorder.Stopped()) << recorder.StopMessage();
    EXPECT_EQ(recorder.Dropped(), 0u);

    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_TRUE(stats.error.empty()) << stats.error;
    EXPECT_EQ(stats.compressed, compressed);
    EXPECT_FALSE(stats.tornTail);
    EXPECT_FALSE(stats.cutStream);
    EXPECT_EQ(stats.badLines, 0u);
    const std::size_t expected = 1 + w.trackerChunks.size() + 1 + 2 + 3 + 1;  // ... and the closing "dropped"
    ASSERT_EQ(records.size(), expected);

    std::size_t i = 0;
    const json& header = records[i++];
    EXPECT_EQ(header["k"], "header");
    EXPECT_EQ(header["version"], kRecordingVersion);
    EXPECT_EQ(header["options"]["addresses"], json({2001, 2002}));
    EXPECT_EQ(header["pattern"]["points"][1], json({540, 100}));
    EXPECT_EQ(header["identification"]["mode"], "binary");
    EXPECT_GT(header["wallStart"].get<double>(), 1.6e9);  // [s] since 1970: after 2020

    for (const std::string& chunk : w.trackerChunks) {
        std::string bytes;
        ASSERT_TRUE(trackerBytesOf(records[i], &bytes)) << records[i].dump();
        EXPECT_EQ(bytes, chunk);
        ++i;
    }
    EXPECT_DOUBLE_EQ(records[1]["t"].get<double>(), 0.5);

    std::vector<RobotCommand> commands;
    ASSERT_TRUE(commandsOf(records[i++], &commands));
    ASSERT_EQ(commands.size(), w.commands.size());
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const int got[] = {commands[k].address, commands[k].left, commands[k].right, commands[k].red,
                           commands[k].green, commands[k].blue};
        const int want[] = {w.commands[k].address, w.commands[k].left, w.commands[k].right, w.commands[k].red,
                            w.commands[k].green, w.commands[k].blue};
        EXPECT_EQ(std::vector<int>(got, got + 6), std::vector<int>(want, want + 6));
    }

    const json& halt = records[i++];
    EXPECT_EQ(halt["k"], "event");
    EXPECT_EQ(halt["name"], "halt");
    EXPECT_EQ(halt["data"], json({{"reason", "tracker silent"}, {"robots", 2}}));
    EXPECT_DOUBLE_EQ(halt["t"].get<double>(), 0.52);
    const json& odd = records[i++];  // invalid UTF-8 became U+FFFD, the valid kept
    EXPECT_EQ(odd["name"], "odd\xef\xbf\xbd name");
    EXPECT_EQ(odd["data"]["text"], "caf\xc3\xa9 \xef\xbf\xbd");

    const json& snap = records[i++];
    EXPECT_EQ(snap["k"], "snapshot");
    expectSameSnapshot(snap["s"], w.snapshot, "the snapshot");
    EXPECT_EQ(snap["s"]["robots"][0]["left"], -37);
    EXPECT_EQ(snap["s"]["robots"][1]["lost"], true);
    EXPECT_EQ(records[i++]["s"], json({{"phase", "driving"}, {"robots", json::array()}}));
    const json& notJson = records[i++];
    EXPECT_FALSE(notJson.contains("s"));
    EXPECT_EQ(notJson["text"], "{\"phase\": \"driv");

    const json& dropped = records[i++];
    EXPECT_EQ(dropped["k"], "dropped");
    EXPECT_EQ(dropped["records"], 0);
    EXPECT_EQ(dropped["final"], true);
    EXPECT_DOUBLE_EQ(dropped["t"].get<double>(), 0.56);  // the latest time given
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, RoundTrip, ::testing::Values(".jsonl", ".zst"));

// A run's snapshots as the recorder gets them, pass by pass, with what a
// delta must carry: jitter below the written places, a robot joining, one
// leaving, two changing places (no delta can say that), a phase and a
// reason, a number turning null and back.
std::vector<ViewSnapshot> passesOfARun() {
    std::vector<ViewSnapshot> passes;
    ViewSnapshot s = twoRobotSnapshot();
    for (int i = 2; i < 16; ++i) {
        ViewRobot r = s.robots[0];
        r.address = 2001 + i;
        r.particle = i;
        r.x = 30.0 * i;
        s.robots.push_back(r);
    }
    for (int k = 0; k < 60; ++k) {
        s.time += 1.0 / 30;
        for (std::size_t i = 0; i < s.robots.size(); ++i) {
            ViewRobot& r = s.robots[i];
            if (i % 3 != 0) r.x += 0.5;          // moves
            if (i % 3 == 1) r.y += 0.0004;       // under the written 1/100: no change
            r.left = (k + static_cast<int>(i)) % 7 == 0 ? -r.left : r.left;
        }
        if (k == 10) {
            ViewRobot r = s.robots[1];
            r.address = 2100;
            s.robots.push_back(r);
        }
        if (k == 15) s.robots.erase(s.robots.begin() + 4);
        if (k == 25) std::swap(s.robots[2], s.robots[3]);
        if (k == 30) {
            s.phase = "halted";
            s.reason = "tracker silent";
            s.found = {2001, 2002};
        }
        s.robots[5].x = k == 33 ? std::nan("") : 200;
        if (k == 20) {  // calibrated: centimetre figures from here, to a scale of many places
            s.cmPerPixel = 0.146812345678;
            s.robotDiameterPx = 30.65;
            s.arrivalRadiusPx = 15.33;
            s.safetyDistancePx = 39.85;
            for (ViewRobot& r : s.robots) r.nearest = 41.237;
        }
        if (k >= 20) s.robots[0].x = 1919.995 - k;  // far out, where the scale's places count most
        fillCentimetres(s);
        passes.push_back(s);
    }
    return passes;
}

TEST_P(RoundTrip, SnapshotsWrittenAsDeltasReadBackWhole) {
    if (std::string(GetParam()) == ".zst" && !recordingCompressionAvailable()) GTEST_SKIP() << "no zstd";
    TempRecording file(GetParam());
    RunRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
    const std::vector<ViewSnapshot> passes = passesOfARun();
    for (std::size_t k = 0; k < passes.size(); ++k) recorder.Snapshot(static_cast<double>(k) / 30, passes[k]);
    recorder.Close();

    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_EQ(stats.unmergedSnapshots, 0u);
    std::size_t k = 0;
    for (const json& r : records) {
        if (r["k"] != "snapshot") continue;
        ASSERT_LT(k, passes.size());
        EXPECT_FALSE(r.contains("d"));
        expectSameSnapshot(r["s"], passes[k], "pass " + std::to_string(k));
        ++k;
    }
    EXPECT_EQ(k, passes.size());

    if (std::string(GetParam()) != ".jsonl") return;
    // As stored: deltas, whole ones at least once a second of t and where the robots changed places.
    std::size_t deltas = 0;
    double lastWhole = -1;
    bool wholeAtSwap = false;
    std::istringstream lines(readWholeFile(file.path()));
    for (std::string line; std::getline(lines, line);) {
        const json r = json::parse(line);
        if (r["k"] != "snapshot") continue;
        // Lean: no centimetre copy of a pixel figure, whole or in a delta.
        for (const char* derived : {"\"xCm\"", "\"yCm\"", "\"distCm\"", "\"nearestCm\"", "\"arrivalRadiusCm\"",
                                    "\"safetyDistanceCm\""}) {
            EXPECT_EQ(line.find(derived), std::string::npos) << derived << " in " << line.substr(0, 80);
        }
        const double t = r["t"];
        if (r.contains("d")) {
            ++deltas;
            EXPECT_LT(t - lastWhole, 1.0) << line.substr(0, 80);
            EXPECT_EQ(r["d"]["base"].get<int>() + 1, r["d"]["seq"].get<int>());
        } else {
            ASSERT_TRUE(r.contains("s") && r.contains("seq")) << line.substr(0, 80);
            lastWhole = t;
            wholeAtSwap = wholeAtSwap || std::fabs(t - 25 / 30.0) < 1e-9;
        }
    }
    EXPECT_GT(deltas, passes.size() / 2);
    EXPECT_TRUE(wholeAtSwap) << "robots that changed places go whole";
}

TEST(Reader, ASnapshotDeltaWithoutItsBaseIsNotRebuilt) {
    TempRecording file(".jsonl");
    {
        RunRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
        const std::vector<ViewSnapshot> passes = passesOfARun();
        for (std::size_t k = 0; k < 40; ++k) recorder.Snapshot(static_cast<double>(k) / 30, passes[k]);
    }
    // Damage one delta early on: it and those after it up to the next whole one cannot be rebuilt.
    std::istringstream lines(readWholeFile(file.path()));
    std::string kept;
    int snapshots = 0, damagedAt = -1, nextWhole = -1;
    for (std::string line; std::getline(lines, line);) {
        const bool delta = line.find("\"d\":") != std::string::npos;
        if (line.find("\"snapshot\"") != std::string::npos) {
            if (delta && damagedAt < 0 && snapshots >= 3) {
                damagedAt = snapshots++;
                kept += "{\"k\":\"snapshot\",\"t\":0.1,\"d\":{\"seq\":\n";  // torn into a bad line
                continue;
            }
            if (!delta && damagedAt >= 0 && nextWhole < 0) nextWhole = snapshots;
            ++snapshots;
        }
        kept += line + "\n";
    }
    ASSERT_GT(damagedAt, 0);
    ASSERT_GT(nextWhole, damagedAt + 1);
    writeWholeFile(file.path(), kept);

    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_EQ(stats.badLines, 1u);
    EXPECT_EQ(stats.unmergedSnapshots, static_cast<std::size_t>(nextWhole - damagedAt - 1));
    const std::vector<ViewSnapshot> passes = passesOfARun();
    int k = 0;
    for (const json& r : records) {
        if (r["k"] != "snapshot") continue;
        if (k == damagedAt) ++k;  // the torn one is no record
        if (k > damagedAt && k < nextWhole) {
            EXPECT_FALSE(r.contains("s")) << "pass " << k << " rebuilt on the wrong base";
        } else {
            expectSameSnapshot(r["s"], passes[static_cast<std::size_t>(k)], "pass " + std::to_string(k));
        }
        ++k;
    }
    EXPECT_EQ(k, 40);
}

// The chain merged by address: after a robot goes, the next change still
// lands on the robot it names; a snapshot both whole and a change (no seq)
// is skipped and counted, and breaks the chain; more robots than the table
// stop the reading with a message.
// The centimetre figures a lean line leaves out are worked out on reading,
// each chain's snapshot anew (a delta moves the pixels only); files that
// carry them (older recordings) are read as written, figure for figure.
TEST(Reader, WorksOutTheCentimetresOfLeanSnapshotsAndKeepsThoseWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        json firstRobot;   // robot 0 of the last snapshot read: the fields checked
        json safetyCm;     // the last snapshot's safetyDistanceCm
    };
    const std::vector<Case> cases = {
        {"lean, calibrated, then a delta",
         {R"({"k":"snapshot","t":0,"seq":1,"s":{"cmPerPixel":0.15,"safetyDistancePx":40,"robots":[{"address":7,"x":100,"y":20.5,"dist":3,"nearest":0}]}})",
          R"({"k":"snapshot","t":0.1,"d":{"kind":"delta","seq":2,"base":1,"robots":[{"address":7,"x":200.07}]}})"},
         {{"xCm", 30.01}, {"yCm", 3.08}, {"distCm", 0.45}, {"nearestCm", 0}},
         6},
        {"lean, not calibrated",
         {R"({"k":"snapshot","t":0,"seq":1,"s":{"cmPerPixel":0,"safetyDistancePx":40,"robots":[{"address":7,"x":100,"y":20,"dist":3,"nearest":0}]}})"},
         {{"xCm", nullptr}, {"yCm", nullptr}, {"distCm", nullptr}, {"nearestCm", nullptr}},
         nullptr},
        {"older file: the figures written are kept, also through a delta",
         {R"({"k":"snapshot","t":0,"seq":1,"s":{"cmPerPixel":0.15,"safetyDistancePx":40,"safetyDistanceCm":6.2,"robots":[{"address":7,"x":100,"xCm":15.5,"y":20,"yCm":3,"dist":3,"distCm":0.5,"nearest":0,"nearestCm":0}]}})",
          R"({"k":"snapshot","t":0.1,"d":{"kind":"delta","seq":2,"base":1,"robots":[{"address":7,"x":200,"xCm":30.5}]}})"},
         {{"xCm", 30.5}, {"yCm", 3}, {"distCm", 0.5}, {"nearestCm", 0}},
         6.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRecording file(".jsonl");
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        writeWholeFile(file.path(), text);
        RecordingStats stats;
        const std::vector<json> records = readRecording(file.path(), &stats);
        ASSERT_EQ(records.size(), c.lines.size());
        EXPECT_EQ(stats.badLines + stats.unmergedSnapshots, 0u);
        const json& last = records.back()["s"];
        for (auto f = c.firstRobot.begin(); f != c.firstRobot.end(); ++f) {
            ASSERT_TRUE(last["robots"][0].contains(f.key())) << f.key();
            if (f->is_null()) {
                EXPECT_TRUE(last["robots"][0][f.key()].is_null()) << f.key();
            } else {
                EXPECT_NEAR(last["robots"][0][f.key()].get<double>(), f->get<double>(), 1e-9) << f.key();
            }
        }
        if (c.safetyCm.is_null()) {
            EXPECT_TRUE(last["safetyDistanceCm"].is_null());
        } else {
            EXPECT_NEAR(last["safetyDistanceCm"].get<double>(), c.safetyCm.get<double>(), 1e-9);
        }
    }
}

TEST(Reader, MergesByAddressAndSkipsSnapshotsThatCannotBeTrusted) {
    const auto robot = [](int address, int x) {
        json r = json::object();
        r["address"] = address;
        r["x"] = x;
        return r;
    };
    // A snapshot record with fields, as a line.
    const auto snapshot = [](const json& fields) {
        json r = fields;
        r["k"] = "snapshot";
        r["t"] = 0;
        return r.dump() + "\n";
    };
    const auto whole = [&](const json& seq, const json& robots) {
        json r = json::object();
        r["seq"] = seq;
        r["s"] = json::object();
        r["s"]["robots"] = robots;
        return snapshot(r);
    };
    // A change: robots changed or new, and the addresses gone (none when null).
    const auto delta = [&](unsigned long long seq, const json& robots, const json& removed = json()) {
        json d = json::object();
        d["robots"] = robots;
        if (!removed.is_null()) d["removed"] = removed;
        d["kind"] = "delta";
        d["seq"] = seq;
        d["base"] = seq - 1;
        json r = json::object();
        r["d"] = d;
        return snapshot(r);
    };
    json bothWays = json::object();  // whole and a change, without seq
    bothWays["s"] = json::object();
    bothWays["s"]["robots"] = json::array();
    bothWays["d"] = json::object();
    bothWays["d"]["kind"] = "delta";
    json many = json::array();
    for (int a = 1; a <= 101; ++a) many.push_back(robot(a, 0));
    struct Case {
        const char* name;
        std::string text;
        std::vector<json> robots;  // of each snapshot handed on; null: handed on without "s"
        std::size_t badLines;
        const char* error;  // in stats.error; "" none
    };
    const Case cases[] = {
        {"a robot goes, then the one after it changes",
         whole(1, json::array({robot(1, 1), robot(2, 2), robot(3, 3)})) + delta(2, json::array({robot(3, 9)}), json::array({2})) +
             delta(3, json::array({robot(1, 5), robot(4, 4)})),
         {json::array({robot(1, 1), robot(2, 2), robot(3, 3)}), json::array({robot(1, 1), robot(3, 9)}),
          json::array({robot(1, 5), robot(3, 9), robot(4, 4)})},
         0, ""},
        {"whole and a change without seq",
         whole(1, json::array({robot(1, 1)})) +
             snapshot(bothWays) +
             delta(2, json::array({robot(1, 2)})),
         {json::array({robot(1, 1)}), json()}, 1, ""},
        {"a seq that is no number",
         whole(-1, json::array({robot(1, 1)})) +
             delta(2, json::array({robot(1, 2)})),
         {json()}, 1, ""},
        {"more robots than the table", whole(1, json::array({robot(1, 1)})) + whole(2, many), {json::array({robot(1, 1)})}, 0,
         "names more than 100 robots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRecording file(".jsonl");
        writeWholeFile(file.path(), c.text);
        RecordingStats stats;
        const std::vector<json> records = readRecording(file.path(), &stats);
        ASSERT_EQ(records.size(), c.robots.size()) << c.text;
        for (std::size_t k = 0; k < records.size(); ++k) {
            if (c.robots[k].is_null()) {
                EXPECT_FALSE(records[k].contains("s")) << k;
            } else {
                EXPECT_EQ(records[k].value("s", json()).value("robots", json()), c.robots[k]) << k;
            }
        }
        EXPECT_EQ(stats.badLines, c.badLines);
        EXPECT_NE(stats.error.find(c.error), std::string::npos) << stats.error;
        EXPECT_EQ(stats.refused, std::string(c.error).size() > 0);
    }
}

// Lines nested deeper than any record are skipped unparsed, however deep.
TEST(Reader, SkipsLinesNestedTooDeep) {
    TempRecording file(".jsonl");
    const std::string deep = "{\"k\":\"event\",\"t\":0,\"name\":\"x\",\"data\":" + std::string(60000, '[') +
                             std::string(60000, ']') + "}\n";
    const std::string inString = "{\"k\":\"event\",\"t\":1,\"name\":\"" + std::string(100, '[') + "\"}\n";
    writeWholeFile(file.path(), deep + inString);
    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    ASSERT_EQ(records.size(), 1u);  // brackets inside a string nest nothing
    EXPECT_EQ(records[0]["t"], 1);
    EXPECT_EQ(stats.badLines, 1u);
}

TEST(RecordLines, NumbersReadBackAsTheSameDouble) {
    // A double can need 17 significant digits to come back the same, so writing a fixed smaller
    // number of them would fail on some of these.
    for (double v : {0.0, -0.0, 1e-300, 0.1, 1.0 / 3.0, 123456.789012345, 1766380012.5331, -2.5e17}) {
        std::string text;
        appendJsonDouble(text, v);
        EXPECT_EQ(json::parse(text).get<double>(), v) << text;
    }
    // JSON has no way to write infinity or NaN; null keeps the line readable.
    for (double v : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        std::string text;
        appendJsonDouble(text, v);
        EXPECT_EQ(text, "null");
    }
}

TEST(Base64, KnownTextsBothWays) {
    const std::pair<const char*, const char*> table[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"}};
    for (const auto& row : table) {
        // The length of a C string ends at the first zero byte, so the row that holds one gets its
        // length of 3 by hand, known by its first byte 0xff.
        const std::string raw(row.first, row.first[0] == '\xff' ? 3 : std::char_traits<char>::length(row.first));
        std::string encoded;
        appendBase64(encoded, raw.data(), raw.size());
        EXPECT_EQ(encoded, row.second);
        std::string decoded;
        EXPECT_TRUE(decodeBase64(row.second, &decoded)) << row.second;
        EXPECT_EQ(decoded, raw);
    }
}

TEST(Base64, RefusesWhatNoByteStringEncodesTo) {
    // "Zg=" is not a multiple of four long, and the one letter of "Z===" holds 6 bits, less than a
    // byte. "Zh==" and "Zm9=" leave bits over that are not zero: h is 33, binary 100001, and its
    // last four bits belong to no byte. The others have padding in the wrong place or a character
    // outside the alphabet.
    for (const char* bad : {"Zg=", "Z===", "Zh==", "Zm9=", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm 9", "Zm9v\n"}) {
        std::string out;
        EXPECT_FALSE(decodeBase64(bad, &out)) << bad;
    }
}

// A file of whole lines with hostile ones among them.
TEST(Reader, CountsBadLinesAndLeavesOutATornTail) {
    TempRecording file(".jsonl");
    writeWholeFile(file.path(),
                   "{\"k\":\"event\",\"t\":1,\"name\":\"a\",\"data\":{}}\n"
                   "not json at all\n"
                   "\n"
                   "[1,2,3]\n"
                   "{\"k\":7,\"t\":1}\n"
                   "{\"k\":\"event\"}\n"
                   "{\"k\":\"event\",\"t\":\"soon\"}\n"
                   "{\"k\":\"event\",\"t\":2,\"name\":\"b\",\"data\":{}}\n"
                   "{\"k\":\"event\",\"t\":3,\"na");
    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["name"], "a");
    EXPECT_EQ(records[1]["name"], "b");
    // The five are the plain text, the array, the numeric "k", the missing "t" and the "t" that is
    // text. Valid JSON alone does not make a record.
    EXPECT_EQ(stats.badLines, 5u);  // the empty line is no record and no fault
    // The last line has no line end, so it counts as cut off and not as bad.
    EXPECT_TRUE(stats.tornTail);
    EXPECT_TRUE(stats.error.empty());
}

TEST(Reader, SkipsALineTooLongToBeARecordAndGoesOn) {
    TempRecording file(".jsonl");
    std::string text = "{\"k\":\"event\",\"t\":1,\"name\":\"";
    // The name alone is as long as the limit, so the line is over it whatever stands around the
    // name.
    text.append(kMaxRecordLine, 'x');
    text += "\",\"data\":{}}\n{\"k\":\"event\",\"t\":2,\"name\":\"after\",\"data\":{}}\n";
    writeWholeFile(file.path(), text);
    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["name"], "after");
    EXPECT_EQ(stats.badLines, 1u);
}

TEST(Reader, StopsWhenTheCallerSaysSo) {
    TempRecording file(".jsonl");
    writeWholeFile(file.path(), "{\"k\":\"a\",\"t\":1}\n{\"k\":\"b\",\"t\":2}\n{\"k\":\"c\",\"t\":3}\n");
    std::vector<std::string> seen;
    RecordingStats stats;
    // Being stopped by the caller is no failure: the call still returns true.
    EXPECT_TRUE(readRecording(file.path(), [&](const json& r) {
        seen.push_back(r["k"]);
        // False from the second record on, so "c" is not handed over.
        return seen.size() < 2;
    }, &stats));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(Reader, SaysWhyAFileCannotBeRead) {
    RecordingStats stats;
    EXPECT_FALSE(readRecording("/no/such/folder/run.jsonl", [](const json&) { return true; }, &stats));
    EXPECT_NE(stats.error.find("/no/such/folder/run.jsonl"), std::string::npos) << stats.error;
}

TEST(Recorder, SaysWhyAFileCannotBeMade) {
    for (const char* path : {"", "/no/such/folder/run.jsonl"}) {
        RunRecorder recorder;
        std::string error;
        EXPECT_FALSE(recorder.Open(path, &error)) << path;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(recorder.Recording());
        recorder.Event(1, "ignored");  // a recorder that never opened takes calls and does nothing
        recorder.Close();
    }
}

TEST(Recorder, CommandsOfRefusesMalformedEntries) {
    // An entry must be six whole numbers that fit an int. These have five, a text, a fraction and
    // 99999999999, which is more than 2147483647; then come a list that is an object and a record
    // of another kind.
    for (const char* text : {"{\"k\":\"commands\",\"t\":1,\"robots\":[[1,2,3,4,5]]}",
                             "{\"k\":\"commands\",\"t\":1,\"robots\":[[1,2,3,4,5,\"6\"]]}",
                             "{\"k\":\"commands\",\"t\":1,\"robots\":[[1,2,3,4,5,6.5]]}",
                             "{\"k\":\"commands\",\"t\":1,\"robots\":[[1,2,3,4,5,99999999999]]}",
                             "{\"k\":\"commands\",\"t\":1,\"robots\":{}}", "{\"k\":\"tracker\",\"t\":1,\"robots\":[]}"}) {
        std::vector<RobotCommand> commands;
        EXPECT_FALSE(commandsOf(json::parse(text), &commands)) << text;
    }
    std::string bytes;
    // Wrong types and bad base64 have to end in false and not in an exception, since the records
    // come from a file that may be damaged.
    EXPECT_FALSE(trackerBytesOf(json::parse("{\"k\":\"tracker\",\"t\":1,\"b64\":\"Zg=\"}"), &bytes));
    EXPECT_FALSE(trackerBytesOf(json::parse("{\"k\":\"tracker\",\"t\":1,\"b64\":5}"), &bytes));
    EXPECT_FALSE(trackerBytesOf(json::parse("{\"k\":5,\"t\":1,\"b64\":\"\"}"), &bytes));
}

// A file cut anywhere (a crash, a full disk) reads as a prefix of the whole:
// every record up to the cut, in order, nothing made up, no error.
class CutFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CutFile, ReadsAsAPrefixOfTheWholeRecording) {
    TempRecording file(GetParam());
    RecorderLimits limits;
    limits.flushSeconds = 0;  // every look of the thread flushes: many blocks
    RunRecorder recorder(limits);
    std::string error;
    if (std::string(GetParam()) == ".zst" && !recordingCompressionAvailable()) {
        EXPECT_FALSE(recorder.Open(file.path(), &error)) << "a build without zstd refuses .zst";
        return;
    }
    ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
    int n = 0;
    for (int group = 0; group < 8; ++group) {
        for (int k = 0; k < 20; ++k, ++n) recorder.Event(n * 0.01, "tick", json{{"n", n}, {"pad", std::string(40, 'p')}});
        // The pause keeps the groups apart, so a cut between two flushes still has whole groups
        // before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the thread writes and flushes this group
    }
    recorder.Close();
    const std::string whole = readWholeFile(file.path());
    const std::vector<json> all = readRecording(file.path());
    // 8 groups of 20 events make 160, and the closing record is one more.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n + 1));

    TempRecording cut(GetParam());
    std::size_t previous = 0;
    bool somePartial = false;
    // About 97 cut points whatever the size: a file of 9700 bytes is cut every 101. The 1 keeps
    // the step above zero for a tiny file, where the loop would not end.
    for (std::size_t size = 0; size <= whole.size(); size += 1 + whole.size() / 97) {
        writeWholeFile(cut.path(), whole.substr(0, size));
        RecordingStats stats;
        const std::vector<json> got = readRecording(cut.path(), &stats);
        EXPECT_TRUE(stats.error.empty()) << size << ": " << stats.error;
        // A line cut in the middle is a torn tail; counting it as bad would make every crash look
        // like damage.
        EXPECT_EQ(stats.badLines, 0u) << size;
        ASSERT_LE(got.size(), all.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], all[k]) << "cut at " << size;
        // The cuts grow, so each must give at least the records of the one before.
        EXPECT_GE(got.size(), previous) << "a longer file lost records";
        previous = got.size();
        somePartial = somePartial || (got.size() > 0 && got.size() < all.size());
    }
    // A reader that gave nothing until the file was complete would pass all the checks in the
    // loop; this one catches it.
    EXPECT_TRUE(somePartial) << "no cut point gave the records before it";
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, CutFile, ::testing::Values(".jsonl", ".zst"));

TEST(Reader, ACorruptCompressedFileIsSaidAndWhatCameBeforeIsKept) {
    if (!recordingCompressionAvailable()) GTEST_SKIP() << "no zstd in this build";
    TempRecording file(".zst");
    RecorderLimits limits;
    limits.flushSeconds = 0;
    RunRecorder recorder(limits);
    std::string error;
    ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
    for (int n = 0; n < 50; ++n) recorder.Event(n, "tick", json{{"n", n}});
    // Lets the thread flush the first 50 events, so they end up in a block of their own ahead of
    // the damaged one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int n = 50; n < 100; ++n) recorder.Event(n, "tick", json{{"n", n}});
    recorder.Close();
    std::string bytes = readWholeFile(file.path());
    // Inside the second block, clear of the frame's last block header and checksum.
    for (std::size_t k = bytes.size() * 7 / 10; k < bytes.size() * 7 / 10 + 4; ++k) {
        // XOR with a value other than zero changes a byte whatever it held; a fixed byte might
        // happen to be there already.
        bytes[k] = static_cast<char>(bytes[k] ^ 0x5a);
    }
    writeWholeFile(file.path(), bytes);
    RecordingStats stats;
    std::size_t seen = 0;
    readRecording(file.path(), [&](const json& r) {
        // What is handed over before the damage must be the ticks from 0 on, in order and without
        // a gap.
        EXPECT_EQ(r["data"]["n"], seen);
        ++seen;
        return true;
    }, &stats);
    EXPECT_FALSE(stats.error.empty());
    // A damaged stream is an error, unlike a cut one, which the CutFile test expects to read
    // without any.
    EXPECT_NE(stats.error.find("damaged"), std::string::npos) << stats.error;
}

// The fields a delta row says, by the names of snapshotRowFields and the row's mask.
std::set<std::string> rowFieldNames(const json& row) {
    std::set<std::string> names;
    const std::vector<const char*>& all = snapshotRowFields();
    const unsigned long long mask = row.at(1).get<unsigned long long>();
    for (std::size_t n = 0; n < all.size(); ++n) {
        if (mask & (1ull << n)) names.insert(all[n]);
    }
    return names;
}

std::set<std::string> everyRowField() {
    const std::vector<const char*>& all = snapshotRowFields();
    return std::set<std::string>(all.begin(), all.end());
}

// One pass of a small calibrated run and the rows its delta must hold:
// address -> the fields that changed (empty: no row at all).
struct RowFrame {
    const char* what;
    std::function<void(ViewSnapshot&)> change;
    std::map<int, std::set<std::string>> rows;
    std::vector<int> removed;
};

std::vector<RowFrame> rowFrames() {
    const auto robot = [](ViewSnapshot& s, int address) -> ViewRobot& {
        for (ViewRobot& r : s.robots) {
            if (r.address == address) return r;
        }
        ADD_FAILURE() << "no robot " << address;
        return s.robots.front();
    };
    return {
        {"one robot moves, the others stand", [&](ViewSnapshot& s) {
             robot(s, 2001).x += 1.5;
             robot(s, 2001).y -= 0.75;
         }, {{2001, {"x", "y"}}}, {}},
        {"jitter under the written places", [&](ViewSnapshot& s) { robot(s, 2002).x += 0.001; }, {}, {}},
        {"a robot appears", [&](ViewSnapshot& s) {
             ViewRobot r = robot(s, 2002);
             r.address = 2004;
             r.particle = 3;
             r.x = 400.5;
             s.robots.push_back(r);
         }, {{2004, everyRowField()}}, {}},
        {"a robot is lost", [&](ViewSnapshot& s) {
             ViewRobot& r = robot(s, 2003);
             r.seen = false;
             r.lost = true;
             r.x = std::nan("");
             r.y = std::nan("");
         }, {{2003, {"seen", "x", "y", "lost"}}}, {}},
        {"lights and wheels", [&](ViewSnapshot& s) {
             ViewRobot& r = robot(s, 2001);
             r.led[0] = 50;
             r.left = -20;
             r.right = 20;
         }, {{2001, {"left", "right", "led"}}}, {}},
        {"a robot leaves", [&](ViewSnapshot& s) { s.robots.erase(s.robots.begin() + 1); }, {}, {2002}},
        {"the lost robot is seen again", [&](ViewSnapshot& s) {
             ViewRobot& r = robot(s, 2003);
             r.seen = true;
             r.lost = false;
             r.x = 300.25;
             r.y = 200.5;
         }, {{2003, {"seen", "x", "y", "lost"}}}, {}},
        {"every robot moves", [&](ViewSnapshot& s) {
             for (ViewRobot& r : s.robots) r.x += 2;
         }, {{2001, {"x"}}, {2003, {"x"}}, {2004, {"x"}}}, {}},
        {"the phase changes", [&](ViewSnapshot& s) {
             s.phase = "halted";
             s.reason = "tracker silent";
         }, {}, {}},
    };
}

// The first pass of rowFrames: three robots, calibrated.
ViewSnapshot rowStart() {
    ViewSnapshot s = twoRobotSnapshot();
    s.robots[1].lost = false;
    s.robots[1].seen = true;
    s.robots[0].seen = true;
    ViewRobot c = s.robots[0];
    c.address = 2003;
    c.particle = 2;
    c.x = 250.75;
    s.robots.push_back(c);
    s.cmPerPixel = 0.14681234;
    for (ViewRobot& r : s.robots) r.nearest = 41.25;
    fillCentimetres(s);
    return s;
}

TEST_P(RoundTrip, SnapshotDeltasCarryRowsOfWhatChangedAndReadBackWholeAlsoFromACutFile) {
    if (std::string(GetParam()) == ".zst" && !recordingCompressionAvailable()) GTEST_SKIP() << "no zstd";
    const std::vector<RowFrame> frames = rowFrames();
    std::vector<ViewSnapshot> passes = {rowStart()};
    for (const RowFrame& f : frames) {
        ViewSnapshot s = passes.back();
        s.time += 1.0 / 30;
        f.change(s);
        fillCentimetres(s);
        passes.push_back(s);
    }
    TempRecording file(GetParam());
    {
        RecorderLimits limits;
        limits.flushSeconds = 0;  // a flush after each pass: the cuts below fall between and inside them
        RunRecorder recorder(limits);
        std::string error;
        ASSERT_TRUE(recorder.Open(file.path(), &error)) << error;
        for (std::size_t k = 0; k < passes.size(); ++k) {
            recorder.Snapshot(static_cast<double>(k) / 30, passes[k]);  // within a second: one whole, then deltas
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }

    // Read back: every pass as the whole snapshot it was.
    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_EQ(stats.unmergedSnapshots, 0u);
    std::vector<json> snapshots;
    for (const json& r : records) {
        if (r["k"] == "snapshot") snapshots.push_back(r);
    }
    ASSERT_EQ(snapshots.size(), passes.size());
    for (std::size_t k = 0; k < passes.size(); ++k) {
        EXPECT_FALSE(snapshots[k].contains("d")) << k;
        EXPECT_FALSE(snapshots[k].contains("fields")) << k;
        expectSameSnapshot(snapshots[k]["s"], passes[k], k == 0 ? "the first pass" : frames[k - 1].what);
    }

    // Cut anywhere: the passes before the cut, each whole and right, none after.
    const std::string whole = readWholeFile(file.path());
    TempRecording cut(GetParam());
    std::size_t previous = 0;
    for (std::size_t size = 0; size <= whole.size(); size += 1 + whole.size() / 61) {
        writeWholeFile(cut.path(), whole.substr(0, size));
        RecordingStats cutStats;
        std::size_t k = 0;
        for (const json& r : readRecording(cut.path(), &cutStats)) {
            if (r["k"] != "snapshot") continue;
            ASSERT_LT(k, passes.size());
            expectSameSnapshot(r["s"], passes[k], "cut at " + std::to_string(size) + ", pass " + std::to_string(k));
            ++k;
        }
        EXPECT_EQ(cutStats.unmergedSnapshots, 0u) << size;
        EXPECT_GE(k, previous) << "a longer file gave fewer passes: cut at " << size;
        previous = k;
    }
    EXPECT_EQ(previous, passes.size());

    if (std::string(GetParam()) != ".jsonl") return;
    // As stored: each delta's robots as rows holding only the fields that changed.
    std::vector<json> lines;
    std::istringstream text(whole);
    for (std::string line; std::getline(text, line);) {
        const json r = json::parse(line);
        if (r["k"] == "snapshot") lines.push_back(r);
    }
    ASSERT_EQ(lines.size(), passes.size());
    EXPECT_TRUE(lines[0].contains("s") && lines[0]["fields"] == json(snapshotRowFields())) << lines[0].dump();
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const RowFrame& f = frames[k - 1];
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(lines[k].contains("d")) << lines[k].dump();
        const json& d = lines[k]["d"];
        EXPECT_FALSE(d.contains("robots")) << d.dump();
        std::map<int, std::set<std::string>> rows;
        for (const json& row : d.value("rows", json::array())) {
            rows[row.at(0).get<int>()] = rowFieldNames(row);
            EXPECT_EQ(row.size(), 2 + rows[row.at(0).get<int>()].size()) << row.dump();
        }
        EXPECT_EQ(rows, f.rows) << d.dump();
        EXPECT_EQ(d.value("removed", json::array()), json(f.removed)) << d.dump();
    }
}

// Deltas whose rows are written by hand against a whole snapshot naming
// their fields: what each row says is merged by those names; a row that
// does not fit them is not, nor any delta after it up to the next whole one.
TEST(Reader, MergesDeltaRowsByTheNamesOfTheirWholeSnapshot) {
    const std::string whole =
        R"({"k":"snapshot","t":0,"seq":1,"fields":["x","y","led"],"s":{"phase":"driving","robots":[{"address":7,"x":1,"y":2,"led":[0,0,0]}]}})";
    const auto delta = [](int seq, const std::string& rows) {
        return R"({"k":"snapshot","t":0.1,"d":{"kind":"delta","seq":)" + std::to_string(seq) +
               R"(,"base":)" + std::to_string(seq - 1) + "," + rows + "}}";
    };
    const json robot7 = {{"address", 7}, {"x", 1}, {"y", 2}, {"led", {0, 0, 0}}};
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::size_t unmerged;
        json robots;  // of the last snapshot read, when it was rebuilt
    } cases[] = {
        {"a value by its bit", {whole, delta(2, R"("rows":[[7,1,5]])")}, 0,
         json::array({{{"address", 7}, {"x", 5}, {"y", 2}, {"led", {0, 0, 0}}}})},
        {"two values in the names' order", {whole, delta(2, R"("rows":[[7,6,3,[1,2,3]]])")}, 0,
         json::array({{{"address", 7}, {"x", 1}, {"y", 3}, {"led", {1, 2, 3}}}})},
        {"a new robot after the others", {whole, delta(2, R"("rows":[[8,7,10,11,[0,0,9]]])")}, 0,
         json::array({robot7, {{"address", 8}, {"x", 10}, {"y", 11}, {"led", {0, 0, 9}}}})},
        {"rows, then one gone", {whole, delta(2, R"("rows":[[8,7,10,11,[0,0,9]]])"), delta(3, R"("removed":[7])")}, 0,
         json::array({{{"address", 8}, {"x", 10}, {"y", 11}, {"led", {0, 0, 9}}}})},
        {"a bit past the names", {whole, delta(2, R"("rows":[[7,8,1]])")}, 1, nullptr},
        {"fewer values than bits", {whole, delta(2, R"("rows":[[7,3,1]])")}, 1, nullptr},
        {"more values than bits", {whole, delta(2, R"("rows":[[7,1,1,2]])")}, 1, nullptr},
        {"an address that is no number", {whole, delta(2, R"("rows":[["7",1,1]])")}, 1, nullptr},
        {"a mask that is no number", {whole, delta(2, R"("rows":[[7,-1,1]])")}, 1, nullptr},
        {"a row that is no array", {whole, delta(2, R"("rows":[{"address":7}])")}, 1, nullptr},
        {"rows and robots both", {whole, delta(2, R"("rows":[[7,1,5]],"robots":[{"address":7,"x":5}])")}, 1, nullptr},
        {"a whole snapshot naming no fields",
         {R"({"k":"snapshot","t":0,"seq":1,"s":{"robots":[{"address":7,"x":1}]}})", delta(2, R"("rows":[[7,1,5]])")},
         1, nullptr},
        {"names with the address among them",
         {R"({"k":"snapshot","t":0,"seq":1,"fields":["address","x"],"s":{"robots":[{"address":7,"x":1}]}})",
          delta(2, R"("rows":[[7,1,9]])")},
         1, nullptr},
        {"the delta after a bad one", {whole, delta(2, R"("rows":[[7,8,1]])"), delta(3, R"("rows":[[7,1,5]])")}, 2,
         nullptr},
        {"a whole one after a bad one starts again",
         {whole, delta(2, R"("rows":[[7,8,1]])"), whole, delta(2, R"("rows":[[7,1,4]])")}, 1,
         json::array({{{"address", 7}, {"x", 4}, {"y", 2}, {"led", {0, 0, 0}}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRecording file(".jsonl");
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        writeWholeFile(file.path(), text);
        RecordingStats stats;
        const std::vector<json> records = readRecording(file.path(), &stats);
        EXPECT_TRUE(stats.error.empty()) << stats.error;
        EXPECT_EQ(stats.badLines, 0u);
        ASSERT_EQ(records.size(), c.lines.size());
        EXPECT_EQ(stats.unmergedSnapshots, c.unmerged);
        const json& last = records.back();
        if (c.robots.is_null()) {
            EXPECT_FALSE(last.contains("s")) << last.dump();
        } else {
            ASSERT_TRUE(last.contains("s")) << last.dump();
            EXPECT_EQ(last["s"]["robots"], c.robots);
            EXPECT_FALSE(last.contains("d") || last.contains("fields")) << last.dump();
        }
    }
}

// The tracker's sentences go as a JSON string a person can read; bytes no
// sentence holds as base64; both read back byte for byte.
TEST(RecordLines, TrackerBytesGoAsTextWhenTheyAreSentences) {
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"$STEP_START*0D\r\n$FRAMENUMBER,1150*77\r\n$PARTICLE,0,112.19,316.58*0B\r\n", true},
        {"", true},
        {"$PARTI", true},                                   // a read cut inside a sentence
        {"quote \" backslash \\ tab \t end", true},         // what JSON must escape
        {"~ and space", true},
        {std::string("nul \0 inside", 12), false},
        {"bell \x07", false},
        {"delete \x7f", false},
        {"caf\xc3\xa9", false},                             // UTF-8: not the tracker's ASCII
        {"\xff\xfe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.bytes).dump(-1, ' ', true, json::error_handler_t::replace));
        std::string line;
        appendTrackerLine(line, 1.25, c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        const json record = json::parse(line);
        EXPECT_EQ(record.contains("text"), c.text) << line;
        EXPECT_EQ(record.contains("b64"), !c.text) << line;
        std::string bytes;
        ASSERT_TRUE(trackerBytesOf(record, &bytes)) << line;
        EXPECT_EQ(bytes, c.bytes);
    }
}

}  // namespace
