// The MCAP writer's records, byte by byte: the magic at both ends, every
// record's opcode and length in the order the format lays them out, the
// offsets the index and the summary point at, and every CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "McapWriter.h"
#include "mcap_reading.h"

namespace {

struct Written {
    std::string bytes;
    std::vector<McapRecord> records;  // between the magics
    bool whole = false;
};

// Two channels on one schema, messages at the given times [ns] alternating
// between them, chunks closed at chunkBytes.
Written write(bool compress, std::size_t chunkBytes, const std::vector<std::uint64_t>& times) {
    Written w;
    McapWriter::Options options;
    options.library = "test";
    options.compress = compress;
    options.chunkBytes = chunkBytes;
    McapWriter writer(
        [&](const char* data, std::size_t size) {
            w.bytes.append(data, size);
            return true;
        },
        options);
    EXPECT_TRUE(writer.Start());
    const std::uint16_t schema = writer.AddSchema("s", "jsonschema", "{\"type\":\"object\"}");
    const std::uint16_t a = writer.AddChannel(schema, "/a", "json", {{"k", "v"}});
    const std::uint16_t b = writer.AddChannel(schema, "/b", "json");
    EXPECT_EQ(schema, 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_TRUE(writer.Write(k % 2 ? b : a, times[k], "{\"n\":" + std::to_string(k) + "}"));
    }
    EXPECT_TRUE(writer.Finish());
    EXPECT_FALSE(writer.Failed());
    EXPECT_EQ(writer.Bytes(), w.bytes.size());
    if (w.bytes.size() >= 16) w.records = mcapRecords(w.bytes, 8, w.bytes.size() - 8, &w.whole);
    return w;
}

std::vector<int> opcodes(const std::vector<McapRecord>& records) {
    std::vector<int> out;
    for (const McapRecord& r : records) out.push_back(r.op);
    return out;
}

std::uint32_t crcOf(const std::string& bytes, std::size_t from, std::size_t to) {
    return mcap_format::crc32(0, bytes.data() + from, to - from);
}

TEST(McapWriter, Crc32IsTheStandardOne) {
    // The CRC-32 check value of the nine digits, and the empty input's.
    EXPECT_EQ(mcap_format::crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(mcap_format::crc32(0, "", 0), 0u);
    // Continued in pieces it is the same as at once.
    EXPECT_EQ(mcap_format::crc32(mcap_format::crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(McapWriter, ATinyFileHasEveryRecordInItsPlace) {
    const Written w = write(false, 1u << 20, {1000, 2000, 3000});
    ASSERT_TRUE(w.whole) << "a record's length runs past the trailing magic";
    ASSERT_GE(w.bytes.size(), 16u);
    const std::string magic("\x89MCAP0\r\n", 8);
    EXPECT_EQ(w.bytes.substr(0, 8), magic);
    EXPECT_EQ(w.bytes.substr(w.bytes.size() - 8), magic);
    // Header, the data section's Schema and Channels, one Chunk and a
    // Message Index per channel in it, Data End; the summary's Schema,
    // Channels, Chunk Index and Statistics; a Summary Offset per group; Footer.
    const std::vector<int> expected = {0x01, 0x03, 0x04, 0x04, 0x06, 0x07, 0x07, 0x0F, 0x03,
                                       0x04, 0x04, 0x08, 0x0B, 0x0E, 0x0E, 0x0E, 0x0E, 0x02};
    ASSERT_EQ(opcodes(w.records), expected);

    McapFields header(w.records[0].content);
    EXPECT_EQ(header.text(), "");
    EXPECT_EQ(header.text(), "test");
    EXPECT_TRUE(header.atEnd());

    McapFields channel(w.records[2].content);
    EXPECT_EQ(channel.u16(), 1);
    EXPECT_EQ(channel.u16(), 1);
    EXPECT_EQ(channel.text(), "/a");
    EXPECT_EQ(channel.text(), "json");
    EXPECT_EQ(channel.u32(), 10u);  // the metadata map's bytes: "k" and "v", each with its length
    EXPECT_EQ(channel.text(), "k");
    EXPECT_EQ(channel.text(), "v");
    EXPECT_TRUE(channel.atEnd());
    // The summary repeats the data section's Schema and Channels exactly.
    for (int k : {1, 2, 3}) EXPECT_EQ(w.records[7 + k].content, w.records[k].content) << k;

    // The chunk: its times, its records' size and CRC, and the messages in it.
    const McapChunk chunk = mcapChunk(w.records[4]);
    ASSERT_TRUE(chunk.ok);
    EXPECT_EQ(chunk.compression, "");
    EXPECT_EQ(chunk.start, 1000u);
    EXPECT_EQ(chunk.end, 3000u);
    EXPECT_EQ(chunk.crc, crcOf(chunk.records, 0, chunk.records.size()));
    bool inner = false;
    const std::vector<McapRecord> messages = mcapRecords(chunk.records, 0, chunk.records.size(), &inner);
    ASSERT_TRUE(inner);
    ASSERT_EQ(opcodes(messages), (std::vector<int>{0x05, 0x05, 0x05}));
    const McapMessage first = mcapMessage(messages[0]), third = mcapMessage(messages[2]);
    EXPECT_EQ(first.channel, 1);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(third.sequence, 2u);  // the channel's second
    EXPECT_EQ(third.logTime, 3000u);
    EXPECT_EQ(third.publishTime, 3000u);
    EXPECT_EQ(third.data, "{\"n\":2}");

    // Each Message Index: its channel's messages' times and their offsets in the chunk's records.
    std::map<int, std::vector<std::pair<std::uint64_t, std::uint64_t>>> indexes;
    for (int k : {5, 6}) {
        McapFields f(w.records[k].content);
        const int id = f.u16();
        const std::uint32_t bytes = f.u32();
        for (std::uint32_t n = 0; n < bytes / 16; ++n) {
            const std::uint64_t time = f.u64();
            indexes[id].emplace_back(time, f.u64());
        }
        EXPECT_TRUE(f.atEnd());
    }
    ASSERT_EQ(indexes[1].size(), 2u);
    ASSERT_EQ(indexes[2].size(), 1u);
    EXPECT_EQ(indexes[1][1], std::make_pair(std::uint64_t{3000}, messages[2].offset));
    EXPECT_EQ(indexes[2][0], std::make_pair(std::uint64_t{2000}, messages[1].offset));

    // Data End: the CRC of every byte before it.
    McapFields dataEnd(w.records[7].content);
    EXPECT_EQ(dataEnd.u32(), crcOf(w.bytes, 0, w.records[7].offset));

    // The Chunk Index points at the chunk and its Message Indexes.
    McapFields index(w.records[11].content);
    EXPECT_EQ(index.u64(), 1000u);
    EXPECT_EQ(index.u64(), 3000u);
    EXPECT_EQ(index.u64(), w.records[4].offset);
    EXPECT_EQ(index.u64(), 9 + w.records[4].content.size());
    EXPECT_EQ(index.u32(), 2u * 10u);
    EXPECT_EQ(index.u16(), 1);
    EXPECT_EQ(index.u64(), w.records[5].offset);
    EXPECT_EQ(index.u16(), 2);
    EXPECT_EQ(index.u64(), w.records[6].offset);
    EXPECT_EQ(index.u64(), w.records[7].offset - w.records[5].offset);
    EXPECT_EQ(index.text(), "");
    EXPECT_EQ(index.u64(), chunk.records.size());  // stored size: uncompressed here
    EXPECT_EQ(index.u64(), chunk.uncompressedSize);
    EXPECT_TRUE(index.atEnd());

    McapFields statistics(w.records[12].content);
    EXPECT_EQ(statistics.u64(), 3u);  // messages
    EXPECT_EQ(statistics.u16(), 1);   // schemas
    EXPECT_EQ(statistics.u32(), 2u);  // channels
    EXPECT_EQ(statistics.u32(), 0u);  // attachments
    EXPECT_EQ(statistics.u32(), 0u);  // metadata
    EXPECT_EQ(statistics.u32(), 1u);  // chunks
    EXPECT_EQ(statistics.u64(), 1000u);
    EXPECT_EQ(statistics.u64(), 3000u);
    EXPECT_EQ(statistics.u32(), 20u);
    EXPECT_EQ(statistics.u16(), 1);
    EXPECT_EQ(statistics.u64(), 2u);
    EXPECT_EQ(statistics.u16(), 2);
    EXPECT_EQ(statistics.u64(), 1u);
    EXPECT_TRUE(statistics.atEnd());

    // Each Summary Offset: a group's opcode, where it starts and how long it is.
    const struct {
        int op;
        std::size_t first, last;  // the group's records
    } groups[] = {{0x03, 8, 8}, {0x04, 9, 10}, {0x08, 11, 11}, {0x0B, 12, 12}};
    for (std::size_t g = 0; g < 4; ++g) {
        McapFields f(w.records[13 + g].content);
        EXPECT_EQ(f.number(1), static_cast<std::uint64_t>(groups[g].op)) << g;
        EXPECT_EQ(f.u64(), w.records[groups[g].first].offset) << g;
        EXPECT_EQ(f.u64(), w.records[groups[g].last + 1].offset - w.records[groups[g].first].offset) << g;
    }

    // The Footer: where the summary and its offsets start, and the CRC of
    // everything from the summary to the Footer's own CRC.
    const McapRecord& footer = w.records.back();
    McapFields f(footer.content);
    EXPECT_EQ(footer.content.size(), 20u);
    EXPECT_EQ(f.u64(), w.records[8].offset);
    EXPECT_EQ(f.u64(), w.records[13].offset);
    EXPECT_EQ(f.u32(), crcOf(w.bytes, w.records[8].offset, footer.offset + 9 + 16));
}

// Compressed where the build has zstd; the Windows build's are not.
TEST(McapWriter, CompressedChunksSplitAtTheirSizeAndReadBackWhole) {
#ifdef REPORT_HAVE_ZSTD
    const std::string compression = "zstd";
#else
    const std::string compression;
#endif
    std::vector<std::uint64_t> times;
    for (std::uint64_t k = 0; k < 300; ++k) times.push_back(1000000 + 1000 * k);
    const Written w = write(true, 2000, times);  // a message is some 30 bytes: several chunks
    ASSERT_TRUE(w.whole);
    std::vector<McapRecord> chunks, chunkIndexes;
    for (const McapRecord& r : w.records) {
        if (r.op == 0x06) chunks.push_back(r);
        if (r.op == 0x08) chunkIndexes.push_back(r);
    }
    ASSERT_GT(chunks.size(), 2u);
    ASSERT_EQ(chunkIndexes.size(), chunks.size());
    std::uint64_t previousEnd = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const McapChunk c = mcapChunk(chunks[k]);
        ASSERT_TRUE(c.ok) << k;
        EXPECT_EQ(c.compression, compression);
        EXPECT_EQ(c.crc, crcOf(c.records, 0, c.records.size())) << k;
        EXPECT_GT(c.start, previousEnd) << k;
        previousEnd = c.end;
        McapFields index(chunkIndexes[k].content);
        EXPECT_EQ(index.u64(), c.start);
        EXPECT_EQ(index.u64(), c.end);
        EXPECT_EQ(index.u64(), chunks[k].offset);
    }
    std::vector<McapMessage> messages;
    ASSERT_TRUE(mcapMessages(w.bytes, &messages));
    ASSERT_EQ(messages.size(), times.size());
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_EQ(messages[k].logTime, times[k]);
        EXPECT_EQ(messages[k].data, "{\"n\":" + std::to_string(k) + "}");
    }
}

TEST(McapWriter, AFileWithNoMessageIsStillWhole) {
    const Written w = write(true, 1u << 20, {});
    ASSERT_TRUE(w.whole);
    EXPECT_EQ(opcodes(w.records), (std::vector<int>{0x01, 0x03, 0x04, 0x04, 0x0F, 0x03, 0x04, 0x04, 0x0B,
                                                    0x0E, 0x0E, 0x0E, 0x02}));
}

TEST(McapWriter, ASinkThatFailsFailsTheFile) {
    int calls = 0;
    McapWriter writer([&](const char*, std::size_t) { return ++calls < 4; }, McapWriter::Options());
    writer.Start();
    const std::uint16_t schema = writer.AddSchema("s", "jsonschema", "{}");
    const std::uint16_t channel = writer.AddChannel(schema, "/a", "json");
    writer.Write(channel, 1, "{}");
    EXPECT_FALSE(writer.Finish());
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer.Write(channel, 2, "{}"));
}

}  // namespace
