// The detector wrapper on rendered frames: known poses in, ids, centres,
// headings and sides out, for both families.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "FramePoser.h"
#include "TagDetector.h"
#include "TagGeometry.h"
#include "tag_scene.h"

namespace {

double headingError(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// The pose the wrapper finds for the one tag with id, or id -1.
TagPose found(const std::vector<TagCorners>& tags, int id) {
    for (const TagCorners& t : tags) {
        if (t.id == id) return poseOf(t.id, t.corner, TagOffset());
    }
    return TagPose();
}

struct PoseCase {
    TagFamily family;
    SceneTag tag;
};

class TagDetectorPose : public ::testing::TestWithParam<PoseCase> {};

TEST_P(TagDetectorPose, FindsTheTagWhereItWasDrawn) {
    const PoseCase& c = GetParam();
    TagDetector detector(c.family, 1);
    const cv::Mat frame = renderScene(640, 480, c.family, {c.tag});
    const std::vector<TagCorners> tags = detector.detect(frame);
    ASSERT_EQ(tags.size(), 1u);
    const TagPose p = found(tags, c.tag.id);
    ASSERT_EQ(p.id, c.tag.id);
    EXPECT_NEAR(p.x, c.tag.x, 1.0);
    EXPECT_NEAR(p.y, c.tag.y, 1.0);
    EXPECT_LT(headingError(p.headingDeg, c.tag.headingDeg), 3.0) << p.headingDeg;
    EXPECT_NEAR(p.sidePx, c.tag.side, 1.0);
}

const TagFamily kAruco = TagFamily::Aruco4x4_100;
const TagFamily kApril = TagFamily::April36h11;

INSTANTIATE_TEST_SUITE_P(
    Poses, TagDetectorPose,
    ::testing::Values(
        // Headings round the circle: a corner order that is off by a turn or
        // mirrored shows as 90 or 180 degrees wrong.
        PoseCase{kAruco, {7, 320.3, 240.7, 0, 40}}, PoseCase{kAruco, {7, 101.6, 88.2, 37, 40}},
        PoseCase{kAruco, {42, 500.25, 400.5, 90, 32}}, PoseCase{kAruco, {99, 250.8, 130.1, 181.5, 28}},
        PoseCase{kAruco, {0, 420.4, 330.9, 271.5, 60}}, PoseCase{kAruco, {13, 60.5, 420.3, 333, 24}},
        // A camera close over the table: tags of 110 px, bigger than the threshold window.
        PoseCase{kAruco, {21, 300.2, 240.6, 123, 110}}, PoseCase{kApril, {21, 300.2, 240.6, 123, 110}},
        PoseCase{kApril, {7, 320.3, 240.7, 0, 40}}, PoseCase{kApril, {7, 101.6, 88.2, 37, 40}},
        PoseCase{kApril, {42, 500.25, 400.5, 90, 32}}, PoseCase{kApril, {99, 250.8, 130.1, 181.5, 30}},
        PoseCase{kApril, {0, 420.4, 330.9, 271.5, 60}}, PoseCase{kApril, {13, 70.5, 410.3, 333, 28}}),
    // Names from the case (the bytes of one would change from run to run).
    [](const ::testing::TestParamInfo<PoseCase>& c) {
        return std::string(c.param.family == kAruco ? "aruco" : "april") + "_tag" +
               std::to_string(c.param.tag.id) + "_at" + std::to_string(static_cast<int>(c.param.tag.headingDeg)) +
               "deg_" + std::to_string(static_cast<int>(c.param.tag.side)) + "px_" + std::to_string(c.index);
    });

// A frame of many tags, blurred, unevenly lit and noisy as a camera's: each
// one found once, where it was drawn.
TEST(TagDetectorFrame, FindsEveryTagOfAGrid) {
    for (TagFamily family : {kAruco, kApril}) {
        SCOPED_TRACE(tagFamilyName(family));
        const std::vector<SceneTag> truth = gridOfTags(1280, 720, 30, 36, 5);
        TagDetector detector(family, 2);
        cv::Mat frame = renderScene(1280, 720, family, truth);
        cameraLike(&frame, 3);
        const std::vector<TagCorners> tags = detector.detect(frame);
        EXPECT_EQ(tags.size(), truth.size());
        double sumX = 0, sumY = 0;
        for (const SceneTag& t : truth) {
            const TagPose p = found(tags, t.id);
            ASSERT_EQ(p.id, t.id);
            EXPECT_NEAR(p.x, t.x, 1.0);
            EXPECT_NEAR(p.y, t.y, 1.0);
            EXPECT_LT(headingError(p.headingDeg, t.headingDeg), 3.0);
            sumX += p.x - t.x;
            sumY += p.y - t.y;
        }
        // Both families in one pixel convention (a pixel's centre at whole
        // numbers): no shift common to every tag.
        EXPECT_NEAR(sumX / static_cast<double>(truth.size()), 0, 0.2);
        EXPECT_NEAR(sumY / static_cast<double>(truth.size()), 0, 0.2);
    }
}

TagOptions optionsFor(TagFamily family) {
    TagOptions o;
    o.family = family;
    o.threads = 1;
    return o;
}

// What the frame serves: ignored regions, ids past 99, doubles, the offset.
TEST(TagFramePoser, ServesRobotsTagsOnly) {
    TagOptions o = optionsFor(kApril);
    o.ignore.push_back(cv::Rect(400, 300, 120, 120));
    FramePoser poser(o, Lens(), nullptr);
    const cv::Mat frame = renderScene(640, 480, kApril,
                                      {{5, 100, 100, 10, 40},
                                       {6, 460, 360, 0, 40},    // inside the ignored region
                                       {150, 250, 100, 0, 40},  // not a robot's id
                                       {8, 100, 300, 0, 36},
                                       {8, 300, 300, 45, 36}});  // twice
    std::vector<TagPose> poses;
    std::vector<std::string> notes;
    ASSERT_TRUE(poser.poses(frame, &poses, &notes));
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].id, 5);
    ASSERT_EQ(notes.size(), 2u);
    std::sort(notes.begin(), notes.end());
    EXPECT_NE(notes[0].find("tag 150 is not served"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("tag 8 is seen more than once"), std::string::npos) << notes[1];
    // Said once, not every frame.
    notes.clear();
    ASSERT_TRUE(poser.poses(frame, &poses, &notes));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(poses.size(), 1u);
}

// Frames as cameras deliver them: grey, colour, with alpha, 16 bits a
// sample; the same tag served from each, nothing from a kind it cannot read.
TEST(TagFramePoser, ReadsEveryKindOfFrameACameraGives) {
    const SceneTag tag{12, 300.4, 200.6, 75, 40};
    const cv::Mat grey = renderScene(640, 480, kAruco, {tag});
    cv::Mat colour, alpha, deep, floating;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, alpha, cv::COLOR_GRAY2BGRA);
    grey.convertTo(deep, CV_16U, 256);
    grey.convertTo(floating, CV_32F, 1.0 / 255);
    FramePoser poser(optionsFor(kAruco), Lens(), nullptr);
    std::vector<TagPose> poses;
    std::vector<std::string> notes;
    for (const cv::Mat* frame : std::vector<const cv::Mat*>{&grey, &colour, &alpha, &deep}) {
        ASSERT_TRUE(poser.poses(*frame, &poses, &notes)) << frame->channels() << " channels, depth " << frame->depth();
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_NEAR(poses[0].x, tag.x, 1.0);
        EXPECT_NEAR(poses[0].y, tag.y, 1.0);
    }
    EXPECT_FALSE(poser.poses(floating, &poses, &notes));
    EXPECT_TRUE(poses.empty());
}

