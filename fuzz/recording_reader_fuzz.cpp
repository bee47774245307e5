// Feeds arbitrary bytes to the recording reader as a file's content (plain,
// or zstd when they start as a frame) and every record it hands on to the
// report's analysis, its page data and its CSV fields: no crash, no deep
// recursion, every record an object with a "k" and a "t", no snapshot with
// more robots than the table, the counts adding up, and the same records and
// counts when lines are parsed ahead on worker threads (as run-report reads).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Capacity.h"
#include "RecordingReader.h"
#include "ReportCsv.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

namespace {

// One file per fuzzing process, in the folder it runs in.
const char kInput[] = "recording_reader_fuzz.input";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "recording_reader_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(kInput, "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    RecordingLimits limits;
    limits.minText = 1u << 20;  // a fuzz input need not decompress further to show a fault
    RunAnalysis analysis;
    RecordingStats stats;
    std::size_t handed = 0;
    std::vector<nlohmann::json> records;
    readRecording(kInput, [&](const nlohmann::json& record) {
        handed += 1;
        records.push_back(record);
        check(record.is_object(), "a record that is not an object");
        const auto k = record.find("k"), t = record.find("t");
        check(k != record.end() && k->is_string(), "a record without a text k");
        check(t != record.end() && (t->is_number() || t->is_null()), "a record without a t");
        const auto s = record.find("s");
        if (s != record.end() && s->is_object()) {
            const auto robots = s->find("robots");
            check(robots == s->end() || !robots->is_array() || robots->size() <= static_cast<std::size_t>(kMaxRobots),
                  "a snapshot with more robots than the table");
            if (robots != s->end() && robots->is_array()) {
                for (const nlohmann::json& r : *robots) {
                    if (r.is_object() && r.contains("phase")) csvField(r["phase"]);
                }
            }
        }
        analysis.Add(record);
        return true;
    }, &stats, limits);
    check(handed == stats.records, "records handed on and counted differ");
    RecordingLimits ahead = limits;
    ahead.parseThreads = 2;
    RecordingStats aheadStats;
    std::size_t same = 0;
    bool differ = false;
    readRecording(kInput, [&](const nlohmann::json& record) {
        differ = differ || same >= records.size() || record != records[same];
        same += 1;
        return true;
    }, &aheadStats, ahead);
    check(!differ && same == records.size(), "read ahead, other records");
    check(aheadStats.records == stats.records && aheadStats.badLines == stats.badLines &&
              aheadStats.unmergedSnapshots == stats.unmergedSnapshots && aheadStats.error == stats.error &&
              aheadStats.tornTail == stats.tornTail && aheadStats.cutStream == stats.cutStream,
          "read ahead, other counts");
    analysis.Finish(stats);
    // The page as run-report writes it: the data packed, gzipped, in base64.
    std::string page, error;
    check(reportPage(analysis.PageData(), kInput, &page, &error), "no page");
    check(page.find(kPageDataStart) != std::string::npos, "no page data");
    std::remove(kInput);
    return 0;
}
