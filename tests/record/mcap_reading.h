// Reading an MCAP file back in the tests, by the format's own layout and
// nothing of the writer's: the records in file order, little-endian fields,
// and a chunk's records (decompressed where the build has zstd).
#ifndef MCAP_READING_H
#define MCAP_READING_H

#include <cstdint>
#include <string>
#include <vector>

#ifdef REPORT_HAVE_ZSTD
#include <zstd.h>
#endif

struct McapRecord {
    int op = 0;
    std::uint64_t offset = 0;  // of its opcode, in the file (or in the chunk's records)
    std::string content;
};

// Fields read in turn out of a record's content; a read past the end sets bad.
class McapFields {
public:
    explicit McapFields(const std::string& s) : mS(s) {}
    std::uint64_t number(int bytes) {
        if (mAt + static_cast<std::size_t>(bytes) > mS.size()) {
            bad = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(mS[mAt + k])) << (8 * k);
        mAt += static_cast<std::size_t>(bytes);
        return v;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    std::string bytes(std::size_t n) {
        if (mAt + n > mS.size()) {
            bad = true;
            return {};
        }
        std::string out = mS.substr(mAt, n);
        mAt += n;
        return out;
    }
    std::string text() { return bytes(u32()); }
    std::string rest() { return bytes(mS.size() - mAt); }
    bool atEnd() const { return mAt == mS.size(); }
    bool bad = false;

private:
    const std::string& mS;
    std::size_t mAt = 0;
};

// The records of bytes from `from` to `to`; *whole is false when a record
// runs past `to` (then the ones before it are returned).
inline std::vector<McapRecord> mcapRecords(const std::string& bytes, std::size_t from, std::size_t to,
                                           bool* whole) {
    std::vector<McapRecord> out;
    *whole = true;
    std::size_t at = from;
    while (at < to) {
        if (to - at < 9) {
            *whole = false;
            break;
        }
        McapRecord r;
        r.op = static_cast<unsigned char>(bytes[at]);
        r.offset = at;
        std::uint64_t length = 0;
        for (int k = 0; k < 8; ++k)
            length |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + 1 + k])) << (8 * k);
        if (length > to - at - 9) {
            *whole = false;
            break;
        }
        r.content = bytes.substr(at + 9, length);
        out.push_back(r);
        at += 9 + length;
    }
    return out;
}

// A Chunk record's fields and its records, uncompressed.
struct McapChunk {
    std::uint64_t start = 0, end = 0, uncompressedSize = 0;
    std::uint32_t crc = 0;
    std::string compression, records;
    bool ok = false;
};

inline McapChunk mcapChunk(const McapRecord& r) {
    McapChunk c;
    McapFields f(r.content);
    c.start = f.u64();
    c.end = f.u64();
    c.uncompressedSize = f.u64();
    c.crc = f.u32();
    c.compression = f.text();
    const std::string stored = f.bytes(static_cast<std::size_t>(f.u64()));
    if (f.bad || !f.atEnd()) return c;
    if (c.compression.empty()) {
        c.records = stored;
    } else {
#ifdef REPORT_HAVE_ZSTD
        if (c.compression != "zstd") return c;
        c.records.resize(static_cast<std::size_t>(c.uncompressedSize));
        const std::size_t n = ZSTD_decompress(&c.records[0], c.records.size(), stored.data(), stored.size());
        if (ZSTD_isError(n) || n != c.uncompressedSize) return c;
#else
        return c;
#endif
    }
    c.ok = c.records.size() == c.uncompressedSize;
    return c;
}

// A Message record's fields.
struct McapMessage {
    std::uint16_t channel = 0;
    std::uint32_t sequence = 0;
    std::uint64_t logTime = 0, publishTime = 0;
    std::string data;
};

inline McapMessage mcapMessage(const McapRecord& r) {
    McapFields f(r.content);
    McapMessage m;
    m.channel = f.u16();
    m.sequence = f.u32();
    m.logTime = f.u64();
    m.publishTime = f.u64();
    m.data = f.rest();
    return m;
}

// Every message of a whole file, chunk by chunk, in file order; false when
// the file is not whole or a chunk does not read.
inline bool mcapMessages(const std::string& bytes, std::vector<McapMessage>* messages) {
    if (bytes.size() < 16) return false;
    bool whole = false;
    for (const McapRecord& r : mcapRecords(bytes, 8, bytes.size() - 8, &whole)) {
        if (r.op == 0x05) messages->push_back(mcapMessage(r));
        if (r.op != 0x06) continue;
        const McapChunk c = mcapChunk(r);
        if (!c.ok) return false;
        bool inner = false;
        for (const McapRecord& m : mcapRecords(c.records, 0, c.records.size(), &inner)) {
            if (m.op == 0x05) messages->push_back(mcapMessage(m));
        }
        if (!inner) return false;
    }
    return whole;
}

#endif
