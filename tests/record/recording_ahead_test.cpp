// The recording reader as run-report runs it (lines parsed ahead on worker
// threads, a snapshot chain handed on without a copy, its centimetre fields
// kept up to date delta by delta) gives the records the format defines: each
// line parsed alone, a delta merged onto a copy of the chain as written, the
// centimetre fields worked out afresh on the merged copy. Checked on a table
// of files in the caller's thread and with one and three parse threads, and
// at every reading limit against the reading in the caller's thread.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef RECORD_TEST_HAVE_ZSTD
#include <zstd.h>
#endif

#include "RecordLines.h"
#include "RecordingReader.h"
#include "record_files.h"

using nlohmann::json;

namespace {

struct Reading {
    std::vector<json> records;
    RecordingStats stats;
};

Reading readWith(const std::string& path, const RecordingLimits& limits) {
    Reading r;
    readRecording(path, [&](const json& record) {
        r.records.push_back(record);
        return true;
    }, &r.stats, limits);
    return r;
}

RecordingLimits withThreads(unsigned threads) {
    RecordingLimits limits;
    limits.parseThreads = threads;
    return limits;
}

// A whole number of the kind the reader takes as a sequence number.
bool unsignedField(const json& o, const char* key, unsigned long long* v) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return false;
    *v = it->get<unsigned long long>();
    return true;
}

bool addressOf(const json& robot, long long* a) {
    if (!robot.is_object() || !robot.contains("address") || !robot["address"].is_number_integer()) return false;
    *a = robot["address"].get<long long>();
    return true;
}

// The records of whole lines as the format says them, the slow and plain
// way. Also counts what the reader counts.
struct Expected {
    std::vector<json> records;
    std::size_t badLines = 0, unmerged = 0;
};

bool mergeOnto(json& chain, const json& d, unsigned long long chainSeq) {
    unsigned long long seq = 0, base = 0;
    if (!d.is_object() || !unsignedField(d, "seq", &seq) || !unsignedField(d, "base", &base) || base != chainSeq) {
        return false;
    }
    if (!chain["robots"].is_array()) chain["robots"] = json::array();
    for (auto it = d.begin(); it != d.end(); ++it) {
        if (it.key() == "kind" || it.key() == "seq" || it.key() == "base") continue;
        if (it.key() == "robots") {
            if (!it->is_array()) return false;
            for (const json& r : *it) {
                long long a;
                if (!addressOf(r, &a)) return false;
                bool found = false;
                for (json& have : chain["robots"]) {
                    long long b;
                    if (addressOf(have, &b) && a == b) {
                        for (auto f = r.begin(); f != r.end(); ++f) have[f.key()] = *f;
                        found = true;
                        break;
                    }
                }
                if (!found) chain["robots"].push_back(r);
            }
        } else if (it.key() == "removed") {
            if (!it->is_array()) return false;
            json kept = json::array();
            for (const json& r : chain["robots"]) {
                long long a;
                bool gone = false;
                if (addressOf(r, &a)) {
                    for (const json& g : *it) gone = gone || (g.is_number_integer() && g.get<long long>() == a);
                }
                if (!gone) kept.push_back(r);
            }
            chain["robots"] = kept;
        } else {
            chain[it.key()] = *it;
        }
    }
    return true;
}

int depthOf(const json& v) {
    int deepest = 0;
    if (v.is_structured()) {
        for (const json& e : v) deepest = std::max(deepest, depthOf(e));
        return deepest + 1;
    }
    return 0;
}

Expected expectedRecords(const std::vector<std::string>& lines) {
    Expected out;
    json chain;
    unsigned long long chainSeq = 0;
    bool haveChain = false;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        json record = line.size() > kMaxRecordLine ? json(json::value_t::discarded) : json::parse(line, nullptr, false);
        if (!record.is_discarded() && depthOf(record) > kMaxRecordDepth) record = json(json::value_t::discarded);
        if (!record.is_object() || !record.contains("k") || !record["k"].is_string() || !record.contains("t") ||
            !(record["t"].is_number() || record["t"].is_null())) {
            out.badLines += 1;
            continue;
        }
        if (record["k"] == "snapshot") {
            const bool whole = record.contains("s") && record["s"].is_object();
            if (whole) {
                unsigned long long seq = 0;
                if (record.contains("d") || (record.contains("seq") && !unsignedField(record, "seq", &seq))) {
                    haveChain = false;
                    out.badLines += 1;
                    continue;
                }
                if (record.contains("seq")) {
                    chain = record["s"];
                    chainSeq = seq;
                    haveChain = true;
                }
                restoreDerivedFields(record["s"]);
            } else if (record.contains("d")) {
                json merged = chain;
                if (haveChain && mergeOnto(merged, record["d"], chainSeq)) {
                    chain = merged;
                    chainSeq = record["d"]["seq"].get<unsigned long long>();
                    record.erase("d");
                    record["s"] = merged;
                    restoreDerivedFields(record["s"]);
                } else {
                    haveChain = false;
                    out.unmerged += 1;
                }
            }
        }
        out.records.push_back(record);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines, bool cutLast) {
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) text += lines[k] + (cutLast && k + 1 == lines.size() ? "" : "\n");
    return text;
}

