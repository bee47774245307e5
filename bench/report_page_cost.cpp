// Where run-report's time goes for one recording: reading it into the
// analysis (the reader, the JSON of every record, the figures), then the
// page (its data gathered, packed, gzipped, in base64, the template filled).
// Prints each [s], the best of RUNS (default 3), and the page's size.
//   report_page_cost RECORDING [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RecordingReader.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: report_page_cost RECORDING [RUNS]\n");
        return 2;
    }
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    using Clock = std::chrono::steady_clock;
    double bestRead = 1e9, bestPage = 1e9;
    std::size_t size = 0;
    for (int k = 0; k < runs; ++k) {
        RunAnalysis analysis;
        RecordingStats stats;
        const Clock::time_point t0 = Clock::now();
        readRecording(argv[1], [&](const nlohmann::json& record) {
            analysis.Add(record);
            return true;
        }, &stats);
        analysis.Finish(stats);
        const Clock::time_point t1 = Clock::now();
        std::string page, error;
        if (!reportPage(analysis.PageData(), argv[1], &page, &error)) {
            std::fprintf(stderr, "report_page_cost: %s\n", error.c_str());
            return 1;
        }
        const Clock::time_point t2 = Clock::now();
        bestRead = std::min(bestRead, std::chrono::duration<double>(t1 - t0).count());
        bestPage = std::min(bestPage, std::chrono::duration<double>(t2 - t1).count());
        size = page.size();
    }
    std::printf("reading the recording %.2f s; the page %.3f s (%.2f MB); best of %d\n", bestRead, bestPage, static_cast<double>(size) / 1e6,
                runs);
    return 0;
}
