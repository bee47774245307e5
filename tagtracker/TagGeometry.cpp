#include "TagGeometry.h"

#include <cmath>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/Os.h"

namespace {
const double kPi = 3.14159265358979323846;

// A FileStorage node read as a matrix; an empty one when it is none.
cv::Mat matrixAt(const cv::FileStorage& fs, const char* name, const char* other) {
    cv::Mat m;
    cv::FileNode node = fs[name];
    if (node.empty()) node = fs[other];
    if (node.empty() || !node.isMap()) return m;
    try {
        node >> m;
    } catch (const cv::Exception&) {
        m.release();
    }
    return m;
}

// Twice the signed area of triangle abc.
double cross(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c) {
    return static_cast<double>(b.x - a.x) * (c.y - a.y) - static_cast<double>(b.y - a.y) * (c.x - a.x);
}
}  // namespace

bool Lens::load(const std::string& path, std::string* error) {
    std::string content;
    // Read ourselves first, so a FIFO or a device is refused unread and
    // OpenCV gets the text to parse.
    if (!osReadRegularFile(path.c_str(), 1 << 20, &content, error)) return false;
    cv::FileStorage fs;
    try {
        fs.open(content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception&) {
        *error = "is not an OpenCV calibration file (yml, xml or json)";
        return false;
    }
    if (!fs.isOpened()) {
        *error = "is not an OpenCV calibration file (yml, xml or json)";
        return false;
    }
    const cv::Mat k = matrixAt(fs, "camera_matrix", "cameraMatrix");
    const cv::Mat d = matrixAt(fs, "distortion_coefficients", "dist_coeffs");
    if (k.empty()) {
        *error = "has no camera_matrix";
        return false;
    }
    if (d.empty()) {
        *error = "has no distortion_coefficients";
        return false;
    }
    if (!set(k, d, error)) return false;
    int w = 0, h = 0;
    const cv::FileNode width = fs["image_width"], height = fs["image_height"], both = fs["cameraResolution"];
    if (width.isInt() && height.isInt()) {
        w = static_cast<int>(width);
        h = static_cast<int>(height);
    } else if (both.isSeq() && both.size() == 2 && both[0].isInt() && both[1].isInt()) {
        w = static_cast<int>(both[0]);
        h = static_cast<int>(both[1]);
    }
    if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
        mWidth = w;
        mHeight = h;
    }
    return true;
}

bool Lens::set(const cv::Mat& cameraMatrix, const cv::Mat& distortion, std::string* error) {
    if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3 || cameraMatrix.channels() != 1) {
        *error = "has a camera_matrix that is not 3x3";
        return false;
    }
    cv::Mat k, d;
    cameraMatrix.convertTo(k, CV_64F);
    distortion.reshape(1, 1).convertTo(d, CV_64F);
    const int n = d.cols;
    if (d.rows != 1 || (n != 4 && n != 5 && n != 8 && n != 12 && n != 14)) {
        *error = "has " + std::to_string(d.total()) + " distortion_coefficients, not 4, 5, 8, 12 or 14";
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(k.at<double>(r, c))) {
                *error = "has a camera_matrix value that is not a number";
                return false;
            }
        }
    }
    for (int c = 0; c < n; ++c) {
        if (!std::isfinite(d.at<double>(0, c))) {
            *error = "has a distortion_coefficients value that is not a number";
            return false;
        }
    }
    const double fx = k.at<double>(0, 0), fy = k.at<double>(1, 1);
    if (!(fx > 0) || !(fy > 0) || k.at<double>(1, 0) != 0 || k.at<double>(2, 0) != 0 || k.at<double>(2, 1) != 0 ||
        k.at<double>(2, 2) != 1) {
        *error = "has a camera_matrix that is no camera's (fx, fy above 0; last row 0 0 1)";
        return false;
    }
    mCameraMatrix = k;
    mDistortion = d;
    return true;
}

void Lens::undistort(std::vector<cv::Point2f>* points) const {
    if (empty() || points->empty()) return;
    std::vector<cv::Point2f> out;
    // P = the same matrix: the answer stays in pixels of this camera.
    cv::undistortPoints(*points, out, mCameraMatrix, mDistortion, cv::noArray(), mCameraMatrix);
    *points = out;
}

bool TablePlan::load(const std::string& path, int lastId, std::string* error) {
    std::string content;
    if (!osReadRegularFile(path.c_str(), 1 << 20, &content, error)) return false;
    return parse(content, lastId, error);
}

