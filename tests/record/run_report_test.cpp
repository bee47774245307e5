// run-report on the synthetic run (synthetic_run.h), through its command
// line: the page's figures in its embedded data and summary table, the CSV's
// rows, a page that asks nothing of any host and that no recorded text can
// break out of, and the exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef REPORT_TEST_HAVE_ZLIB
#include <zlib.h>
#else
#include "McapWriter.h"
#endif

#include "RecordLines.h"
#include "RecordSink.h"
#include "ReportCsv.h"
#include "ReportPage.h"
#include "ReportProgram.h"
#include "RunAnalysis.h"
#include "RecordingReader.h"
#include "record_files.h"
#include "synthetic_run.h"

using nlohmann::json;

namespace {

const char kDataStart[] = "<script type=\"application/gzip+base64\" id=\"run-data\">";

int report(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    std::vector<const char*> argv = {"run-report"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int status = runReport(static_cast<int>(argv.size()), argv.data(), o, e);
    if (out != nullptr) *out = o.str();
    if (err != nullptr) *err = e.str();
    return status;
}

#ifdef REPORT_TEST_HAVE_ZLIB
// The bytes inflated by zlib's own gzip reading (a check of the page's
// gzip member that shares nothing with how it was written); empty on any fault.
std::string gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return std::string();
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : std::string();
}
#else
// Without zlib (the MinGW-w64 build) the page's gzip member is stored blocks:
// read here by the format's rules, the CRC and the length checked.
std::string gunzip(const std::string& packed) {
    auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(packed[at + static_cast<std::size_t>(k)]);
        return v;
    };
    if (packed.size() < 18 || packed.compare(0, 3, "\x1f\x8b\x08") != 0 || packed[3] != 0) return std::string();
    std::string out;
    std::size_t at = 10;
    for (bool last = false; !last;) {
        if (at + 5 > packed.size() || (packed[at] & 6) != 0) return std::string();  // stored blocks only
        last = (packed[at] & 1) != 0;
        const std::uint32_t n = le(at + 1, 2);
        if ((n ^ le(at + 3, 2)) != 0xffff || at + 5 + n > packed.size()) return std::string();
        out.append(packed, at + 5, n);
        at += 5 + n;
    }
    if (at + 8 != packed.size() || le(at, 4) != mcap_format::crc32(0, out.data(), out.size()) ||
        le(at + 4, 4) != static_cast<std::uint32_t>(out.size())) {
        return std::string();
    }
    return out;
}
#endif

// The embedded data element's text: base64 of the gzipped JSON.
std::string pageDataText(const std::string& page) {
    const std::size_t start = page.find(kDataStart);
    if (start == std::string::npos) return std::string();
    const std::size_t from = start + sizeof kDataStart - 1;
    const std::size_t end = page.find("</script>", from);
    return end == std::string::npos ? std::string() : page.substr(from, end - from);
}

json pageData(const std::string& page) {
    std::string packed;
    if (!decodeBase64(pageDataText(page), &packed)) return json();
    return json::parse(gunzip(packed), nullptr, false);
}

// Splits at each comma and knows no quoting. getline gives no field after a last comma, so that
// one is added by hand: "a,b," gives "a", "b" and an empty field. An empty line gives no fields.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

class SyntheticReport : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can index mData without
    // checking it first.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(writeSyntheticRun(mRecording.path(), &mRun, &error)) << error;
        std::string out, err;
        ASSERT_EQ(report({mRecording.path(), "-o", mPage.path(), "--csv", mCsv.path()}, &out, &err), 0) << err;
        EXPECT_NE(out.find(mPage.path()), std::string::npos) << out;
        mHtml = readWholeFile(mPage.path());
        mData = pageData(mHtml);
        ASSERT_TRUE(mData.is_object()) << "no data in the page";
    }
    // Compressed where the build can, so the report reads .zst too.
    TempRecording mRecording{recordingCompressionAvailable() ? ".zst" : ".jsonl"};
    TempRecording mPage{".html"};
    TempRecording mCsv{".csv"};
    SyntheticRun mRun;
    std::string mHtml;
    json mData;
};

