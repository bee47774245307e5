// Where the recorder's thread puts the recording's bytes: a plain file, a
// zstd-compressed file, or (in tests) anything else that takes bytes.
#ifndef RECORD_SINK_H
#define RECORD_SINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "OutputFiles.h"

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Takes size bytes of whole lines. False on a failure, *why saying it in
    // a few words ("disk full"); nothing is written after a failure.
    virtual bool Write(const char* data, std::size_t size, std::string* why) = 0;
    // Makes everything taken so far reach the file, readable if the process
    // dies now (zstd: a complete block).
    virtual bool Flush(std::string* why) = 0;
    // Ends the file (zstd: the end of its frame) and closes it.
    virtual bool Close(std::string* why) = 0;
    // [bytes] What reached the file so far, compressed if it is.
    virtual std::uint64_t BytesStored() const = 0;
};

// A new file at path, compressed with zstd when the name ends in ".zst",
// opened as openRecordingOutput opens it under rules (made new unless
// rules.force; never a link, a FIFO, a device or an input). Null with
// *error saying why (cannot be made; .zst in a build without zstd).
std::unique_ptr<RecordSink> openRecordFile(const std::string& path, const OutputRules& rules, std::string* error);

// Whether this build writes and reads zstd-compressed recordings (not the
// Windows build).
bool recordingCompressionAvailable();

// The few words for a failed write's errno ("disk full", "file too large").
std::string writeFailureWords(int errnum);

#endif