bool TablePlan::parse(const std::string& text, int lastId, std::string* error) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "is not JSON ({\"frame\": [W, H], \"corners\": {\"ID\": [x, y], ...}})";
        return false;
    }
    const auto frame = j.find("frame");
    if (frame == j.end() || !frame->is_array() || frame->size() != 2 || !(*frame)[0].is_number_integer() ||
        !(*frame)[1].is_number_integer()) {
        *error = "needs \"frame\": [WIDTH, HEIGHT] in whole pixels";
        return false;
    }
    const long w = (*frame)[0].get<long>(), h = (*frame)[1].get<long>();
    if (w < 16 || h < 16 || w > 8192 || h > 8192) {
        *error = "\"frame\" wants a width and height of 16 to 8192 pixels";
        return false;
    }
    const auto list = j.find("corners");
    if (list == j.end() || !list->is_object() || list->size() != 4) {
        *error = "needs \"corners\" with exactly four tags: {\"ID\": [x, y], ...}";
        return false;
    }
    std::map<int, cv::Point2f> found;
    for (auto it = list->begin(); it != list->end(); ++it) {
        const std::string& key = it.key();
        char* end = nullptr;
        const long id = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || *end != '\0' || id < 0 || id > lastId) {
            *error = "corner tag '" + key + "' is not an id 0 to " + std::to_string(lastId);
            return false;
        }
        const nlohmann::json& at = it.value();
        if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number()) {
            *error = "corner tag " + key + " wants a position [x, y]";
            return false;
        }
        const double x = at[0].get<double>(), y = at[1].get<double>();
        if (!(x >= 0 && x <= static_cast<double>(w) && y >= 0 && y <= static_cast<double>(h))) {
            *error = "corner tag " + key + " lies outside the frame";
            return false;
        }
        found[static_cast<int>(id)] = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    }
    if (found.size() != 4) {
        *error = "names one corner tag twice";
        return false;
    }
    std::vector<cv::Point2f> p;
    for (const auto& c : found) p.push_back(c.second);
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            for (int c = b + 1; c < 4; ++c) {
                if (std::fabs(cross(p[static_cast<std::size_t>(a)], p[static_cast<std::size_t>(b)],
                                    p[static_cast<std::size_t>(c)])) < 1.0) {
                    *error = "has three corner tags in a line: they must span the table";
                    return false;
                }
            }
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    corners = found;
    return true;
}

bool tableHomography(const TablePlan& plan, const std::map<int, cv::Point2f>& seen, cv::Matx33d* homography) {
    std::vector<cv::Point2f> from, to;
    for (const auto& c : plan.corners) {
        const auto s = seen.find(c.first);
        if (s == seen.end()) return false;
        from.push_back(s->second);
        to.push_back(c.second);
    }
    if (from.size() != 4) return false;
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            for (int c = b + 1; c < 4; ++c) {
                if (std::fabs(cross(from[static_cast<std::size_t>(a)], from[static_cast<std::size_t>(b)],
                                    from[static_cast<std::size_t>(c)])) < 1.0) {
                    return false;
                }
            }
        }
    }
    const cv::Mat h = cv::getPerspectiveTransform(from, to);
    if (h.empty()) return false;
    cv::Mat h64;
    h.convertTo(h64, CV_64F);
    const cv::Matx33d m(h64.ptr<double>());
    for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(m.val[k])) return false;
    }
    *homography = m;
    return true;
}

void applyHomography(const cv::Matx33d& homography, std::vector<cv::Point2f>* points) {
    if (points->empty()) return;
    std::vector<cv::Point2f> out;
    cv::perspectiveTransform(*points, out, cv::Mat(homography));
    *points = out;
}

double headingOf(double dx, double dy) {
    double deg = std::atan2(-dy, dx) * 180.0 / kPi;
    if (deg < 0) deg += 360.0;
    if (deg >= 360.0) deg -= 360.0;
    return deg;
}

TagPose poseOf(int id, const cv::Point2f corner[4], const TagOffset& offset) {
    TagPose pose;
    pose.id = id;
    const cv::Point2d p0(corner[0]), p1(corner[1]), p2(corner[2]), p3(corner[3]);
    // Diagonals p0-p2 and p1-p3 crossing: p0 + t (p2 - p0).
    const cv::Point2d d02 = p2 - p0, d13 = p3 - p1, d01 = p1 - p0;
    const double den = d02.x * d13.y - d02.y * d13.x;
    cv::Point2d centre = (p0 + p1 + p2 + p3) * 0.25;
    if (std::fabs(den) > 1e-9) {
        const double t = (d01.x * d13.y - d01.y * d13.x) / den;
        centre = p0 + d02 * t;
    }
    const cv::Point2d forward = (p0 + p1) * 0.5 - (p3 + p2) * 0.5;
    pose.headingDeg = headingOf(forward.x, forward.y);
    pose.sidePx = (cv::norm(p1 - p0) + cv::norm(p2 - p1) + cv::norm(p3 - p2) + cv::norm(p0 - p3)) / 4;
    const double len = cv::norm(forward);
    cv::Point2d f(0, -1);
    if (len > 1e-9) f = forward / len;
    const cv::Point2d right(-f.y, f.x);  // y down: a quarter turn clockwise as seen
    const cv::Point2d tagFromCentre = (right * offset.dx + f * offset.dy) * pose.sidePx;
    pose.x = centre.x - tagFromCentre.x;
    pose.y = centre.y - tagFromCentre.y;
    return pose;
}
