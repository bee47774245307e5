// Records a run as JSON Lines (docs/recording.md): tracker bytes, the
// commands of every pass, events, live-view snapshots. The calls never wait
// for the disk: records go into a bounded queue that the recorder's own
// thread (named "recorder") takes four times a second and writes, each in
// the file within about 250 ms; a full queue drops records
// and counts them; a failed write (a full disk) ends the recording with a
// message and every call after it does nothing.
#ifndef RUN_RECORDER_H
#define RUN_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordSink.h"
#include "RobotCommand.h"

struct ViewSnapshot;

struct RecorderLimits {
    std::size_t maxRecords = 4096;     // records waiting for the recorder's thread
    std::size_t maxBytes = 16u << 20;  // [bytes] what they hold, about
    // [s] between flushes, when the thread looks: a record is in the file
    // within this (and the write). Each look costs the thread a wake-up
    // (50-95 us of CPU on a small VM): four a second keep that under 1 % of a
    // 4-robot controller, and a crash loses at most half a second.
    double flushSeconds = 0.25;
    double closeSeconds = 2.0;         // [s] longest Close waits for the disk to take the rest
};

class RunRecorder {
public:
    explicit RunRecorder(RecorderLimits limits = RecorderLimits());
    ~RunRecorder();  // closes
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Opens a new file (zstd-compressed when the name ends in ".zst") and
    // starts the thread. False with *error when the file cannot be made or
    // rules refuse it (an existing file without rules.force, a link, a FIFO,
    // a device, one of rules.inputs).
    bool Open(const std::string& path, std::string* error, const OutputRules& rules = OutputRules());
    // The same into any sink (tests, other outputs); name is for messages.
    bool Open(std::unique_ptr<RecordSink> sink, const std::string& name, std::string* error);

    // Every call below takes t [s] on the steady clock since the run's start,
    // copies what it is given, and returns at once; before Open, after Close
    // or once stopped it does nothing.

    // What the run is: its options, the pattern, the identification settings
    // (any JSON each). Stamped with the latest t given so far.
    // steadyStart [s]: the steady clock (CLOCK_MONOTONIC where there is one)
    // at t = 0, so other processes' times can be set beside the records';
    // left out when not finite.
    void Header(const nlohmann::json& options, const nlohmann::json& pattern,
                const nlohmann::json& identification = nlohmann::json(),
                double steadyStart = std::numeric_limits<double>::quiet_NaN());
    // Bytes exactly as read from the tracker (any byte values).
    void TrackerBytes(double t, const char* data, int n);
    // What one control pass sent, one entry per robot.
    void Commands(double t, const std::vector<RobotCommand>& commands);
    // Something that happened: a name and its fields (docs/recording.md lists the names).
    void Event(double t, const std::string& name, const nlohmann::json& data = nlohmann::json::object());
    // The live view's snapshot; its JSON is made on the recorder's thread.
    void Snapshot(double t, const ViewSnapshot& snapshot);
    // The same already as the view's JSON text.
    void Snapshot(double t, const std::string& snapshotJson);

    // Writes what waits, a last "dropped" record, and closes the file;
    // waits at most RecorderLimits::closeSeconds for the disk.
    void Close();

    // Open and writing (not stopped, not closed).
    bool Recording() const;
    // A write failed: the recording ended; StopMessage says why.
    bool Stopped() const;
    // "recording stopped: disk full after 12.3 MB", or empty while fine.
    std::string StopMessage() const;
    // Records dropped because the queue was full.
    std::uint64_t Dropped() const;
    // [bytes] What reached the file so far (compressed if it is).
    std::uint64_t BytesStored() const;

private:
    struct Shared;  // the queue and the state the thread and the callers share
    static void WriterLoop(std::shared_ptr<Shared> shared);

    RecorderLimits mLimits;
    std::shared_ptr<Shared> mShared;
    std::thread mThread;
};

#endif
