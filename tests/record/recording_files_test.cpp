// Hostile recordings and output targets against the real programs: run-report
// and arena-sim --replay given recordings made to hurt them (a snapshot
// without its number, a chain of deltas that grows without end, a zstd bomb,
// deep nesting, devices, a FIFO with a writer that never writes, empty and
// UTF-16 files) end with a message and a non-zero exit, holding little
// memory; and run-report -o, --csv and position-controller --record refuse
// every output that is no plain new or replaceable file, leaving it as it was.
// POSIX only (devices, FIFOs, signals): the tests skip elsewhere.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordSink.h"
#include "child_process.h"
#include "record_files.h"
#include "temp_dir.h"

#if !defined(RUN_REPORT_PATH) || !defined(ARENA_SIM_PATH) || !defined(CONTROLLER_PATH) || !defined(PATTERNS_DIR)
#error "RUN_REPORT_PATH, ARENA_SIM_PATH, CONTROLLER_PATH and PATTERNS_DIR must name the programs and patterns"
#endif

using nlohmann::json;

namespace {

// [KiB] What a program may hold on any hostile input.
const long kMemoryBoundKb = 200 * 1024;
// [ms] Guards against a program that never ends: far above any normal run.
const int kGuardMs = 60000;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
    double seconds = 0;
    long peakKb = 0;
};

// Runs a program to its end (killed past the guard), with during (if given)
// called once it has started.
Outcome run(const std::vector<std::string>& argv, const std::string& outputFile,
            const std::function<void(ChildProcess&)>& during = nullptr) {
    Outcome o;
    ChildProcess child;
    const auto begun = std::chrono::steady_clock::now();
    if (!child.Start(argv, outputFile)) return o;
    if (during) during(child);
    o.status = child.Wait(kGuardMs, &o.peakKb, 4 * kMemoryBoundKb);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (o.status < 0) child.Kill();
    o.output = readWholeFile(outputFile);
    return o;
}

std::string line(const json& record) { return record.dump() + "\n"; }

std::string trackerLine(double t) { return line({{"k", "tracker"}, {"t", t}, {"b64", "JFNURVBfU1RPUCoxMQ0K"}}); }

// The file's text compressed as the recorder compresses (zstd where the build has it).
bool writeCompressed(const std::string& path, const std::function<void(RecordSink&)>& fill) {
    std::string error;
    OutputRules rules;
    rules.force = true;
    std::unique_ptr<RecordSink> sink = openRecordFile(path, rules, &error);
    if (!sink) return false;
    fill(*sink);
    return sink->Close(&error);
}

// Kinds of a path, a final link not followed, and what it holds.
std::string describe(const std::string& path) {
#ifndef _WIN32
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) {
        char target[512] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISCHR(st.st_mode)) return "char device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    if (S_ISREG(st.st_mode)) return "file: " + readWholeFile(path);
    return "other";
#else
    return readWholeFile(path);
#endif
}

// A small recording the programs take: a header, tracker bytes, a snapshot chain.
std::string validRecording() {
    std::string text = line({{"k", "header"}, {"t", 0}, {"format", "position-controller run"}, {"version", 1},
                             {"options", {{"addresses", {7}}}}});
    for (int k = 0; k < 5; ++k) text += trackerLine(0.03 * k);
    text += line({{"k", "snapshot"}, {"t", 0.1}, {"seq", 1},
                  {"s", {{"phase", "driving"}, {"robots", {{{"address", 7}, {"x", 1}, {"y", 2}, {"battery", 80}}}}}}});
    text += line({{"k", "dropped"}, {"t", 0.2}, {"records", 0}, {"final", true}});
    return text;
}

class RecordingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!childProcessesSupported()) GTEST_SKIP() << "no child processes here";
        // Under AddressSanitizer the programs keep freed memory aside (256 MB
        // by default) to catch late uses; a small quarantine lets the peak
        // say what the program itself holds. Other builds ignore it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=8").c_str(), 1);
    }
    TempDir mDir{"recording-files"};
    std::string mLog = mDir.file("output.txt");
};

struct Hostile {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // the file's path
    const char* reportSays;  // in run-report's output
    const char* replaySays;  // in arena-sim's
};

