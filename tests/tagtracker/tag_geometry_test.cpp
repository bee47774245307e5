// The served pose's maths: heading convention, centre of a seen square, the
// lens undone, the table's homography, and the files that give them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "TagGeometry.h"
#include "temp_dir.h"

namespace {

TEST(TagHeading, IsTheControllersConventionWithYDownwards) {
    struct Case {
        double dx, dy, deg;
    };
    for (const Case& c : {Case{1, 0, 0}, Case{1, -1, 45}, Case{0, -1, 90}, Case{-1, 0, 180}, Case{0, 1, 270},
                          Case{1, 1, 315}, Case{1, -1e-12, 0}, Case{-3, 3, 225}}) {
        const double h = headingOf(c.dx, c.dy);
        EXPECT_NEAR(h, c.deg, 1e-6) << c.dx << "," << c.dy;
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 360);
    }
}

TEST(TagPose, CentreWhereTheDiagonalsCrossHeadingFromBottomToTop) {
    struct Case {
        cv::Point2f c[4];  // top-left, top-right, bottom-right, bottom-left
        double x, y, heading, side;
    };
    const Case cases[] = {
        // Upright square: heading up the image.
        {{{8, 18}, {12, 18}, {12, 22}, {8, 22}}, 10, 20, 90, 4},
        // Turned a quarter clockwise as seen: top edge on the right.
        {{{12, 18}, {12, 22}, {8, 22}, {8, 18}}, 10, 20, 0, 4},
        // Upside down.
        {{{12, 22}, {8, 22}, {8, 18}, {12, 18}}, 10, 20, 270, 4},
        // A square seen in perspective, its far edge shorter: the diagonals
        // cross at (3, 1.6), the corners' mean is (3, 2).
        {{{1, 0}, {5, 0}, {6, 4}, {0, 4}}, 3, 1.6, 90, (10 + 2 * std::sqrt(17.0)) / 4},
    };
    for (const Case& c : cases) {
        const TagPose p = poseOf(5, c.c, TagOffset());
        EXPECT_EQ(p.id, 5);
        EXPECT_NEAR(p.x, c.x, 1e-4);
        EXPECT_NEAR(p.y, c.y, 1e-4);
        EXPECT_NEAR(p.headingDeg, c.heading, 1e-3);
        EXPECT_NEAR(p.sidePx, c.side, 1e-4);
    }
}

// The usual radial and tangential model, written out, taking an ideal
// pinhole pixel to where the lens shows it.
cv::Point2f distort(const cv::Point2f& ideal, const cv::Matx33d& k, const double d[5]) {
    const double x = (ideal.x - k(0, 2)) / k(0, 0), y = (ideal.y - k(1, 2)) / k(1, 1);
    const double r2 = x * x + y * y;
    const double radial = 1 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
    const double xd = x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
    const double yd = y * radial + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
    return cv::Point2f(static_cast<float>(xd * k(0, 0) + k(0, 2)), static_cast<float>(yd * k(1, 1) + k(1, 2)));
}

const cv::Matx33d kCamera(520, 0, 318.5, 0, 515, 241.2, 0, 0, 1);
const double kDistortion[5] = {-0.28, 0.09, 0.0012, -0.0008, -0.01};
const std::vector<cv::Point2f> kIdeal = {{318.5f, 241.2f}, {40, 30}, {600, 60}, {610, 450}, {25, 470}, {200, 300}};

void expectUndoesTheLens(const Lens& lens) {
    std::vector<cv::Point2f> seen;
    for (const cv::Point2f& p : kIdeal) seen.push_back(distort(p, kCamera, kDistortion));
    ASSERT_GT(cv::norm(seen[1] - kIdeal[1]), 5.0);  // the lens moves the corners
    lens.undistort(&seen);
    ASSERT_EQ(seen.size(), kIdeal.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_NEAR(seen[k].x, kIdeal[k].x, 0.05) << k;
        EXPECT_NEAR(seen[k].y, kIdeal[k].y, 0.05) << k;
    }
}

TEST(TagLens, UndistortsIntoTheSameCamerasPixels) {
    Lens lens;
    std::string why;
    ASSERT_TRUE(lens.set(cv::Mat(kCamera), cv::Mat(1, 5, CV_64F, const_cast<double*>(kDistortion)), &why)) << why;
    expectUndoesTheLens(lens);
}

TEST(TagLens, ReadsTheCalibrationFilesOpenCVWrites) {
    TempDir dir("tag-lens");
    struct Case {
        const char* file;
        const char* matrixName;
        const char* distortionName;
        int width, height;  // the size the file gives, if it gives one
    };
    for (const Case& c : {Case{"chessboard.yml", "camera_matrix", "distortion_coefficients", 640, 480},
                          Case{"interactive.xml", "cameraMatrix", "dist_coeffs", 1280, 720},
                          Case{"bare.json", "camera_matrix", "distortion_coefficients", 0, 0}}) {
        const std::string path = dir.file(c.file);
        {
            cv::FileStorage fs(path, cv::FileStorage::WRITE);
            if (std::string(c.matrixName) == "cameraMatrix") {
                fs << "cameraResolution" << std::vector<int>{c.width, c.height};
            } else if (c.width > 0) {
                fs << "image_width" << c.width << "image_height" << c.height;
            }
            fs << c.matrixName << cv::Mat(kCamera);
            fs << c.distortionName << cv::Mat(5, 1, CV_64F, const_cast<double*>(kDistortion));
        }
        Lens lens;
        std::string why;
        ASSERT_TRUE(lens.load(path, &why)) << c.file << ": " << why;
        expectUndoesTheLens(lens);
        EXPECT_EQ(lens.calibratedWidth(), c.width) << c.file;
        EXPECT_EQ(lens.calibratedHeight(), c.height) << c.file;
    }
}

