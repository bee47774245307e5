// Reads a run recording back (plain or zstd-compressed, told by its first
// bytes), record by record: every whole line, also from a file cut short by
// a crash or a full disk, whose torn last line is left out.
#ifndef RECORDING_READER_H
#define RECORDING_READER_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RobotCommand.h"

struct RecordingStats {
    std::size_t records = 0;    // whole records handed on
    std::size_t badLines = 0;   // whole lines that are not a record (not JSON, no "k" or "t", too long)
    std::size_t unmergedSnapshots = 0;  // snapshot deltas whose base was not the snapshot read before (handed on without "s")
    bool tornTail = false;      // the file ends inside a line (cut short): that line is left out
    bool compressed = false;    // zstd
    bool cutStream = false;     // the compressed stream ends inside a frame (cut short)
    std::string error;          // why reading stopped early; empty when the whole file was read
};

// [bytes] A longer line is counted bad and skipped (a 100-robot snapshot is about 30 KB).
const std::size_t kMaxRecordLine = 16u << 20;

// Calls onRecord for every record in file order; onRecord returns false to
// stop. False when the file could not be read to its end (stats->error
// says why); records before the fault were handed on.
bool readRecording(const std::string& path, const std::function<bool(const nlohmann::json&)>& onRecord,
                   RecordingStats* stats);
// Every record in memory (small recordings, tests).
std::vector<nlohmann::json> readRecording(const std::string& path, RecordingStats* stats = nullptr);

// The bytes of a "tracker" record; false when it is not one or its base64 is bad.
bool trackerBytesOf(const nlohmann::json& record, std::string* bytes);
// The entries of a "commands" record; false when it is not one or an entry is malformed.
bool commandsOf(const nlohmann::json& record, std::vector<RobotCommand>* commands);

#endif
