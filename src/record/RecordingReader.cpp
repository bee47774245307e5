#include "RecordingReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Capacity.h"
#include "RecordLines.h"
#include "platform/Os.h"

#ifdef RECORD_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

// The first bytes of every zstd frame.
const unsigned char kZstdMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
// [bytes] One read from the file.
const std::size_t kReadBytes = 1u << 16;

bool isKind(const nlohmann::json& record, const char* kind) {
    if (!record.is_object()) return false;
    const auto k = record.find("k");
    return k != record.end() && k->is_string() && k->get_ref<const std::string&>() == kind;
}

// Whether text nests arrays and objects no deeper than maxDepth, looked at
// before parsing so that no parse, copy or print of it can recurse deeply.
bool shallowEnough(const char* text, std::size_t size, int maxDepth) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char* c = text; c != text + size; ++c) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (*c == '\\') {
                escaped = true;
            } else if (*c == '"') {
                inString = false;
            }
        } else if (*c == '"') {
            inString = true;
        } else if (*c == '[' || *c == '{') {
            if (++depth > maxDepth) return false;
        } else if (*c == ']' || *c == '}') {
            --depth;
        }
    }
    return true;
}

// A robot's address as a key; false when it is not a whole number.
bool addressKey(const nlohmann::json& robot, long long* key) {
    if (!robot.is_object()) return false;
    const auto a = robot.find("address");
    if (a == robot.end() || !a->is_number_integer()) return false;
    *key = a->get<long long>();
    return true;
}

// One line's JSON; discarded when it is none or nests too deep.
nlohmann::json parseLine(const char* text, std::size_t size) {
    if (!shallowEnough(text, size, kMaxRecordDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, text + size, nullptr, false);
}

// Read ahead: lines of text parsed on worker threads, a batch at a time.
// [bytes], [lines] A batch is this big at most (or one line longer).
const std::size_t kBatchText = 256u << 10;
const std::size_t kBatchLines = 1024;

// What a parsed line is: no record (not an object with a text "k" and a
// "t" that is a number or null), a snapshot, or another record.
enum class LineKind : unsigned char { None, Snapshot, Other };

LineKind kindOf(const nlohmann::json& line) {
    if (!line.is_object()) return LineKind::None;
    const auto k = line.find("k");
    const auto t = line.find("t");
    if (k == line.end() || !k->is_string() || t == line.end() || !(t->is_number() || t->is_null())) return LineKind::None;
    return k->get_ref<const std::string&>() == "snapshot" ? LineKind::Snapshot : LineKind::Other;
}

// The robots of a snapshot line that is a change ("d" but no whole "s"):
// its "robots" when that is an array, else null.
const nlohmann::json* deltaRobots(const nlohmann::json& record) {
    const auto s = record.find("s");
    if (s != record.end() && s->is_object()) return nullptr;
    const auto d = record.find("d");
    if (d == record.end() || !d->is_object()) return nullptr;
    const auto robots = d->find("robots");
    return robots != d->end() && robots->is_array() ? &*robots : nullptr;
}

// The addresses of a delta's robots, in order, of those that have one;
// false when one has none.
bool deltaAddressesOf(const nlohmann::json& robots, std::vector<long long>* out) {
    out->clear();
    bool keyed = true;
    for (const nlohmann::json& r : robots) {
        long long key;
        if (addressKey(r, &key)) {
            out->push_back(key);
        } else {
            keyed = false;
        }
    }
    return keyed;
}

// A delta line's robot addresses, worked out where it was parsed.
struct DeltaAddresses {
    std::vector<long long> addresses;
    int keyed = -1;  // 1: every robot has one, 0: not, -1: not a delta with robots
};

struct Batch {
    std::string text;                     // its lines one after another, without their ends
    std::vector<std::size_t> ends;        // where each line ends in text
    std::vector<nlohmann::json> records;  // each line parsed (parseLine)
    std::vector<LineKind> kinds;          // and what it is
    std::vector<DeltaAddresses> deltas;   // and, a delta, its robots' addresses
    std::vector<nlohmann::json> bin;      // what the reader is done with, freed by the worker
    std::size_t next = 0;                 // the next of records to hand on
    std::string fault;                    // why it could not be parsed (memory ran out), else empty
    bool parsed = false;                  // records are ready (under the pool's mutex)
};


}  // namespace

