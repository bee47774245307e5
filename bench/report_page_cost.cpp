// Where run-report's time goes for one recording, step by step, each the
// best of RUNS (default 3) [s]:
//   the floor: the file's bytes read and (zstd) decompressed, nothing parsed;
//   the records read, handed to no one, parsed in the caller's thread and
//   with the parse threads run-report uses (the same records);
//   the records read into the analysis (the figures, series, replay), as
//   run-report reads them;
//   the page (its data gathered, packed, gzipped, in base64, the template filled).
//   report_page_cost RECORDING [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#ifdef RECORD_HAVE_ZSTD
#include <zstd.h>
#endif

#include "RecordingReader.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

namespace {

using Clock = std::chrono::steady_clock;

double best(int runs, const std::function<void()>& step) {
    double least = 1e9;
    for (int k = 0; k < runs; ++k) {
        const Clock::time_point t0 = Clock::now();
        step();
        least = std::min(least, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return least;
}

// [bytes] of text in the file, read and decompressed (when it is zstd) into a buffer that is thrown away.
std::uint64_t readBytesOnly(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::unique_ptr<char[]> in(new char[1 << 16]);
    std::uint64_t text = 0;
    std::size_t n = std::fread(in.get(), 1, 1 << 16, file);
    const bool zstd = n >= 4 && static_cast<unsigned char>(in[0]) == 0x28 && static_cast<unsigned char>(in[1]) == 0xb5;
#ifdef RECORD_HAVE_ZSTD
    ZSTD_DCtx* dctx = zstd ? ZSTD_createDCtx() : nullptr;
    const std::size_t outSize = ZSTD_DStreamOutSize();
    std::unique_ptr<char[]> out(new char[outSize]);
#endif
    while (n > 0) {
#ifdef RECORD_HAVE_ZSTD
        if (dctx != nullptr) {
            ZSTD_inBuffer input = {in.get(), n, 0};
            while (input.pos < input.size) {
                ZSTD_outBuffer output = {out.get(), outSize, 0};
                if (ZSTD_isError(ZSTD_decompressStream(dctx, &output, &input))) break;
                text += output.pos;
            }
        } else {
            text += n;
        }
#else
        text += zstd ? 0 : n;
#endif
        n = std::fread(in.get(), 1, 1 << 16, file);
    }
#ifdef RECORD_HAVE_ZSTD
    ZSTD_freeDCtx(dctx);
#endif
    std::fclose(file);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: report_page_cost RECORDING [RUNS]\n");
        return 2;
    }
    const char* path = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    std::uint64_t text = 0;
    const double floor = best(runs, [&] { text = readBytesOnly(path); });

    RecordingLimits sequential, ahead;
    ahead.parseThreads = recordingParseThreads();
    RecordingStats stats;
    const auto readOnly = [&](const RecordingLimits& limits) {
        return best(runs, [&] { readRecording(path, [](const nlohmann::json&) { return true; }, &stats, limits); });
    };
    const double readSequential = readOnly(sequential);
    const double readAhead = readOnly(ahead);

    std::unique_ptr<RunAnalysis> analysis;
    const double analysed = best(runs, [&] {
        analysis.reset(new RunAnalysis);
        readRecording(path, [&](const nlohmann::json& record) {
            analysis->Add(record);
            return true;
        }, &stats, ahead);
        analysis->Finish(stats);
    });
    std::string page, error;
    bool written = true;
    const double paged = best(runs, [&] { written = reportPage(analysis->PageData(), path, &page, &error); });
    if (!written) {
        std::fprintf(stderr, "report_page_cost: %s\n", error.c_str());
        return 1;
    }
    std::printf("the floor, %.1f MB of text read and decompressed: %.3f s\n", static_cast<double>(text) / 1e6, floor);
    std::printf("the records read (%zu), parsed in one thread: %.3f s; with %u parse threads: %.3f s\n", stats.records,
                readSequential, ahead.parseThreads, readAhead);
    std::printf("reading the recording into the analysis %.3f s; the page %.3f s (%.2f MB); best of %d\n", analysed,
                paged, static_cast<double>(page.size()) / 1e6, runs);
    return 0;
}