TEST_F(SyntheticReport, SummaryHasTheRunsFigures) {
    const json& s = mData["summary"];
    EXPECT_DOUBLE_EQ(s["duration"].get<double>(), 14.1);
    EXPECT_EQ(s["robots"], 3);
    EXPECT_EQ(s["addresses"], json({11, 12, 13}));
    EXPECT_EQ(s["identifications"], 1);
    EXPECT_DOUBLE_EQ(s["identificationSeconds"].get<double>(), 2.0);
    EXPECT_EQ(s["identificationRounds"], json({2}));
    EXPECT_EQ(s["steps"], 3);
    EXPECT_EQ(s["stepsAllArrived"], 2);
    EXPECT_NEAR(s["stepsAllArrivedShare"].get<double>(), 2.0 / 3, 1e-9);
    EXPECT_EQ(s["robotDiameterPx"], 20.0);
    EXPECT_EQ(s["safetyDistancePx"], 30.0);
    EXPECT_EQ(s["contacts"], 1);
    // In the contact robot 12 stands 15 px from robot 11, centre to centre, under the 20 px
    // diameter. It begins at slot 135, 4.5 s, whose snapshot is stamped 4.5055 s.
    EXPECT_NEAR(s["leastSeparationPx"].get<double>(), 15.0, 1e-9);
    EXPECT_NEAR(s["leastSeparationAt"].get<double>(), 4.5, 0.01);
    EXPECT_EQ(s["leastSeparationPair"], json({11, 12}));
    EXPECT_EQ(s["haltCount"], 2);
    EXPECT_EQ(s["halts"]["tracker silent"]["count"], 1);
    EXPECT_NEAR(s["halts"]["tracker silent"]["seconds"].get<double>(), 0.5, 0.04);
    EXPECT_EQ(s["halts"]["stopped from the view"]["count"], 1);
    EXPECT_NEAR(s["halts"]["stopped from the view"]["seconds"].get<double>(), 0.4, 0.04);
    EXPECT_EQ(s["trackerFrames"], mRun.frames);
    // 421 slots less 15 silent ones are 406 frames, so 405 intervals over 14.0 s give 28.9 Hz and
    // not 30.
    EXPECT_NEAR(s["trackerRateHz"].get<double>(), (mRun.frames - 1) / 14.0, 1e-6);  // the frames' span, silence included
    EXPECT_EQ(s["latencySamples"], mRun.frames);
    // Slots 0, 50 .. 400 are slow, but slot 250 falls in the silence and sends no command. That
    // leaves 8 slow passes of 406, about 2 %: too few to move the median, yet enough for p99 to be
    // 40 ms.
    EXPECT_NEAR(s["latencyMedianMs"].get<double>(), 5.0, 1e-6);
    EXPECT_NEAR(s["latencyP99Ms"].get<double>(), 40.0, 1e-6);
    EXPECT_EQ(s["dropped"], 0);
    EXPECT_EQ(s["closed"], true);
    EXPECT_EQ(s["badLines"], 0);
    EXPECT_EQ(s["snapshots"], mRun.snapshots);
}

