// What the live view shows of one moment of a run: one small record per
// robot and a few scalars, copied out of the controller by the control loop.
// The view's server thread sees only these copies, never the controller.
#ifndef VIEW_SNAPSHOT_H
#define VIEW_SNAPSHOT_H

#include <string>
#include <vector>

struct ViewRobot {
    int address = 0;
    int particle = 0;           // = its robot index after identification
    double x = 0, y = 0;        // centre [px], image coordinates
    double markX = 0, markY = 0;  // rear mark as the tracker reports it [px]
    double theta = 0;           // heading [deg], counter-clockwise with y up
    int targetX = 0, targetY = 0;  // [px]
    double dist = 0;            // to the target [px]
    int left = 0, right = 0;    // wheel speeds
    int led[3] = {0, 0, 0};     // red, green, blue levels
    unsigned int battery = 0;   // [%]
    bool arrived = false;
    int misses = 0;             // steps in a row without arriving
    bool lost = false;          // its position is older than a second
};

struct ViewSnapshot {
    double time = 0;             // [s] since 1970, UTC
    std::string phase;           // connecting, identifying, calibrating, driving, halted
    std::string reason;          // why halted; empty otherwise
    std::string tracker;         // ok, silent, closed
    double controllerFreq = 0;   // [Hz]
    std::string patternSize;     // small, middle, big
    std::vector<std::pair<int, int>> pattern;  // the points of the current size [px]
    std::vector<ViewRobot> robots;
};

// The snapshot as a JSON object: the fields of GET /state and of a full update
// (docs/live-view.md). Non-finite numbers go out as null, bad UTF-8 as U+FFFD.
std::string snapshotJson(const ViewSnapshot& s);
// The same, appended to out (a string the caller reuses).
void appendSnapshotJson(std::string& out, const ViewSnapshot& s);

#endif