TEST_F(RecordingFiles, HostileRecordingsEndWithAMessageAndAFailureInLittleMemory) {
    int writer = -1;  // the FIFO's writer, which never writes
    const Hostile cases[] = {
        {"a snapshot both whole and a change, without seq",
         [](const TempDir& d) {
             const std::string p = d.file("noseq.jsonl");
             writeWholeFile(p, line({{"k", "snapshot"}, {"t", 1}, {"s", {{"robots", json::array()}}}, {"d", {{"kind", "delta"}}}}));
             return p;
         },
         "holds no record (1 line that is not a record)", "has no tracker bytes to replay"},
        {"420 KB of deltas adding robots without end",
         [](const TempDir& d) {
             const std::string p = d.file("deltas.jsonl");
             std::string text = trackerLine(0) + line({{"k", "snapshot"}, {"t", 0}, {"seq", 1}, {"s", {{"robots", json::array()}}}});
             int address = 1;
             for (unsigned long long seq = 2; text.size() < 420000; ++seq) {
                 json robots = json::array();
                 for (int k = 0; k < 50; ++k) robots.push_back({{"address", address++}, {"x", 1}});
                 text += line({{"k", "snapshot"}, {"t", 0.01 * static_cast<double>(seq)},
                               {"d", {{"kind", "delta"}, {"seq", seq}, {"base", seq - 1}, {"robots", robots}}}});
             }
             writeWholeFile(p, text);
             return p;
         },
         "names more than 100 robots", "names more than 100 robots"},
        {"a zstd bomb of 512 MiB of events",
         [](const TempDir& d) {
             const std::string p = d.file("bomb.jsonl.zst");
             std::string block;
             while (block.size() < (1u << 20)) block += line({{"k", "event"}, {"t", 1}, {"name", "step"}, {"data", {{"step", 1}}}});
             writeCompressed(p, [&](RecordSink& sink) {
                 std::string why;
                 sink.Write(trackerLine(0).data(), trackerLine(0).size(), &why);
                 for (int k = 0; k < 512; ++k) sink.Write(block.data(), block.size(), &why);
             });
             return p;
         },
         "holds more text than", "holds more text than"},
        {"60 000 nested arrays in one line",
         [](const TempDir& d) {
             const std::string p = d.file("nested.jsonl");
             writeWholeFile(p, "{\"k\":\"event\",\"t\":0,\"name\":\"x\",\"data\":" + std::string(60000, '[') +
                                   std::string(60000, ']') + "}\n");
             return p;
         },
         "holds no record (1 line that is not a record)", "has no tracker bytes to replay"},
        {"/dev/zero", [](const TempDir&) { return std::string("/dev/zero"); }, "is a character device, not a regular file",
         "is a character device, not a regular file"},
        {"/dev/urandom", [](const TempDir&) { return std::string("/dev/urandom"); },
         "is a character device, not a regular file", "is a character device, not a regular file"},
        {"/dev/null", [](const TempDir&) { return std::string("/dev/null"); }, "is a character device, not a regular file",
         "is a character device, not a regular file"},
        {"a FIFO whose writer never writes",
         [&writer](const TempDir& d) {
             const std::string p = d.file("fifo.jsonl");
             mkfifo(p.c_str(), 0600);
             if (writer < 0) writer = open(p.c_str(), O_RDWR | O_NONBLOCK);  // held open, silent
             return p;
         },
         "is a FIFO, not a regular file", "is a FIFO, not a regular file"},
        {"an empty file",
         [](const TempDir& d) {
             const std::string p = d.file("empty.jsonl");
             writeWholeFile(p, "");
             return p;
         },
         "holds no record;", "has no tracker bytes to replay"},
        {"UTF-16 text",
         [](const TempDir& d) {
             const std::string p = d.file("utf16.jsonl");
             std::string text = "\xff\xfe";
             for (char c : validRecording()) text += std::string(1, c) + '\0';
             writeWholeFile(p, text);
             return p;
         },
         "is UTF-16 text; a recording is UTF-8", "is UTF-16 text; a recording is UTF-8"},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(mDir);
        const std::string page = mDir.file("page.html");
        const Outcome report = run({RUN_REPORT_PATH, path, "-o", page}, mLog);
        EXPECT_EQ(report.status, 1) << report.output;
        EXPECT_NE(report.output.find(c.reportSays), std::string::npos) << report.output;
        EXPECT_LT(report.peakKb, kMemoryBoundKb);
        EXPECT_EQ(describe(page), "missing");
        const Outcome replay = run({ARENA_SIM_PATH, "--replay", path, "--tracker-port", "0", "--link-port", "0",
                                    "--duration", "5"},
                                   mLog);
        EXPECT_EQ(replay.status, 1) << replay.output;
        EXPECT_NE(replay.output.find(c.replaySays), std::string::npos) << replay.output;
        EXPECT_LT(replay.peakKb, kMemoryBoundKb);
        if (std::string(c.name).find("deltas") != std::string::npos) {
            // The chain is refused as it grows, not after a quadratic merge.
            EXPECT_LT(report.seconds, 10.0);
            EXPECT_LT(replay.seconds, 10.0);
        }
    }
    if (writer >= 0) close(writer);
}