// A tag half a side behind the robot's centre: the centre is served.
TEST(TagFramePoser, ServesTheRobotsCentreFromTheTagsOffset) {
    struct Case {
        double dx, dy, heading;
    };
    for (const Case& c : {Case{0, -0.5, 0}, Case{0, -0.5, 90}, Case{0.25, 0.5, 210}, Case{-1, 0, 300}}) {
        TagOptions o = optionsFor(kAruco);
        o.offset.dx = c.dx;
        o.offset.dy = c.dy;
        FramePoser poser(o, Lens(), nullptr);
        const double side = 40, cx = 320, cy = 240;
        const double h = c.heading * M_PI / 180;
        // The tag's centre: dx sides to the right of the robot, dy ahead.
        const double tx = cx + side * (c.dx * std::sin(h) + c.dy * std::cos(h));
        const double ty = cy + side * (c.dx * std::cos(h) - c.dy * std::sin(h));
        std::vector<TagPose> poses;
        std::vector<std::string> notes;
        ASSERT_TRUE(poser.poses(renderScene(640, 480, kAruco, {{3, tx, ty, c.heading, side}}), &poses, &notes));
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_NEAR(poses[0].x, cx, 1.0) << c.dx << "," << c.dy << " at " << c.heading;
        EXPECT_NEAR(poses[0].y, cy, 1.0) << c.dx << "," << c.dy << " at " << c.heading;
    }
}