RecordingLimits::RecordingLimits() : maxRobots(static_cast<std::size_t>(kMaxRobots)) {}

struct RecordingStream::Impl {
    RecordingLimits limits;
    RecordingStats stats;
    std::string path;
    std::FILE* file = nullptr;
    bool ended = false;     // no more records: the end, a fault, or stopped
    bool readFailed = false;  // the file could not be read on: no line after those read
    bool fileDone = false;  // the file's bytes are all read

    // Text not yet cut into lines: [chunk + chunkPos, chunk + chunkSize).
    std::unique_ptr<char[]> input;
    const char* chunk = nullptr;
    std::size_t chunkPos = 0, chunkSize = 0;
    std::string partial;  // the line being read
    bool skipping = false;  // the line being read is too long: its bytes are not kept
    std::uint64_t textCap = 0;  // [bytes] of text a compressed file may hold

#ifdef RECORD_HAVE_ZSTD
    ZSTD_DCtx* zstd = nullptr;
    std::unique_ptr<char[]> output;
    std::size_t outSize = 0;
    ZSTD_inBuffer in = {nullptr, 0, 0};
    std::size_t expected = 0;  // 0 at the end of a frame
    bool outFull = false;      // the last call filled the output: it may hold more
#endif

    // The snapshot read last of the recorder's chain, whole, with the derived
    // centimetre fields a reader is given (restoreDerivedFields), kept up to
    // date as deltas change their pixels. While lent (handed on as the
    // record's "s", so no snapshot is copied) it is current["s"].
    nlohmann::json chain;
    unsigned long long chainSeq = 0;
    bool haveChain = false;
    // The names of a delta row's values, from the whole snapshot that began
    // the chain ("fields"); empty when it gave none.
    std::vector<std::string> rowNames;
    bool lent = false;
    std::unordered_map<long long, std::size_t> chainIndex;  // address -> index in chain["robots"]
    // Which derived fields of chain are worked out here (bit k: kRobotDerivedFields[k], per robot
    // by its index; kSnapshotDerivedFields for the snapshot itself), not written in the file.
    std::vector<unsigned char> robotDerived;
    unsigned char snapshotDerived = 0;
    std::unordered_set<long long> addresses;                // every robot address seen
    // The delta being merged: its robots' addresses (deltaKeyed: every one
    // has one) and where each is in chain (kNew: not there).
    static constexpr std::size_t kNew = static_cast<std::size_t>(-1);
    std::vector<long long> deltaAddresses;
    bool deltaKeyed = true;
    std::vector<std::size_t> deltaAt;
    nlohmann::json current;  // the record handed on last
    std::vector<nlohmann::json>* bin = nullptr;  // where current's leftovers go (read ahead), else null

