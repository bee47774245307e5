/*
 * Reads a recording and hands its records to a callback one at a time, in file order.
 * readRecording tells plain from zstd by the first bytes, not by the name, and both read loops
 * feed their blocks to one LineSplitter. That joins the blocks into lines, counts and drops the
 * bad ones, and turns snapshot deltas back into whole snapshots before the callback sees them. A
 * callback that returns false ends the reading early, which still counts as success. The functions
 * at the end take tracker bytes and robot commands out of single records.
 */
#include "RecordingReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "RecordLines.h"

#ifdef RECORD_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

// The first bytes of every zstd frame.
const unsigned char kZstdMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
// [bytes] One read from the file.
const std::size_t kReadBytes = 1u << 16;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Cuts the byte stream into lines and hands each whole record on.
class LineSplitter {
public:
    // Both arguments are kept by reference or pointer, so they must outlive the splitter.
    LineSplitter(const std::function<bool(const nlohmann::json&)>& onRecord, RecordingStats* stats)
        : mOnRecord(onRecord), mStats(stats) {}

    // False once the caller asked to stop.
    bool Feed(const char* data, std::size_t size) {
        // A block may end anywhere in a line: with {"k": in one block and the rest in the next,
        // mPartial joins the two before anything is parsed.
        while (size > 0 && !mStopped) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            const std::size_t length = newline == nullptr ? size : static_cast<std::size_t>(newline - data);
            // Tested before the append, so mPartial never grows past kMaxRecordLine, whatever the
            // file holds. The rest of such a line is passed over up to its newline, where it
            // counts as one bad line.
            if (!mSkipping && mPartial.size() + length > kMaxRecordLine) {
                mSkipping = true;  // too long to be a record: its bytes are not kept
                mPartial.clear();
            }
            if (!mSkipping) mPartial.append(data, length);
            if (newline == nullptr) return true;
            if (mSkipping) {
                mStats->badLines += 1;
                mSkipping = false;
            } else {
                Line();
            }
            mPartial.clear();
            data += length + 1;
            size -= length + 1;
        }
        return !mStopped;
    }
    // For the end of the data only; the read loops do not call it after a stop or a read error.
    // Bytes without a final newline are reported as a torn tail and not parsed, even if they would
    // make a complete record.
    void End() { mStats->tornTail = mSkipping || !mPartial.empty(); }

