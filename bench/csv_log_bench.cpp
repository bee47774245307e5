// What the CSV log costs the loop's thread per control pass, at 4 and 100
// robots, 300 passes at the loop's 30 a second: printDebugToFile as the
// pass calls it (the rows' numbers copied into the log's queue; its writer
// thread formats and writes them), beside the rows formatted, written and
// flushed on the calling thread as a pass did when the loop wrote the log
// itself (fprintf per row, fflush per pass). "Time" is the caller's wall
// time per pass, what the loop waits; cpuPerPassUs counts every thread's
// CPU, the writer's included, less nothing (BM_PacedIdle is the pacing
// alone). The Blocked rows write to a FIFO whose reader never reads: the
// queued pass still returns (its rows are counted lost once the queue is
// full); the synchronous one would never return, so it has no row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <time.h>

#include "PositionController.h"
// The controller's own headers, for a white-box set-up of n robots.
#include "CsvLog.h"
#include "RobotTable.h"

namespace {

std::string scratchDir() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/csv-log-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir = pattern;
    }
    return dir;
}

void setUpRobots(unsigned int n) {
    resetRobotTable();
    numRobotsToControl = n;
    for (unsigned int i = 0; i < n; ++i) {
        swistrackClient.xCenter[i] = 100.25 + i;
        swistrackClient.yCenter[i] = 200.5 + i;
        swistrackClient.estOrient[i] = 12.75;
        robots[i].targetX = 300;
        robots[i].targetY = 220;
        robots[i].distToTarget = 87.5;
        robots[i].rotToTarget = -3.25;
        robots[i].lspeed = 25;
        robots[i].rspeed = 31;
    }
}

void useLog(const std::string& path) {
    RunSettings run = runSettings();
    run.logFilePath = path;
    setRunSettings(run);
}

// [s] Between two passes, as the loop has them at 30 frames a second.
const double kPassSeconds = 1.0 / 30;
const int kPasses = 300;  // 10 s of passes

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs pass() kPasses times at the loop's pace: the time reported is the
// caller's wall time in pass() alone; the counter cpuPerPassUs is every
// thread's CPU per pass over the whole run (the pacing's own sleeps and
// wake-ups included: BM_PacedIdle has them alone).
template <typename Pass>
void paced(benchmark::State& state, Pass pass) {
    using Clock = std::chrono::steady_clock;
    const double cpuFrom = processCpuSeconds();
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        pass();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kPassSeconds));
        std::this_thread::sleep_until(next);
    }
    state.counters["cpuPerPassUs"] = 1e6 * (processCpuSeconds() - cpuFrom) / static_cast<double>(state.iterations());
}

void BM_PacedIdle(benchmark::State& state) {
    paced(state, [] {});
}
BENCHMARK(BM_PacedIdle)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pass's call: into the queue.
void BM_CsvLogPass(benchmark::State& state) {
    setUpRobots(static_cast<unsigned int>(state.range(0)));
    useLog(scratchDir() + "/queued.csv");
    resetCsvLog();
    if (enableDebugToFile() != 0) {
        state.SkipWithError("cannot open the log");
        return;
    }
    paced(state, [] { printDebugToFile(); });
    disableDebugToFile();
    state.counters["rowsLost"] = static_cast<double>(csvLogHealth().rowsLost);
    std::remove((scratchDir() + "/queued.csv").c_str());
}
BENCHMARK(BM_CsvLogPass)->Arg(4)->Arg(100)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The rows written and flushed on the calling thread, pass by pass.
void BM_CsvLogPassSynchronous(benchmark::State& state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    setUpRobots(n);
    const std::string path = scratchDir() + "/synchronous.csv";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        state.SkipWithError("cannot open the log");
        return;
    }
    paced(state, [&] {
        for (unsigned int id = 0; id < n; ++id) {
            const Robot& r = robots[id];
            std::fprintf(f, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n", static_cast<int>(id),
                         swistrackClient.xCenter[id], swistrackClient.yCenter[id], swistrackClient.estOrient[id],
                         r.targetX, r.targetY, r.distToTarget, r.rotToTarget, r.lspeed, r.rspeed);
        }
        std::fflush(f);
    });
    std::fclose(f);
    std::remove(path.c_str());
}
BENCHMARK(BM_CsvLogPassSynchronous)->Arg(4)->Arg(100)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pass's call with the medium blocked.
void BM_CsvLogPassBlocked(benchmark::State& state) {
    setUpRobots(static_cast<unsigned int>(state.range(0)));
    const std::string fifo = scratchDir() + "/blocked.fifo";
    mkfifo(fifo.c_str(), 0600);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // there, never reading
    useLog(fifo);
    resetCsvLog();
    CsvLogLimits limits;
    limits.closeSeconds = 0.05;
    setCsvLogLimits(limits);
    if (reader < 0 || enableDebugToFile() != 0) {
        state.SkipWithError("cannot open the FIFO");
        return;
    }
    paced(state, [] { printDebugToFile(); });
    disableDebugToFile();  // gives up on the medium
    state.counters["rowsLost"] = static_cast<double>(csvLogHealth().rowsLost);
    close(reader);  // the stuck writer fails now and ends
    resetCsvLog();
    std::remove(fifo.c_str());
}
BENCHMARK(BM_CsvLogPassBlocked)->Arg(4)->Arg(100)->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program has it: a reader gone is a failed write
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(scratchDir().c_str());
    return 0;
}
