// tag-tracker's command line.
#ifndef TAG_OPTIONS_H
#define TAG_OPTIONS_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "TagDetector.h"
#include "TagGeometry.h"

struct TagOptions {
    std::string camera;  // /dev/videoN, a video file, or http://HOST:PORT/PATH
    TagFamily family = TagFamily::Aruco4x4_100;
    std::string bind = "127.0.0.1";
    int port = 3000;  // 0: any free one
    int width = 0, height = 0;  // [px] asked of a camera; 0: as it comes
    double fps = 0;             // [1/s] asked of a camera, the pace of a file; 0: its own
    std::vector<cv::Rect> ignore;  // camera pixels where no tag is looked for
    TagOffset offset;
    std::string calibration, table;
    int threads = 2;
};

struct TagParse {
    enum class Outcome { Run, Help, Fault };
    Outcome outcome = Outcome::Run;
    std::string text;  // the help, or the fault in a line
    TagOptions options;
};

TagParse parseTagOptions(int argc, const char* const* argv);

#endif
