#include "McapWriter.h"

#include <algorithm>

#ifdef REPORT_HAVE_ZSTD
#include <zstd.h>
#endif

namespace mcap_format {

const char kMagic[8] = {'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};

namespace {

struct CrcTable {
    std::uint32_t v[256];
    CrcTable() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[n] = c;
        }
    }
};

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    static const CrcTable table;
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (std::size_t k = 0; k < size; ++k) crc = table.v[(crc ^ p[k]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

}  // namespace mcap_format

using namespace mcap_format;

namespace {

void put8(std::string& out, std::uint8_t v) { out += static_cast<char>(v); }
void put16(std::string& out, std::uint16_t v) {
    for (int k = 0; k < 2; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFFu);
}
void put32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFFu);
}
void put64(std::string& out, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFFu);
}
void putString(std::string& out, const std::string& s) {
    put32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

// A whole record: opcode, content length, content.
std::string record(Opcode op, const std::string& content) {
    std::string out;
    out.reserve(9 + content.size());
    put8(out, op);
    put64(out, content.size());
    out += content;
    return out;
}

}  // namespace

McapWriter::McapWriter(Sink sink, Options options) : mSink(std::move(sink)), mOptions(std::move(options)) {}

bool McapWriter::Compressing() const {
#ifdef REPORT_HAVE_ZSTD
    return mOptions.compress;
#else
    return false;
#endif
}

bool McapWriter::Emit(const std::string& bytes) {
    if (mFailed) return false;
    if (!mSink(bytes.data(), bytes.size())) {
        mFailed = true;
        return false;
    }
    mCrc = crc32(mCrc, bytes.data(), bytes.size());
    mOffset += bytes.size();
    return true;
}

bool McapWriter::Start() {
    if (mStarted) return !mFailed;
    mStarted = true;
    std::string content;
    putString(content, mOptions.profile);
    putString(content, mOptions.library);
    return Emit(std::string(kMagic, sizeof kMagic)) && Emit(record(kHeader, content));
}

std::uint16_t McapWriter::AddSchema(const std::string& name, const std::string& encoding,
                                    const std::string& data) {
    if (mFinished || mSchemaRecords.size() >= 0xFFFFu || !Start()) return 0;
    const auto id = static_cast<std::uint16_t>(mSchemaRecords.size() + 1);
    std::string content;
    put16(content, id);
    putString(content, name);
    putString(content, encoding);
    putString(content, data);  // uint32 length-prefixed bytes: laid out as a string
    mSchemaRecords.push_back(record(kSchema, content));
    Emit(mSchemaRecords.back());
    return id;
}

std::uint16_t McapWriter::AddChannel(std::uint16_t schemaId, const std::string& topic,
                                     const std::string& messageEncoding,
                                     const std::map<std::string, std::string>& metadata) {
    if (mFinished || mChannelRecords.size() >= 0xFFFFu || !Start()) return 0;
    const auto id = static_cast<std::uint16_t>(mChannelRecords.size() + 1);
    std::string content, entries;
    put16(content, id);
    put16(content, schemaId);
    putString(content, topic);
    putString(content, messageEncoding);
    for (const auto& kv : metadata) {
        putString(entries, kv.first);
        putString(entries, kv.second);
    }
    put32(content, static_cast<std::uint32_t>(entries.size()));
    content += entries;
    mChannelRecords.push_back(record(kChannel, content));
    mSequences.push_back(0);
    mChannelCounts.push_back(0);
    Emit(mChannelRecords.back());
    return id;
}

bool McapWriter::Write(std::uint16_t channelId, std::uint64_t logTime, const std::string& data) {
    if (mFailed || mFinished || channelId == 0 || channelId > mChannelRecords.size()) return false;
    if (mChunk.empty()) mChunkStart = mChunkEnd = logTime;
    mChunkStart = std::min(mChunkStart, logTime);
    mChunkEnd = std::max(mChunkEnd, logTime);
    if (mMessages == 0) mFirstTime = mLastTime = logTime;
    mFirstTime = std::min(mFirstTime, logTime);
    mLastTime = std::max(mLastTime, logTime);
    mChunkIndex[channelId].emplace_back(logTime, mChunk.size());
    const std::uint32_t sequence = static_cast<std::uint32_t>(++mSequences[channelId - 1u]);
    put8(mChunk, kMessage);
    put64(mChunk, 2 + 4 + 8 + 8 + data.size());
    put16(mChunk, channelId);
    put32(mChunk, sequence);
    put64(mChunk, logTime);
    put64(mChunk, logTime);
    mChunk += data;
    ++mChannelCounts[channelId - 1u];
    ++mMessages;
    return mChunk.size() < mOptions.chunkBytes || FlushChunk();
}

