// The CSV log: a header, then one row per robot and control pass. The pass
// only copies its rows' numbers into a bounded queue; a thread of the log's
// own formats and writes them, so a slow, full or blocked medium never holds
// up the loop.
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
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "PositionController.h"
#include "RobotTable.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kHeader[] = "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n";

// One row's numbers as the pass had them; formatted by the writer, so the
// pass only copies them (formatting 100 rows is some 45 us of CPU).
struct LogRow {
    double x, y, theta;
    int targetX, targetY;
    double dist, rot;
    int id, left, right;
};

// What the pass and the writer's thread share. Held by both through a
// shared_ptr: a writer stuck in a write at close is left running with it.
struct LogShared {
    std::FILE* file = nullptr;  // the writer's alone once it runs; written through its descriptor
    CsvLogLimits limits;

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;  // the writer: half full, or closing
    std::condition_variable done;  // the closer: the writer has finished
    std::vector<LogRow> pending;   // whole passes, waiting for the writer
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

void appendRow(std::string& out, const LogRow& r) {
    char row[160];
    const int n = std::snprintf(row, sizeof row, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n", r.id, r.x, r.y,
                                r.theta, r.targetX, r.targetY, r.dist, r.rot, r.left, r.right);
    if (n > 0) out.append(row, static_cast<std::size_t>(n) < sizeof row ? static_cast<std::size_t>(n) : sizeof row - 1);
}

// Counts the rows of text (one per line end).
unsigned long long rowCount(const char* text, std::size_t size) {
    unsigned long long n = 0;
    for (std::size_t k = 0; k < size; ++k) n += text[k] == '\n';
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
// full or the log closes, formats what waits and writes it in one go. A
// thread's wake-up costs 50-95 us here, so it wakes rarely and in batches,
// not once per pass.
void writeLoop(std::shared_ptr<LogShared> keep) {
    LogShared& s = *keep;
    std::vector<LogRow> batch;
    std::string out = kHeader;
    std::size_t headerLeft = out.size();  // header bytes not yet written: its line end is not a row
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.limits.writeSeconds));
    for (;;) {
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait_for(lock, every, [&] { return s.closing || s.pending.size() >= s.limits.queueRows / 2; });
            batch.swap(s.pending);
            s.pending.clear();
            closing = s.closing;
        }
        for (const LogRow& r : batch) appendRow(out, r);
        batch.clear();
        if (!out.empty()) {
            std::size_t written = 0;
            if (!s.failed) {
                int error = 0;
                written = writeAll(s.file, out, &error);
                if (written != out.size()) noteFailure(s, error);
            }
            if (written < out.size()) {
                // Said once as the failure; the medium is not tried again.
                unsigned long long lost = rowCount(out.data() + written, out.size() - written);
                if (written < headerLeft) --lost;
                s.lost += lost;
            }
            headerLeft = 0;  // written, or counted out above
            out.clear();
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
    shared->pending.reserve(limits.queueRows);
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
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.limits.closeSeconds));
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
    LogShared& s = *shared;
    const unsigned int n = numRobotsToControl;
    bool hurry = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A pass's rows go in whole or not at all: what is written stays whole passes, in order.
        if (s.pending.size() + n > s.limits.queueRows) {
            s.lost += n;
            return;
        }
        const bool below = s.pending.size() < s.limits.queueRows / 2;
        for (unsigned int id = 0; id < n; ++id) {
            const Robot& r = robots[id];
            s.pending.push_back(LogRow{swistrackClient.xCenter[id], swistrackClient.yCenter[id],
                                       swistrackClient.estOrient[id], r.targetX, r.targetY, r.distToTarget,
                                       r.rotToTarget, static_cast<int>(id), r.lspeed, r.rspeed});
        }
        hurry = below && s.pending.size() >= s.limits.queueRows / 2;  // one wake-up as it crosses half, not one per pass
    }
    if (hurry) s.wake.notify_one();
}