// A complete compressed recording whose text fills zstd's last output
// exactly (a multiple of 128 KiB) is whole, not cut short.
TEST_F(RecordingFiles, ACompleteFrameEndingOnAFullOutputIsWhole) {
    for (const std::size_t blocks : {1u, 3u}) {
        SCOPED_TRACE(blocks);
        std::string text = validRecording();
        const std::size_t size = blocks * 131072;
        const std::string pad = line({{"k", "event"}, {"t", 0.3}, {"name", "pad"}, {"data", {{"pad", ""}}}});
        ASSERT_LT(text.size() + pad.size(), size);
        const std::size_t fill = size - text.size() - pad.size();  // the pad's text grows by this much
        text += line({{"k", "event"}, {"t", 0.3}, {"name", "pad"}, {"data", {{"pad", std::string(fill, 'a')}}}});
        ASSERT_EQ(text.size(), size);
        const std::string path = mDir.file("whole.jsonl.zst");
        ASSERT_TRUE(writeCompressed(path, [&](RecordSink& sink) {
            std::string why;
            sink.Write(text.data(), text.size(), &why);
        }));
        const std::string page = mDir.file("whole.html");
        const Outcome report = run({RUN_REPORT_PATH, path, "-o", page}, mLog);
        EXPECT_EQ(report.status, 0) << report.output;
        EXPECT_EQ(report.output.find("cut short"), std::string::npos) << report.output;
        const Outcome replay = run({ARENA_SIM_PATH, "--replay", path, "--tracker-port", "0", "--link-port", "0",
                                    "--duration", "0.5"},
                                   mLog);
        EXPECT_EQ(replay.status, 0) << replay.output;
        EXPECT_NE(replay.output.find("robots 7; replay"), std::string::npos) << replay.output;
        EXPECT_EQ(replay.output.find("cut short"), std::string::npos) << replay.output;
    }
}

// SIGTERM while a long recording is read ends either program at once with
// a message and 128 + 15, no page written.
TEST_F(RecordingFiles, SigtermEndsALongRead) {
    const std::string path = mDir.file("long.jsonl");
    {
        std::string block;
        while (block.size() < (1u << 20)) block += "{\"k\":\"x\",\"t\":0}\n";
        std::ofstream out(path, std::ios::binary);
        for (int k = 0; k < 64; ++k) out << block;
    }
    const auto terminate = [](ChildProcess& child) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.Signal(SIGTERM);
    };
    const std::string page = mDir.file("long.html");
    const Outcome report = run({RUN_REPORT_PATH, path, "-o", page}, mLog, terminate);
    EXPECT_EQ(report.status, 128 + SIGTERM) << report.output;
    EXPECT_NE(report.output.find("stopped by signal 15; no report written"), std::string::npos) << report.output;
    EXPECT_EQ(describe(page), "missing");
    const Outcome replay = run({ARENA_SIM_PATH, "--replay", path, "--tracker-port", "0", "--link-port", "0"}, mLog, terminate);
    EXPECT_EQ(replay.status, 128 + SIGTERM) << replay.output;
    EXPECT_NE(replay.output.find("stopped by signal 15"), std::string::npos) << replay.output;
}