    // Read ahead (limits.parseThreads): the lines are cut here, into
    // batches, parsed by the workers, and taken back here in file order.
    std::vector<std::unique_ptr<Batch>> batches;
    std::deque<Batch*> order;  // the batches given to the workers, in file order
    bool linesDone = false;    // every line is in a batch
    std::mutex mutex;
    std::condition_variable jobReady, batchParsed;
    std::deque<Batch*> jobs;   // under mutex: batches to parse
    bool quit = false;         // under mutex: the workers end
    std::vector<std::thread> workers;

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        jobReady.notify_all();
        for (std::thread& w : workers) w.join();
        if (file != nullptr) std::fclose(file);
#ifdef RECORD_HAVE_ZSTD
        ZSTD_freeDCtx(zstd);
#endif
    }

    bool Fail(const std::string& why, bool refusedHere) {
        stats.error = why;
        stats.refused = refusedHere;
        ended = true;
        return false;
    }

    // Reading the file failed: no more lines, but the records of the lines
    // read before are still handed on (read ahead, they may not be yet).
    bool ReadFail(const std::string& why, bool refusedHere) {
        stats.error = why;
        stats.refused = refusedHere;
        readFailed = true;
        return false;
    }

    bool StopAsked() {
        if (limits.stop == nullptr || *limits.stop == 0) return false;
        Fail("stopped by signal " + std::to_string(static_cast<int>(*limits.stop)), true);
        return true;
    }

    // More text into chunk; false at the end of the file or on a fault.
    bool Refill() {
        if (StopAsked()) return false;
        if (!stats.compressed) {
            if (fileDone) return false;
            const std::size_t n = std::fread(input.get(), 1, kReadBytes, file);
            if (n < kReadBytes) {
                fileDone = true;
                if (std::ferror(file)) return ReadFail("cannot read the recording '" + path + "': " + std::strerror(errno), false);
            }
            chunk = input.get();
            chunkPos = 0;
            chunkSize = n;
            stats.textBytes += n;
            return n > 0;
        }
#ifdef RECORD_HAVE_ZSTD
        for (;;) {
            if (in.pos == in.size && !outFull) {
                if (fileDone) {
                    stats.cutStream = expected != 0;
                    return false;
                }
                const std::size_t n = std::fread(input.get(), 1, kReadBytes, file);
                if (n < kReadBytes) {
                    fileDone = true;
                    if (std::ferror(file)) {
                        return ReadFail("cannot read the recording '" + path + "': " + std::strerror(errno), false);
                    }
                }
                in = {input.get(), n, 0};
                if (n == 0) continue;
            }
            // A frame that ended with its input all taken: nothing more to
            // ask of it (asking would begin another frame, "cut short").
            if (outFull && expected == 0 && in.pos == in.size) {
                outFull = false;
                continue;
            }
            ZSTD_outBuffer out = {output.get(), outSize, 0};
            expected = ZSTD_decompressStream(zstd, &out, &in);
            if (ZSTD_isError(expected)) {
                return ReadFail("the compressed recording '" + path + "' is damaged: " + ZSTD_getErrorName(expected), false);
            }
            outFull = out.pos == out.size;
            if (out.pos == 0) continue;
            stats.textBytes += out.pos;
            if (stats.textBytes > textCap) {
                return ReadFail("the compressed recording '" + path + "' holds more text than " + std::to_string(textCap) +
                                " bytes (" + std::to_string(limits.textPerByte) + " times its size, " +
                                std::to_string(limits.minText >> 20) + " MiB at least): reading stopped there",
                            true);
            }
            chunk = output.get();
            chunkPos = 0;
            chunkSize = out.pos;
            return true;
        }
#else
        return false;
#endif
    }

    // The next whole line into partial (empty for a line too long to keep);
    // false at the end (a torn tail noted).
    bool NextLine() {
        for (;;) {
            if (chunkPos == chunkSize) {
                if (ended || readFailed || !Refill()) {
                    if (!ended && !readFailed) stats.tornTail = skipping || !partial.empty();
                    return false;
                }
            }
            const char* data = chunk + chunkPos;
            const std::size_t size = chunkSize - chunkPos;
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            const std::size_t length = newline == nullptr ? size : static_cast<std::size_t>(newline - data);
            if (!skipping && partial.size() + length > kMaxRecordLine) {
                skipping = true;
                partial.clear();
                partial.shrink_to_fit();
            }
            if (!skipping) partial.append(data, length);
            chunkPos += newline == nullptr ? size : length + 1;
            if (newline == nullptr) continue;
            if (skipping) {
                // Handed on empty: no record, counted where it is taken.
                skipping = false;
                return true;
            }
            if (partial.empty()) continue;
            return true;
        }
    }

    // Notes every robot address of robots; false (reading stopped) past the table.
    bool NoteAddresses(const nlohmann::json& robots) {
        if (!robots.is_array()) return true;
        if (robots.size() > limits.maxRobots) return TooManyRobots();
        for (const nlohmann::json& r : robots) {
            long long key;
            if (addressKey(r, &key) && addresses.insert(key).second && addresses.size() > limits.maxRobots) {
                return TooManyRobots();
            }
        }
        return true;
    }
    bool TooManyRobots() {
        return Fail("the recording '" + path + "' names more than " + std::to_string(limits.maxRobots) +
                        " robots, more than any run has: reading stopped there",
                    true);
    }

    // Keeps object's derived field f as restoreDerivedFields would make it
    // of the chain as written: a field the file wrote is left alone.
    static void Rederive(nlohmann::json& object, const DerivedField& f, bool scaled, double cmPerPx, unsigned char bit,
                         unsigned char* derived) {
        const bool ours = (*derived & bit) != 0;
        if (!ours && object.find(f.cm) != object.end()) return;
        if (scaled && deriveField(object, f, cmPerPx)) {
            *derived |= bit;
            return;
        }
        if (ours) object.erase(f.cm);
        *derived &= static_cast<unsigned char>(~bit);
    }
    void RederiveSnapshot(bool scaled, double cmPerPx) {
        for (std::size_t k = 0; k < kSnapshotDerivedCount; ++k) {
            Rederive(chain, kSnapshotDerivedFields[k], scaled, cmPerPx, static_cast<unsigned char>(1u << k),
                     &snapshotDerived);
        }
    }
    void RederiveRobot(nlohmann::json& robot, std::size_t index, bool scaled, double cmPerPx) {
        if (!robot.is_object()) return;
        for (std::size_t k = 0; k < kRobotDerivedCount; ++k) {
            Rederive(robot, kRobotDerivedFields[k], scaled, cmPerPx, static_cast<unsigned char>(1u << k),
                     &robotDerived[index]);
        }
    }

    void TakeRowNames(const nlohmann::json& names) {
        rowNames.clear();
        if (!names.is_array() || names.size() > 32) return;  // a row's mask has 32 bits
        for (const nlohmann::json& n : names) {
            if (!n.is_string() || n.get_ref<const std::string&>() == "address") {
                rowNames.clear();
                return;
            }
            rowNames.push_back(n.get<std::string>());
        }
    }

    // Turns a delta's rows ([address, mask, values...], the values of the
    // names whose bits mask sets, in their order) into the robots' objects
    // the merge takes, as "robots"; false when a row does not fit the names.
    bool ExpandRows(nlohmann::json& delta) {
        const auto rows = delta.find("rows");
        if (!rows->is_array() || delta.contains("robots") || rowNames.empty()) return false;
        if (rows->size() > limits.maxRobots) {
            TooManyRobots();
            return false;
        }
        nlohmann::json robots = nlohmann::json::array();
        for (nlohmann::json& row : *rows) {
            if (!row.is_array() || row.size() < 2 || !row[0].is_number_integer() || !row[1].is_number_unsigned()) {
                return false;
            }
            const unsigned long long mask = row[1].get<unsigned long long>();
            if ((mask >> rowNames.size()) != 0) return false;  // a value of no name: at most 32 names
            nlohmann::json robot = nlohmann::json::object();
            robot["address"] = row[0];
            std::size_t value = 2;
            for (std::size_t n = 0; n < rowNames.size(); ++n) {
                if ((mask & (1ull << n)) == 0) continue;
                if (value >= row.size()) return false;
                robot[rowNames[n]] = std::move(row[value++]);
            }
            if (value != row.size()) return false;
            robots.push_back(std::move(robot));
        }
        delta.erase("rows");
        delta["robots"] = std::move(robots);
        return true;
    }

    // chain (just set whole) becomes the chain's start: its robots indexed,
    // its derived fields worked out.
    void StartChain(unsigned long long seq) {
        chainSeq = seq;
        haveChain = true;
        chainIndex.clear();
        robotDerived.clear();
        snapshotDerived = 0;
        double cmPerPx = 0;
        const bool scaled = derivationScale(chain, &cmPerPx);
        RederiveSnapshot(scaled, cmPerPx);
        const auto robots = chain.find("robots");
        if (robots == chain.end() || !robots->is_array()) return;
        robotDerived.assign(robots->size(), 0);
        for (std::size_t k = 0; k < robots->size(); ++k) {
            nlohmann::json& r = (*robots)[k];
            long long key;
            if (addressKey(r, &key)) chainIndex[key] = k;
            RederiveRobot(r, k, scaled, cmPerPx);
        }
    }

    // Whether delta is the change from chain, said so that it can be merged:
    // looked at whole before anything of it is taken.
    bool Mergeable(const nlohmann::json& delta) {
        if (!delta.is_object()) return false;
        const auto seq = delta.find("seq");
        const auto base = delta.find("base");
        if (seq == delta.end() || base == delta.end() || !seq->is_number_unsigned() || !base->is_number_unsigned() ||
            base->get<unsigned long long>() != chainSeq) {
            return false;
        }
        const auto robots = delta.find("robots");
        if (robots != delta.end()) {
            if (!robots->is_array() || !deltaKeyed) return false;
            const auto have = chain.find("robots");
            std::size_t count = have != chain.end() && have->is_array() ? have->size() : 0;
            std::unordered_set<long long> added;
            deltaAt.assign(deltaAddresses.size(), kNew);
            for (std::size_t k = 0; k < deltaAddresses.size(); ++k) {
                const auto at = chainIndex.find(deltaAddresses[k]);
                if (at != chainIndex.end()) {
                    deltaAt[k] = at->second;
                    continue;
                }
                if (!added.insert(deltaAddresses[k]).second) continue;
                // A new robot: after the others, every field.
                if (++count > limits.maxRobots) return false;
            }
        }
        const auto removed = delta.find("removed");
        return removed == delta.end() || removed->is_array();
    }

    // Merges delta onto chain as the live view's page merges an update, in
    // time linear in the delta and, when robots go, the chain, taking its
    // values (it is left for the bin); false, chain and delta as they were,
    // when it is not the change from chain.
    bool Merge(nlohmann::json& delta) {
        if (!Mergeable(delta)) return false;
        const unsigned long long seq = delta["seq"].get<unsigned long long>();
        nlohmann::json& robots = chain["robots"];
        if (!robots.is_array()) {
            robots = nlohmann::json::array();
            chainIndex.clear();
            robotDerived.clear();
        }
        bool rescaled = false;
        std::vector<std::size_t> touched;
        for (auto it = delta.begin(); it != delta.end(); ++it) {
            const std::string& key = it.key();
            if (key == "kind" || key == "seq" || key == "base") continue;
            if (key == "robots") {
                for (std::size_t n = 0; n < it->size(); ++n) {
                    nlohmann::json& r = (*it)[n];
                    std::size_t index = deltaAt[n];
                    if (index == kNew) {
                        const auto at = chainIndex.find(deltaAddresses[n]);  // new, or new earlier in this delta
                        if (at != chainIndex.end()) index = at->second;
                    }
                    if (index == kNew) {
                        chainIndex[deltaAddresses[n]] = robots.size();
                        touched.push_back(robots.size());
                        robotDerived.push_back(0);
                        robots.push_back(std::move(r));
                        continue;
                    }
                    unsigned char& derived = robotDerived[index];
                    touched.push_back(index);
                    // Both in key order: one walk along the robot's fields.
                    nlohmann::json::object_t& into = robots[index].get_ref<nlohmann::json::object_t&>();
                    auto place = into.begin();
                    for (auto& field : r.get_ref<nlohmann::json::object_t&>()) {
                        const std::string& name = field.first;
                        if (name.size() > 2 && name.compare(name.size() - 2, 2, "Cm") == 0) {
                            // A centimetre field the delta writes is the file's, no longer worked out here.
                            for (std::size_t k = 0; k < kRobotDerivedCount; ++k) {
                                if (name == kRobotDerivedFields[k].cm) derived &= static_cast<unsigned char>(~(1u << k));
                            }
                        }
                        while (place != into.end() && place->first < name) ++place;
                        if (place != into.end() && place->first == name) {
                            place->second = std::move(field.second);
                        } else {
                            place = into.emplace_hint(place, name, std::move(field.second));
                        }
                    }
                }
            } else if (key == "removed") {
                std::unordered_set<long long> gone;
                for (const nlohmann::json& a : *it) {
                    if (a.is_number_integer()) gone.insert(a.get<long long>());
                }
                nlohmann::json kept = nlohmann::json::array();
                std::vector<unsigned char> keptDerived;
                chainIndex.clear();
                for (std::size_t k = 0; k < robots.size(); ++k) {
                    nlohmann::json& r = robots[k];
                    long long address;
                    const bool keyed = addressKey(r, &address);
                    if (keyed && gone.count(address) > 0) continue;
                    if (keyed) chainIndex[address] = kept.size();
                    keptDerived.push_back(robotDerived[k]);
                    kept.push_back(std::move(r));
                }
                robots = std::move(kept);
                robotDerived.swap(keptDerived);
                // The robots left have moved up: each found again by its address.
                std::fill(deltaAt.begin(), deltaAt.end(), kNew);
                touched.clear();  // indices of before: what is left is rederived whole below
                rescaled = true;
            } else {
                for (std::size_t k = 0; k < kSnapshotDerivedCount; ++k) {
                    if (key == kSnapshotDerivedFields[k].cm) snapshotDerived &= static_cast<unsigned char>(~(1u << k));
                }
                if (key == "cmPerPixel") rescaled = true;
                chain[key] = std::move(*it);
            }
        }
        double cmPerPx = 0;
        const bool scaled = derivationScale(chain, &cmPerPx);
        RederiveSnapshot(scaled, cmPerPx);
        if (rescaled) {
            for (std::size_t k = 0; k < robots.size(); ++k) RederiveRobot(robots[k], k, scaled, cmPerPx);
        } else {
            for (const std::size_t k : touched) RederiveRobot(robots[k], k, scaled, cmPerPx);
        }
        chainSeq = seq;
        return true;
    }

    // The chain back from the record it was lent to.
    void TakeBack() {
        if (!lent) return;
        lent = false;
        const auto s = current.find("s");
        if (s != current.end()) chain = std::move(*s);
    }

    // The record of the line in partial into current; false when the line
    // gives none (counted), with ended set when reading must stop.
    bool Line() {
        current = parseLine(partial.data(), partial.size());
        return Record(kindOf(current));
    }

    // current, parsed: checked, a snapshot's chain followed; false when it
    // is no record (counted) or reading stopped.
    bool Record(LineKind kind, DeltaAddresses* taken = nullptr) {
        if (kind == LineKind::None) {
            stats.badLines += 1;
            return false;
        }
        if (kind == LineKind::Snapshot && !Snapshot(taken)) return false;
        stats.records += 1;
        return true;
    }

    // A snapshot: a whole one (with seq) starts the chain again, a delta is
    // merged onto the one before and given whole, as "s". False when the
    // record is skipped (counted) or reading stopped.
    bool Snapshot(DeltaAddresses* taken) {
        nlohmann::json& record = current;
        const auto s = record.find("s");
        const auto d = record.find("d");
        const auto seq = record.find("seq");
        const bool whole = s != record.end() && s->is_object();
        if (whole) {
            const auto robots = s->find("robots");
            if (robots != s->end() && !NoteAddresses(*robots)) return false;
            if (d != record.end() || (seq != record.end() && !seq->is_number_unsigned())) {
                // Both whole and a change, or a number that is none: neither can be trusted.
                haveChain = false;
                stats.badLines += 1;
                return false;
            }
            if (seq == record.end()) {
                // As from the first files: it starts no chain.
                record.erase("fields");
                restoreDerivedFields(record["s"]);
                return true;
            }
            chain = std::move(*s);
            StartChain(seq->get<unsigned long long>());
            TakeRowNames(record.value("fields", nlohmann::json()));
            record.erase("fields");
            Lend();
            return true;
        }
        if (d == record.end()) return true;  // text, or a field of its own: handed on as it is
        if (d->is_object() && d->contains("rows") && !ExpandRows(*d)) {
            if (ended) return false;
            haveChain = false;  // rows that say no robots: the chain cannot go on
            stats.unmergedSnapshots += 1;
            return true;
        }
        deltaAddresses.clear();
        deltaKeyed = true;
        const nlohmann::json* robots = deltaRobots(record);
        if (robots != nullptr) {
            if (robots->size() > limits.maxRobots) return TooManyRobots();
            if (taken != nullptr && taken->keyed >= 0) {
                deltaAddresses.swap(taken->addresses);  // worked out on the parse thread
                deltaKeyed = taken->keyed == 1;
            } else {
                deltaAddresses.clear();
                deltaKeyed = deltaAddressesOf(*robots, &deltaAddresses);
            }
            for (const long long key : deltaAddresses) {
                if (addresses.insert(key).second && addresses.size() > limits.maxRobots) return TooManyRobots();
            }
        }
        if (haveChain && Merge(*d)) {
            if (bin != nullptr) bin->push_back(std::move(*d));  // its remains freed on a worker
            record.erase(d);
            Lend();
            return true;
        }
        haveChain = false;  // its base is not the one read last: none after it can be rebuilt
        stats.unmergedSnapshots += 1;
        return true;
    }

    static void Parse(Batch& b) {
        b.records.clear();
        b.bin.clear();
        b.bin.reserve(2 * b.ends.size());  // a record and its delta's remains each
        b.kinds.clear();
        b.deltas.resize(b.ends.size());
        std::size_t begin = 0;
        for (std::size_t n = 0; n < b.ends.size(); ++n) {
            b.records.push_back(parseLine(b.text.data() + begin, b.ends[n] - begin));
            b.kinds.push_back(kindOf(b.records.back()));
            DeltaAddresses& delta = b.deltas[n];
            const nlohmann::json* robots = b.kinds.back() == LineKind::Snapshot ? deltaRobots(b.records.back()) : nullptr;
            delta.keyed = robots == nullptr ? -1 : deltaAddressesOf(*robots, &delta.addresses) ? 1 : 0;
            begin = b.ends[n];
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            jobReady.wait(lock, [this] { return quit || !jobs.empty(); });
            if (quit) return;
            Batch& b = *jobs.front();
            jobs.pop_front();
            lock.unlock();
            b.fault.clear();
            try {
                Parse(b);
            } catch (const std::exception& e) {
                // Memory ran out (nothing else throws here): the reading stops with a
                // message instead of the process ending on a thread that is not the caller's.
                b.fault = e.what();
                b.records.clear();
            }
            lock.lock();
            b.parsed = true;
            batchParsed.notify_all();
        }
    }

    // The next lines into b; false when there are none.
    bool Fill(Batch& b) {
        b.text.clear();
        b.ends.clear();
        b.next = 0;
        while (!linesDone && !ended && b.text.size() < kBatchText && b.ends.size() < kBatchLines) {
            if (!NextLine()) {
                linesDone = true;
                break;
            }
            b.text += partial;
            partial.clear();
            b.ends.push_back(b.text.size());
        }
        return !b.ends.empty();
    }

    void Submit(Batch* b) {
        order.push_back(b);
        {
            std::lock_guard<std::mutex> lock(mutex);
            b->parsed = false;
            jobs.push_back(b);
        }
        jobReady.notify_one();
    }

    void StartWorkers(unsigned count) {
        // Two batches more than workers: one being handed on, one being filled.
        for (unsigned k = 0; k < count + 2; ++k) batches.emplace_back(new Batch);
        for (unsigned k = 0; k < count; ++k) workers.emplace_back([this] { Work(); });
        for (const std::unique_ptr<Batch>& b : batches) {
            if (!Fill(*b)) break;
            Submit(b.get());
        }
    }

    // The next record read ahead; null at the end.
    const nlohmann::json* NextAhead() {
        while (!ended) {
            if (order.empty()) {
                ended = true;
                return nullptr;
            }
            Batch* b = order.front();
            {
                // At most one batch's parse (a few ms) away.
                std::unique_lock<std::mutex> lock(mutex);
                batchParsed.wait(lock, [b] { return b->parsed; });
            }
            if (!b->fault.empty()) {
                Fail("cannot read the recording '" + path + "': " + b->fault, false);
                return nullptr;
            }
            if (b->next == b->records.size()) {
                order.pop_front();
                if (Fill(*b)) Submit(b);
                continue;
            }
            bin = &b->bin;
            bin->push_back(std::move(current));  // the record before, freed on a worker
            const std::size_t n = b->next++;
            current = std::move(b->records[n]);
            if (Record(b->kinds[n], &b->deltas[n])) return &current;
        }
        return nullptr;
    }

    // The chain handed on as current's "s", whole, until the next record.
    void Lend() {
        current["s"] = std::move(chain);
        lent = true;
    }
};