std::string robotJson(int address, double x, double y) {
    return "{\"address\":" + std::to_string(address) + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"dist\":" + std::to_string(x / 3) + ",\"nearest\":null,\"theta\":12,\"led\":[0,50,0],\"lost\":false}";
}

// A chain long enough for many batches: whole every 40 snapshots, deltas
// between, one broken chain (a base that is not the one before), tracker
// reads between, and one line longer than a batch.
std::vector<std::string> longRun() {
    std::vector<std::string> lines = {R"({"k":"header","t":0,"format":"position-controller run","version":1})"};
    const int robots = 12;
    for (int n = 1; n <= 2600; ++n) {
        const double t = n * 0.033;
        lines.push_back("{\"k\":\"tracker\",\"t\":" + std::to_string(t) + ",\"b64\":\"JFNURVBfU1RPUCo=\"}");
        std::string line;
        if (n % 40 == 1) {
            line = "{\"k\":\"snapshot\",\"t\":" + std::to_string(t) + ",\"seq\":" + std::to_string(n) +
                   ",\"s\":{\"phase\":\"driving\",\"cmPerPixel\":" + (n > 1000 ? "0.147" : "0") +
                   ",\"safetyDistancePx\":40,\"robots\":[";
            for (int r = 0; r < robots; ++r) line += (r ? "," : "") + robotJson(2001 + r, 10 * r + n * 0.25, 5 * r);
            line += "]}}";
        } else {
            const int base = n == 1500 ? n - 2 : n - 1;
            line = "{\"k\":\"snapshot\",\"t\":" + std::to_string(t) + ",\"d\":{\"kind\":\"delta\",\"seq\":" +
                   std::to_string(n) + ",\"base\":" + std::to_string(base) + ",\"robots\":[";
            for (int r = 0; r < robots; r += 1 + n % 3) {
                line += (r ? "," : "") + std::string("{\"address\":") + std::to_string(2001 + r) +
                        ",\"x\":" + std::to_string(10 * r + n * 0.25) + ",\"dist\":" + std::to_string(n % 7) + "}";
            }
            line += "]";
            if (n % 97 == 0) line += ",\"cmPerPixel\":" + std::to_string(0.14 + (n % 5) * 0.001);
            line += "}}";
        }
        lines.push_back(line);
    }
    lines.push_back("{\"k\":\"event\",\"t\":90,\"name\":\"note\",\"data\":{\"text\":\"" + std::string(300000, 'a') + "\"}}");
    lines.push_back(R"({"k":"dropped","t":90,"records":0,"final":true})");
    return lines;
}

struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool cutLast;
};

