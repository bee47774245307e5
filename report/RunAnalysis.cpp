#include "RunAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "RecordFields.h"

using nlohmann::json;
using namespace record_fields;

namespace {

const char kFrameEnd[] = "$STEP_STOP";  // the sentence that ends a tracker frame
const std::size_t kFrameEndLength = sizeof kFrameEnd - 1;
const std::size_t kMaxListed = 1000;       // events, contacts and halts listed on the page
// Steps and halts kept (a step every 2 s for two days); past it a crafted
// file cannot make the report hold more: the last one goes on.
const std::size_t kMaxKept = 100000;

// Nearest rank: the smallest value with at least share of them at or below it.
double percentile(std::vector<double> values, double share) {
    // With four values and a share of 0.5 the rank is 2 and the index 1, the second smallest; with
    // ten and 0.99 the rank is 9.9 rounded up to 10, the largest. The clamps keep the index inside
    // the list for a share of 0 or above 1.
    if (values.empty()) return kNaN;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(share * static_cast<double>(values.size()));
    const std::size_t index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(index, values.size() - 1)];
}

// A figure for the summary: null when it is not a number (unknown).
json orNull(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Whether two robots dx, dy [px] apart are surely farther apart than both
// bounds [px] (NaN: no bound, then false unless the other is one), told
// without a root: the hypot of every pair of 100 robots is most of a
// snapshot's cost, and the margin keeps the answer that of hypot itself.
bool farApart(double dx, double dy, double least, double diameter) {
    if (std::isnan(least)) return false;
    const double bound = std::isnan(diameter) ? least : std::max(least, diameter);
    return dx * dx + dy * dy > bound * bound * (1 + 1e-9);
}

std::pair<int, int> orderedPair(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// A list of exceptions: a phase not named here, halted or empty included, counts as driving.
bool driving(const std::string& phase) { return phase != "identifying" && phase != "calibrating" && phase != "connecting"; }

}  // namespace

struct RunAnalysis::Robot {
    int address = 0;
    BinnedSeries distance;  // to its target [px]
    RobotPath path;
};

struct RunAnalysis::Step {
    int index = 0;
    double t0 = 0, t1 = 0;           // [s]
    std::map<int, double> arrival;   // address -> [s] after t0
    std::set<int> robots;            // seen during the step
    bool all = false;                // every robot had arrived when it ended
};

struct RunAnalysis::Halt {
    double t0 = 0, t1 = 0;
    std::string reason;
};

RunAnalysis::RunAnalysis()
    : mFirstT(kNaN),
      mLastT(kNaN),
      mCalibratedDiameter(kNaN),
      mCalibratedCmPerPx(kNaN),
      mCalibratedSafety(kNaN),
      mFirstFrameT(kNaN),
      mLastFrameT(kNaN),
      mFrameRate(0.5),
      mPendingFrameT(kNaN),
      mLeastSeparation(kNaN),
      mLeastSeparationT(kNaN),
      mLeastMarks(kNaN),
      mLeastMarksT(kNaN),
      mSeparation(0.1) {}

// Defined here, where Robot is complete: the header only declares it, and deleting one through its
// unique_ptr needs the full type.
RunAnalysis::~RunAnalysis() = default;

void RunAnalysis::Add(const json& record) {
    const std::string kind = text(record, "k");
    const double t = number(record, "t");
    mKinds[kind] += 1;
    const auto s = record.find("s");
    const bool snapshot = kind == "snapshot" && s != record.end() && s->is_object();
    mFields.clear();
    if (snapshot) snapshotRobots(*s, &mFields);
    mRobotTable.Add(record, mFields);
    mClosed = false;  // only a closing "dropped" record as the very last makes it so
    if (std::isfinite(t)) {
        mFirstT = std::isnan(mFirstT) ? t : std::min(mFirstT, t);
        mLastT = std::isnan(mLastT) ? t : std::max(mLastT, t);
    }
    if (kind == "header") {
        Header(record);
    } else if (kind == "tracker") {
        Tracker(t, record);
    } else if (kind == "commands") {
        Commands(t);
    } else if (kind == "event") {
        Event(t, record);
    } else if (kind == "snapshot") {
        if (snapshot && std::isfinite(t)) Snapshot(t, *s);
    } else if (kind == "dropped") {
        const auto n = record.find("records");
        if (n != record.end() && n->is_number_unsigned()) {
            mDropped = std::max(mDropped, n->get<std::uint64_t>());
            mClosed = flag(record, "final");
        }
    }
}

void RunAnalysis::Header(const json& record) {
    if (!mHeader.is_null()) return;  // the first one describes the run
    mHeader = json::object();
    for (const char* key : {"options", "pattern", "identification", "wallStart", "version", "format"}) {
        const auto it = record.find(key);
        if (it != record.end()) mHeader[key] = *it;
    }
    const auto id = record.find("identification");
    // An identification in the header joins the later identify events in one list, so the summary
    // counts both.
    if (id != record.end() && id->is_object() && std::isfinite(number(*id, "seconds"))) mIdentifications.push_back(*id);
}

void RunAnalysis::Tracker(double t, const json& record) {
    std::string bytes;
    if (!trackerBytesOf(record, &bytes) || !std::isfinite(t)) return;
    mTrackerBytes += bytes.size();
    if (std::isnan(mPendingFrameT)) mPendingFrameT = t;
    // A sentence may be cut between records: with "$STEP_" at the end of one and "STOP" at the
    // start of the next, only the joined text holds the name. The frame then gets the later
    // record's time.
    const std::string seen = mCarry + bytes;
    for (std::size_t at = seen.find(kFrameEnd); at != std::string::npos; at = seen.find(kFrameEnd, at + 1)) {
        mFrames += 1;
        mFrameRate.Add(t, 1);
        if (std::isnan(mFirstFrameT)) mFirstFrameT = t;
        mLastFrameT = t;
    }
    // Fewer bytes than the sentence's name: nothing counted above is counted again.
    mCarry = seen.size() < kFrameEndLength ? seen : seen.substr(seen.size() - (kFrameEndLength - 1));
}

void RunAnalysis::Commands(double t) {
    // Bytes at 1.000 s and 1.010 s, then commands at 1.030 s, give one sample of 30 ms. Commands
    // with no tracker bytes before them give none, and the mark is cleared either way so that the
    // next bytes start afresh.
    if (std::isfinite(t) && !std::isnan(mPendingFrameT) && t >= mPendingFrameT) mLatencies.push_back(t - mPendingFrameT);
    mPendingFrameT = kNaN;
}

void RunAnalysis::Event(double t, const json& record) {
    const std::string name = text(record, "name");
    const auto found = record.find("data");
    const json data = found != record.end() ? *found : json();
    mEventCount += 1;
    if (mEvents.size() < kMaxListed) mEvents.push_back(json{{"t", rounded(t, 3)}, {"name", name}, {"data", data}});
    if (name == "identify" && data.is_object()) {
        if (mIdentifications.size() < kMaxListed) mIdentifications.push_back(data);
    } else if (name == "calibrate" && data.is_object()) {
        const double d = number(data, "robotDiameterPx");
        if (std::isfinite(d) && d > 0) mCalibratedDiameter = d;
        const double safety = number(data, "safetyDistancePx");
        if (std::isfinite(safety) && safety > 0) mCalibratedSafety = safety;
        const double scale = number(data, "cmPerPx");
        if (std::isfinite(scale) && scale > 0) mCalibratedCmPerPx = scale;
    } else if (name == "step" && std::isfinite(t)) {
        StepEnds(t, data);
    } else if (name == "phase" && data.is_object() && std::isfinite(t)) {
        StepPhase(t, text(data, "phase"));
    } else if (name == "end") {
        mEnded = true;
        mEndWhy = data.is_object() ? text(data, "why") : std::string();
    }
}

// Driving begins a step when none is under way; identification (or the
// run's end) abandons the one under way: the controller never counts it.
void RunAnalysis::StepPhase(double t, const std::string& phase) {
    if (phase == "driving") {
        if (mOpenStep) return;
        mOpenStep.reset(new Step);
        mOpenStep->t0 = mOpenStep->t1 = t;
        mArrivedNow.clear();
    } else if (phase == "identifying" || phase == "calibrating" || phase == "connecting" || phase == "ended") {
        if (phase == "ended" && mOpenStep && !mOpenStep->robots.empty()) mStepCutShort = true;
        mOpenStep.reset();
    }
}

// A "step" event: the step under way ends, counted, and the next begins.
void RunAnalysis::StepEnds(double t, const json& data) {
    Step step;
    if (mOpenStep) step = *mOpenStep;
    else step.t0 = t;  // no driving seen before it: a step of no length
    step.t1 = t;
    step.index = static_cast<int>(mSteps.size()) + 1;
    if (data.is_object()) integer(data, "step", &step.index);
    bool all = !step.robots.empty();
    for (const int a : step.robots) {
        const auto now = mArrivedNow.find(a);
        all = all && now != mArrivedNow.end() && now->second;
    }
    // What the controller counted, when the event says it: the run's steps
    // so far in which every robot had arrived.
    const double said = data.is_object() ? number(data, "allArrived") : kNaN;
    if (std::isfinite(said) && said >= 0 && said <= 1e15) {
        const long n = static_cast<long>(said);
        all = mAllArrivedSaid < 0 ? n > 0 : n > mAllArrivedSaid;
        mAllArrivedSaid = n;
    }
    step.all = all;
    if (mSteps.size() < kMaxKept) mSteps.push_back(step);
    mOpenStep.reset(new Step);
    mOpenStep->t0 = mOpenStep->t1 = t;
    mArrivedNow.clear();
}

// Finds the robot or adds it at the end. The returned reference stays valid as the list grows,
// because the vector holds pointers, and an index once given does not change.
RunAnalysis::Robot& RunAnalysis::RobotOf(int address) {
    const auto it = mRobotIndex.find(address);
    if (it != mRobotIndex.end()) return *mRobots[it->second];
    mRobotIndex[address] = mRobots.size();
    mRobots.emplace_back(new Robot);
    mRobots.back()->address = address;
    return *mRobots.back();
}

// A calibration beats the diameter in the header's options. The test for given > 0 also fails for
// NaN, so zero, negative and unknown values all come out as NaN.
double RunAnalysis::Diameter() const {
    if (std::isfinite(mCalibratedDiameter)) return mCalibratedDiameter;
    const double given = mHeader.is_object() && mHeader.contains("options") && mHeader["options"].is_object()
                             ? number(mHeader["options"], "robotDiameterPx")
                             : kNaN;
    return given > 0 ? given : kNaN;
}

double RunAnalysis::SafetyDistance() const {
    if (std::isfinite(mCalibratedSafety)) return mCalibratedSafety;
    const double given = mHeader.is_object() && mHeader.contains("options") && mHeader["options"].is_object()
                             ? number(mHeader["options"], "safetyDistancePx")
                             : kNaN;
    return given > 0 ? given : Diameter();
}

// Where SafetyDistance came from, for its label.
const char* RunAnalysis::SafetyDistanceFrom() const {
    if (std::isfinite(mCalibratedSafety)) return "calibration";
    const double given = mHeader.is_object() && mHeader.contains("options") && mHeader["options"].is_object()
                             ? number(mHeader["options"], "safetyDistancePx")
                             : kNaN;
    if (given > 0) return "settings";
    return std::isfinite(Diameter()) ? "one diameter" : "none";
}

void RunAnalysis::Snapshot(double t, const json& s) {
    mSnapshots += 1;
    const auto outside = s.find("outOfFrame");
    if (outside != s.end() && outside->is_number_unsigned()) {
        mOutOfFrame = std::max(mOutOfFrame, static_cast<long long>(std::min<std::uint64_t>(outside->get<std::uint64_t>(), 1ULL << 62)));
    }
    const auto missing = s.find("missing");
    if (missing != s.end() && missing->is_array()) {
        for (const json& a : *missing) {
            if (a.is_number_integer()) mMissing.insert(a.get<int>());
        }
    }
    const auto robots = s.find("robots");
    const std::string phase = text(s, "phase");
    if (mFirstPattern.is_null() && s.contains("pattern") && s["pattern"].is_array()) mFirstPattern = s["pattern"];
    Halts(t, s);
    StepPhase(t, phase);
    Step* step = mOpenStep && t >= mOpenStep->t0 ? mOpenStep.get() : nullptr;
    if (robots != s.end() && robots->is_array()) {
        const bool drivingNow = driving(phase);
        for (const SnapshotRobot& f : mFields) {
            const int address = f.address;
            Robot& robot = RobotOf(address);
            if (step != nullptr && mMissing.count(address) == 0) {
                step->robots.insert(address);
                mArrivedNow[address] = f.arrived;
                if (f.arrived && step->arrival.count(address) == 0) step->arrival[address] = t - step->t0;
            }
            if (!drivingNow) continue;
            robot.distance.Add(t, f.dist);
            if (f.lost || !std::isfinite(f.x) || !std::isfinite(f.y)) {
                robot.path.Break();
            } else {
                robot.path.Add(f.x, f.y);
            }
        }
        Separation(t, mFields);
    }
    mReplay.Add(t, s, mFields, [this](int address) {
        RobotOf(address);  // known already when the snapshot listed it
        return mRobotIndex.at(address);
    });
}

void RunAnalysis::Halts(double t, const json& s) {
    // Stopped from the view (held) and waiting for a tracker that closed
    // (reconnecting) are halts too.
    const std::string phase = text(s, "phase");
    const bool halted = phase == "halted" || phase == "held" || phase == "reconnecting";
    const std::string reason = text(s, "reason");
    if (mHalted && (!halted || reason != mHalts.back().reason)) {
        mHalts.back().t1 = t;
        mHaltsByReason[mHalts.back().reason].second += t - mHalts.back().t0;
        mHalted = false;
    }
    if (halted && !mHalted && mHalts.size() < kMaxKept) {
        mHalts.push_back(Halt{t, t, reason});
        mHaltsByReason[reason].first += 1;
        mHalted = true;
    }
}

void RunAnalysis::Separation(double t, const std::vector<SnapshotRobot>& robots) {
    struct Seen {
        int address;
        double x, y;          // [px] centre as the controller placed it
        double markX, markY;  // [px] its mark (the centre where the snapshot has none)
        bool known;           // its heading known: x, y is its centre
    };
    std::vector<Seen> seen;
    for (const SnapshotRobot& r : robots) {
        if (r.lost) continue;
        const double x = r.x, y = r.y;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        Seen one{r.address, x, y, r.markX, r.markY, true};
        if (!std::isfinite(one.markX) || !std::isfinite(one.markY)) {
            one.markX = x;
            one.markY = y;
        }
        if (r.headingKnown >= 0) {
            mHeadingsSaid = true;
            one.known = r.headingKnown == 1;
        }
        seen.push_back(one);
    }
    if (seen.size() >= 2) mSeparationFrames += 1;
    const double diameter = Diameter();
    double least = kNaN, leastMarks = kNaN;
    std::pair<int, int> leastPair, leastMarksPair;
    std::set<std::pair<int, int>> touching;
    bool leftOut = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
            if (!seen[i].known || !seen[j].known) {
                // A centre placed on no heading may be off by a diameter: the marks, said as such.
                leftOut = true;
                const double dx = seen[i].markX - seen[j].markX, dy = seen[i].markY - seen[j].markY;
                if (farApart(dx, dy, leastMarks, kNaN)) continue;
                const double d = std::hypot(dx, dy);
                if (std::isnan(leastMarks) || d < leastMarks) {
                    leastMarks = d;
                    leastMarksPair = orderedPair(seen[i].address, seen[j].address);
                }
                continue;
            }
            const double dx = seen[i].x - seen[j].x, dy = seen[i].y - seen[j].y;
            if (farApart(dx, dy, least, diameter)) continue;
            const std::pair<int, int> pair = orderedPair(seen[i].address, seen[j].address);
            const double d = std::hypot(dx, dy);
            if (std::isnan(least) || d < least) {
                least = d;
                leastPair = pair;
            }
            if (d < diameter) {
                touching.insert(pair);
                if (mInContact.count(pair) == 0) {
                    mContacts += 1;
                    if (mContactList.size() < kMaxListed) {
                        mContactList.push_back(
                            json{{"t", rounded(t, 3)}, {"a", pair.first}, {"b", pair.second}, {"d", rounded(d, 1)}});
                    }
                }
            }
        }
    }
    mInContact.swap(touching);
    if (leftOut) mFramesLeftOut += 1;
    if (!std::isnan(leastMarks) && (std::isnan(mLeastMarks) || leastMarks < mLeastMarks)) {
        mLeastMarks = leastMarks;
        mLeastMarksT = t;
        mLeastMarksPair = leastMarksPair;
    }
    if (std::isnan(least)) return;
    mSeparation.Add(t, least);
    if (std::isnan(mLeastSeparation) || least < mLeastSeparation) {
        mLeastSeparation = least;
        mLeastSeparationT = t;
        mLeastPair = leastPair;
    }
}