bool McapWriter::FlushChunk() {
    if (mChunk.empty()) return !mFailed;
    const std::uint32_t recordsCrc = crc32(0, mChunk.data(), mChunk.size());
    const std::string* records = &mChunk;
    std::string compression;
#ifdef REPORT_HAVE_ZSTD
    if (mOptions.compress) {
        mCompressed.resize(ZSTD_compressBound(mChunk.size()));
        const std::size_t n = ZSTD_compress(&mCompressed[0], mCompressed.size(), mChunk.data(), mChunk.size(),
                                            mOptions.zstdLevel);
        if (ZSTD_isError(n)) {
            mFailed = true;
            return false;
        }
        mCompressed.resize(n);
        records = &mCompressed;
        compression = "zstd";
    }
#endif
    ChunkIndex index;
    index.start = mChunkStart;
    index.end = mChunkEnd;
    index.offset = mOffset;
    index.compressedSize = records->size();
    index.uncompressedSize = mChunk.size();
    mScratch.clear();
    put64(mScratch, mChunkStart);
    put64(mScratch, mChunkEnd);
    put64(mScratch, mChunk.size());
    put32(mScratch, recordsCrc);
    putString(mScratch, compression);
    put64(mScratch, records->size());
    std::string chunk;
    put8(chunk, kChunk);
    put64(chunk, mScratch.size() + records->size());
    chunk += mScratch;
    index.length = chunk.size() + records->size();
    if (!Emit(chunk) || !Emit(*records)) return false;

    const std::uint64_t indexStart = mOffset;
    for (const auto& channel : mChunkIndex) {
        std::string content;
        put16(content, channel.first);
        put32(content, static_cast<std::uint32_t>(channel.second.size() * 16));
        for (const auto& entry : channel.second) {
            put64(content, entry.first);
            put64(content, entry.second);
        }
        index.indexOffsets.emplace_back(channel.first, mOffset);
        if (!Emit(record(kMessageIndex, content))) return false;
    }
    index.indexLength = mOffset - indexStart;
    mChunkIndexes.push_back(std::move(index));
    mChunk.clear();
    mChunkIndex.clear();
    return true;
}

bool McapWriter::Finish() {
    if (mFinished) return !mFailed;
    mFinished = true;
    if (!Start() || !FlushChunk()) return false;
    std::string content;
    put32(content, mCrc);  // every byte before the Data End record
    if (!Emit(record(kDataEnd, content))) return false;

    // The summary, grouped by opcode, and where each group lies.
    const std::uint64_t summaryStart = mOffset;
    mCrc = 0;
    std::vector<std::pair<Opcode, std::pair<std::uint64_t, std::uint64_t>>> groups;
    auto group = [&](Opcode op, const std::vector<std::string>& records) {
        if (records.empty()) return true;
        const std::uint64_t start = mOffset;
        for (const std::string& r : records) {
            if (!Emit(r)) return false;
        }
        groups.push_back({op, {start, mOffset - start}});
        return true;
    };
    std::vector<std::string> chunkIndexes;
    for (const ChunkIndex& c : mChunkIndexes) {
        std::string r, offsets;
        put64(r, c.start);
        put64(r, c.end);
        put64(r, c.offset);
        put64(r, c.length);
        for (const auto& o : c.indexOffsets) {
            put16(offsets, o.first);
            put64(offsets, o.second);
        }
        put32(r, static_cast<std::uint32_t>(offsets.size()));
        r += offsets;
        put64(r, c.indexLength);
        putString(r, Compressing() ? "zstd" : "");
        put64(r, c.compressedSize);
        put64(r, c.uncompressedSize);
        chunkIndexes.push_back(record(kChunkIndex, r));
    }
    std::string statistics, counts;
    put64(statistics, mMessages);
    put16(statistics, static_cast<std::uint16_t>(mSchemaRecords.size()));
    put32(statistics, static_cast<std::uint32_t>(mChannelRecords.size()));
    put32(statistics, 0);  // attachments
    put32(statistics, 0);  // metadata
    put32(statistics, static_cast<std::uint32_t>(mChunkIndexes.size()));
    put64(statistics, mMessages ? mFirstTime : 0);
    put64(statistics, mMessages ? mLastTime : 0);
    for (std::size_t k = 0; k < mChannelCounts.size(); ++k) {
        put16(counts, static_cast<std::uint16_t>(k + 1));
        put64(counts, mChannelCounts[k]);
    }
    put32(statistics, static_cast<std::uint32_t>(counts.size()));
    statistics += counts;
    if (!group(kSchema, mSchemaRecords) || !group(kChannel, mChannelRecords) ||
        !group(kChunkIndex, chunkIndexes) || !group(kStatistics, {record(kStatistics, statistics)})) {
        return false;
    }
    const std::uint64_t offsetsStart = mOffset;
    for (const auto& g : groups) {
        std::string r;
        put8(r, g.first);
        put64(r, g.second.first);
        put64(r, g.second.second);
        if (!Emit(record(kSummaryOffset, r))) return false;
    }
    // The Footer's CRC covers the summary, the offsets and the Footer up to itself.
    std::string footer;
    put8(footer, kFooter);
    put64(footer, 8 + 8 + 4);
    put64(footer, summaryStart);
    put64(footer, offsetsStart);
    const std::uint32_t summaryCrc = crc32(mCrc, footer.data(), footer.size());
    put32(footer, summaryCrc);
    return Emit(footer) && Emit(std::string(kMagic, sizeof kMagic));
}
