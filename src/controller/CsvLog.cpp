// The CSV log: a header, then one row per robot and control pass. The pass
// only formats its rows into a bounded queue; a thread of the log's own
// writes them, so a slow, full or blocked medium never holds up the loop.
#include "CsvLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "PositionController.h"
#include "RobotTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the pass and the writer's thread share. Held by both through a
// shared_ptr: a writer stuck in a write at close is left running with it.
struct LogShared {
    std::FILE* file = nullptr;  // the writer's alone once it runs; written through its descriptor
    std::size_t headerBytes = 0;  // the header's, first in the queue
    CsvLogLimits limits;

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;  // the writer: half full, or closing
    std::condition_variable done;  // the closer: the writer has finished
    std::string pending;           // whole rows, waiting for the writer
    bool closing = false;
    bool finished = false;

    std::atomic<bool> failed{false};  // a write or the close failed
    std::atomic<int> failure{0};      // its errno
    std::atomic<unsigned long long> lost{0};  // rows never written: the queue was full, or after a failure
};

std::shared_ptr<LogShared> shared;
std::thread writer;
CsvLogLimits limits;
unsigned char flag = 0;  // 1 while the log is open
// What an earlier log ended with, kept once it is closed.
CsvLogHealth closedHealth;
std::string rows;  // the pass's rows, formatted before the queue's lock is taken; kept for its capacity

// Counts the rows of text (one per line end).
unsigned long long rowCount(const std::string& text) {
    unsigned long long n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Writes text to the file's descriptor, all of it unless a write fails:
// the bytes written (exactly, unlike stdio's count after a failure), with
// the failure's errno in *error.
std::size_t writeAll(std::FILE* file, const std::string& text, int* error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t chunk = std::min<std::size_t>(text.size() - done, 1u << 20);
#ifdef _WIN32
        const int n = _write(_fileno(file), text.data() + done, static_cast<unsigned int>(chunk));
#else
        const ssize_t n = write(fileno(file), text.data() + done, chunk);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void noteFailure(LogShared& s, int error) {
    if (!s.failed.exchange(true)) s.failure = error != 0 ? error : EIO;
}

// The writer: every limits.writeSeconds, or at once when the queue is half
// full or the log closes, one write and one flush of all that waits. A
// thread's wake-up costs 50-95 us here, so it wakes rarely and in batches,
// not once per pass.
void writeLoop(std::shared_ptr<LogShared> keep) {
    LogShared& s = *keep;
    std::string batch;
    bool first = true;  // the batch that starts with the header, whose line end is not a row
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.limits.writeSeconds));
    for (;;) {
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait_for(lock, every, [&] { return s.closing || s.pending.size() >= s.limits.queueBytes / 2; });
            batch.swap(s.pending);
            s.pending.clear();
            closing = s.closing;
        }
        if (!batch.empty()) {
            std::size_t written = 0;
            if (!s.failed) {
                int error = 0;
                written = writeAll(s.file, batch, &error);
                if (written != batch.size()) noteFailure(s, error);
            }
            if (written < batch.size()) {
                // Said once as the failure; the medium is not tried again.
                unsigned long long lost = rowCount(batch.substr(written));
                if (first && written < s.headerBytes) --lost;
                s.lost += lost;
            }
            first = false;
            batch.clear();
        }
        if (closing) break;
    }
    errno = 0;
    if (std::fclose(s.file) != 0) noteFailure(s, errno);
    s.file = nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.finished = true;
    s.done.notify_all();
}

CsvLogHealth healthOf(const LogShared& s) {
    CsvLogHealth h;
    h.failed = s.failed.load();
    h.error = s.failure.load();
    h.rowsLost = s.lost.load();
    return h;
}

}  // namespace

const unsigned char& printToFileFlag = flag;

void setCsvLogLimits(const CsvLogLimits& l) { limits = l; }

CsvLogHealth csvLogHealth() { return shared ? healthOf(*shared) : closedHealth; }

void resetCsvLog() {
    disableDebugToFile();
    closedHealth = CsvLogHealth();
    limits = CsvLogLimits();
}

int enableDebugToFile() {
    disableDebugToFile();
    closedHealth = CsvLogHealth();
    // Opened here, before any robot moves: a medium that cannot be opened is
    // said at start-up. The same bytes on every system: lines end in \n.
    std::FILE* file = std::fopen(runSettings().logFilePath.c_str(), "wb");
    if (file == nullptr) return -1;
    shared = std::make_shared<LogShared>();
    shared->file = file;
    shared->limits = limits;
    shared->pending = "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n";
    shared->headerBytes = shared->pending.size();
    writer = std::thread(writeLoop, shared);
    flag = 1;
    return 0;
}

int disableDebugToFile() {
    flag = 0;
    if (!shared) return closedHealth.failed || closedHealth.rowsLost > 0 || closedHealth.notClosed ? -1 : 0;
    LogShared& s = *shared;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.closing = true;
        s.wake.notify_one();
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.closeSeconds));
        finished = s.done.wait_for(lock, limit, [&] { return s.finished; });
    }
    closedHealth = healthOf(s);
    if (finished) {
        writer.join();
    } else {
        // The medium takes no write: the writer keeps its share and ends on its own, if ever.
        writer.detach();
        closedHealth.notClosed = true;
    }
    shared.reset();
    return closedHealth.failed || closedHealth.rowsLost > 0 || closedHealth.notClosed ? -1 : 0;
}

void printDebugToFile() {
    if (!shared) return;
    rows.clear();
    char row[160];
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        const Robot& r = robots[id];
        const int n = std::snprintf(row, sizeof row, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n",
                                    static_cast<int>(id), swistrackClient.xCenter[id], swistrackClient.yCenter[id],
                                    swistrackClient.estOrient[id], r.targetX, r.targetY, r.distToTarget, r.rotToTarget,
                                    r.lspeed, r.rspeed);
        if (n > 0) rows.append(row, static_cast<std::size_t>(n) < sizeof row ? static_cast<std::size_t>(n) : sizeof row - 1);
    }
    LogShared& s = *shared;
    bool hurry = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A pass's rows go in whole or not at all: what is written stays whole rows, in order.
        if (s.pending.size() + rows.size() > s.limits.queueBytes) {
            s.lost += numRobotsToControl;
            return;
        }
        const bool below = s.pending.size() < s.limits.queueBytes / 2;
        s.pending += rows;
        hurry = below && s.pending.size() >= s.limits.queueBytes / 2;  // one wake-up as it crosses half, not one per pass
    }
    if (hurry) s.wake.notify_one();
}