private:
    void Line() {
        // An empty line is neither a record nor a bad line.
        if (mPartial.empty()) return;
        // With false as the last argument a syntax error gives a discarded value instead of
        // throwing, and is_object then refuses it.
        nlohmann::json record = nlohmann::json::parse(mPartial, nullptr, false);
        const bool good = record.is_object() && record.contains("k") && record["k"].is_string() &&
                          record.contains("t") && (record["t"].is_number() || record["t"].is_null());
        if (!good) {
            mStats->badLines += 1;
            return;
        }
        // Counted before the callback runs, so the record on which the caller stops is included.
        mStats->records += 1;
        const auto k = record.find("k");
        // A snapshot with neither field stands outside the chain: it goes straight to the callback
        // and leaves mChain alone.
        if (k->get_ref<const std::string&>() == "snapshot" && (record.contains("seq") || record.contains("d"))) {
            Snapshot(record);
            return;
        }
        if (!mOnRecord(record)) mStopped = true;
    }

    // A snapshot of the recorder's chain: a whole one starts it again, a
    // delta is merged onto the one before and handed on whole, as "s".
    void Snapshot(nlohmann::json& record) {
        const auto s = record.find("s");
        const auto d = record.find("d");
        if (s != record.end() && s->is_object()) {
            const auto seq = record.find("seq");
            mHaveChain = seq->is_number_unsigned();
            if (mHaveChain) {
                mChainSeq = seq->get<unsigned long long>();
                // A copy, because the callback still needs the record's own "s".
                mChain = *s;
            }
        } else if (d != record.end()) {
            if (mHaveChain && Merge(*d)) {
                record.erase("d");
                // The snapshot is lent to the record for the call and taken back afterwards, which
                // spares a full copy for every delta. mChain holds nothing usable while the
                // callback runs.
                record["s"] = std::move(mChain);
                const bool more = mOnRecord(record);
                mChain = std::move(record["s"]);
                if (!more) mStopped = true;
                return;
            }
            mHaveChain = false;  // its base is not the one read last: none after it can be rebuilt
            // The record still goes to the callback, with "d" in place of "s". Later deltas fail
            // too, until a whole snapshot starts the chain again.
            mStats->unmergedSnapshots += 1;
        }
        if (!mOnRecord(record)) mStopped = true;
    }

    // Merges delta onto mChain as the live view's page merges an update;
    // false (mChain then unusable) when it is not the change from mChain.
    bool Merge(const nlohmann::json& delta) {
        if (!delta.is_object()) return false;
        const auto seq = delta.find("seq");
        const auto base = delta.find("base");
        // After snapshot 4 only a delta with base 4 fits. One with base 5 means a snapshot in
        // between was not read, and merging it would give a state that never existed.
        if (seq == delta.end() || base == delta.end() || !seq->is_number_unsigned() || !base->is_number_unsigned() ||
            base->get<unsigned long long>() != mChainSeq) {
            return false;
        }
        // This reference stays valid while other fields are added below, because the default
        // nlohmann::json object is a std::map, whose elements do not move.
        nlohmann::json& robots = mChain["robots"];
        if (!robots.is_array()) robots = nlohmann::json::array();
        // Keys come in sorted order, so "removed" is applied before "robots": an address in both
        // is dropped first and then added anew at the end.
        for (auto it = delta.begin(); it != delta.end(); ++it) {
            const std::string& key = it.key();
            if (key == "kind" || key == "seq" || key == "base") continue;
            if (key == "robots") {
                if (!it->is_array()) return false;
                std::size_t cursor = 0;  // the robots come in the order they had
                for (const nlohmann::json& r : *it) {
                    const auto address = r.find("address");
                    if (!r.is_object() || address == r.end()) return false;
                    nlohmann::json* into = nullptr;
                    // The search starts just after the last match and wraps around, so a delta in
                    // the chain's order costs about one pass in all. With robots 1, 2, 3 and
                    // changes for 1 and 3, the cursor goes to 1 after the first, passes robot 2,
                    // finds 3 and wraps to 0. An empty list skips the loop, and with it the modulo
                    // by zero.
                    for (std::size_t n = 0; n < robots.size() && into == nullptr; ++n) {
                        nlohmann::json& candidate = robots[(cursor + n) % robots.size()];
                        if (candidate.is_object() && candidate.value("address", nlohmann::json()) == *address) {
                            into = &candidate;
                            cursor = (cursor + n + 1) % robots.size();
                        }
                    }
                    if (into == nullptr) {
                        robots.push_back(r);  // a new robot: after the others, every field
                        continue;
                    }
                    // Only the fields the delta names are replaced; the robot's others keep their
                    // values.
                    for (auto f = r.begin(); f != r.end(); ++f) (*into)[f.key()] = *f;
                }
            } else if (key == "removed") {
                if (!it->is_array()) return false;
                nlohmann::json kept = nlohmann::json::array();
                for (nlohmann::json& r : robots) {
                    // A robot without an address compares as null, so it stays unless the list
                    // itself holds a null.
                    const nlohmann::json address = r.is_object() ? r.value("address", nlohmann::json()) : nlohmann::json();
                    if (std::find(it->begin(), it->end(), address) == it->end()) kept.push_back(std::move(r));
                }
                robots = std::move(kept);
            } else {
                // Any other field is replaced whole, not merged, even when it is an object or
                // array.
                mChain[key] = *it;
            }
        }
        // Set last, so a merge that fails halfway does not move the chain's number on.
        mChainSeq = seq->get<unsigned long long>();
        return true;
    }

    const std::function<bool(const nlohmann::json&)>& mOnRecord;
    RecordingStats* mStats;
    std::string mPartial;
    nlohmann::json mChain;             // the snapshot read last of the recorder's chain, whole
    unsigned long long mChainSeq = 0;  // its seq
    bool mHaveChain = false;           // mChain is the one the next delta may build on
    bool mSkipping = false;
    bool mStopped = false;
};

bool readPlain(std::FILE* f, const std::string& path, LineSplitter& lines, RecordingStats* stats) {
    std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    for (;;) {
        const std::size_t n = std::fread(buffer.get(), 1, kReadBytes, f);
        // True here means the caller has had enough, not that the file was read to its end.
        if (n > 0 && !lines.Feed(buffer.get(), n)) return true;
        // fread gives less than asked only at the end of the file or on an error; ferror tells
        // which.
        if (n < kReadBytes) break;
    }
    if (std::ferror(f)) {
        stats->error = "cannot read the recording '" + path + "': " + std::strerror(errno);
        return false;
    }
    lines.End();
    return true;
}

