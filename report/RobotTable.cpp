#include "RobotTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "RecordFields.h"

using nlohmann::json;
using namespace record_fields;

namespace {

// [px] The least move counted into a path: the tracker's jitter of a
// standing robot (a few tenths of a pixel) would otherwise add up to metres.
const double kPathStep = 2.0;
// [s] A gap between snapshots counts as at most this much time lost or
// blocked (a recording with a hole says nothing of the hole).
const double kMostPerSnapshot = 1.0;
// Phase spans kept; past it a crafted file cannot make the page hold more:
// the last one goes on.
const std::size_t kMaxSpans = 10000;

// The band's name of a phase; empty for one the band does not show.
std::string bandPhase(const std::string& phase) {
    if (phase == "reconnecting") return "halted";
    for (const char* known : {"connecting", "identifying", "calibrating", "driving", "held", "halted"}) {
        if (phase == known) return phase;
    }
    return std::string();
}

}  // namespace

void RobotTable::Add(const json& record) { Add(record, nullptr); }

void RobotTable::Add(const json& record, const std::vector<SnapshotRobot>& robots) { Add(record, &robots); }

void RobotTable::Add(const json& record, const std::vector<SnapshotRobot>* robots) {
    const std::string kind = text(record, "k");
    const double t = number(record, "t");
    if (!std::isfinite(t)) return;
    mLastT = std::isnan(mLastT) ? t : std::max(mLastT, t);
    if (kind == "event") {
        const std::string name = text(record, "name");
        const auto found = record.find("data");
        const json& data = found != record.end() && found->is_object() ? *found : json::object();
        if (name == "step") {
            // The step under way ended, counted (its number in the event),
            // and the next begins.
            EndStep(true);
            int ended = mCounted < std::numeric_limits<int>::max() ? mCounted + 1 : mCounted;
            integer(data, "step", &ended);
            mCounted = ended;
            BeginStep(t);
        } else if (name == "calibrate") {
            const double scale = number(data, "cmPerPx");
            if (std::isfinite(scale) && scale > 0) mCmPerPx = scale;
        } else if (name == "phase") {
            Phase(t, text(data, "phase"));
        }
    } else if (kind == "snapshot") {
        const auto s = record.find("s");
        if (s != record.end() && s->is_object()) Snapshot(t, *s, robots);
    }
}

// The step after the last one ended begins (numbered as the controller numbers it).
void RobotTable::BeginStep(double t) {
    mInStep = true;
    mStep = mCounted < std::numeric_limits<int>::max() ? mCounted + 1 : mCounted;
    mStepT0 = t;
}

void RobotTable::Phase(double t, const std::string& phase) {
    // Driving begins a step when none is under way; identification, a
    // calibration, a lost connection or the end abandon the one under way:
    // the controller never counts it.
    if (phase == "driving" && !mInStep) {
        BeginStep(t);
    } else if (phase == "identifying" || phase == "calibrating" || phase == "connecting" || phase == "ended") {
        EndStep(false);
    }
    const std::string band = bandPhase(phase);
    if (band.empty()) return;
    if (!mPhases.empty()) {
        Span& last = mPhases.back();
        last.t1 = std::max(last.t1, t);
        if (last.phase == band) return;
        if (mPhases.size() >= kMaxSpans) return;
    }
    mPhases.push_back(Span{t, t, band});
}

// A step ends: a robot seen in it that did not arrive missed it, when the
// step ran its course (counted), not when the run ended in it.
void RobotTable::EndStep(bool counted) {
    if (!mInStep) return;
    for (auto& entry : mRobots) {
        Robot& r = entry.second;
        if (counted && r.seenInStep && !r.arrivedInStep) r.misses += 1;
        r.seenInStep = r.arrivedInStep = false;
    }
    mInStep = false;
}