void RunAnalysis::Finish(const RecordingStats& stats) {
    mStats = stats;
    if (std::isnan(mLastT)) return;
    if (mOpenStep && !mOpenStep->robots.empty()) mStepCutShort = true;
    mOpenStep.reset();
    if (mHalted) {
        mHalts.back().t1 = mLastT;
        mHaltsByReason[mHalts.back().reason].second += mLastT - mHalts.back().t0;
        mHalted = false;
    }
    mClosed = mClosed && !stats.tornTail && !stats.cutStream && stats.error.empty();
}

json RunAnalysis::Summary() const {
    json s;
    s["duration"] = std::isnan(mFirstT) ? json(nullptr) : json(mLastT - mFirstT);
    // The robots of the run: those the snapshots listed, less the ones left
    // out (listed while identification looked for them).
    s["addresses"] = json::array();
    for (const auto& r : mRobots) {
        if (mMissing.count(r->address) == 0) s["addresses"].push_back(r->address);
    }
    s["robots"] = s["addresses"].size();
    s["missing"] = json::array();
    for (const int a : mMissing) s["missing"].push_back(a);
    s["records"] = mStats.records;
    s["recordsByKind"] = mKinds;
    s["badLines"] = mStats.badLines;
    s["closed"] = mClosed;  // ends with the closing record, nothing torn
    s["readError"] = mStats.error;

    double idSeconds = 0;
    json rounds = json::array();
    for (const json& id : mIdentifications) {
        const double seconds = number(id, "seconds");
        if (std::isfinite(seconds)) idSeconds += seconds;
        const auto r = id.find("rounds");
        rounds.push_back(r != id.end() && r->is_number_integer() && r->get<long long>() >= 0 ? *r : json(nullptr));
    }
    s["identifications"] = mIdentifications.size();
    s["identificationSeconds"] = orNull(idSeconds);
    s["identificationRounds"] = rounds;

    long allArrived = 0;
    for (const Step& step : mSteps) allArrived += step.all ? 1 : 0;
    // The controller's own count when the events say it (steps past the
    // kept ones included).
    if (mAllArrivedSaid >= 0) allArrived = mAllArrivedSaid;
    s["steps"] = mSteps.size();
    s["stepsAllArrived"] = allArrived;
    s["stepCutShort"] = mStepCutShort;
    s["stepsAllArrivedShare"] = mSteps.empty() ? json(nullptr) : json(double(allArrived) / double(mSteps.size()));

    s["robotDiameterPx"] = orNull(Diameter());
    s["safetyDistancePx"] = orNull(SafetyDistance());
    s["safetyDistanceFrom"] = SafetyDistanceFrom();
    s["contacts"] = std::isnan(Diameter()) ? json(nullptr) : json(mContacts);
    s["leastSeparationPx"] = orNull(mLeastSeparation);
    s["leastSeparationAt"] = orNull(mLeastSeparationT);
    s["leastSeparationPair"] = std::isnan(mLeastSeparation) ? json(nullptr) : json({mLeastPair.first, mLeastPair.second});
    // Whether the recording said which headings were known; if not, every
    // centre was taken as known (files made before it said so).
    s["headingsRecorded"] = mHeadingsSaid;
    s["separationFrames"] = mSeparationFrames;
    s["separationFramesLeftOut"] = mFramesLeftOut;
    s["leastMarkSeparationPx"] = orNull(mLeastMarks);
    s["leastMarkSeparationAt"] = orNull(mLeastMarksT);
    s["leastMarkSeparationPair"] = std::isnan(mLeastMarks) ? json(nullptr) : json({mLeastMarksPair.first, mLeastMarksPair.second});
    // The calibrated scale; else a robot's 4.5 cm over its diameter.
    const double cmPerPx = std::isfinite(mCalibratedCmPerPx) ? mCalibratedCmPerPx : 4.5 / Diameter();
    s["cmPerPx"] = orNull(cmPerPx);
    s["leastSeparationCm"] = orNull(mLeastSeparation * cmPerPx);
    s["leastMarkSeparationCm"] = orNull(mLeastMarks * cmPerPx);
    s["safetyDistanceCm"] = orNull(SafetyDistance() * cmPerPx);

    json halts = json::object();
    long haltCount = 0;
    for (const auto& h : mHaltsByReason) {
        halts[h.first.empty() ? "(no reason given)" : h.first] = {{"count", h.second.first}, {"seconds", h.second.second}};
        haltCount += h.second.first;
    }
    s["halts"] = halts;
    s["haltCount"] = haltCount;

    s["trackerFrames"] = mFrames;
    s["trackerBytes"] = mTrackerBytes;
    const double span = mLastFrameT - mFirstFrameT;
    s["trackerRateHz"] = mFrames > 1 && span > 0 ? json(double(mFrames - 1) / span) : json(nullptr);
    s["outOfFrame"] = mOutOfFrame >= 0 ? json(mOutOfFrame) : json(nullptr);
    s["latencySamples"] = mLatencies.size();
    s["latencyMedianMs"] = orNull(percentile(mLatencies, 0.5) * 1e3);
    s["latencyP99Ms"] = orNull(percentile(mLatencies, 0.99) * 1e3);
    s["dropped"] = mDropped;
    s["snapshots"] = mSnapshots;
    // How the run ended: the "end" event's words and what they come to.
    s["endReason"] = mEnded ? json(mEndWhy) : json(nullptr);
    std::string cause = "killed";  // no end record: the process died without its shutdown
    if (mEnded) {
        cause = mEndWhy.rfind("q was pressed", 0) == 0     ? "q"
                : mEndWhy.rfind("--duration", 0) == 0     ? "duration"
                : mEndWhy.rfind("a signal", 0) == 0       ? "signal"
                : mEndWhy.rfind("a fault", 0) == 0        ? "fault"
                                                          : "other";
    }
    s["endCause"] = cause;
    s["events"] = mEventCount;
    return s;
}