std::vector<Case> cases() {
    const std::string s1 =
        R"({"k":"snapshot","t":1,"seq":1,"s":{"phase":"driving","cmPerPixel":0.15,"safetyDistancePx":40,"arrivalRadiusPx":null,"robots":[{"address":7,"x":100,"y":20.5,"dist":3,"nearest":0},{"address":8,"x":1,"y":2,"xCm":9.99,"dist":null}]}})";
    return {
        {"every record kind",
         {R"({"k":"header","t":0,"format":"position-controller run","version":1,"wallStart":1766380000.25,"options":{"robotDiameterPx":30.6},"pattern":{"points":[[1,2]]},"identification":{"seconds":3}})",
          R"({"k":"tracker","t":0.5,"b64":"JFNURVBfU1RPUCo="})",
          R"({"k":"commands","t":0.51,"robots":[[2001,-100,100,50,0,0,1],[2002,0,0,0,0,0]]})",
          R"({"k":"event","t":0.52,"name":"calibrate","data":{"robotDiameterPx":30.7,"cmPerPx":0.1466,"safetyDistancePx":39.9}})",
          R"({"k":"snapshot","t":0.53,"text":"{\"phase\": \"driv"})",
          R"({"k":"snapshot","t":0.54,"s":{"cmPerPixel":0.1,"robots":[{"address":1,"x":5}]}})",
          s1,
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"robots":[{"address":7,"x":200.07}]}})",
          R"({"k":"snapshot","t":1.2,"d":{"kind":"delta","seq":3,"base":2,"phase":"halted","reason":"tracker silent"}})",
          R"({"k":"future-kind","t":null,"what":[1,{"a":2}]})",
          R"({"k":"dropped","t":2,"records":3,"final":true})"},
         false},
        {"numbers in every form",
         {R"({"k":"snapshot","t":0,"seq":10,"s":{"cmPerPixel":1,"safetyDistancePx":-0,"robots":[{"address":1,"x":18446744073709551615,"y":-9223372036854775808,"dist":1e308,"nearest":1.5E-2},{"address":-2,"x":-0.0,"y":0.1,"dist":12.25e1,"nearest":-1}]}})",
          R"({"k":"snapshot","t":0.1,"d":{"kind":"delta","seq":11,"base":10,"robots":[{"address":1,"x":1.0,"y":null,"dist":"far"}]}})",
          R"({"k":"snapshot","t":0.2,"d":{"kind":"delta","seq":12,"base":11,"cmPerPixel":0.5,"robots":[{"address":-2,"nearest":3}]}})",
          R"({"k":"snapshot","t":0.3,"d":{"kind":"delta","seq":13,"base":12,"cmPerPixel":null,"robots":[{"address":1,"dist":4}]}})",
          R"({"k":"snapshot","t":0.4,"d":{"kind":"delta","seq":14,"base":13,"cmPerPixel":"scale","safetyDistancePx":7}})",
          R"({"k":"snapshot","t":0.5,"d":{"kind":"delta","seq":15,"base":14,"cmPerPixel":2.5E-1}})",
          R"({"k":"snapshot","t":1e-3,"d":{"kind":"delta","seq":16,"base":15,"robots":[{"address":1,"x":-1e-300,"nearest":7}]}})",
          R"({"k":"tracker","t":-5,"b64":""})"},
         false},
        {"escapes and written centimetres",
         {R"({"k":"event","t":0,"name":"n\"a\\m\/e\n\u00e9\ud83d\ude00","data":{"k\u0065y":"\t\u0000"}})",
          R"({"k":"snapshot","t":0,"seq":1,"s":{"reason":"\"quoted\" \\ \u2713","cmPerPixel":0.2,"arrivalRadiusPx":10,"arrivalRadiusCm":1.5,"robots":[{"address":3,"x":10,"xCm":0.5,"y":4,"na\u006De":"\u00e9"}]}})",
          R"({"k":"snapshot","t":0.1,"d":{"kind":"delta","seq":2,"base":1,"arrivalRadiusPx":20,"robots":[{"address":3,"x":30,"y":40,"yCm":1.25}]}})",
          R"({"k":"snapshot","t":0.2,"d":{"kind":"delta","seq":3,"base":2,"cmPerPixel":0.3,"robots":[{"address":3,"y":50}]}})"},
         false},
        {"robots come and go",
         {s1,
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"removed":[7],"robots":[{"address":9,"x":3,"y":4,"dist":5}]}})",
          R"({"k":"snapshot","t":1.2,"d":{"kind":"delta","seq":3,"base":2,"robots":[{"address":8,"x":6},{"address":7,"x":1,"y":1},{"address":7,"y":2}]}})",
          R"({"k":"snapshot","t":1.3,"d":{"kind":"delta","seq":4,"base":3,"removed":[8,9,7,"x"],"cmPerPixel":0.2}})",
          R"({"k":"snapshot","t":1.4,"d":{"kind":"delta","seq":5,"base":4,"robots":[{"address":8,"x":2,"xCm":4}]}})",
          R"({"k":"snapshot","t":1.5,"d":{"kind":"delta","seq":6,"base":5,"robots":[{"address":9,"x":1},{"address":10,"x":2},{"address":11,"x":3}]}})",
          R"({"k":"snapshot","t":1.6,"d":{"kind":"delta","seq":7,"base":6,"removed":[8,10],"robots":[{"address":11,"x":4,"y":5},{"address":9,"dist":6}]}})"},
         false},
        {"a cut line",
         {s1, R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"robots":[{"address":7,"x":5}]}})",
          R"({"k":"tracker","t":1.2,"b64":"JFNU)"},
         true},
        {"hostile lines",
         {"not json", "[1,2,3]", R"({"t":1})", R"({"k":"tracker","t":"soon"})", R"({"k":5,"t":1})",
          std::string(40, '[') + std::string(40, ']'),
          R"({"k":"event","t":0,"data":)" + std::string(33, '[') + std::string(33, ']') + "}",
          R"({"k":"event","t":0,"name":"long","data":")" + std::string(kMaxRecordLine, 'x') + "\"}",
          "", "\r", R"({"k":"event","t":0,"name":"bad utf-8 )" + std::string("\xff\xfe") + "\"}",
          s1,
          R"({"k":"snapshot","t":1,"seq":2,"s":{"robots":[]},"d":{"kind":"delta","seq":2,"base":1}})",
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":3,"base":2,"robots":[{"address":7,"x":5}]}})",
          s1,
          R"({"k":"snapshot","t":1,"seq":-1,"s":{"robots":[]}})",
          R"({"k":"snapshot","t":1,"seq":"2","s":{"robots":[]}})",
          s1,
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"robots":[{"x":5}]}})",
          R"({"k":"snapshot","t":1.2,"d":{"kind":"delta","seq":3,"base":2,"robots":[{"address":7,"x":6}]}})",
          s1,
          R"({"k":"snapshot","t":1.1,"d":5})",
          s1,
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"robots":{"address":7}}})",
          s1,
          R"({"k":"snapshot","t":1.1,"d":{"kind":"delta","seq":2,"base":1,"removed":7}})",
          R"({"k":"snapshot","t":1.2,"s":{"cmPerPixel":0.1,"robots":{"address":1}}})",
          R"({"k":"snapshot","t":1.3,"seq":4,"s":{"cmPerPixel":0.1,"robots":[5,"x",{"address":"7","x":1}]}})",
          R"({"k":"snapshot","t":1.4,"d":{"kind":"delta","seq":5,"base":4,"robots":[{"address":7,"x":2}]}})"},
         false},
        {"many batches", longRun(), false},
    };
}

