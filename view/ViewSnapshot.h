// What the live view shows of one moment of a run: one small record per
// robot and a few scalars, copied out of the controller by the control loop.
// The view's server thread sees only these copies, never the controller.
#ifndef VIEW_SNAPSHOT_H
#define VIEW_SNAPSHOT_H

#include <string>
#include <utility>
#include <vector>

struct ViewRobot {
    int address = 0;
    int particle = 0;           // = its robot index after identification
    bool seen = false;          // its position is known (reported and matched to it); else x, y mean nothing
    double x = 0, y = 0;        // centre [px], image coordinates
    double markX = 0, markY = 0;  // rear mark as the tracker reports it [px]
    double theta = 0;           // heading [deg], counter-clockwise with y up
    // The controller knows its heading (found from its motion), so x, y is its
    // centre; false: x, y is a guess (the mark, or a centre placed on no heading).
    bool headingKnown = false;
    int targetX = 0, targetY = 0;  // [px]
    double dist = 0;            // to the target [px]
    int left = 0, right = 0;    // wheel speeds
    int led[3] = {0, 0, 0};     // red, green, blue levels
    unsigned int battery = 0;   // [%]
    bool arrived = false;
    int misses = 0;             // steps in a row without arriving
    bool lost = false;          // its position is older than a second
    bool blocked = false;       // it misses its points held up by other robots
    bool filtered = false;      // the safety filter cut its speeds in the last pass
    double nearest = 0;         // [px] centre distance to its nearest neighbour; 0: none near
    // The same in centimetres once the scale is calibrated; not finite (null) before.
    double xCm = 0, yCm = 0, distCm = 0, nearestCm = 0;
};

struct ViewSnapshot {
    double time = 0;             // [s] since 1970, UTC
    // connecting, identifying, calibrating, driving, halted, held, reconnecting, ended
    std::string phase;
    std::string reason;          // why halted, held, reconnecting or ended; empty otherwise
    std::string identifyCause;   // why the robots are (or were last) identified during the run; empty: none yet
    std::string tracker;         // ok, silent, closed
    double controllerFreq = 0;   // [Hz] particle 0's reports per second, as the status screen shows it
    double trackerRate = 0;      // [Hz] tracker frames per second over the last second; 0 when silent
    // Tracker reports since the start whose position lay outside the camera
    // frame and its margin (or was no finite number): taken for nothing.
    unsigned int outOfFrame = 0;
    int frameWidth = 640, frameHeight = 480;  // [px] the camera frame the tracker's coordinates lie in
    unsigned int round = 0;      // identification round under way, from 1; 0 when none is
    unsigned int rounds = 0;     // of how many
    std::vector<int> spinning;   // addresses told to spin now (identification, calibration)
    std::vector<int> found;      // addresses matched to a particle in this identification so far
    std::vector<int> missing;    // addresses typed but left out of the run, not found (--skip-missing)
    // The tracker's marks [px] that are no robot's: every mark while they are
    // not yet matched to robots (before and during identification), then
    // those of no robot in the run (a robot left out, anything else seen).
    std::vector<std::pair<int, int>> marks;
    double cmPerPixel = 0;       // [cm/px] the calibrated scale; 0 before calibration
    double robotDiameterPx = 0;  // [px] a robot across, from calibration; 0 before
    double arrivalRadiusPx = 0;  // [px] closer to its target than this, a robot has arrived
    double safetyDistancePx = 0; // [px] the least centre distance the safety filter keeps; 0: off
    double arrivalRadiusCm = 0, safetyDistanceCm = 0;  // the same in cm; null before calibration
    std::string patternSize;     // small, middle, big
    std::vector<std::pair<int, int>> pattern;  // the points of the current size [px]
    std::vector<ViewRobot> robots;
    // The run's report page (its file name) once the run ended and the page
    // was written, served at GET /report; empty otherwise.
    std::string report;
    // The run's progress, said on the page.
    double elapsed = 0;          // [s] since the controller started the run; null before
    unsigned int step = 0;       // steps the targets have taken since driving began
    double formedSeconds = 0;    // [s] from driving's start until every robot first stood on its point; null before
    bool decodeAtEnd = false;    // this identification tells the robots apart only after its last round
    unsigned int patternSizes = 1;  // how many of small, middle, big hold points of their own (1: all the same)
    // What the controller found worth a warning at start-up (points closer than
    // the robots need), each a line as the terminal printed it.
    std::vector<std::string> warnings;
    // The report page the run will write when it ends (FILE.html of --record
    // FILE); empty without a recording.
    std::string reportWhenEnded;
};

// The snapshot as a JSON object: the fields of GET /state and of a full update
// (docs/live-view.md). Non-finite numbers go out as null, bad UTF-8 as U+FFFD.
std::string snapshotJson(const ViewSnapshot& s);
// The same, appended to out (a string the caller reuses); lean leaves out the
// fields a reader can work out from the others (the centimetre figures).
void appendSnapshotJson(std::string& out, const ViewSnapshot& s, bool lean = false);

#endif