void RobotTable::Snapshot(double t, const json& s, const std::vector<SnapshotRobot>* given) {
    const std::string phase = text(s, "phase");
    Phase(t, phase);
    const double scale = number(s, "cmPerPixel");
    if (std::isfinite(scale) && scale > 0) mCmPerPx = scale;
    const double dt = std::isnan(mLastSnapshotT) ? 0 : std::min(std::max(t - mLastSnapshotT, 0.0), kMostPerSnapshot);
    mLastSnapshotT = t;
    std::vector<SnapshotRobot> taken;
    if (given == nullptr) snapshotRobots(s, &taken);
    const std::vector<SnapshotRobot>& robots = given != nullptr ? *given : taken;
    const bool driving = phase == "driving";
    struct Seen {
        int address;
        double x, y;
        Robot* robot;
    };
    std::vector<Seen> seen;
    for (const SnapshotRobot& f : robots) {
        const int address = f.address;
        Robot& robot = mRobots[address];
        const bool lost = f.lost;
        const double x = f.x, y = f.y;
        const bool placed = !lost && std::isfinite(x) && std::isfinite(y) && f.seen != 0;
        if (mInStep && t >= mStepT0) {
            robot.seenInStep = true;
            if (f.arrived && !robot.arrivedInStep) {
                robot.arrivedInStep = true;
                const double after = t - mStepT0;
                robot.arrivals += 1;
                robot.arrivalSum += after;
                if (after > robot.worst) {
                    robot.worst = after;
                    robot.worstStep = mStep;
                }
            }
        }
        if (driving) {
            if (lost) robot.lostSeconds += dt;
            if (f.blocked) robot.blockedSeconds += dt;
        }
        if (!placed) {
            robot.hasLast = false;  // the path goes on from where it is next seen, not across the gap
            continue;
        }
        // The closest approach between true centres only: while a robot still
        // turns to find its heading its centre is a guess (headingKnown false;
        // files without the field say nothing, and count).
        if (f.headingKnown != 0) seen.push_back({address, x, y, &robot});
        if (!driving) continue;
        if (!robot.hasLast) {
            robot.hasLast = true;
            robot.lastX = x;
            robot.lastY = y;
        } else {
            const double d = std::hypot(x - robot.lastX, y - robot.lastY);
            if (d >= kPathStep) {
                robot.pathPx += d;
                robot.lastX = x;
                robot.lastY = y;
            }
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
            const double dx = seen[i].x - seen[j].x, dy = seen[i].y - seen[j].y;
            const double d2 = dx * dx + dy * dy;  // [px²]: the root only for a new least
            for (const auto& pair : {std::make_pair(i, j), std::make_pair(j, i)}) {
                Robot& r = *seen[pair.first].robot;
                if (r.closest < 0 || d2 < r.closest * r.closest) {
                    r.closest = std::sqrt(d2);
                    r.closestTo = seen[pair.second].address;
                    r.closestAt = t;
                }
            }
        }
    }
}

json RobotTable::Json() const {
    const bool scaled = std::isfinite(mCmPerPx);
    json rows = json::array();
    for (const auto& entry : mRobots) {
        const Robot& r = entry.second;
        const bool arrived = r.arrivals > 0;
        const bool hasNeighbour = r.closest >= 0;
        rows.push_back(json::array({
            entry.first,
            r.arrivals,
            arrived ? rounded(r.arrivalSum / static_cast<double>(r.arrivals), 2) : json(nullptr),
            arrived ? rounded(r.worst, 2) : json(nullptr),
            arrived ? json(r.worstStep) : json(nullptr),
            r.misses,
            rounded(r.pathPx, 1),
            scaled ? rounded(r.pathPx * mCmPerPx, 1) : json(nullptr),
            hasNeighbour ? rounded(r.closest, 1) : json(nullptr),
            hasNeighbour && scaled ? rounded(r.closest * mCmPerPx, 2) : json(nullptr),
            hasNeighbour ? json(r.closestTo) : json(nullptr),
            hasNeighbour ? rounded(r.closestAt, 2) : json(nullptr),
            rounded(r.lostSeconds, 2),
            rounded(r.blockedSeconds, 2),
        }));
    }
    return {{"columns", {"address", "arrivals", "meanArrival", "worstArrival", "worstStep", "misses", "pathPx", "pathCm",
                         "closestPx", "closestCm", "closestTo", "closestAt", "lostSeconds", "blockedSeconds"}},
            {"rows", rows},
            {"cmPerPx", scaled ? json(mCmPerPx) : json(nullptr)}};
}

json RobotTable::Phases() const {
    json out = json::array();
    for (std::size_t k = 0; k < mPhases.size(); ++k) {
        // A span lasts until the next begins; the last one until the run's last record.
        const double t1 = k + 1 < mPhases.size() ? mPhases[k + 1].t0 : std::max(mPhases[k].t1, mLastT);
        out.push_back(json::array({rounded(mPhases[k].t0, 3), rounded(t1, 3), mPhases[k].phase}));
    }
    return out;
}