TEST(ReadingAhead, GivesTheRecordsTheFormatDefinesInEveryThreading) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Expected expected = expectedRecords(c.cutLast ? std::vector<std::string>(c.lines.begin(), c.lines.end() - 1)
                                                            : c.lines);
        ASSERT_FALSE(expected.records.empty());
        TempRecording file(".jsonl");
        writeWholeFile(file.path(), joined(c.lines, c.cutLast));
        for (const unsigned threads : {0u, 1u, 3u}) {
            SCOPED_TRACE("parse threads " + std::to_string(threads));
            const Reading got = readWith(file.path(), withThreads(threads));
            EXPECT_TRUE(got.stats.error.empty()) << got.stats.error;
            EXPECT_EQ(got.stats.tornTail, c.cutLast);
            EXPECT_EQ(got.stats.badLines, expected.badLines);
            EXPECT_EQ(got.stats.unmergedSnapshots, expected.unmerged);
            EXPECT_EQ(got.stats.records, expected.records.size());
            ASSERT_EQ(got.records.size(), expected.records.size());
            for (std::size_t k = 0; k < got.records.size(); ++k) {
                ASSERT_EQ(got.records[k], expected.records[k]) << "record " << k;
            }
        }
    }
}

#ifdef RECORD_TEST_HAVE_ZSTD
std::string zstdOf(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t n = ZSTD_compress(&out[0], out.size(), text.data(), text.size(), 3);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}
#endif

