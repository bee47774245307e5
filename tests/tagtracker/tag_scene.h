// Rendered camera frames with tags at known poses, for the tag tracker's
// tests and benchmark: ArUco markers from OpenCV's dictionary, AprilTag
// 36h11 drawn here from the family's code bits.
#ifndef TAG_SCENE_H
#define TAG_SCENE_H

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <apriltag.h>
#include <tag36h11.h>
}

#include "TagDetector.h"

// A tag's true pose: centre [px, pixel centres at whole numbers], heading
// [deg, the controller's: 0 along +x, 90 up the image], side [px] of its
// dark square.
struct SceneTag {
    int id = 0;
    double x = 0, y = 0, headingDeg = 0, side = 30;
};

// The tag's picture, one pixel a cell, and how many cells of it make the
// dark square whose side is the tag's side.
inline cv::Mat tagPicture(TagFamily family, int id, int* squareCells) {
    if (family == TagFamily::Aruco4x4_100) {
        cv::Mat m;
        cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), id, 6, m, 1);
        *squareCells = 6;
        return m;
    }
    apriltag_family_t* f = tag36h11_create();
    const int total = f->total_width, square = f->width_at_border;
    const int start = (total - square) / 2;
    cv::Mat m(total, total, CV_8UC1, cv::Scalar(0));
    // The ring outside the dark square is white (this family's border is not reversed).
    m.row(0).setTo(255);
    m.row(total - 1).setTo(255);
    m.col(0).setTo(255);
    m.col(total - 1).setTo(255);
    const uint64_t code = f->codes[id];
    for (uint32_t i = 0; i < f->nbits; ++i) {
        if ((code >> (f->nbits - 1 - i)) & 1u) {
            m.at<unsigned char>(static_cast<int>(f->bit_y[i]) + start, static_cast<int>(f->bit_x[i]) + start) = 255;
        }
    }
    tag36h11_destroy(f);
    *squareCells = square;
    return m;
}

// Draws the tag onto a white-backed grey frame (darkest wins, so tags close
// together do not blank each other), 4x supersampled.
inline void drawTag(cv::Mat* frame, TagFamily family, const SceneTag& t) {
    int squareCells = 0;
    const cv::Mat cells = tagPicture(family, t.id, &squareCells);
    const double cellsAll = cells.cols;
    // A white quiet zone of one cell round the picture.
    cv::Mat picture;
    cv::copyMakeBorder(cells, picture, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    const double cellPx = t.side / squareCells;
    const double halfAll = (cellsAll / 2 + 1) * cellPx;  // [px] centre to the picture's edge
    const double reach = halfAll * std::sqrt(2.0) + 2;
    const cv::Rect box = cv::Rect(static_cast<int>(std::floor(t.x - reach)), static_cast<int>(std::floor(t.y - reach)),
                                  static_cast<int>(2 * reach) + 2, static_cast<int>(2 * reach) + 2) &
                         cv::Rect(0, 0, frame->cols, frame->rows);
    if (box.area() <= 0) return;
    const int k = 4;
    const double h = t.headingDeg * M_PI / 180;
    const cv::Point2d f(std::cos(h), -std::sin(h)), right(std::sin(h), std::cos(h));
    // Continuous coordinates (a pixel spans [i, i+1]): picture cell u,v
    // (0..n) -> frame point, then into the supersampled box.
    const double n = picture.cols;
    const cv::Point2d c(t.x + 0.5, t.y + 0.5);
    // point(u, v) = c + (u/n - 1/2) 2 halfAll right - (v/n - 1/2) 2 halfAll f
    const double s = 2 * halfAll / n;
    cv::Matx23d a(k * s * right.x, -k * s * f.x, 0, k * s * right.y, -k * s * f.y, 0);
    const cv::Point2d origin = c - right * halfAll + f * halfAll;  // u = v = 0
    a(0, 2) = k * (origin.x - box.x);
    a(1, 2) = k * (origin.y - box.y);
    // To pixel indices: x_i = A (u_i + 1/2) - 1/2.
    a(0, 2) += 0.5 * (a(0, 0) + a(0, 1)) - 0.5;
    a(1, 2) += 0.5 * (a(1, 0) + a(1, 1)) - 0.5;
    cv::Mat big;
    cv::warpAffine(picture, big, cv::Mat(a), cv::Size(box.width * k, box.height * k), cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::Mat small;
    cv::resize(big, small, box.size(), 0, 0, cv::INTER_AREA);
    cv::Mat target = (*frame)(box);
    cv::min(target, small, target);
}

inline cv::Mat renderScene(int width, int height, TagFamily family, const std::vector<SceneTag>& tags) {
    cv::Mat frame(height, width, CV_8UC1, cv::Scalar(235));
    for (const SceneTag& t : tags) drawTag(&frame, family, t);
    return frame;
}

// As a camera sees it: lens blur (sigma 0.8 px), light falling off by 50
// grey levels across the table, sensor noise (sigma 3 levels).
inline void cameraLike(cv::Mat* frame, unsigned seed) {
    cv::GaussianBlur(*frame, *frame, cv::Size(0, 0), 0.8);
    cv::Mat light(frame->size(), CV_16SC1);
    for (int y = 0; y < frame->rows; ++y) {
        for (int x = 0; x < frame->cols; ++x) {
            light.at<short>(y, x) = static_cast<short>(-50.0 * (x + y) / (frame->cols + frame->rows));
        }
    }
    cv::Mat noise(frame->size(), CV_16SC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::Mat sum;
    frame->convertTo(sum, CV_16SC1);
    sum += light + noise;
    sum.convertTo(*frame, CV_8UC1);  // saturating
}

// count tags on a grid over the frame, each in its own cell, at random
// headings and offsets within the cell; ids 0..count-1.
inline std::vector<SceneTag> gridOfTags(int width, int height, int count, double side, unsigned seed) {
    std::mt19937 rng(seed);
    int cols = 1;
    while (cols * cols * height < count * width) ++cols;
    int rows = (count + cols - 1) / cols;
    const double cw = static_cast<double>(width) / cols, ch = static_cast<double>(height) / rows;
    const double room = std::max(0.0, std::min(cw, ch) / 2 - side * 0.9);
    std::uniform_real_distribution<double> jitter(-room, room), heading(0, 360);
    std::vector<SceneTag> tags;
    for (int i = 0; i < count; ++i) {
        SceneTag t;
        t.id = i;
        t.x = (i % cols + 0.5) * cw + jitter(rng);
        t.y = (i / cols + 0.5) * ch + jitter(rng);
        t.headingDeg = heading(rng);
        t.side = side;
        tags.push_back(t);
    }
    return tags;
}

#endif