TEST_F(SyntheticReport, StepsHaltsAndContactsAreListedWhereTheyHappened) {
    const json& steps = mData["steps"];
    ASSERT_EQ(steps.size(), 3u);
    const double frame = 1.0 / 30 + 0.006;  // [s] arrival seen at the next snapshot, 5.5 ms after its frame
    // Repeats kArrival, which is private to synthetic_run.cpp, so both tables must change
    // together. -1 marks the robot that never arrives.
    const double arrivals[3][3] = {{1.0, 1.5, 2.0}, {1.2, 1.6, -1}, {0.8, 1.0, 3.0}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(steps[k]["step"], k + 1);
        EXPECT_NEAR(steps[k]["length"].get<double>(), 4.0, 1e-6);
        for (std::size_t r = 0; r < 3; ++r) {
            if (arrivals[k][r] < 0) {
                EXPECT_TRUE(steps[k]["arrivals"][r].is_null()) << "step " << k + 1 << " robot " << r;
                continue;
            }
            // Accepts from the exact arrival to 39.3 ms after it. Snapshots are stamped 5.5 ms
            // after their slot, which fits even one slot late (38.8 ms). A slow slot's 40.5 ms
            // would not fit, and no arrival falls on one.
            EXPECT_NEAR(steps[k]["arrivals"][r].get<double>(), arrivals[k][r] + frame / 2, frame / 2)
                << "step " << k + 1 << " robot " << r;
        }
    }
    EXPECT_NEAR(steps[0]["all"].get<double>(), 2.0 + frame / 2, frame / 2);
    EXPECT_TRUE(steps[1]["all"].is_null());
    EXPECT_NEAR(steps[2]["all"].get<double>(), 3.0 + frame / 2, frame / 2);

    ASSERT_EQ(mData["halts"].size(), 2u);
    EXPECT_EQ(mData["halts"][0]["reason"], "tracker silent");
    EXPECT_NEAR(mData["halts"][0]["t0"].get<double>(), 8.0, 0.05);
    EXPECT_EQ(mData["halts"][1]["reason"], "stopped from the view");
    EXPECT_NEAR(mData["halts"][1]["t1"].get<double>(), 9.4, 0.05);
    ASSERT_EQ(mData["contacts"].size(), 1u);
    EXPECT_EQ(mData["contacts"][0]["a"], 11);
    EXPECT_EQ(mData["contacts"][0]["b"], 12);

    // The tracker rate falls to nothing while it is silent, and is 30 Hz elsewhere.
    const double width = mData["rate"]["width"];
    const json& hz = mData["rate"]["hz"];
    // Indexing by time over width takes the first bin to start at 0 s. The bin that holds 8.2 s is
    // 0 only if it lies between the frames at 7.97 s and 8.5 s, so wider bins may break this.
    EXPECT_EQ(hz[static_cast<std::size_t>(8.2 / width)], 0.0);
    EXPECT_NEAR(hz[static_cast<std::size_t>(5.5 / width)].get<double>(), 30.0, 1.01);
}

// --summary-json writes the page's summary, every figure, for tests and labs
// to read numbers; under the outputs' rules (never the recording itself).
TEST_F(SyntheticReport, SummaryJsonHoldsEveryFigureOfThePage) {
    TempRecording summary(".json");
    std::string out, err;
    ASSERT_EQ(report({mRecording.path(), "-o", mPage.path(), "--summary-json", summary.path()}, &out, &err), 0) << err;
    const json written = json::parse(readWholeFile(summary.path()), nullptr, false);
    ASSERT_TRUE(written.is_object()) << readWholeFile(summary.path());
    EXPECT_EQ(written, mData["summary"]);
    EXPECT_EQ(written["endCause"], "duration");
    EXPECT_EQ(written["steps"], 3);
    EXPECT_NE(out.find(summary.path()), std::string::npos) << out;

    const std::string before = readWholeFile(mRecording.path());
    EXPECT_EQ(report({mRecording.path(), "-o", mPage.path(), "--summary-json", mRecording.path()}, &out, &err), 1);
    EXPECT_NE(err.find("cannot write the summary"), std::string::npos) << err;
    EXPECT_EQ(readWholeFile(mRecording.path()), before) << "the recording was written over";
    EXPECT_EQ(report({mRecording.path(), "-o", mPage.path(), "--summary-json", mPage.path()}, &out, &err), 2);
    EXPECT_NE(err.find("names another output"), std::string::npos) << err;
}

// Looks for exact markup, so wording, rounding and order all count: 2 of 3 steps is 67 %, and the
// stop from the view comes before the silent tracker although it happened later.
TEST_F(SyntheticReport, SummaryTableSaysTheFiguresInWords) {
    for (const char* row : {"<tr id=\"sum-duration\"><th>Duration</th><td>14.1 s</td>",
                            "<td>3 (11, 12, 13)</td>", "<td>3, every robot arrived in 2 (67 %)</td>",
                            "<td>median 5.0 ms, p99 40.0 ms (406 passes)</td>",
                            "<td>stopped from the view: 1 (0.4 s); tracker silent: 1 (0.5 s)</td>",
                            "<tr id=\"sum-dropped\"><th>Dropped records</th><td>0</td>"}) {
        EXPECT_NE(mHtml.find(row), std::string::npos) << row;
    }
}

