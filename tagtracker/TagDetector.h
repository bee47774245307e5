// Finds fiducial tags in a grey camera frame: ArUco (OpenCV's 4x4 dictionary
// of 100) or AprilTag 36h11 (libapriltag), each tag's id and its corners.
#ifndef TAG_DETECTOR_H
#define TAG_DETECTOR_H

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

enum class TagFamily { Aruco4x4_100, April36h11 };

// "aruco4x4_100" or "apriltag36h11"; false for anything else.
bool parseTagFamily(const std::string& text, TagFamily* family);
const char* tagFamilyName(TagFamily family);
// The largest id the family has.
int tagFamilyLastId(TagFamily family);

// One tag found, its corners in camera pixels in the order of the printed
// tag seen from above: top-left, top-right, bottom-right, bottom-left (top
// being the edge the family's pictures draw on top).
struct TagCorners {
    int id = -1;
    cv::Point2f corner[4];
};

class TagDetector {
public:
    // threads: the detector's worker count (at least 1). stock: OpenCV's
    // own ArUco parameters instead of the ones chosen here (to compare).
    TagDetector(TagFamily family, int threads, bool stock = false);
    ~TagDetector();
    TagDetector(const TagDetector&) = delete;
    TagDetector& operator=(const TagDetector&) = delete;

    // Every tag in an 8-bit grey frame.
    std::vector<TagCorners> detect(const cv::Mat& grey);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

#endif
