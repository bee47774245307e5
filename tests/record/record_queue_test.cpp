// The recorder's queue and thread against sinks that stall, fail or hang:
// a full queue drops and counts without blocking the caller, a failed write
// ends the recording with its message and leaves the caller unhurt, Close
// gives up on a disk that hangs, and callers on several threads lose nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunRecorder.h"
#include "wait_until.h"

using nlohmann::json;

namespace {

// What a test sees of its sink, kept alive by both.
struct SinkControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;      // false: every Write waits until it opens
    int failAtWrite = 0;       // the write (1, 2, ...) that fails with "disk full"; 0: none
    int writesEntered = 0;
    int writesAfterFailure = 0;
    bool failed = false;
    bool closed = false;
    bool destroyed = false;
    std::string bytes;         // what the sink took

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    std::vector<json> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<json> lines;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

class TestSink : public RecordSink {
public:
    explicit TestSink(std::shared_ptr<SinkControl> control) : mControl(std::move(control)) {}
    ~TestSink() override {
        std::lock_guard<std::mutex> lock(mControl->mutex);
        mControl->destroyed = true;
        mControl->changed.notify_all();
    }
    bool Write(const char* data, std::size_t size, std::string* why) override {
        std::unique_lock<std::mutex> lock(mControl->mutex);
        if (mControl->failed) {
            mControl->writesAfterFailure += 1;
            return false;
        }
        mControl->writesEntered += 1;
        mControl->changed.notify_all();
        mControl->changed.wait(lock, [&] { return mControl->gateOpen; });
        if (mControl->writesEntered == mControl->failAtWrite) {
            mControl->failed = true;
            *why = "disk full";
            return false;
        }
        mControl->bytes.append(data, size);
        return true;
    }
    bool Flush(std::string*) override { return true; }
    bool Close(std::string*) override {
        std::lock_guard<std::mutex> lock(mControl->mutex);
        mControl->closed = true;
        return true;
    }
    std::uint64_t BytesStored() const override { return 12345678; }  // [bytes] as if 12.3 MB were written

private:
    std::shared_ptr<SinkControl> mControl;
};

std::unique_ptr<RecordSink> sinkFor(const std::shared_ptr<SinkControl>& control) {
    return std::unique_ptr<RecordSink>(new TestSink(control));
}

bool waitForWrite(SinkControl& c, int writes) {
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.changed.wait_for(lock, std::chrono::seconds(10), [&] { return c.writesEntered >= writes; });
}

// The recorder's thread is held inside its first write; meanwhile the
// caller keeps recording. Each row: the queue's bounds, what one call
// records, and how many of the calls fit.
struct QueueCase {
    const char* name;
    std::size_t maxRecords;
    std::size_t maxBytes;
    int tracker;  // [bytes] per call; 0: an event per call
    int fit;
};

class FullQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(FullQueue, DropsAndCountsWithoutBlockingTheCaller) {
    const QueueCase& c = GetParam();
    auto control = std::make_shared<SinkControl>();
    control->gateOpen = false;
    RecorderLimits limits;
    limits.maxRecords = c.maxRecords;
    limits.maxBytes = c.maxBytes;
    limits.flushSeconds = 0;
    RunRecorder recorder(limits);
    std::string error;
    ASSERT_TRUE(recorder.Open(sinkFor(control), "test sink", &error)) << error;
    recorder.Event(0, "first");
    ASSERT_TRUE(waitForWrite(*control, 1)) << "the thread never wrote";

    // The thread is stuck in the disk: every call below must still return.
    const int calls = 200;
    const std::string payload(static_cast<std::size_t>(c.tracker), 'x');
    for (int n = 0; n < calls; ++n) {
        if (c.tracker > 0) {
            recorder.TrackerBytes(n, payload.data(), c.tracker);
        } else {
            recorder.Event(n, "n", json{{"n", n}});
        }
    }
    EXPECT_EQ(recorder.Dropped(), static_cast<std::uint64_t>(calls - c.fit));

    control->Open();
    recorder.Close();
    const std::vector<json> lines = control->Lines();
    int kept = 0;
    std::vector<std::uint64_t> droppedSaid;
    for (const json& line : lines) {
        if (line["k"] == "dropped") droppedSaid.push_back(line["records"].get<std::uint64_t>());
        if (line["k"] == "tracker" || (line["k"] == "event" && line["name"] == "n")) {
            EXPECT_EQ(line["t"], kept) << "the oldest records are kept, in order";
            ++kept;
        }
    }
    EXPECT_EQ(kept, c.fit);
    ASSERT_FALSE(droppedSaid.empty());
    EXPECT_EQ(droppedSaid.back(), static_cast<std::uint64_t>(calls - c.fit)) << "the last record gives the total";
    EXPECT_EQ(lines.back()["k"], "dropped");
    EXPECT_FALSE(recorder.Stopped());
}

INSTANTIATE_TEST_SUITE_P(Bounds, FullQueue,
                         ::testing::Values(QueueCase{"records", 64, 16u << 20, 0, 64},
                                           // 128 bytes of record each besides its payload: 10 fit in 12 KB
                                           QueueCase{"bytes", 4096, 12 * 1024, 1000, 10}),
                         [](const ::testing::TestParamInfo<QueueCase>& row) { return row.param.name; });

TEST(Recorder, AFailedWriteStopsTheRecordingAndTheCallerGoesOn) {
    auto control = std::make_shared<SinkControl>();
    control->failAtWrite = 2;
    RecorderLimits limits;
    limits.flushSeconds = 0;
    RunRecorder recorder(limits);
    std::string error;
    ASSERT_TRUE(recorder.Open(sinkFor(control), "run.jsonl", &error)) << error;
    recorder.Event(0, "before");
    ASSERT_TRUE(waitForWrite(*control, 1));
    EXPECT_TRUE(waitUntil([&] { return control->Lines().size() == 1; }, 5000));
    recorder.Event(1, "fails");
    ASSERT_TRUE(waitUntil([&] { return recorder.Stopped(); }, 5000));
    EXPECT_EQ(recorder.StopMessage(), "recording stopped: disk full after 12.3 MB ('run.jsonl')");
    EXPECT_FALSE(recorder.Recording());
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        EXPECT_TRUE(control->closed) << "the file is closed once it fails";
    }