// A tilted camera over a table with four corner tags: once all four are
// seen, robots' tags are served in the table's top-down frame.
TEST(TagFramePoser, ServesTheTablesFrameThroughATiltedCamera) {
    const std::vector<SceneTag> top = {{96, 40, 40, 0, 40},      {97, 760, 40, 0, 40}, {98, 760, 560, 0, 40},
                                       {99, 40, 560, 0, 40},     {5, 300.5, 200.2, 30, 40},
                                       {6, 520.3, 410.8, 250, 40}};
    const cv::Mat table = renderScene(800, 600, kAruco, top);
    // The camera sees the table's far side smaller (table -> camera pixels).
    const std::vector<cv::Point2f> tableCorners = {{0, 0}, {800, 0}, {800, 600}, {0, 600}};
    const std::vector<cv::Point2f> cameraCorners = {{110, 40}, {540, 60}, {630, 470}, {20, 430}};
    const cv::Mat tilt = cv::getPerspectiveTransform(tableCorners, cameraCorners);
    cv::Mat camera;
    cv::warpPerspective(table, camera, tilt, cv::Size(640, 480), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(235));

    TablePlan plan;
    std::string why;
    ASSERT_TRUE(plan.parse(R"({"frame": [800, 600], "corners": {"96": [40, 40], "97": [760, 40],
                                  "98": [760, 560], "99": [40, 560]}})",
                           99, &why))
        << why;
    FramePoser poser(optionsFor(kAruco), Lens(), &plan);
    std::vector<TagPose> poses;
    std::vector<std::string> notes;
    // Without the corner tags there is no table frame: nothing to serve.
    cv::Mat blind = camera.clone();
    blind(cv::Rect(0, 0, 640, 120)).setTo(235);
    EXPECT_FALSE(poser.poses(blind, &poses, &notes));
    EXPECT_TRUE(poses.empty());

    ASSERT_TRUE(poser.poses(camera, &poses, &notes));
    ASSERT_EQ(poses.size(), 2u);  // the corner tags are the table's, not robots
    for (std::size_t k = 0; k < 2; ++k) {
        const SceneTag& t = top[4 + k];
        EXPECT_EQ(poses[k].id, t.id);
        EXPECT_NEAR(poses[k].x, t.x, 1.0);
        EXPECT_NEAR(poses[k].y, t.y, 1.0);
        EXPECT_LT(headingError(poses[k].headingDeg, t.headingDeg), 3.0);
        EXPECT_NEAR(poses[k].sidePx, t.side, 1.5);
    }
}

// A wide lens bends the frame: with the camera's calibration the tags are
// served where a pinhole camera would see them; without it, off by pixels.
TEST(TagFramePoser, UndoesTheLensBeforeThePose) {
    const cv::Matx33d k(560, 0, 322.5, 0, 555, 236.5, 0, 0, 1);
    const cv::Mat d = (cv::Mat_<double>(1, 5) << -0.32, 0.11, 0.0009, -0.0007, 0);
    // Near the corners, where the lens moves things most.
    const std::vector<SceneTag> truth = {{4, 70.5, 60.2, 20, 36}, {11, 575.3, 70.8, 135, 36},
                                         {23, 80.6, 420.4, 250, 36}, {31, 320.2, 240.1, 300, 36}};
    const cv::Mat ideal = renderScene(640, 480, kAruco, truth);
    // Each camera pixel shows the ideal frame where its undistorted point falls.
    std::vector<cv::Point2f> pixels;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) pixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    std::vector<cv::Point2f> from;
    cv::undistortPoints(pixels, from, k, d, cv::noArray(), k);
    cv::Mat map(480, 640, CV_32FC2, from.data());
    cv::Mat seen;
    cv::remap(ideal, seen, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(235));

    Lens lens;
    std::string why;
    ASSERT_TRUE(lens.set(cv::Mat(k), d, &why)) << why;
    for (bool withLens : {true, false}) {
        FramePoser poser(optionsFor(kAruco), withLens ? lens : Lens(), nullptr);
        std::vector<TagPose> poses;
        std::vector<std::string> notes;
        ASSERT_TRUE(poser.poses(seen, &poses, &notes));
        ASSERT_EQ(poses.size(), truth.size());
        double worst = 0;
        for (std::size_t n = 0; n < truth.size(); ++n) {
            EXPECT_EQ(poses[n].id, truth[n].id);
            const double off = std::hypot(poses[n].x - truth[n].x, poses[n].y - truth[n].y);
            worst = std::max(worst, off);
            if (withLens) {
                EXPECT_LT(off, 1.0) << "tag " << truth[n].id;
                EXPECT_LT(headingError(poses[n].headingDeg, truth[n].headingDeg), 3.0) << "tag " << truth[n].id;
                EXPECT_NEAR(poses[n].sidePx, truth[n].side, 1.0) << "tag " << truth[n].id;
            }
        }
        // The lens is strong enough to matter: without it the corners are pixels off.
        if (!withLens) {
            EXPECT_GT(worst, 5.0);
        }
    }
}

}  // namespace
