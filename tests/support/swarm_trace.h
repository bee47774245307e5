// What swarm runs against arena-sim ask of its trace, shared by the
// end-to-end tests and the benchmarks that drive the same cases: the
// controller's options for a swarm run, contacts begun in a time window, how
// far a robot got, which robots travel, and which robot drives fastest.
#ifndef TEST_SUPPORT_SWARM_TRACE_H
#define TEST_SUPPORT_SWARM_TRACE_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.h"
#include "trace_reader.h"

// [cm/px] arena-sim's scale.
const double kSimCmPerPx = 0.15;

// "2001,2002,...": the addresses of arena-sim's first robots.
inline std::string simAddressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

// The controller's options for a swarm run of robots on patternPath, with
// binary identification, and extra after them.
inline std::vector<std::string> swarmRunArgs(int trackerPort, int robots, const std::string& patternPath,
                                             std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--addresses", simAddressList(robots),
                                     "--tracker",   "127.0.0.1:" + std::to_string(trackerPort),
                                     "--pattern",   patternPath,
                                     "--identify",  "binary"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Contacts each robot had been in by time t [s]: its newest row at or before t.
inline std::map<int, long> contactsAt(const std::vector<TraceRow>& rows, double t) {
    std::map<int, long> at;
    for (const TraceRow& r : rows) {
        if (r.time <= t) at[r.address] = r.contacts;
    }
    return at;
}

// Contacts begun between from and to [s] (each counted once, though both
// robots count it), and in *own those robot address was in.
inline long contactsBegun(const std::vector<TraceRow>& rows, double from, double to, int address, long* own) {
    const std::map<int, long> before = contactsAt(rows, from), after = contactsAt(rows, to);
    long begun = 0;
    *own = 0;
    for (const auto& a : after) {
        const auto b = before.find(a.first);
        const long d = a.second - (b == before.end() ? 0 : b->second);
        begun += d;
        if (a.first == address) *own += d;
    }
    return begun / 2;
}

// [cm] The farthest robot address got from where it was at time from, up to time to [s].
inline double farthestFrom(const std::vector<TraceRow>& rows, int address, double from, double to) {
    bool seen = false;
    double x0 = 0, y0 = 0, most = 0;
    for (const TraceRow& r : rows) {
        if (r.address != address || r.time < from || r.time > to) continue;
        if (!seen) {
            seen = true;
            x0 = r.centerX;
            y0 = r.centerY;
        }
        most = std::fmax(most, std::hypot(r.centerX - x0, r.centerY - y0) * kSimCmPerPx);
    }
    return most;
}

// The robot driving fastest in the newest frame, among the first robots (0:
// none drives at 60 wheel units or more, the two wheels together).
inline int fastestNow(Trace& trace, int robots) {
    int best = 0, bestSpeed = 0;
    for (int a = 2001; a <= 2000 + robots; ++a) {
        const TraceRow r = trace.latest(a);
        const int speed = std::abs(r.left + r.right);
        if (speed > bestSpeed) {
            bestSpeed = speed;
            best = a;
        }
    }
    return bestSpeed >= 60 ? best : 0;
}

// Robots whose centre moved more than px [px] between their first and last
// rows from..to [s]: driving, not spinning on the spot as identification does.
inline int travellingRobots(Trace& trace, double from, double to, double px = 15) {
    std::map<int, std::pair<TraceRow, TraceRow>> span;
    for (const TraceRow& r : trace.rows(0, from, to)) {
        auto it = span.find(r.address);
        if (it == span.end()) {
            span[r.address] = {r, r};
        } else {
            it->second.second = r;
        }
    }
    int n = 0;
    for (const auto& s : span) {
        n += std::hypot(s.second.second.centerX - s.second.first.centerX,
                        s.second.second.centerY - s.second.first.centerY) > px;
    }
    return n;
}

#endif
