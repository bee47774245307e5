// arena-sim's command line.
#ifndef ARENA_OPTIONS_H
#define ARENA_OPTIONS_H

#include <string>
#include <vector>

#include "TagMap.h"  // kMostTagId: the tag ids

// The most robots the table holds: 20 x 15 cells of 4.8 cm on 96 x 72 cm,
// each a 4.5 cm robot with 3 mm to spare.
const int kMostRobots = 300;
// [cm] The side of the tag a 4.5 cm robot carries: the largest square that
// fits on its top (3.18 cm) less a margin, so the tag's black border stands
// on white all round.
const double kDefaultTagSizeCm = 3.0;

struct Options {
    int robots = 4;
    std::vector<int> addresses;  // filled with 2001, 2002, ... when not given
    unsigned long seed = 1;
    double fps = 30.0;
    int trackerPort = 3000;  // 0: any free port (the first line tells which)
    int linkPort = 3001;
    double noisePixels = 0.3;
    std::string tracePath;
    double duration = 0.0;  // seconds; 0 runs until SIGINT or SIGTERM
    // Fault injection, all off by default.
    double dropRate = 0.0;
    double garbageRate = 0.0;
    double badChecksumRate = 0.0;
    bool fragment = false;
    double stallAt = -1.0;
    double stallFor = 0.0;
    double closeAt = -1.0;
    std::vector<int> hidden;
    std::vector<int> muted;
    std::vector<int> lit;  // back IR on from the start: the mark is seen whatever the radio brings
    // --swap-marks T:A,B: at world time T [s] robots A and B trade particle
    // numbers, as a tracker that mixed up two blobs would.
    struct MarkSwap {
        double at = 0;  // [s]
        int first = 0, second = 0;
    };
    std::vector<MarkSwap> swaps;
    double stepCostMs = 0.0;  // [ms] least wall time of each world step, to test falling behind
    bool latencyReport = false;  // at exit: frame-to-new-wheel-speed latency on stderr
    std::string replayPath;      // a recording to serve instead of simulating (Replay.h)
    double replaySpeed = 1.0;    // its clock against the wall clock's: 2 plays twice as fast
    // The tracker as a tag tracker would be: the camera frame its
    // coordinates lie in (--frame), particles numbered by the robots' tags
    // (--tracker-tags; --tags FILE says which robot carries which, else the
    // k-th robot tag k-1), sent in no particular order, and each robot's
    // heading and tag side with its position (--tracker-headings).
    int frameWidth = 640, frameHeight = 480;  // [px]
    bool trackerTags = false;
    bool trackerHeadings = false;
    // The camera: the table rendered top-down and served as an MJPEG stream
    // (Camera.h), each robot carrying a printed tag.
    int cameraPort = -1;  // -1: no camera; 0: any free port
    int cameraWidth = 1280, cameraHeight = 720;  // [px]
    double tagSizeCm = kDefaultTagSizeCm;        // [cm] the printed tag's side, its black border included
    double cameraNoise = 0.0;       // standard deviation of the pixel noise, in grey levels of 255
    double cameraBlur = 0.0;        // [px] standard deviation of the Gaussian defocus
    double cameraDistortion = 0.0;  // k1 of the radial lens distortion
    int cameraQuality = 90;         // JPEG quality, 1..100
    std::string tagsPath;           // --tags FILE
    // The tag id of each robot (as addresses), -1: none; empty without
    // --camera and --tracker-tags.
    std::vector<int> tagOf;
    bool help = false;
    std::string helpText;  // what --help prints
};

// Parses argv into options. On a bad value returns false with a message.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);


#endif
