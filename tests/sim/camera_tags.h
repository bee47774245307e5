// Reads the tags in a camera image with OpenCV's ArUco detector, as a tag
// tracker would, for the camera's tests and benchmark.
#ifndef CAMERA_TAGS_H
#define CAMERA_TAGS_H

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <map>
#include <vector>

struct SeenTag {
    cv::Point2d centre;  // [image px] the mean of its corners
    double headingDeg = 0;  // towards its top edge, counter-clockwise with y up, [0, 360)
};

// Every ArUco 4x4 tag in image, by id. With a camera matrix, the corners are
// undistorted first (into the same matrix's pixels).
inline std::map<int, SeenTag> seeTags(const cv::Mat& image, const cv::Matx33d* camera = nullptr,
                                      const cv::Vec<double, 5>* distortion = nullptr) {
    static const cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
    cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
    parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(image, dictionary, corners, ids, parameters);
    std::map<int, SeenTag> seen;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<cv::Point2f> c = corners[i];
        if (camera != nullptr) cv::undistortPoints(corners[i], c, *camera, *distortion, cv::noArray(), *camera);
        const cv::Point2d mean = cv::Point2d(c[0] + c[1] + c[2] + c[3]) * 0.25;
        const cv::Point2d top = cv::Point2d(c[0] + c[1]) * 0.5 - mean;
        double heading = std::atan2(-top.y, top.x) * 180 / CV_PI;
        if (heading < 0) heading += 360;
        seen[ids[i]] = SeenTag{mean, heading};
    }
    return seen;
}

// [deg] The smaller angle between two headings.
inline double headingApart(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

#endif