TEST(TagLens, RefusesWhatIsNoCalibration) {
    TempDir dir("tag-lens-bad");
    const cv::Mat good = cv::Mat(kCamera);
    const cv::Mat five(1, 5, CV_64F, const_cast<double*>(kDistortion));
    struct Case {
        const char* name;
        cv::Mat matrix, distortion;
        const char* text;  // raw content instead, when set
        const char* says;
    };
    const Case cases[] = {
        {"nomatrix.yml", cv::Mat(), five, nullptr, "has no camera_matrix"},
        {"nodist.yml", good, cv::Mat(), nullptr, "has no distortion_coefficients"},
        {"wide.yml", cv::Mat::eye(3, 4, CV_64F), five, nullptr, "camera_matrix that is not 3x3"},
        {"three.yml", good, cv::Mat::zeros(1, 3, CV_64F), nullptr, "has 3 distortion_coefficients"},
        {"zero.yml", cv::Mat::zeros(3, 3, CV_64F), five, nullptr, "no camera's"},
        {"text.yml", cv::Mat(), cv::Mat(), "hello, world\n", "not an OpenCV calibration"},
        {"missing.yml", cv::Mat(), cv::Mat(), "", "cannot be read"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.text != nullptr) {
            if (*c.text != '\0') std::ofstream(path) << c.text;
        } else {
            cv::FileStorage fs(path, cv::FileStorage::WRITE);
            fs << "image_width" << 640;
            if (!c.matrix.empty()) fs << "camera_matrix" << c.matrix;
            if (!c.distortion.empty()) fs << "distortion_coefficients" << c.distortion;
        }
        Lens lens;
        std::string why;
        EXPECT_FALSE(lens.load(path, &why)) << c.name;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
        EXPECT_TRUE(lens.empty());
    }
}

cv::Point2f through(const cv::Matx33d& h, const cv::Point2f& p) {
    const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1);
    return cv::Point2f(static_cast<float>(v[0] / v[2]), static_cast<float>(v[1] / v[2]));
}

TablePlan planOf(const std::string& json) {
    TablePlan plan;
    std::string why;
    EXPECT_TRUE(plan.parse(json, 99, &why)) << why;
    return plan;
}

TEST(TagTable, HomographyTakesTheCameraToTheTopDownFrame) {
    // A camera tilted over the table: table = H(camera).
    const cv::Matx33d h(1.25, 0.12, -30, 0.04, 1.45, -22, 0.0004, 0.0007, 1);
    const TablePlan plan = planOf(R"({"frame": [800, 600], "corners": {"96": [20, 20], "97": [780, 20],
                                      "98": [780, 580], "99": [20, 580]}})");
    EXPECT_EQ(plan.width, 800);
    EXPECT_EQ(plan.height, 600);
    const cv::Matx33d back = h.inv();
    std::map<int, cv::Point2f> seen;
    for (const auto& c : plan.corners) seen[c.first] = through(back, c.second);
    seen[3] = cv::Point2f(1, 2);  // a robot's tag: not used
    cv::Matx33d found;
    ASSERT_TRUE(tableHomography(plan, seen, &found));
    std::vector<cv::Point2f> points = {{100, 100}, {300, 250}, {520, 410}, {10, 400}};
    std::vector<cv::Point2f> want;
    for (const cv::Point2f& p : points) want.push_back(through(h, p));
    applyHomography(found, &points);
    for (std::size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k].x, want[k].x, 0.01) << k;
        EXPECT_NEAR(points[k].y, want[k].y, 0.01) << k;
    }
}

TEST(TagTable, NoHomographyWithoutFourProperCorners) {
    const TablePlan plan = planOf(R"({"frame": [800, 600], "corners": {"1": [20, 20], "2": [780, 20],
                                      "3": [780, 580], "4": [20, 580]}})");
    cv::Matx33d found;
    const std::map<int, cv::Point2f> three = {{1, {10, 10}}, {2, {600, 12}}, {3, {610, 440}}};
    EXPECT_FALSE(tableHomography(plan, three, &found));
    const std::map<int, cv::Point2f> inLine = {{1, {10, 10}}, {2, {600, 12}}, {3, {610, 440}}, {4, {305, 11}}};
    EXPECT_FALSE(tableHomography(plan, inLine, &found));
}

TEST(TagTable, RefusesABadPlan) {
    struct Case {
        const char* json;
        const char* says;
    };
    const Case cases[] = {
        {"[1, 2]", "is not JSON"},
        {"{\"frame\": [800], \"corners\": {}}", "\"frame\""},
        {"{\"frame\": [8, 600], \"corners\": {}}", "16 to 8192"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [2, 700], \"3\": [700, 2]}}", "exactly four"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [1, 500], \"3\": [700, 2], \"x\": [9, 9]}}",
         "'x' is not an id"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [1, 500], \"3\": [700, 2], \"100\": [9, 9]}}",
         "'100' is not an id 0 to 99"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [1, 500], \"3\": [700, 2], \"4\": [900, 9]}}",
         "outside the frame"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [1, 500], \"3\": [700, 2], \"4\": \"a\"}}",
         "wants a position"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [1, 1], \"2\": [1, 500], \"3\": [700, 2], \"01\": [9, 9]}}",
         "twice"},
        {"{\"frame\": [800, 600], \"corners\": {\"1\": [0, 0], \"2\": [100, 100], \"3\": [200, 200], \"4\": [0, 500]}}",
         "in a line"},
    };
    for (const Case& c : cases) {
        TablePlan plan;
        std::string why;
        EXPECT_FALSE(plan.parse(c.json, 99, &why)) << c.json;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.json << " -> " << why;
    }
}

}  // namespace