// arena-sim --replay reads the file as it goes: 128 MB of tracker reads
// (96 MB of bytes) cost it no more memory than a few lines of them, beside
// what the program holds for a file of two lines (its libraries, a
// sanitizer's shadow: 50 to 90 MB, whatever the file).
TEST_F(RecordingFiles, ReplayReadsTheFileAsItGoes) {
    const std::string path = mDir.file("long.jsonl");
    const std::string payload(300, 'A');  // 225 bytes in base64
    const std::string shortPath = mDir.file("short.jsonl");
    {
        std::ofstream out(shortPath, std::ios::binary);
        out << line({{"k", "header"}, {"t", 0}, {"options", {{"addresses", {7}}}}});
        out << line({{"k", "tracker"}, {"t", 0.01}, {"b64", "QUFB"}});
    }
    const Outcome alone = run({ARENA_SIM_PATH, "--replay", shortPath, "--tracker-port", "0", "--link-port", "0",
                               "--duration", "0.5"},
                              mLog);
    ASSERT_EQ(alone.status, 0) << alone.output;
    std::size_t reads = 0;
    {
        // Written as it is made, allocating nothing per line: the test's own
        // memory (with a sanitizer's, what it freed) counts in the child's peak
        // up to its exec.
        std::ofstream out(path, std::ios::binary);
        out << line({{"k", "header"}, {"t", 0}, {"options", {{"addresses", {7}}}}});
        for (std::size_t size = 0; size < (128u << 20); ++reads) {
            char head[64];
            const int n = std::snprintf(head, sizeof head, "{\"k\":\"tracker\",\"t\":%.2f,\"b64\":\"",
                                        0.01 * static_cast<double>(reads));
            out.write(head, n);
            out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
            out.write("\"}\n", 3);
            size += static_cast<std::size_t>(n) + payload.size() + 3;
        }
    }
    const Outcome replay = run({ARENA_SIM_PATH, "--replay", path, "--tracker-port", "0", "--link-port", "0",
                                "--duration", "0.5"},
                               mLog);
    EXPECT_EQ(replay.status, 0) << replay.output;
    EXPECT_NE(replay.output.find("(" + std::to_string(reads) + " tracker reads over"), std::string::npos) << replay.output;
    // [KiB] A quarter of the file: holding it whole would take more than all of it.
    EXPECT_LT(replay.peakKb - alone.peakKb, 32 * 1024) << "peak " << replay.peakKb << " KiB against "
                                                       << alone.peakKb << " KiB for two lines";
}

// What an output option may be given: each target is made, the program run,
// and the target must read as it did before.
struct Target {
    const char* name;
    std::function<std::string(const TempDir&, const std::string& input)> make;  // the target's path
    const char* says;
    std::string watched;  // a file beside that must not change either ("" none)
};