TEST_F(SyntheticReport, CsvHasOneRowPerRobotPerPass) {
    std::stringstream in(readWholeFile(mCsv.path()));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line + "\n", kReportCsvHeader);
    const std::vector<std::string> columns = split(line);
    auto column = [&](const char* name) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (columns[k] == name) return k;
        }
        ADD_FAILURE() << "no column " << name;
        return std::size_t(0);
    };
    int rows = 0, lost = 0, halted = 0, arrivedRow = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line);
        ASSERT_EQ(f.size(), columns.size()) << line;
        ++rows;
        const double t = std::stod(f[column("time")]);
        const int address = std::stoi(f[column("address")]);
        EXPECT_TRUE(address == 11 || address == 12 || address == 13) << line;
        if (f[column("lost")] == "1") {
            ++lost;
            EXPECT_EQ(address, 13) << line;
            EXPECT_TRUE(t >= 7.0 && t < 7.7) << line;
        }
        if (f[column("phase")] == "halted") ++halted;
        // Robot 11 at 3.5 s: on its target (500, 100) since 3.1 s, standing, green LED dark.
        if (address == 11 && t > 3.5 && t < 3.52) {
            ++arrivedRow;
            EXPECT_EQ(f[column("x")], "500") << line;
            EXPECT_EQ(f[column("targetX")], "500");
            EXPECT_EQ(f[column("targetY")], "100");
            EXPECT_EQ(f[column("dist")], "0");
            EXPECT_EQ(f[column("left")], "0");
            EXPECT_EQ(f[column("red")], "50");
            EXPECT_EQ(f[column("battery")], "90");
            EXPECT_EQ(f[column("arrived")], "1");
            EXPECT_EQ(f[column("phase")], "driving");
            // At the calibrate event's 0.225 cm/px.
            EXPECT_EQ(f[column("xCm")], "112.5");
            EXPECT_EQ(f[column("yCm")], "22.5");
            EXPECT_EQ(f[column("targetXCm")], "112.5");
            EXPECT_EQ(f[column("distCm")], "0");
        }
        // Before calibration (2.05 s) there is no scale: no centimetres.
        if (t < 2.0) {
            EXPECT_EQ(f[column("xCm")], "") << line;
        }
    }
    EXPECT_EQ(rows, 3 * mRun.snapshots);
    EXPECT_EQ(lost, 18);          // 0.6 s of 30 Hz snapshots
    EXPECT_EQ(halted, 3 * 27);    // 0.5 s and 0.4 s, three robots
    EXPECT_EQ(arrivedRow, 1);
}

