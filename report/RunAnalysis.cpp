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
    if (values.empty()) return kNaN;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(share * static_cast<double>(values.size()));
    const std::size_t index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(index, values.size() - 1)];
}

// A figure for the summary: null when it is not a number (unknown).
json orNull(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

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
};

struct RunAnalysis::Halt {
    double t0 = 0, t1 = 0;
    std::string reason;
};

RunAnalysis::RunAnalysis()
    : mFirstT(kNaN),
      mLastT(kNaN),
      mCalibratedDiameter(kNaN),
      mFirstFrameT(kNaN),
      mLastFrameT(kNaN),
      mFrameRate(0.5),
      mPendingFrameT(kNaN),
      mLeastSeparation(kNaN),
      mLeastSeparationT(kNaN),
      mSeparation(0.1) {}

RunAnalysis::~RunAnalysis() = default;

void RunAnalysis::Add(const json& record) {
    const std::string kind = text(record, "k");
    const double t = number(record, "t");
    mKinds[kind] += 1;
    mRobotTable.Add(record);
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
        const auto s = record.find("s");
        if (s != record.end() && s->is_object() && std::isfinite(t)) Snapshot(t, *s);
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
    if (id != record.end() && id->is_object() && std::isfinite(number(*id, "seconds"))) mIdentifications.push_back(*id);
}

void RunAnalysis::Tracker(double t, const json& record) {
    std::string bytes;
    if (!trackerBytesOf(record, &bytes) || !std::isfinite(t)) return;
    mTrackerBytes += bytes.size();
    if (std::isnan(mPendingFrameT)) mPendingFrameT = t;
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
    } else if (name == "step" && std::isfinite(t)) {
        if (!mSteps.empty()) mSteps.back().t1 = t;
        if (mSteps.size() >= kMaxKept) return;
        Step s;
        s.index = static_cast<int>(mSteps.size()) + 1;
        if (data.is_object()) integer(data, "step", &s.index);
        s.t0 = t;
        s.t1 = t;
        mSteps.push_back(s);
    }
}

RunAnalysis::Robot& RunAnalysis::RobotOf(int address) {
    const auto it = mRobotIndex.find(address);
    if (it != mRobotIndex.end()) return *mRobots[it->second];
    mRobotIndex[address] = mRobots.size();
    mRobots.emplace_back(new Robot);
    mRobots.back()->address = address;
    return *mRobots.back();
}

double RunAnalysis::Diameter() const {
    if (std::isfinite(mCalibratedDiameter)) return mCalibratedDiameter;
    const double given = mHeader.is_object() && mHeader.contains("options") && mHeader["options"].is_object()
                             ? number(mHeader["options"], "robotDiameterPx")
                             : kNaN;
    return given > 0 ? given : kNaN;
}

double RunAnalysis::SafetyDistance() const {
    const double given = mHeader.is_object() && mHeader.contains("options") && mHeader["options"].is_object()
                             ? number(mHeader["options"], "safetyDistancePx")
                             : kNaN;
    return given > 0 ? given : Diameter();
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
    Step* step = !mSteps.empty() && t >= mSteps.back().t0 ? &mSteps.back() : nullptr;
    if (robots != s.end() && robots->is_array()) {
        for (const json& r : *robots) {
            int address = 0;
            if (!r.is_object() || !integer(r, "address", &address)) continue;
            Robot& robot = RobotOf(address);
            if (step != nullptr) {
                step->robots.insert(address);
                if (flag(r, "arrived") && step->arrival.count(address) == 0) step->arrival[address] = t - step->t0;
            }
            if (!driving(phase)) continue;
            robot.distance.Add(t, number(r, "dist"));
            const double x = number(r, "x"), y = number(r, "y");
            if (flag(r, "lost") || !std::isfinite(x) || !std::isfinite(y)) {
                robot.path.Break();
            } else {
                robot.path.Add(x, y);
            }
        }
        Separation(t, *robots);
    }
    mReplay.Add(t, s, [this](int address) {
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

void RunAnalysis::Separation(double t, const json& robots) {
    struct Seen {
        int address;
        double x, y;
    };
    std::vector<Seen> seen;
    for (const json& r : robots) {
        int address = 0;
        if (!r.is_object() || !integer(r, "address", &address) || flag(r, "lost")) continue;
        const double x = number(r, "x"), y = number(r, "y");
        if (std::isfinite(x) && std::isfinite(y)) seen.push_back({address, x, y});
    }
    const double diameter = Diameter();
    double least = kNaN;
    std::pair<int, int> leastPair;
    std::set<std::pair<int, int>> touching;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
            const double d = std::hypot(seen[i].x - seen[j].x, seen[i].y - seen[j].y);
            const std::pair<int, int> pair(std::min(seen[i].address, seen[j].address),
                                           std::max(seen[i].address, seen[j].address));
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
    if (!mSteps.empty()) mSteps.back().t1 = mLastT;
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
        rounds.push_back(id.contains("rounds") ? id["rounds"] : json(nullptr));
    }
    s["identifications"] = mIdentifications.size();
    s["identificationSeconds"] = orNull(idSeconds);
    s["identificationRounds"] = rounds;

    long allArrived = 0;
    for (const Step& step : mSteps) {
        bool all = !step.robots.empty();
        for (int a : step.robots) all = all && step.arrival.count(a) > 0;
        allArrived += all ? 1 : 0;
    }
    s["steps"] = mSteps.size();
    s["stepsAllArrived"] = allArrived;
    s["stepsAllArrivedShare"] = mSteps.empty() ? json(nullptr) : json(double(allArrived) / double(mSteps.size()));

    s["robotDiameterPx"] = orNull(Diameter());
    s["safetyDistancePx"] = orNull(SafetyDistance());
    s["contacts"] = std::isnan(Diameter()) ? json(nullptr) : json(mContacts);
    s["leastSeparationPx"] = orNull(mLeastSeparation);
    s["leastSeparationAt"] = orNull(mLeastSeparationT);
    s["leastSeparationPair"] = std::isnan(mLeastSeparation) ? json(nullptr) : json({mLeastPair.first, mLeastPair.second});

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