std::vector<Target> targets(const std::string& recordingText) {
    return {
        {"a device",
         [](const TempDir& d, const std::string&) {
             const std::string p = d.file("device");
             // The same device as /dev/null, in the test's own folder: a program
             // that replaced it would hurt nothing else.
             if (mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return std::string();
             return p;
         },
         "is a character device, not a regular file", ""},
        {"a FIFO",
         [](const TempDir& d, const std::string&) {
             const std::string p = d.file("fifo");
             mkfifo(p.c_str(), 0600);
             return p;
         },
         "is a FIFO, not a regular file", ""},
        {"a symbolic link",
         [](const TempDir& d, const std::string&) {
             const std::string p = d.file("link"), victim = d.file("victim");
             writeWholeFile(victim, "victim");
             symlink(victim.c_str(), p.c_str());
             return p;
         },
         "is a symbolic link; name the file itself", "victim"},
        {"the input itself", [](const TempDir&, const std::string& input) { return input; }, "itself", ""},
        {"an existing recording",
         [recordingText](const TempDir& d, const std::string&) {
             const std::string p = d.file("other.jsonl");
             writeWholeFile(p, recordingText);
             return p;
         },
         "give --force to replace it, or another name", ""},
        {"a symbolic link at its temporary",
         [](const TempDir& d, const std::string&) {
             const std::string p = d.file("out"), victim = d.file("victim");
             writeWholeFile(victim, "victim");
             symlink(victim.c_str(), (p + ".part").c_str());
             symlink(victim.c_str(), (p + ".html.part").c_str());
             return p;
         },
         "; remove it", "victim"},
    };
}

TEST_F(RecordingFiles, ReportOutputsThatAreNoPlainFileAreRefusedAndLeftAsTheyWere) {
    const std::string recording = mDir.file("run.jsonl");
    writeWholeFile(recording, validRecording());
    for (const char* option : {"-o", "--csv", "--mcap"}) {
        for (const Target& t : targets(validRecording())) {
            SCOPED_TRACE(std::string(option) + " naming " + t.name);
            TempDir dir("recording-target");
            const std::string input = dir.file("run.jsonl");
            writeWholeFile(input, validRecording());
            const std::string target = t.make(dir, input);
            if (target.empty()) continue;  // no device can be made here (not root)
            const std::string before = describe(target), inputBefore = describe(input);
            const std::string watched = t.watched.empty() ? "" : dir.file(t.watched);
            const std::string watchedBefore = describe(watched);
            std::vector<std::string> args = {RUN_REPORT_PATH, input};
            if (std::string(option) == "-o") {
                args.insert(args.end(), {"-o", target});
            } else {
                args.insert(args.end(), {"-o", dir.file("page.html"), option, target});
            }
            const Outcome o = run(args, mLog);
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_NE(o.output.find(t.says), std::string::npos) << o.output;
            EXPECT_EQ(describe(target), before);
            EXPECT_EQ(describe(input), inputBefore);
            EXPECT_EQ(describe(watched), watchedBefore);  // "missing" both when none
        }
    }
    // A plain file is replaced as ever; a recording too when asked.
    const std::string page = mDir.file("page.html"), other = mDir.file("other.jsonl");
    writeWholeFile(page, "an old page");
    writeWholeFile(other, validRecording());
    const Outcome plain = run({RUN_REPORT_PATH, recording, "-o", page}, mLog);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(readWholeFile(page).find("<html"), std::string::npos);
    const Outcome forced = run({RUN_REPORT_PATH, recording, "-o", other, "--force"}, mLog);
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_NE(readWholeFile(other).find("<html"), std::string::npos);
    EXPECT_EQ(describe(mDir.file("page.html.part")), "missing");
}

// --record is refused at the start, before the robot link sends anything:
// a gateway stands ready and must hear nothing.
TEST_F(RecordingFiles, RecordTargetsThatAreNoPlainNewFileAreRefusedBeforeAnythingIsSent) {
    const int gateway = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(gateway, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(gateway, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    getsockname(gateway, reinterpret_cast<sockaddr*>(&at), &length);
    setenv("ROBOTLINK_GATEWAY", ("127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str(), 1);
    for (const Target& t : targets(validRecording())) {
        SCOPED_TRACE(std::string("--record naming ") + t.name);
        TempDir dir("recording-target");
        const std::string pattern = dir.file("square.json");
        writeWholeFile(pattern, readWholeFile(std::string(PATTERNS_DIR) + "/square.json"));
        const std::string target = t.make(dir, pattern);
        if (target.empty()) continue;
        const std::string before = describe(target), patternBefore = describe(pattern);
        const std::string watched = t.watched.empty() ? "" : dir.file(t.watched);
        const std::string watchedBefore = describe(watched);
        const Outcome o = run({CONTROLLER_PATH, "--addresses", "1,2,3,4", "--tracker", "127.0.0.1:1", "--pattern", pattern,
                               "--record", target},
                              mLog);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find("cannot record the run"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(t.says), std::string::npos) << o.output;
        EXPECT_EQ(describe(target), before);
        EXPECT_EQ(describe(pattern), patternBefore);
        EXPECT_EQ(describe(watched), watchedBefore);  // "missing" both when none
        char datagram[64];
        EXPECT_LT(recv(gateway, datagram, sizeof datagram, MSG_DONTWAIT), 0) << "the robot link sent something";
    }
    unsetenv("ROBOTLINK_GATEWAY");
    close(gateway);
}

}  // namespace
