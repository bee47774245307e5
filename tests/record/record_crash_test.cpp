// What a recording keeps when its process dies or its disk fills: a child
// recording every 5 ms killed with SIGKILL leaves every record but the last
// half second readable; a child past its file size limit (EFBIG), or a recording
// on /dev/full (ENOSPC), stops with its message while the caller goes on.
#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "RecordingReader.h"
#include "RunRecorder.h"
#include "child_process.h"
#include "record_files.h"
#include "wait_until.h"

using nlohmann::json;

#ifndef RECORD_WRITER_PATH
#error "RECORD_WRITER_PATH must name the record_writer program"
#endif

namespace {

// The child's "steady" values are subtracted from this, which works because the steady clock is
// shared by the processes of one system.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class KilledWriter : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledWriter, LosesAtMostTheLastHalfSecond) {
    if (!childProcessesSupported()) GTEST_SKIP() << "needs fork and SIGKILL";
    if (std::string(GetParam()) == ".zst" && !recordingCompressionAvailable()) GTEST_SKIP() << "no zstd";
    TempRecording file(GetParam());
    TempRecording output(".out");
    ChildProcess child;
    ASSERT_TRUE(child.Start({RECORD_WRITER_PATH, "tick", file.path()}, output.path()));
    ASSERT_TRUE(waitUntil([&] { return readWholeFile(output.path()).find("recording") != std::string::npos; }, 10000))
        << readWholeFile(output.path());
    sleepMs(1100);  // mid-run: several flushes behind it
    const double killedAt = steadySeconds();
    child.Kill();
    EXPECT_EQ(child.Wait(10000), 128 + 9);

    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_TRUE(stats.error.empty()) << stats.error;
    EXPECT_EQ(stats.badLines, 0u) << "a torn record before the last line";
    long ticks = 0;
    double lastSteady = 0;
    for (const json& r : records) {
        if (r["k"] != "event") continue;
        EXPECT_EQ(r["data"]["n"], ticks) << "a tick is missing in the middle";
        lastSteady = r["data"]["steady"];
        ++ticks;
    }
    EXPECT_GT(ticks, 100) << "about 220 ticks in 1.1 s";
    EXPECT_LE(killedAt - lastSteady, 0.5) << "the file ends " << killedAt - lastSteady << " s before the kill";
    EXPECT_GE(killedAt, lastSteady);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, KilledWriter, ::testing::Values(".jsonl", ".zst"));

class FullFile : public ::testing::TestWithParam<const char*> {};

TEST_P(FullFile, StopsWithItsMessageAndTheCallerGoesOn) {
    if (!childProcessesSupported()) GTEST_SKIP() << "needs fork and RLIMIT_FSIZE";
    if (std::string(GetParam()) == ".zst" && !recordingCompressionAvailable()) GTEST_SKIP() << "no zstd";
    TempRecording file(GetParam());
    TempRecording output(".out");
    const long limit = 64 * 1024;  // [bytes] reached within a few hundred passes, even compressed
    ChildProcess child;
    ASSERT_TRUE(child.Start({RECORD_WRITER_PATH, "fill", file.path(), "1.5"}, output.path(), limit));
    // Start has SIGXFSZ ignored in the child, so the limit reaches it as a failed write and it can
    // still end with status 0.
    EXPECT_EQ(child.Wait(60000), 0) << "the writer crashed or hung: " << readWholeFile(output.path());
    const std::string said = readWholeFile(output.path());
    EXPECT_NE(said.find("message: recording stopped: file too large"), std::string::npos) << said;
    EXPECT_NE(said.find(" MB ('" + file.path() + "')"), std::string::npos) << said;
    const std::size_t after = said.find("calls after stop: ");
    ASSERT_NE(after, std::string::npos) << said;
    // 18 is the length of "calls after stop: ", so the number is read from right behind it.
    EXPECT_GT(std::atol(said.c_str() + after + 18), 100) << "the loop did not go on recording: " << said;

    EXPECT_LE(readWholeFile(file.path()).size(), static_cast<std::size_t>(limit));
    RecordingStats stats;
    const std::vector<json> records = readRecording(file.path(), &stats);
    EXPECT_TRUE(stats.error.empty()) << stats.error;
    // A record cut off at the limit is a torn tail, which is not counted as a bad line.
    EXPECT_EQ(stats.badLines, 0u);
    ASSERT_GT(records.size(), 2u) << "what was written before the disk filled is readable";
    long n = 0;
    for (const json& r : records) {
        if (r["k"] != "event") continue;
        EXPECT_EQ(r["data"]["n"], n);
        ++n;
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, FullFile, ::testing::Values(".jsonl", ".zst"));

// A disk that takes nothing: every write fails as a full disk's does.
class FullDiskSink : public RecordSink {
public:
    bool Write(const char*, std::size_t, std::string* why) override {
        *why = writeFailureWords(ENOSPC);
        return false;
    }
    bool Flush(std::string*) override { return true; }
    bool Close(std::string*) override { return true; }
    std::uint64_t BytesStored() const override { return 0; }
};

TEST(FullDisk, ARecordingOnAFullDiskStopsSayingTheDiskIsFull) {
    RecorderLimits limits;
    limits.flushSeconds = 0;
    RunRecorder recorder(limits);
    std::string error;
    ASSERT_TRUE(recorder.Open(std::unique_ptr<RecordSink>(new FullDiskSink), "run.jsonl", &error)) << error;
    recorder.Event(0, "first");
    ASSERT_TRUE(waitUntil([&] { return recorder.Stopped(); }, 5000));
    EXPECT_EQ(recorder.StopMessage(), "recording stopped: disk full after 0.0 MB ('run.jsonl')");
    for (int n = 0; n < 1000; ++n) recorder.Event(n, "after");
    recorder.Close();
    EXPECT_EQ(recorder.Dropped(), 0u);
}

// A device is no place for a recording: refused at Open, before any record.
TEST(FullDisk, ADeviceIsRefusedAtOpen) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full here";
    RunRecorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.Open("/dev/full", &error));
    EXPECT_EQ(error, "cannot write the recording '/dev/full': it is a character device, not a regular file");
}

}  // namespace
