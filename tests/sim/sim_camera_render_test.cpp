// The camera's drawing, read back with OpenCV's ArUco detector: each tag
// where its robot is and turned with its heading, the bodies their true size,
// the lens as OpenCV's model of it, all at the sizes and looks the options give.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "CameraRender.h"
#include "camera_tags.h"

namespace {

// OpenCV on this thread alone, as arena-sim's camera runs it (its worker
// pool, TBB here, is not instrumented for the thread sanitizer).
const bool kOpenCvSequential = (cv::setNumThreads(0), true);

// Robots over the whole table at every 15 degrees, off the pixel grid by
// varied fractions, each carrying tag k; headings and positions both sweep.
std::vector<CameraPose> sweep() {
    std::vector<CameraPose> robots;
    for (int k = 0; k < 24; ++k) {
        CameraPose p;
        p.x = 60 + (k % 6) * 100 + 0.13 * k;   // [tracker px] 640 x 480 table
        p.y = 60 + (k / 6) * 110 + 0.29 * k;
        p.headingDeg = 15.0 * k + 0.4;
        p.tag = k;
        robots.push_back(p);
    }
    return robots;
}

struct LookCase {
    const char* name;
    int width, height;
    double tagSizeCm, noise, blur;
    // What a tracker pixel is in the image: the table scaled alike and centred.
    double scale, offsetX, offsetY;
    // [px], [deg] how far the detector may be off: the tracker's goal of 1 px
    // and 3 degrees on small tags, finer where the tags have pixels to spare
    // (so half a pixel off is caught).
    double positionPx, headingDeg;
};

// Named in test lists by its name alone.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class CameraLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(CameraLookTest, EachTagSitsOnItsRobotTurnedWithItsHeading) {
    const LookCase& c = GetParam();
    CameraLook look;
    look.width = c.width;
    look.height = c.height;
    look.tagSizeCm = c.tagSizeCm;
    look.noise = c.noise;
    look.blur = c.blur;
    CameraRender render(look);
    const std::vector<CameraPose> robots = sweep();
    const cv::Mat& image = render.render(robots);
    ASSERT_EQ(image.cols, c.width);
    ASSERT_EQ(image.rows, c.height);
    const std::map<int, SeenTag> seen = seeTags(image);
    ASSERT_EQ(seen.size(), robots.size()) << "every tag is read";
    for (const CameraPose& r : robots) {
        const auto it = seen.find(r.tag);
        ASSERT_NE(it, seen.end()) << "tag " << r.tag;
        const cv::Point2d truth(c.offsetX + c.scale * r.x, c.offsetY + c.scale * r.y);
        EXPECT_LT(cv::norm(it->second.centre - truth), c.positionPx) << "tag " << r.tag << " at " << it->second.centre
                                                            << ", robot at " << truth;
        EXPECT_LT(headingApart(it->second.headingDeg, r.headingDeg), c.headingDeg)
            << "tag " << r.tag << " seen at " << it->second.headingDeg << " deg, robot at " << r.headingDeg;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, CameraLookTest,
    ::testing::Values(LookCase{"default1280x720", 1280, 720, 3.0, 0, 0, 1.5, 160, 0, 0.3, 1.5},
                      LookCase{"tracker640x480", 640, 480, 3.0, 0, 0, 1.0, 0, 0, 1.0, 3.0},
                      LookCase{"tall800x800", 800, 800, 3.0, 0, 0, 1.25, 0, 100, 0.5, 2.0},
                      LookCase{"full1920x1080", 1920, 1080, 2.5, 0, 0, 2.25, 240, 0, 0.4, 1.5},
                      // Noise as in the stream's test: there every tag is read.
                      LookCase{"noisyBlurred", 1280, 720, 3.0, 6, 1.2, 1.5, 160, 0, 0.4, 1.5}),
    [](const ::testing::TestParamInfo<LookCase>& p) { return std::string(p.param.name); });

// A bent lens moves the tags off their ideal places; undistorting what is
// seen with the documented camera model (focal length the width, centre
// the image's) puts them back.
TEST(CameraLens, DistortionIsOpenCvsRadialModel) {
    for (const double k1 : {-0.2, 0.15}) {
        CameraLook look;
        look.k1 = k1;
        CameraRender render(look);
        const cv::Matx33d camera(1280, 0, 639.5, 0, 1280, 359.5, 0, 0, 1);
        const cv::Vec<double, 5> distortion(k1, 0, 0, 0, 0);
        const std::vector<CameraPose> robots = sweep();
        const cv::Mat& image = render.render(robots);
        const std::map<int, SeenTag> bent = seeTags(image);
        const std::map<int, SeenTag> straightened = seeTags(image, &camera, &distortion);
        ASSERT_EQ(straightened.size(), robots.size()) << "k1 " << k1;
        double mostMoved = 0;
        for (const CameraPose& r : robots) {
            const cv::Point2d truth(160 + 1.5 * r.x, 1.5 * r.y);
            mostMoved = std::max(mostMoved, cv::norm(bent.at(r.tag).centre - truth));
            EXPECT_LT(cv::norm(straightened.at(r.tag).centre - truth), 1.0) << "k1 " << k1 << ", tag " << r.tag;
        }
        EXPECT_GT(mostMoved, 5.0) << "k1 " << k1 << " bends the image";
    }
}

// A robot without a tag is a plain white disc of the robot's diameter; one
// half off the image is drawn as far as it shows.
TEST(CameraBodies, DiscsOfTheRobotsTrueSize) {
    CameraLook look;  // 1280 x 720: 10 px per cm
    CameraRender render(look);
    CameraPose plain;
    plain.x = 320.4;
    plain.y = 240.7;
    CameraPose edge;  // its centre on the image's left edge, over the floor beside the table
    edge.x = -107;
    edge.y = 100;
    edge.tag = 5;
    const cv::Mat& image = render.render({plain, edge});
    EXPECT_TRUE(seeTags(image).empty()) << "no tag on the plain robot, none readable on the one half off the image";
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    const cv::Point2d c(160 + 1.5 * plain.x, 1.5 * plain.y);
    const cv::Rect box(static_cast<int>(c.x) - 40, static_cast<int>(c.y) - 40, 80, 80);
    const cv::Mat around = grey(box);
    const double table = grey.at<unsigned char>(box.y, box.x);
    // Pixels count by how far they are from the table's grey to the body's
    // white, so edge pixels count by their share.
    double white = 0;
    for (int y = 0; y < around.rows; ++y) {
        for (int x = 0; x < around.cols; ++x) {
            white += (around.at<unsigned char>(y, x) - table) / (235 - table);
        }
    }
    const double pi = 3.14159265358979;
    EXPECT_NEAR(white, pi * 22.5 * 22.5, 0.02 * pi * 22.5 * 22.5) << "the body, 2.25 cm in radius";
    EXPECT_EQ(grey.at<unsigned char>(150 + 19, 0), 235) << "the half of the robot that shows, below its tag";
}

}  // namespace