TEST_F(SyntheticReport, PageLoadsNothingAndTheRecordedTextCannotBreakOut) {
    // The header's note "</script><script>window.broken = 1</script><!--" is in the data escaped.
    EXPECT_EQ(mHtml.find("window.broken"), mHtml.find("window.broken = 1\\u003c"));
    // Parsing gives the note back unchanged, so escaping alters only how it is written. This also
    // proves the note is in the page: the two finds above would agree if neither found it.
    EXPECT_EQ(mData["header"]["options"]["note"], "</script><script>window.broken = 1</script><!--");
    std::size_t scripts = 0;
    // The search leaves out the closing bracket, as HTML also ends a script when a space or slash
    // follows the tag name.
    for (std::size_t at = mHtml.find("</script"); at != std::string::npos; at = mHtml.find("</script", at + 1)) ++scripts;
    EXPECT_EQ(scripts, 2u) << "the data and the page's script end once each";
    EXPECT_EQ(mHtml.find("<!--", mHtml.find(kDataStart)), std::string::npos) << "no comment opens after the data starts";
    // Nothing from elsewhere: no src or href, no CSS url() or @import; the
    // one "http" is the SVG namespace, a name and not an address.
    for (const char* asked : {" src=", " href=", "url(", "@import", "//cdn", "fonts.g"}) {
        EXPECT_EQ(mHtml.find(asked), std::string::npos) << asked;
    }
    for (std::size_t at = mHtml.find("http"); at != std::string::npos; at = mHtml.find("http", at + 1)) {
        const bool allowed = mHtml.compare(at, 26, "http://www.w3.org/2000/svg") == 0 ||
                             mHtml.compare(at, 11, "http-equiv=") == 0;
        EXPECT_TRUE(allowed) << mHtml.substr(at, 60);
    }
    EXPECT_NE(mHtml.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
}

TEST(ScriptSafeJson, NothingInAStringEndsTheScript) {
    const std::vector<std::string> texts = {"</script>", "</SCRIPT ><script>", "<!--", "a & b > c",
                                            "line\xe2\x80\xa8sep\xe2\x80\xa9", "bad \xff utf-8"};
    for (const std::string& text : texts) {
        // A list of pairs that start with a string becomes a JSON object, so each text is tried as
        // a value and as a key.
        const json value = {{"k", text}, {text, 1}};
        const std::string safe = scriptSafeJson(value);
        EXPECT_EQ(safe.find_first_of("<>&"), std::string::npos) << safe;
        EXPECT_EQ(safe.find("\xe2\x80\xa8"), std::string::npos);
        const json back = json::parse(safe);
        // Byte FF is not UTF-8, so it can't round-trip; the parse above still has to succeed.
        if (text.find('\xff') != std::string::npos) continue;  // became U+FFFD
        EXPECT_EQ(back, value);
    }
    EXPECT_EQ(htmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

TEST(RunReport, SaysWhatIsWrongWithItsInput) {
    TempRecording page(".html");
    TempRecording garbage(".jsonl");
    writeWholeFile(garbage.path(), "not a recording\n");
    TempRecording empty(".jsonl");
    writeWholeFile(empty.path(), "");
    TempRecording good(".jsonl");
    writeWholeFile(good.path(), "{\"k\":\"header\",\"t\":0}\n");
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Row rows[] = {
        {{}, 2, "FILE is required"},
        {{"--frobnicate", "x"}, 2, "frobnicate"},
        {{good.path(), "-o", page.path(), "--csv", page.path()}, 2, "-o and --csv name the same file"},
        {{"/no/such/run.jsonl", "-o", page.path()}, 1, "cannot open the recording '/no/such/run.jsonl'"},
        {{good.path(), "-o", "/no/such/folder/report.html"}, 1, "cannot write the report '/no/such/folder/report.html'"},
        {{good.path(), "-o", page.path(), "--csv", "/no/such/folder/x.csv"}, 1, "cannot write the CSV"},
        // A file of no record gives no page: there is nothing to report.
        {{garbage.path(), "-o", page.path()}, 1, "holds no record (1 line that is not a record); no report written"},
        {{empty.path(), "-o", page.path()}, 1, "holds no record; no report written"},
    };
    for (const Row& row : rows) {
        std::string out, err;
        EXPECT_EQ(report(row.args, &out, &err), row.status) << err;
        EXPECT_NE(err.find(row.said), std::string::npos) << err;
    }
    EXPECT_EQ(readWholeFile(page.path()), "");
}

// Text a spreadsheet would run as a formula stays text; numbers stay numbers.
TEST(RunReport, CsvTextNeverStartsAsAFormula) {
    const std::pair<json, const char*> cells[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"driving", "driving"},
        {"a,b", "\"a,b\""},
        {-2.5, "-2.5"},
        {-3, "-3"},
    };
    for (const auto& cell : cells) EXPECT_EQ(csvField(cell.first), cell.second) << cell.first;
}

}  // namespace

// The embedded data is the analysis's, whole: inflated by zlib it is exactly
// what the page was given to pack, and the packed paths and replay give back
// the run's positions (whole pixels; a quarter pixel), frame after frame.
TEST(ReportPageData, RoundTripsThroughTheEmbedding) {
    TempRecording recording{".jsonl"};
    SyntheticRun run;
    std::string error;
    ASSERT_TRUE(writeSyntheticRun(recording.path(), &run, &error)) << error;
    RunAnalysis analysis;
    std::vector<json> snapshots;  // [t, s] as read
    RecordingStats stats;
    ASSERT_TRUE(readRecording(recording.path(), [&](const json& record) {
        analysis.Add(record);
        if (record["k"] == "snapshot") snapshots.push_back(record);
        return true;
    }, &stats));
    analysis.Finish(stats);
    const json given = analysis.PageData();
    std::string page;
    ASSERT_TRUE(reportPage(given, "run.jsonl", &page, &error)) << error;

    const std::string text = pageDataText(page);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos)
        << "the data element holds base64 only, which no recorded text can turn into markup";
    const json embedded = pageData(page);
    ASSERT_TRUE(embedded.is_object()) << "not gzip and JSON";
    EXPECT_EQ(embedded, packedPageData(given));
#ifdef REPORT_TEST_HAVE_ZLIB
    EXPECT_LT(text.size(), given.dump().size()) << "deflated (the MinGW-w64 build stores it)";
#endif

    // Paths: the stretches' points in whole pixels, the same pixel twice said
    // once, a stretch of one pixel (it draws nothing) left out.
    const json& robots = given["robots"];
    for (std::size_t k = 0; k < robots.size(); ++k) {
        std::vector<std::vector<std::pair<long, long>>> expected;
        for (const json& stretch : given["paths"][k]) {
            std::vector<std::pair<long, long>> points;
            for (const json& p : stretch) {
                const std::pair<long, long> at(std::lround(p[0].get<double>()), std::lround(p[1].get<double>()));
                if (points.empty() || points.back() != at) points.push_back(at);
            }
            if (points.size() >= 2) expected.push_back(points);
        }
        std::vector<std::vector<std::pair<long, long>>> unpacked;
        for (const json& flat : embedded["paths"][k]) {
            std::vector<std::pair<long, long>> points;
            long x = 0, y = 0;
            for (std::size_t j = 0; j + 1 < flat.size(); j += 2) points.emplace_back(x += flat[j].get<long>(), y += flat[j + 1].get<long>());
            unpacked.push_back(points);
        }
        EXPECT_EQ(unpacked, expected) << "robot " << robots[k];
        EXPECT_FALSE(expected.empty());
    }

    // The replay: every frame's robots where the snapshot of its time put them.
    const json& replay = embedded["replay"];
    const double perPx = replay["perPx"];
    std::map<int, std::vector<double>> base;
    std::size_t next = 0, checked = 0;
    for (const json& frame : replay["frames"]) {
        const double t = frame[0];
        while (next < snapshots.size() && std::fabs(snapshots[next]["t"].get<double>() - t) > 0.0006) ++next;
        ASSERT_LT(next, snapshots.size()) << "no snapshot at " << t;
        const json& s = snapshots[next]["s"];
        const json& flat = frame[5];
        ASSERT_EQ(flat.size(), 12 * s["robots"].size());
        for (std::size_t k = 0; k < flat.size(); k += 12) {
            std::vector<double>& b = base[flat[k].get<int>()];
            b.resize(12, 0);
            for (std::size_t j = 1; j < 11; ++j) {
                if (flat[k + j].is_number()) b[j] += flat[k + j].get<double>();
            }
            const json& r = s["robots"][k / 12];
            EXPECT_EQ(robots[flat[k].get<std::size_t>()], r["address"]);
            EXPECT_NEAR(b[1] / perPx, r["x"].get<double>(), 0.5 / perPx) << "at " << t;
            EXPECT_NEAR(b[2] / perPx, r["y"].get<double>(), 0.5 / perPx) << "at " << t;
            EXPECT_NEAR(b[4] / perPx + b[1] / perPx, r["markX"].get<double>(), 1.0 / perPx) << "at " << t;
            EXPECT_NEAR(b[6] / perPx, r["targetX"].get<double>(), 0.5 / perPx) << "at " << t;
            EXPECT_EQ(b[8] + b[9] * 100 + b[10] * 10000, r["led"][0].get<double>() + r["led"][1].get<double>() * 100 +
                                                             r["led"][2].get<double>() * 10000);
            EXPECT_EQ((flat[k + 11].get<int>() & 1) != 0, r["lost"].get<bool>()) << "at " << t;
            ++checked;
        }
    }
    EXPECT_GT(checked, 3u * 60) << "the replay keeps a frame every 0.2 s of the 14 s run";
}