    // The loop keeps recording as if nothing happened: nothing queues, nothing is written.
    for (int n = 0; n < 10000; ++n) {
        recorder.TrackerBytes(2 + n, "$PARTICLE,0,1,2*00\r\n", 20);
        recorder.Commands(2 + n, {{1, 10, 10, 0, 0, 0}});
        recorder.Event(2 + n, "after");
    }
    EXPECT_EQ(recorder.Dropped(), 0u);
    recorder.Close();
    EXPECT_EQ(recorder.StopMessage(), "recording stopped: disk full after 12.3 MB ('run.jsonl')");
    std::lock_guard<std::mutex> lock(control->mutex);
    EXPECT_EQ(control->writesAfterFailure, 0);
    EXPECT_EQ(control->bytes.find("after"), std::string::npos);
}

TEST(Recorder, CloseGivesUpOnADiskThatHangs) {
    auto control = std::make_shared<SinkControl>();
    control->gateOpen = false;
    RecorderLimits limits;
    limits.flushSeconds = 0;
    limits.closeSeconds = 0.2;
    {
        RunRecorder recorder(limits);
        std::string error;
        ASSERT_TRUE(recorder.Open(sinkFor(control), "stuck.jsonl", &error)) << error;
        recorder.Event(0, "first");
        ASSERT_TRUE(waitForWrite(*control, 1));
        recorder.Close();  // returns although the write never does
        EXPECT_TRUE(recorder.Stopped());
        EXPECT_NE(recorder.StopMessage().find("not closed"), std::string::npos) << recorder.StopMessage();
        recorder.Event(1, "ignored");
    }
    // The disk comes back: the thread finishes on its own and frees its state.
    control->Open();
    std::unique_lock<std::mutex> lock(control->mutex);
    EXPECT_TRUE(control->changed.wait_for(lock, std::chrono::seconds(10), [&] { return control->destroyed; }));
    EXPECT_EQ(control->bytes.find("ignored"), std::string::npos);
}

TEST(Recorder, CallersOnSeveralThreadsLoseNothing) {
    auto control = std::make_shared<SinkControl>();
    RunRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open(sinkFor(control), "threads", &error)) << error;
    const int threads = 4, each = 1000;  // 4000 records: fit the queue even if its thread stalls
    std::vector<std::thread> callers;
    for (int k = 0; k < threads; ++k) {
        callers.emplace_back([&recorder, k] {
            for (int n = 0; n < each; ++n) {
                if (n % 2 == 0) {
                    recorder.Event(n, "n", json{{"thread", k}, {"n", n}});
                } else {
                    recorder.Commands(n, {{k, n % 100, -(n % 100), 0, 0, 0}});
                }
            }
        });
    }
    for (std::thread& t : callers) t.join();
    recorder.Close();
    EXPECT_EQ(recorder.Dropped(), 0u);
    std::vector<int> next(threads, 0);
    for (const json& line : control->Lines()) {
        int k = -1, n = -1;
        if (line["k"] == "event") {
            k = line["data"]["thread"];
            n = line["data"]["n"];
        } else if (line["k"] == "commands") {
            k = line["robots"][0][0];
            n = line["t"];
        } else {
            continue;
        }
        ASSERT_GE(k, 0);
        EXPECT_EQ(n, next[static_cast<std::size_t>(k)]) << "thread " << k << " out of order";
        next[static_cast<std::size_t>(k)] = n + 1;
    }
    for (int k = 0; k < threads; ++k) EXPECT_EQ(next[static_cast<std::size_t>(k)], each);
}

TEST(Recorder, OpensAgainAfterClose) {
    for (int round = 0; round < 2; ++round) {
        auto control = std::make_shared<SinkControl>();
        RunRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Open(sinkFor(control), "again", &error)) << error;
        EXPECT_FALSE(recorder.Open(sinkFor(control), "twice", &error));
        EXPECT_NE(error.find("already"), std::string::npos);
        recorder.Event(1, "one");
        recorder.Close();
        ASSERT_TRUE(recorder.Open(sinkFor(control), "again", &error)) << error;
        recorder.Event(2, "two");
        recorder.Close();
        const std::vector<json> lines = control->Lines();
        ASSERT_EQ(lines.size(), 4u);  // one, dropped, two, dropped
        EXPECT_EQ(lines[0]["name"], "one");
        EXPECT_EQ(lines[2]["name"], "two");
    }
}

}  // namespace
