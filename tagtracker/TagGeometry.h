// From a tag's corners in the camera's pixels to the pose the tracker
// serves: the lens undone, the table's top-down frame, the robot's centre
// from where its tag sits, and the heading in the controller's convention.
#ifndef TAG_GEOMETRY_H
#define TAG_GEOMETRY_H

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "TagDetector.h"

// A camera's intrinsics and lens distortion, as OpenCV's calibration writes them.
class Lens {
public:
    // Reads camera_matrix (or cameraMatrix) and distortion_coefficients (or
    // dist_coeffs) from an OpenCV FileStorage file (yml, yaml, xml, json).
    // False with *error, worded to follow the file's name, otherwise.
    bool load(const std::string& path, std::string* error);
    // From the matrix and coefficients themselves (4, 5, 8, 12 or 14 of them).
    bool set(const cv::Mat& cameraMatrix, const cv::Mat& distortion, std::string* error);
    bool empty() const { return mCameraMatrix.empty(); }
    // [px] The frame size the file says it was made at (image_width and
    // image_height, or cameraResolution); 0 when it does not say.
    int calibratedWidth() const { return mWidth; }
    int calibratedHeight() const { return mHeight; }
    // Points in the distorted camera image to where an ideal pinhole camera
    // with the same matrix would see them [px]. Unchanged without a lens.
    void undistort(std::vector<cv::Point2f>* points) const;

private:
    cv::Mat mCameraMatrix;  // 3x3, CV_64F
    cv::Mat mDistortion;    // 1xN, CV_64F
    int mWidth = 0, mHeight = 0;
};

// The table's top-down frame: its size [px] and four corner tags with the
// place [px] each one's centre has in it.
struct TablePlan {
    int width = 0, height = 0;
    std::map<int, cv::Point2f> corners;  // tag id -> position in the table frame
    // JSON: {"frame": [W, H], "corners": {"96": [x, y], "97": [x, y], ...}}
    // with exactly four ids 0..lastId, positions inside the frame, no three in
    // a line. False with *error otherwise.
    bool load(const std::string& path, int lastId, std::string* error);
    bool parse(const std::string& text, int lastId, std::string* error);
};

// The homography taking the corner tags' centres as seen (undistorted camera
// pixels, by id) to their table positions; false while any of the four is
// missing or they make no proper quadrilateral.
bool tableHomography(const TablePlan& plan, const std::map<int, cv::Point2f>& seen, cv::Matx33d* homography);
// Points through a homography.
void applyHomography(const cv::Matx33d& homography, std::vector<cv::Point2f>* points);

// The tag's position on its robot in tag sides: dx to the robot's right, dy
// ahead (towards the tag's top edge), from the robot's centre to the tag's.
struct TagOffset {
    double dx = 0, dy = 0;
};

// What one PARTICLE says.
struct TagPose {
    int id = -1;
    double x = 0, y = 0;     // [px] the robot's centre, served frame, y down
    double headingDeg = 0;   // [deg] 0..360: 0 along +x, 90 up the image (-y), anticlockwise as seen
    double sidePx = 0;       // [px] the tag's mean side length, served frame
};

// The heading [deg, 0..360) of a direction (dx, dy) in image axes (y down),
// as the controller reckons it: atan2(-dy, dx).
double headingOf(double dx, double dy);
// The pose from the tag's corners in the served frame (top-left, top-right,
// bottom-right, bottom-left): centre where the diagonals cross (a perspective
// keeps it), heading from the bottom edge's middle to the top edge's.
TagPose poseOf(int id, const cv::Point2f corner[4], const TagOffset& offset);

#endif