RecordingStream::RecordingStream() : mImpl(new Impl) {}
RecordingStream::~RecordingStream() = default;

const RecordingStats& RecordingStream::Stats() const { return mImpl->stats; }

bool RecordingStream::Open(const std::string& path, const RecordingLimits& limits) {
    mImpl.reset(new Impl);
    Impl& m = *mImpl;
    m.limits = limits;
    m.path = path;
    std::string why;
    OsFileIdentity identity;
    m.file = osOpenRegularFileForReading(path.c_str(), &identity, &why);
    if (m.file == nullptr) return m.Fail("cannot open the recording '" + path + "': it " + why, false);
    unsigned char magic[4] = {0, 0, 0, 0};
    const std::size_t got = std::fread(magic, 1, sizeof magic, m.file);
    m.stats.compressed = got == sizeof magic && std::memcmp(magic, kZstdMagic, sizeof magic) == 0;
    if (got >= 2 && ((magic[0] == 0xff && magic[1] == 0xfe) || (magic[0] == 0xfe && magic[1] == 0xff))) {
        return m.Fail("cannot read the recording '" + path + "': it is UTF-16 text; a recording is UTF-8", false);
    }
    if (std::fseek(m.file, 0, SEEK_SET) != 0) {
        return m.Fail("cannot read the recording '" + path + "': " + std::strerror(errno), false);
    }
    m.input.reset(new char[kReadBytes]);
    if (!m.stats.compressed) return true;
#ifdef RECORD_HAVE_ZSTD
    m.zstd = ZSTD_createDCtx();
    if (m.zstd == nullptr) return m.Fail("cannot start zstd to read '" + path + "'", false);
    m.outSize = ZSTD_DStreamOutSize();
    m.output.reset(new char[m.outSize]);
    long long size = 0;
    if (std::fseek(m.file, 0, SEEK_END) == 0) size = std::ftell(m.file);
    std::fseek(m.file, 0, SEEK_SET);
    const std::uint64_t scaled = static_cast<std::uint64_t>(size > 0 ? size : 0) * limits.textPerByte;
    m.textCap = scaled > limits.minText ? scaled : limits.minText;
    return true;
#else
    return m.Fail("the recording '" + path + "' is zstd-compressed, and this build has no zstd", false);
#endif
}

