// arena-sim's --trace CSV read as it grows, for tests and benchmarks that
// watch what the robots really did while the simulation runs.
#ifndef TRACE_READER_H
#define TRACE_READER_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim_process.h"

// Reads one row of the trace; false for the header or a row cut short.
inline bool parseTraceRow(const std::string& line, TraceRow* row) {
    TraceRow r;
    const int fields = std::sscanf(line.c_str(),
                                   "%lf,%d,%d,%d,%lf,%lf,%lf,%lf,%lf,%d,%d,%d,%d,%d,%d,%d,%d"
                                   ",%lf,%d,%lf,%ld",
                                   &r.time, &r.frame, &r.address, &r.particle, &r.centerX, &r.centerY, &r.heading,
                                   &r.markX, &r.markY, &r.left, &r.right, &r.red, &r.green, &r.blue, &r.backIR,
                                   &r.avoidance, &r.battery, &r.nearestCm, &r.nearestAddress, &r.leastCm, &r.contacts);
    if (fields != 21) return false;
    *row = r;
    return true;
}

inline bool moving(const TraceRow& r) { return r.left != 0 || r.right != 0; }

// The simulator's trace, taken in incrementally: a hundred robots write 3000
// rows a second, too many to read whole on every look.
class Trace {
public:
    explicit Trace(std::string path) : mPath(std::move(path)) {}
    // Takes in the rows written since the last call.
    void update() {
        std::lock_guard<std::mutex> lock(mMutex);
        std::ifstream in(mPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(mOffset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = chunk.substr(start, end - start);
            TraceRow r;
            if (!parseTraceRow(line, &r)) continue;  // the header
            mRows.push_back(r);
            mFrameTime[r.frame] = r.time;
            mLatest[r.address] = r;
        }
        mOffset += start;  // a row still being written waits for the next call
    }
    // Rows of address (0: all) with from <= time <= to.
    std::vector<TraceRow> rows(int address, double from, double to) {
        update();
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<TraceRow> out;
        auto first = std::lower_bound(mRows.begin(), mRows.end(), from,
                                      [](const TraceRow& r, double t) { return r.time < t; });
        for (auto it = first; it != mRows.end() && it->time <= to; ++it) {
            if (address == 0 || it->address == address) out.push_back(*it);
        }
        return out;
    }
    TraceRow latest(int address) {
        update();
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mLatest.find(address);
        return it == mLatest.end() ? TraceRow() : it->second;
    }
    // [s] The simulator's time now, from its newest row.
    double now() {
        update();
        std::lock_guard<std::mutex> lock(mMutex);
        return mRows.empty() ? 0 : mRows.back().time;
    }
    // [s] When frame was written (-1: not in the trace).
    double frameTime(int frame) {
        update();
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mFrameTime.find(frame);
        return it == mFrameTime.end() ? -1 : it->second;
    }

private:
    std::string mPath;
    std::mutex mMutex;
    std::size_t mOffset = 0;
    std::vector<TraceRow> mRows;
    std::map<int, double> mFrameTime;
    std::map<int, TraceRow> mLatest;
};

// The newest row in which a robot moved; time -1 if none did.
inline TraceRow lastMoving(const std::vector<TraceRow>& rows) {
    TraceRow last;
    last.time = -1;
    for (const TraceRow& r : rows) {
        if (moving(r)) last = r;
    }
    return last;
}

#endif
