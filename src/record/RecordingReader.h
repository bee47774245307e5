// Reads a run recording back (plain or zstd-compressed, told by its first
// bytes), record by record: every whole line, also from a file cut short by
// a crash or a full disk, whose torn last line is left out.
#ifndef RECORDING_READER_H
#define RECORDING_READER_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RobotCommand.h"

struct RecordingStats {
    std::size_t records = 0;    // whole records handed on
    std::size_t badLines = 0;   // whole lines that are not a record (not JSON, no "k" or "t", too long, too deeply
                                // nested, a snapshot that is neither whole nor a change): counted, skipped
    std::size_t unmergedSnapshots = 0;  // snapshot deltas whose base was not the snapshot read before (handed on without "s")
    std::uint64_t textBytes = 0;  // [bytes] of text read (decompressed when compressed)
    bool tornTail = false;      // the file ends inside a line (cut short): that line is left out
    bool compressed = false;    // zstd
    bool cutStream = false;     // the compressed stream ends inside a frame (cut short)
    bool refused = false;       // reading stopped at a limit (RecordingLimits) or on request: error says which
    std::string error;          // why reading stopped early; empty when the whole file was read
};

// [bytes] A longer line is counted bad and skipped (a 100-robot snapshot is
// about 36 KB, the longest line the program writes).
const std::size_t kMaxRecordLine = 1u << 20;
// A line nested deeper (arrays and objects) is counted bad and skipped
// unparsed; the program's records are 5 deep at most.
const int kMaxRecordDepth = 32;

struct RecordingLimits {
    // [bytes] A compressed recording's text stops being read past the
    // larger of these: minText, or textPerByte times the compressed file's
    // size (the program's files hold 3 to 10 times their size).
    std::uint64_t minText = 32ull << 20;
    std::uint64_t textPerByte = 100;
    // Robots in a snapshot and different addresses over the whole file: no
    // run has more than the robot table (kMaxRobots); past it reading stops.
    std::size_t maxRobots;
    // Reading stops (refused, error "stopped by signal N") once *stop is not 0.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Threads that parse lines ahead of the records handed on (the records
    // and their order are the same): 0 parses each in the caller's thread.
    unsigned parseThreads = 0;
    RecordingLimits();
};

// The records of a recording one at a time, in file order, with no more of
// the file in memory than its longest line and the last whole snapshot.
class RecordingStream {
public:
    RecordingStream();
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // Opens a regular file only (a FIFO, a device or a directory is refused
    // unread and never waited on); false with Stats().error.
    bool Open(const std::string& path, const RecordingLimits& limits = RecordingLimits());
    // The next whole record, the stream's own until the next call (no
    // copy); null at the end of the file, when stopped, or on a fault
    // (Stats().error says which; empty at the end).
    const nlohmann::json* Next();
    // The same as a copy into *record; false where Next() gives null.
    bool Next(nlohmann::json* record);
    const RecordingStats& Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// Parse threads worth starting on this machine (for RecordingLimits::parseThreads).
unsigned recordingParseThreads();

// Calls onRecord for every record in file order; onRecord returns false to
// stop. False when the file could not be read to its end (stats->error
// says why); records before the fault were handed on.
bool readRecording(const std::string& path, const std::function<bool(const nlohmann::json&)>& onRecord,
                   RecordingStats* stats, const RecordingLimits& limits = RecordingLimits());
// Every record in memory (small recordings, tests).
std::vector<nlohmann::json> readRecording(const std::string& path, RecordingStats* stats = nullptr);

// The bytes of a "tracker" record ("text", the bytes as a JSON string, or
// "b64"); false when it is not one or its base64 is bad.
bool trackerBytesOf(const nlohmann::json& record, std::string* bytes);
// The entries of a "commands" record; false when it is not one or an entry is malformed.
bool commandsOf(const nlohmann::json& record, std::vector<RobotCommand>* commands);

#endif