json RunAnalysis::PageData() const {
    json d;
    d["summary"] = Summary();
    d["header"] = mHeader.is_null() ? json::object() : mHeader;
    json pattern = mFirstPattern.is_null() ? json::array() : mFirstPattern;
    if (mHeader.is_object() && mHeader.contains("pattern") && mHeader["pattern"].is_object() &&
        mHeader["pattern"].contains("points") && mHeader["pattern"]["points"].is_array()) {
        pattern = mHeader["pattern"]["points"];
    }
    d["pattern"] = pattern;
    d["frameSize"] = {640, 480};

    json robots = json::array(), paths = json::array(), distance = json::array();
    for (const auto& r : mRobots) {
        robots.push_back(r->address);
        paths.push_back(r->path.Json());
        distance.push_back({{"width", r->distance.Width()}, {"mean", r->distance.Means()}});
    }
    d["robots"] = robots;
    d["paths"] = paths;
    d["distance"] = distance;
    d["separation"] = {{"width", mSeparation.Width()}, {"min", mSeparation.Mins()}};
    json hz = mFrameRate.Rates();
    if (!hz.empty()) hz.erase(hz.size() - 1);  // the last bin is cut by the end of the run: its rate would be low
    d["rate"] = {{"width", mFrameRate.Width()}, {"hz", hz}};

    json steps = json::array();
    for (const Step& step : mSteps) {
        json arrivals = json::array();
        bool all = !step.robots.empty();
        double last = 0;
        for (const auto& r : mRobots) {
            const auto a = step.arrival.find(r->address);
            arrivals.push_back(a == step.arrival.end() ? json(nullptr) : rounded(a->second, 3));
            if (step.robots.count(r->address) == 0) continue;
            all = all && a != step.arrival.end();
            if (a != step.arrival.end()) last = std::max(last, a->second);
        }
        all = all && step.all;
        steps.push_back({{"step", step.index}, {"t0", rounded(step.t0, 3)}, {"length", rounded(step.t1 - step.t0, 3)},
                         {"arrivals", arrivals}, {"all", all ? rounded(last, 3) : json(nullptr)}});
    }
    d["steps"] = steps;
    json halts = json::array();
    for (std::size_t k = 0; k < mHalts.size() && k < kMaxListed; ++k) {
        halts.push_back({{"t0", rounded(mHalts[k].t0, 3)}, {"t1", rounded(mHalts[k].t1, 3)}, {"reason", mHalts[k].reason}});
    }
    d["halts"] = halts;
    d["contacts"] = mContactList;
    d["events"] = mEvents;

    d["robotTable"] = mRobotTable.Json();
    d["phases"] = mRobotTable.Phases();
    d["replay"] = mReplay.Json();
    return d;
}