#ifdef RECORD_HAVE_ZSTD
bool readZstd(std::FILE* f, const std::string& path, LineSplitter& lines, RecordingStats* stats) {
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) {
        stats->error = "cannot start zstd to read '" + path + "'";
        return false;
    }
    std::unique_ptr<char[]> input(new char[kReadBytes]);
    const std::size_t outSize = ZSTD_DStreamOutSize();
    std::unique_ptr<char[]> output(new char[outSize]);
    std::size_t expected = 0;  // 0 at the end of a frame
    for (;;) {
        const std::size_t n = std::fread(input.get(), 1, kReadBytes, f);
        // The whole block is used up by the loop below before the next fread writes over it. At
        // the end of the file n may be 0, and the loop is then skipped.
        ZSTD_inBuffer in = {input.get(), n, 0};
        ZSTD_outBuffer out = {output.get(), outSize, 0};
        // A full output may hide more: call again until it is not full.
        while (in.pos < in.size || out.pos == out.size) {
            out.pos = 0;
            expected = ZSTD_decompressStream(context.get(), &out, &in);
            if (ZSTD_isError(expected)) {
                stats->error = "the compressed recording '" + path + "' is damaged: " + ZSTD_getErrorName(expected);
                return false;
            }
            // Decompressed blocks end anywhere in a line, just as plain ones do; the splitter
            // joins them.
            if (out.pos > 0 && !lines.Feed(output.get(), out.pos)) return true;
        }
        if (n < kReadBytes) break;
    }
    if (std::ferror(f)) {
        stats->error = "cannot read the recording '" + path + "': " + std::strerror(errno);
        return false;
    }
    // A file that ends inside a frame is no error: the records decoded up to the cut were handed
    // on, and this flag tells the caller.
    stats->cutStream = expected != 0;
    lines.End();
    return true;
}
#endif

bool isKind(const nlohmann::json& record, const char* kind) {
    if (!record.is_object()) return false;
    const auto k = record.find("k");
    return k != record.end() && k->is_string() && k->get_ref<const std::string&>() == kind;
}

}  // namespace

bool readRecording(const std::string& path, const std::function<bool(const nlohmann::json&)>& onRecord,
                   RecordingStats* stats) {
    *stats = RecordingStats();
    // Opened as binary, since text mode on Windows would alter the bytes of a compressed file.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        stats->error = "cannot open the recording '" + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    // A file shorter than four bytes counts as plain, so an empty one reads as a success with no
    // records.
    stats->compressed = got == sizeof magic && std::memcmp(magic, kZstdMagic, sizeof magic) == 0;
    // The reading starts over from the first byte, because the four bytes tested are part of the
    // data in both formats.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        stats->error = "cannot read the recording '" + path + "': " + std::strerror(errno);
        return false;
    }
    LineSplitter lines(onRecord, stats);
    if (!stats->compressed) return readPlain(file.get(), path, lines, stats);
#ifdef RECORD_HAVE_ZSTD
    return readZstd(file.get(), path, lines, stats);
#else
    stats->error = "the recording '" + path + "' is zstd-compressed, and this build has no zstd";
    return false;
#endif
}

std::vector<nlohmann::json> readRecording(const std::string& path, RecordingStats* stats) {
    std::vector<nlohmann::json> records;
    RecordingStats local;
    readRecording(path, [&](const nlohmann::json& r) {
        records.push_back(r);
        // Never stops early, so the whole recording is held in memory at once.
        return true;
    }, stats != nullptr ? stats : &local);
    // After a failure this holds the records read before it; the reason is only in stats, and is
    // lost when stats is null.
    return records;
}

bool trackerBytesOf(const nlohmann::json& record, std::string* bytes) {
    if (!isKind(record, "tracker")) return false;
    const auto b64 = record.find("b64");
    if (b64 == record.end() || !b64->is_string()) return false;
    // On a false from here bytes may hold part of the data; with a record of another kind it is
    // left untouched.
    return decodeBase64(b64->get_ref<const std::string&>(), bytes);
}

bool commandsOf(const nlohmann::json& record, std::vector<RobotCommand>* commands) {
    // Cleared first, so old commands never mix with new ones. A bad entry further on returns false
    // with the earlier entries still in the list.
    commands->clear();
    if (!isKind(record, "commands")) return false;
    const auto robots = record.find("robots");
    if (robots == record.end() || !robots->is_array()) return false;
    for (const nlohmann::json& entry : *robots) {
        // Six fields in the first files, then the avoidance as a seventh.
        if (!entry.is_array() || entry.size() < 6 || entry.size() > 7) return false;
        // Starts as zeros, so an entry of six fields gets avoidance false.
        int v[7] = {};
        for (std::size_t k = 0; k < entry.size(); ++k) {
            if (!entry[k].is_number_integer()) return false;
            const long long x = entry[k].get<long long>();
            // The cast below keeps the value, since x fits an int after this check; a field of
            // 3000000000 makes the whole record fail.
            if (x < -2147483647LL || x > 2147483647LL) return false;
            v[k] = static_cast<int>(x);
        }
        RobotCommand c;
        c.address = v[0];
        c.left = v[1];
        c.right = v[2];
        c.red = v[3];
        c.green = v[4];
        c.blue = v[5];
        c.avoidance = v[6] != 0;
        commands->push_back(c);
    }
    return true;
}
