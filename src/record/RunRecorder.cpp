#include "RunRecorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "RecordLines.h"
#include "platform/Os.h"
#include "ViewSnapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// [ms] The least time between two looks of the thread at the queue, however
// often it is to flush.
const Clock::duration kLeastLook = std::chrono::milliseconds(10);
// [bytes] A batch this big goes to the sink before the flush is due.
const std::size_t kWriteBytes = 1u << 20;
// [bytes] What a record without a payload of its own is counted as.
const std::size_t kRecordBytes = 128;

enum class Kind : unsigned char { Header, Tracker, Commands, Event, Snapshot, SnapshotText };

// One record waiting for the thread, as the caller gave it. The queue's
// items are kept from batch to batch, so copying a record into one reuses
// the strings and vectors an earlier record left: no allocation per record.
struct Item {
    Kind kind = Kind::Event;
    double t = 0;
    std::string text;  // tracker bytes, the event's name, snapshot JSON
    std::vector<RobotCommand> commands;
    nlohmann::json data;  // the event's fields; the header's [options, pattern, identification, steadyStart]
    ViewSnapshot snapshot;
};

// [items] A batch that grew past this (a stall) gives the rest back, so a
// burst does not keep its memory for the whole run.
const std::size_t kKeptItems = 256;
// [s] Snapshots between two written whole are written as deltas; a reader
// that starts at a whole one is at most this far from the next.
const double kFullSnapshotEvery = 1.0;

// The thread's side of the snapshots: each one a delta from the one before,
// a whole one every kFullSnapshotEvery (docs/recording.md, "snapshot").
class SnapshotLines {
public:
    // Appends item's snapshot line to out; takes item's snapshot (it gets the
    // one before in exchange, whose capacity the next copy reuses).
    void Append(std::string& out, Item& item) {
        ++mSeq;
        const bool fullDue = !mHaveLast || !(item.t - mLastFullT < kFullSnapshotEvery) || item.t < mLastFullT;
        if (fullDue || !mRows.appendDeltaLine(out, item.t, mLast, item.snapshot, mSeq)) {
            appendSnapshotFullLine(out, item.t, item.snapshot, mSeq);
            mLastFullT = item.t;
        }
        std::swap(mLast, item.snapshot);
        mHaveLast = true;
    }

private:
    SnapshotRows mRows;
    ViewSnapshot mLast;  // the snapshot written before, the base of the next delta
    bool mHaveLast = false;
    std::uint64_t mSeq = 0;
    double mLastFullT = 0;  // [s] the t of the last whole snapshot
};

void encode(std::string& out, Item& item, double wallStart, SnapshotLines& snapshots) {
    switch (item.kind) {
    case Kind::Header:
        appendHeaderLine(out, item.t, wallStart, item.data[0], item.data[1], item.data[2],
                         item.data[3].is_number() ? item.data[3].get<double>() : std::nan(""));
        break;
    case Kind::Tracker: appendTrackerLine(out, item.t, item.text.data(), item.text.size()); break;
    case Kind::Commands: appendCommandsLine(out, item.t, item.commands); break;
    case Kind::Event: appendEventLine(out, item.t, item.text, item.data); break;
    case Kind::Snapshot: snapshots.Append(out, item); break;
    case Kind::SnapshotText: appendSnapshotLine(out, item.t, item.text); break;
    }
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

struct RunRecorder::Shared {
    explicit Shared(const RecorderLimits& l) : limits(l) {}
    const RecorderLimits limits;
    std::unique_ptr<RecordSink> sink;  // the thread's alone once it runs
    std::string name;                  // the file, for messages
    double wallStart = 0;              // [s] since 1970 when opened

    std::atomic<bool> open{false};     // calls are taken
    std::atomic<bool> stopped{false};  // a write failed, or Close gave up on the disk
    std::atomic<std::uint64_t> stored{0};
    std::atomic<std::uint64_t> droppedCount{0};

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;  // the thread: records to write, or closing
    std::condition_variable done;  // Close: the thread has finished
    std::vector<Item> pending;  // its first pendingCount items wait; the rest are kept for reuse
    std::size_t pendingCount = 0;
    std::size_t pendingBytes = 0;
    double lastT = 0;  // [s] the latest time any call gave
    bool closing = false;
    bool finished = false;
    std::string stopMessage;

    // Fills the next item of the queue in place with fill(item), unless the
    // queue is full (then counts the record as dropped).
    template <class Fill>
    void Admit(Kind kind, double t, std::size_t bytes, Fill&& fill) {
        bool hurry = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closing) return;
            if (kind == Kind::Header) t = lastT;
            lastT = std::max(lastT, t);
            if (pendingCount >= limits.maxRecords || pendingBytes + bytes > limits.maxBytes) {
                droppedCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (pendingCount == pending.size()) pending.emplace_back();
            Item& item = pending[pendingCount++];
            item.kind = kind;
            item.t = t;
            fill(item);
            pendingBytes += bytes;
            // Half full: wake the thread now instead of at its next look
            // (one notification, not one per record).
            hurry = pendingCount == limits.maxRecords / 2;
        }
        if (hurry) wake.notify_one();
    }
    bool Taking() const { return open.load(std::memory_order_acquire) && !stopped.load(std::memory_order_acquire); }
    void Stop(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopMessage.empty()) stopMessage = message;
        stopped.store(true, std::memory_order_release);
        pending.clear();
        pendingCount = 0;
        pendingBytes = 0;
    }
};