const nlohmann::json* RecordingStream::Next() {
    Impl& m = *mImpl;
    m.TakeBack();
    if (!m.ended && m.limits.parseThreads > 0) {
        if (m.workers.empty()) m.StartWorkers(m.limits.parseThreads);
        return m.NextAhead();
    }
    while (!m.ended) {
        if (!m.NextLine()) {
            m.ended = true;
            return nullptr;
        }
        const bool got = m.Line();
        m.partial.clear();
        if (got) return &m.current;
    }
    return nullptr;
}

bool RecordingStream::Next(nlohmann::json* record) {
    const nlohmann::json* next = Next();
    if (next == nullptr) return false;
    *record = *next;
    return true;
}

bool readRecording(const std::string& path, const std::function<bool(const nlohmann::json&)>& onRecord,
                   RecordingStats* stats, const RecordingLimits& limits) {
    RecordingStream stream;
    bool whole = stream.Open(path, limits);
    while (whole) {
        const nlohmann::json* record = stream.Next();
        if (record == nullptr || !onRecord(*record)) break;
    }
    *stats = stream.Stats();
    return stats->error.empty();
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
    const auto text = record.find("text");
    if (text != record.end() && text->is_string()) {
        *bytes = text->get<std::string>();  // the sentences as they came, in a JSON string
        return true;
    }
    const auto b64 = record.find("b64");
    if (b64 == record.end() || !b64->is_string()) return false;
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

unsigned recordingParseThreads() {
    // Three keep up with one reader on this kind of file (docs/benchmarks.md); one core is the caller's.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(3u, cores - 1);
}
