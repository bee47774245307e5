// What a recorded run amounts to, taken in record by record (so a long run
// needs no more memory than a short one): the summary figures, the plots'
// series, the steps, halts and contacts, and the replay's frames.
// docs/recording.md says where each figure comes from.
#ifndef RUN_ANALYSIS_H
#define RUN_ANALYSIS_H

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BinnedSeries.h"
#include "RecordFields.h"
#include "RecordingReader.h"
#include "ReplayFrames.h"
#include "RobotPath.h"
#include "RobotTable.h"

class RunAnalysis {
public:
    RunAnalysis();
    ~RunAnalysis();
    // One record, in the file's order.
    void Add(const nlohmann::json& record);
    // After the last record: closes what is still open (a step, a halt).
    void Finish(const RecordingStats& stats);

    // The figures (docs/recording.md, "The report"): duration [s], robots,
    // identification, steps, contacts, least separation [px], halts by
    // reason, tracker rate [Hz], latency [ms], dropped records.
    nlohmann::json Summary() const;
    // Everything the page shows: the summary, the series, the replay.
    nlohmann::json PageData() const;

private:
    struct Robot;
    struct Step;
    struct Halt;
    void Header(const nlohmann::json& record);
    void Tracker(double t, const nlohmann::json& record);
    void Commands(double t);
    void Event(double t, const nlohmann::json& record);
    void Snapshot(double t, const nlohmann::json& s);
    void Halts(double t, const nlohmann::json& s);
    // The robots of a snapshot that have an address, in its order.
    void Separation(double t, const std::vector<record_fields::SnapshotRobot>& robots);
    void StepPhase(double t, const std::string& phase);
    void StepEnds(double t, const nlohmann::json& data);
    Robot& RobotOf(int address);
    double Diameter() const;  // [px] NaN when neither calibrated nor given
    double SafetyDistance() const;
    const char* SafetyDistanceFrom() const;

    double mFirstT, mLastT;  // [s] over all records
    std::map<std::string, std::size_t> mKinds;
    nlohmann::json mHeader;
    RecordingStats mStats;
    bool mClosed = false;  // the last record is the closing "dropped"
    std::uint64_t mDropped = 0;

    std::vector<std::unique_ptr<Robot>> mRobots;  // in order of first appearance
    std::map<int, std::size_t> mRobotIndex;       // address -> index

    std::vector<nlohmann::json> mIdentifications;  // each: mode, rounds, seconds
    double mCalibratedDiameter;                    // [px] from a "calibrate" event
    double mCalibratedCmPerPx;                     // [cm/px] from a "calibrate" event; NaN: none
    double mCalibratedSafety;                      // [px] the filter's distance, from a "calibrate" event; NaN: none

    long mFrames = 0;
    std::uint64_t mTrackerBytes = 0;
    std::string mCarry;  // the end of the last tracker record, for a sentence cut between two
    double mFirstFrameT, mLastFrameT;
    BinnedSeries mFrameRate;
    double mPendingFrameT;  // [s] first tracker bytes since the last commands; NaN: none
    std::vector<double> mLatencies;  // [s]
    // The most tracker reports outside the camera frame a snapshot counted
    // (the count only grows during a run); -1: no snapshot said.
    long long mOutOfFrame = -1;
    std::set<int> mMissing;  // typed robots left out of the run, not found (the snapshots' "missing")

    // Steps as the controller counts them: one ends at each "step" event; it
    // began at the event before, or where driving began. The step under way
    // when the run ended (cut short) or identification began is none.
    std::vector<Step> mSteps;
    std::unique_ptr<Step> mOpenStep;
    std::map<int, bool> mArrivedNow;  // address -> arrived, at the open step's latest snapshot
    long mAllArrivedSaid = -1;        // the last "step" event's allArrived (the run's so far); -1: none said
    bool mStepCutShort = false;       // a step was under way at the end
    std::string mEndWhy;              // the "end" event's why
    bool mEnded = false;              // an "end" event came
    std::vector<Halt> mHalts;
    bool mHalted = false;
    std::map<std::string, std::pair<long, double>> mHaltsByReason;  // count, seconds

    // Centre distances only between robots whose headings the controller
    // knew (else its centre is a guess); the other pairs from their marks.
    long mContacts = 0;
    std::set<std::pair<int, int>> mInContact;
    std::vector<nlohmann::json> mContactList;  // the first ones: t, a, b, d
    double mLeastSeparation, mLeastSeparationT;
    std::pair<int, int> mLeastPair;
    double mLeastMarks, mLeastMarksT;  // [px] between marks, pairs without both headings
    std::pair<int, int> mLeastMarksPair;
    long mSeparationFrames = 0;  // snapshots with two robots or more seen
    long mFramesLeftOut = 0;     // of them, those with a pair judged from the marks
    bool mHeadingsSaid = false;  // some snapshot said headingKnown (older files do not)
    BinnedSeries mSeparation;

    long mSnapshots = 0;
    nlohmann::json mFirstPattern;
    ReplayFrames mReplay;

    std::vector<nlohmann::json> mEvents;  // the first ones, for the page's table
    long mEventCount = 0;

    RobotTable mRobotTable;
    std::vector<record_fields::SnapshotRobot> mFields;  // the robots of the snapshot being added  // the page's per-robot table and phase band
};

#endif