RunRecorder::RunRecorder(RecorderLimits limits) : mLimits(limits) {}

RunRecorder::~RunRecorder() { Close(); }

bool RunRecorder::Open(const std::string& path, std::string* error, const OutputRules& rules) {
    std::unique_ptr<RecordSink> sink = openRecordFile(path, rules, error);
    if (!sink) return false;
    return Open(std::move(sink), path, error);
}

bool RunRecorder::Open(std::unique_ptr<RecordSink> sink, const std::string& name, std::string* error) {
    if (mThread.joinable() || (mShared && mShared->open)) {
        *error = "the recorder is already recording";
        return false;
    }
    if (!sink) {
        *error = "no place to record to";
        return false;
    }
    mShared = std::make_shared<Shared>(mLimits);
    mShared->sink = std::move(sink);
    mShared->name = name;
    mShared->wallStart =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    mShared->pending.reserve(mLimits.maxRecords);  // and the thread's batch as much: the queue never moves its items
    mShared->open = true;
    mThread = std::thread(&RunRecorder::WriterLoop, mShared);
    return true;
}

void RunRecorder::Header(const nlohmann::json& options, const nlohmann::json& pattern,
                         const nlohmann::json& identification, double steadyStart) {
    if (!mShared || !mShared->Taking()) return;
    // Stamped with the latest t given so far (Admit puts it in).
    mShared->Admit(Kind::Header, 0, 4 * kRecordBytes, [&](Item& item) {
        item.data = nlohmann::json::array(
            {options, pattern, identification, std::isfinite(steadyStart) ? nlohmann::json(steadyStart) : nlohmann::json()});
    });
}

void RunRecorder::TrackerBytes(double t, const char* data, int n) {
    if (!mShared || !mShared->Taking() || n < 0 || (data == nullptr && n > 0)) return;
    mShared->Admit(Kind::Tracker, t, kRecordBytes + static_cast<std::size_t>(n),
                   [&](Item& item) { item.text.assign(data == nullptr ? "" : data, static_cast<std::size_t>(n)); });
}

void RunRecorder::Commands(double t, const std::vector<RobotCommand>& commands) {
    if (!mShared || !mShared->Taking()) return;
    mShared->Admit(Kind::Commands, t, kRecordBytes + commands.size() * sizeof(RobotCommand),
                   [&](Item& item) { item.commands.assign(commands.begin(), commands.end()); });
}

void RunRecorder::Event(double t, const std::string& name, const nlohmann::json& data) {
    if (!mShared || !mShared->Taking()) return;
    mShared->Admit(Kind::Event, t, 2 * kRecordBytes + name.size(), [&](Item& item) {
        item.text = name;
        item.data = data;
    });
}

void RunRecorder::Snapshot(double t, const ViewSnapshot& snapshot) {
    if (!mShared || !mShared->Taking()) return;
    const std::size_t bytes = 2 * kRecordBytes + snapshot.robots.size() * sizeof(ViewRobot) +
                              snapshot.pattern.size() * sizeof(snapshot.pattern[0]);
    mShared->Admit(Kind::Snapshot, t, bytes, [&](Item& item) { item.snapshot = snapshot; });
}

void RunRecorder::Snapshot(double t, const std::string& snapshotJson) {
    if (!mShared || !mShared->Taking()) return;
    mShared->Admit(Kind::SnapshotText, t, kRecordBytes + snapshotJson.size(),
                   [&](Item& item) { item.text = snapshotJson; });
}

