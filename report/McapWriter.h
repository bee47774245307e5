// A small MCAP writer (the container Foxglove and rosbag2 read): magic and
// Header; Schema and Channel records in the data section as they are added;
// messages in Chunks (zstd where the build has it), each followed by its
// Message Index records; then Data End, the summary (Schemas, Channels,
// Chunk Indexes, Statistics), the Summary Offsets, the Footer and the magic.
// Every CRC the format has is written (data section, summary, each chunk's
// records). Little-endian throughout.
#ifndef MCAP_WRITER_H
#define MCAP_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mcap_format {

// The record opcodes.
enum Opcode : std::uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kStatistics = 0x0B,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

// The 8 bytes a file begins and ends with.
extern const char kMagic[8];

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32): crc is the value so far
// (0 to begin), the result the value with size more bytes.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace mcap_format

class McapWriter {
public:
    // Takes every byte of the file in order; false when they could not be kept.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    struct Options {
        std::string profile;                // the Header's; empty: none of the well-known ones
        std::string library;                // the Header's: who wrote the file
        std::size_t chunkBytes = 1u << 20;  // [bytes] a chunk is closed once its records reach this
        bool compress = true;               // zstd chunks (where the build has zstd)
        // 20 s of 100 robots: 1.75 MB at 3, 1.37 MB at 9 (0.5 s), 1.32 MB at 15 (1.9 s)
        int zstdLevel = 9;
    };

    McapWriter(Sink sink, Options options);

    // The magic and the Header. First, once.
    bool Start();
    // Ids from 1. Schema: a name, its encoding ("jsonschema") and text. Channel:
    // its topic, the schema id (0: none), the messages' encoding ("json").
    std::uint16_t AddSchema(const std::string& name, const std::string& encoding, const std::string& data);
    std::uint16_t AddChannel(std::uint16_t schemaId, const std::string& topic,
                             const std::string& messageEncoding,
                             const std::map<std::string, std::string>& metadata = {});
    // One message at logTime [ns], published then too; its sequence counts
    // the channel's messages from 1.
    bool Write(std::uint16_t channelId, std::uint64_t logTime, const std::string& data);
    // The last chunk, Data End, the summary, the Footer and the magic. Last, once.
    bool Finish();

    bool Failed() const { return mFailed; }
    std::uint64_t Messages() const { return mMessages; }
    std::uint32_t Chunks() const { return static_cast<std::uint32_t>(mChunkIndexes.size()); }
    std::uint64_t Bytes() const { return mOffset; }
    // Whether chunks are compressed here (the build has zstd and it was asked).
    bool Compressing() const;

private:
    struct ChunkIndex {
        std::uint64_t start = 0, end = 0, offset = 0, length = 0, indexLength = 0;
        std::uint64_t compressedSize = 0, uncompressedSize = 0;
        std::vector<std::pair<std::uint16_t, std::uint64_t>>
            indexOffsets;  // channel, file offset of its Message Index
    };

    bool Emit(const std::string& bytes);
    bool FlushChunk();

    Sink mSink;
    Options mOptions;
    bool mFailed = false;
    bool mStarted = false;
    bool mFinished = false;
    std::uint64_t mOffset = 0;  // bytes given to the sink
    std::uint32_t mCrc = 0;     // of every byte so far (the data section's, until Data End)
    std::vector<std::string> mSchemaRecords, mChannelRecords;  // whole records, repeated in the summary
    std::vector<std::uint64_t> mSequences;                     // per channel id - 1
    std::vector<std::uint64_t> mChannelCounts;                 // messages per channel id - 1

    // The open chunk: its records, their times, each channel's (log time, offset).
    std::string mChunk;
    std::uint64_t mChunkStart = 0, mChunkEnd = 0;
    std::map<std::uint16_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> mChunkIndex;

    std::vector<ChunkIndex> mChunkIndexes;
    std::uint64_t mMessages = 0, mFirstTime = 0, mLastTime = 0;
    std::string mScratch, mCompressed;
};

#endif