// Where a limit stops the reading, the records before it are handed on, the
// same ones and the same message read ahead as in the caller's thread.
TEST(ReadingAhead, StopsAtEveryLimitWhereReadingInOneThreadStops) {
    const std::vector<std::string> run = longRun();
    struct Limit {
        const char* what;
        bool compressed;
        std::string text;  // the file's text (a damaged stream: as it is, bytes cut off its end)
        RecordingLimits limits;
        const char* message;  // in the error
        bool some;            // records come before the stop
    };
    std::vector<Limit> limits;
    {
        Limit tooManyRobots{"more robots than the table", false, joined(run, false), RecordingLimits(), "more than 11 robots", true};
        tooManyRobots.limits.maxRobots = 11;  // the run's first whole snapshot names 12
        limits.push_back(tooManyRobots);
        // A new robot in a delta, past the table, a third of the way in.
        std::vector<std::string> grows = run;
        grows.insert(grows.begin() + 900,
                     R"({"k":"snapshot","t":30,"s":{"cmPerPixel":0,"robots":[{"address":1},{"address":2},{"address":3}]}})");
        Limit newRobots{"a robot past the table later", false, joined(grows, false), RecordingLimits(), "more than 14 robots", true};
        newRobots.limits.maxRobots = 14;
        limits.push_back(newRobots);
        static const volatile std::sig_atomic_t signalled = SIGTERM;
        Limit stopped{"a signal", false, joined(run, false), RecordingLimits(), "stopped by signal 15", false};
        stopped.limits.stop = &signalled;
        limits.push_back(stopped);
#ifdef RECORD_TEST_HAVE_ZSTD
        Limit bomb{"more text than the cap", true, joined(run, false), RecordingLimits(), "holds more text than", true};
        bomb.limits.minText = 1u << 20;
        bomb.limits.textPerByte = 1;
        limits.push_back(bomb);
        const std::string whole = zstdOf(joined(run, false));
        Limit damaged{"a damaged stream", true, whole.substr(0, whole.size() / 2) + std::string(64, '\x5a') +
                                                    whole.substr(whole.size() / 2),
                      RecordingLimits(), "is damaged", true};
        limits.push_back(damaged);
#endif
    }
    for (Limit& l : limits) {
        SCOPED_TRACE(l.what);
        TempRecording file(l.compressed ? ".zst" : ".jsonl");
#ifdef RECORD_TEST_HAVE_ZSTD
        const bool alreadyZstd = l.text.size() >= 4 && l.text.compare(0, 4, "\x28\xb5\x2f\xfd") == 0;
        writeWholeFile(file.path(), l.compressed && !alreadyZstd ? zstdOf(l.text) : l.text);
#else
        writeWholeFile(file.path(), l.text);
#endif
        l.limits.parseThreads = 0;
        const Reading one = readWith(file.path(), l.limits);
        EXPECT_NE(one.stats.error.find(l.message), std::string::npos) << one.stats.error;
        EXPECT_EQ(!one.records.empty(), l.some);
        EXPECT_LT(one.records.size(), run.size() - 1);  // it did stop
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("parse threads " + std::to_string(threads));
            l.limits.parseThreads = threads;
            const Reading ahead = readWith(file.path(), l.limits);
            EXPECT_EQ(ahead.stats.error, one.stats.error);
            EXPECT_EQ(ahead.stats.refused, one.stats.refused);
            EXPECT_EQ(ahead.stats.records, one.stats.records);
            EXPECT_EQ(ahead.stats.badLines, one.stats.badLines);
            ASSERT_EQ(ahead.records.size(), one.records.size());
            for (std::size_t k = 0; k < one.records.size(); ++k) ASSERT_EQ(ahead.records[k], one.records[k]) << k;
        }
    }
}

// A caller that stops early, or drops the stream halfway, ends the workers
// with nothing left waiting (and, under the sanitizers, nothing leaked).
TEST(ReadingAhead, ACallerThatStopsEarlyEndsTheReading) {
    TempRecording file(".jsonl");
    const std::vector<std::string> run = longRun();
    writeWholeFile(file.path(), joined(run, false));
    for (const std::size_t stopAfter : {std::size_t(1), std::size_t(1500), std::size_t(4000)}) {
        SCOPED_TRACE(stopAfter);
        std::vector<json> got;
        RecordingStats stats;
        EXPECT_TRUE(readRecording(file.path(), [&](const json& record) {
            got.push_back(record);
            return got.size() < stopAfter;
        }, &stats, withThreads(3)));
        ASSERT_EQ(got.size(), stopAfter);
        const Reading whole = readWith(file.path(), withThreads(0));
        for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], whole.records[k]) << k;
        RecordingStream stream;
        ASSERT_TRUE(stream.Open(file.path(), withThreads(3)));
        for (std::size_t k = 0; k < stopAfter; ++k) ASSERT_NE(stream.Next(), nullptr);
    }
}

}  // namespace