void RunRecorder::Close() {
    if (!mThread.joinable()) return;
    Shared& s = *mShared;
    s.open = false;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.closing = true;
        s.wake.notify_one();
        const auto limit = std::chrono::duration<double>(mLimits.closeSeconds);
        finished = s.done.wait_for(lock, std::chrono::duration_cast<Clock::duration>(limit),
                                   [&] { return s.finished; });
    }
    if (finished) {
        mThread.join();
        return;
    }
    // The disk hangs: the thread keeps its share of the state and ends on its own.
    mThread.detach();
    s.Stop("recording '" + s.name + "' not closed: the disk took no write for " +
           std::to_string(static_cast<int>(mLimits.closeSeconds)) + " s; its last records may be lost");
}

bool RunRecorder::Recording() const { return mShared && mShared->Taking(); }

bool RunRecorder::Stopped() const { return mShared && mShared->stopped.load(std::memory_order_acquire); }

std::string RunRecorder::StopMessage() const {
    if (!mShared) return "";
    std::lock_guard<std::mutex> lock(mShared->mutex);
    return mShared->stopMessage;
}

std::uint64_t RunRecorder::Dropped() const {
    return mShared ? mShared->droppedCount.load(std::memory_order_relaxed) : 0;
}

std::uint64_t RunRecorder::BytesStored() const { return mShared ? mShared->stored.load() : 0; }

void RunRecorder::WriterLoop(std::shared_ptr<Shared> shared) {
    osNameThisThread("recorder");  // so its wake-ups can be told apart (/proc/PID/task/*/comm)
    Shared& s = *shared;
    RecordSink& sink = *s.sink;
    std::vector<Item> batch;  // the items taken from the queue, kept for reuse
    std::size_t batchCount = 0;
    batch.reserve(s.limits.maxRecords);
    SnapshotLines snapshots;
    std::string out;
    std::uint64_t droppedWritten = 0;
    Clock::time_point lastFlush = Clock::now();
    const auto flushEvery = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.limits.flushSeconds));
    const Clock::duration lookEvery = std::max(flushEvery, kLeastLook);
    bool unflushed = false;  // the sink holds bytes not flushed yet
    std::string why;
    bool failed = false;
    for (;;) {
        bool closing = false;
        double lastT = 0;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // It looks when the flush is due, not more often: each look costs
            // two context switches and a write (50-95 us of CPU on a small
            // VM), more than the records of a 4-robot pass. The loop's calls
            // only fill the queue under the mutex (no system call unless the
            // queue is half full). After a quiet spell it looks again one
            // flush period later.
            Clock::time_point look = lastFlush + lookEvery;
            if (look <= Clock::now()) look = Clock::now() + lookEvery;
            s.wake.wait_until(lock, look,
                              [&] { return s.closing || s.pendingCount >= s.limits.maxRecords / 2; });
            batch.swap(s.pending);
            batchCount = s.pendingCount;
            s.pendingCount = 0;
            s.pendingBytes = 0;
            closing = s.closing;
            lastT = s.lastT;
        }
        for (std::size_t k = 0; k < batchCount; ++k) encode(out, batch[k], s.wallStart, snapshots);
        if (batch.size() > kKeptItems) batch.resize(kKeptItems);
        for (std::size_t k = 0; k < std::min(batchCount, batch.size()); ++k) {
            if (batch[k].kind == Kind::Event || batch[k].kind == Kind::Header) batch[k].data = nullptr;  // outside JSON: not kept
        }
        // A gap is said where it happened, and the total once more at the end.
        const std::uint64_t dropped = s.droppedCount.load(std::memory_order_relaxed);
        if (closing || dropped > droppedWritten) {
            appendDroppedLine(out, lastT, dropped, closing);
            droppedWritten = dropped;
        }
        const Clock::time_point now = Clock::now();
        const bool flushDue = closing || now - lastFlush >= flushEvery;
        if (!out.empty() && (flushDue || out.size() >= kWriteBytes)) {
            failed = !sink.Write(out.data(), out.size(), &why);
            out.clear();
            unflushed = true;
        }
        if (!failed && unflushed && flushDue) {
            failed = !sink.Flush(&why);
            unflushed = false;
            lastFlush = now;
        }
        s.stored = sink.BytesStored();
        if (failed) {
            std::string ignored;
            sink.Close(&ignored);
            s.stored = sink.BytesStored();
            s.Stop("recording stopped: " + why + " after " + megabytes(sink.BytesStored()) + " ('" + s.name + "')");
            break;
        }
        if (closing) {
            if (!sink.Close(&why)) {
                s.Stop("recording stopped: " + why + " after " + megabytes(sink.BytesStored()) + " ('" + s.name + "')");
            }
            s.stored = sink.BytesStored();
            break;
        }
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.finished = true;
    s.done.notify_all();
}
