// Per robot, what the page's robot table shows, taken in record by record
// beside RunAnalysis: arrivals (how many, mean and worst time after their
// step began), missed steps, path length, closest approach (to whom, when),
// time lost and time blocked; and the run's phases as spans of time for the
// phase band under the time plots.
#ifndef ROBOT_TABLE_H
#define ROBOT_TABLE_H

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RecordFields.h"

class RobotTable {
public:
    // One record, in the file's order.
    void Add(const nlohmann::json& record);
    // The same with a snapshot's robots already taken (record_fields::snapshotRobots of its "s").
    void Add(const nlohmann::json& record, const std::vector<record_fields::SnapshotRobot>& robots);
    // [[address, ...fields], ...] by address: see Json's "columns".
    // {"columns": [...], "rows": [[...], ...], "cmPerPx": scale or null}.
    nlohmann::json Json() const;
    // [[t0, t1, phase], ...] [s]: connecting, identifying, calibrating,
    // driving, held or halted (reconnecting counts as halted), in order.
    nlohmann::json Phases() const;
    // [cm/px] the run's scale; NaN before calibration.
    double CmPerPx() const { return mCmPerPx; }

private:
    void Add(const nlohmann::json& record, const std::vector<record_fields::SnapshotRobot>* robots);
    struct Robot {
        long arrivals = 0;
        double arrivalSum = 0, worst = -1;  // [s]
        int worstStep = 0;
        long misses = 0;
        double pathPx = 0;
        bool hasLast = false;
        double lastX = 0, lastY = 0;                 // [px] the last point counted into the path
        double closest = -1, closestAt = 0;          // [px], [s]
        int closestTo = 0;
        double lostSeconds = 0, blockedSeconds = 0;  // while driving
        bool arrivedInStep = false, seenInStep = false;
    };
    void Snapshot(double t, const nlohmann::json& s, const std::vector<record_fields::SnapshotRobot>* robots);
    void Phase(double t, const std::string& phase);
    void BeginStep(double t);
    void EndStep(bool counted);

    std::map<int, Robot> mRobots;
    double mCmPerPx = std::numeric_limits<double>::quiet_NaN();
    bool mInStep = false;
    int mStep = 0;     // the step under way
    int mCounted = 0;  // the steps the controller counted so far
    double mStepT0 = 0;
    double mLastSnapshotT = std::numeric_limits<double>::quiet_NaN();
    double mLastT = std::numeric_limits<double>::quiet_NaN();
    struct Span {
        double t0, t1;
        std::string phase;
    };
    std::vector<Span> mPhases;
};

#endif
