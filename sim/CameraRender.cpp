#include "CameraRender.h"

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Each drawing is made this many times finer and averaged down, so edges
// fall between pixels as a real camera's do (sub-pixel positions survive).
const int kSupersample = 4;
// The tag's image: 6 cells (4 of bits, a black border each side) of this many pixels.
const int kMarkerCellPx = 16;
const int kMarkerCells = 6;
const int kFixedBits = 4;  // cv::circle's fractional bits
const int kNoiseMarginPx = 64;  // [px] the noise's draw is this much wider and taller than the image

const cv::Scalar kFloor(45, 45, 45);
const cv::Scalar kTable(125, 130, 130);
const cv::Scalar kWall(60, 75, 95);
const cv::Scalar kBody(235, 235, 235);

cv::Point fixedPoint(cv::Point2d p) {
    return {static_cast<int>(std::lround(p.x * (1 << kFixedBits))), static_cast<int>(std::lround(p.y * (1 << kFixedBits)))};
}

}  // namespace

CameraRender::CameraRender(const CameraLook& look) : mLook(look), mRng(static_cast<std::uint64_t>(look.seed) + 7) {
    mScale = std::min(look.width / look.frameWidthPx, look.height / look.frameHeightPx);
    mOffsetX = (look.width - mScale * look.frameWidthPx) / 2;
    mOffsetY = (look.height - mScale * look.frameHeightPx) / 2;
    mPxPerCm = mScale / look.cmPerFramePixel;

    mBackground = cv::Mat(look.height, look.width, CV_8UC3, kFloor);
    // Pixel centres are whole coordinates: the table covers [-0.5, w - 0.5] of the frame.
    const cv::Point2d topLeft = toImage(-0.5, -0.5), bottomRight = toImage(look.frameWidthPx - 0.5, look.frameHeightPx - 0.5);
    const double wallPx = std::max(1.0, 0.5 * mPxPerCm);
    cv::rectangle(mBackground, fixedPoint(topLeft - cv::Point2d(wallPx, wallPx)),
                  fixedPoint(bottomRight + cv::Point2d(wallPx, wallPx)), kWall, cv::FILLED, cv::LINE_AA, kFixedBits);
    cv::rectangle(mBackground, fixedPoint(topLeft), fixedPoint(bottomRight), kTable, cv::FILLED, cv::LINE_AA, kFixedBits);
    mMarkers.resize(100);

    if (look.k1 != 0) {
        // For each pixel of the distorted image, the ideal point it shows.
        std::vector<cv::Point2f> distorted;
        distorted.reserve(static_cast<std::size_t>(look.width) * static_cast<std::size_t>(look.height));
        for (int v = 0; v < look.height; ++v) {
            for (int u = 0; u < look.width; ++u) distorted.emplace_back(static_cast<float>(u), static_cast<float>(v));
        }
        std::vector<cv::Point2f> ideal;
        const cv::Matx33d k = cameraMatrix();
        cv::undistortPoints(distorted, ideal, k, distortion(), cv::noArray(), k,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 40, 1e-6));
        mMapX.create(look.height, look.width, CV_32F);
        mMapY.create(look.height, look.width, CV_32F);
        for (int v = 0; v < look.height; ++v) {
            float* mx = mMapX.ptr<float>(v);
            float* my = mMapY.ptr<float>(v);
            for (int u = 0; u < look.width; ++u) {
                const cv::Point2f& p = ideal[static_cast<std::size_t>(v) * static_cast<std::size_t>(look.width) +
                                             static_cast<std::size_t>(u)];
                mx[u] = p.x;
                my[u] = p.y;
            }
        }
    }
}

cv::Matx33d CameraRender::cameraMatrix() const {
    const double f = mLook.width;
    return {f, 0, (mLook.width - 1) / 2.0, 0, f, (mLook.height - 1) / 2.0, 0, 0, 1};
}

const cv::Mat& CameraRender::marker(int tag) {
    cv::Mat& m = mMarkers[static_cast<std::size_t>(tag)];
    if (m.empty()) {
        static const cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
        cv::Mat grey;
        cv::aruco::drawMarker(dictionary, tag, kMarkerCells * kMarkerCellPx, grey, 1);
        cv::cvtColor(grey, m, cv::COLOR_GRAY2BGR);
    }
    return m;
}

void CameraRender::drawRobot(const CameraPose& robot) {
    const cv::Point2d c = toImage(robot.x, robot.y);
    const double radius = mLook.robotRadiusCm * mPxPerCm;
    const double reach = std::max(radius, mLook.tagSizeCm * mPxPerCm / std::sqrt(2.0));
    const int x0 = std::max(0, static_cast<int>(std::floor(c.x - reach)) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(c.y - reach)) - 1);
    const int x1 = std::min(mLook.width, static_cast<int>(std::ceil(c.x + reach)) + 2);
    const int y1 = std::min(mLook.height, static_cast<int>(std::ceil(c.y + reach)) + 2);
    if (x1 <= x0 || y1 <= y0) return;
    const cv::Rect box(x0, y0, x1 - x0, y1 - y0);
    cv::Mat here = mFrame(box);
    // The patch is the box kSupersample times finer: its pixel p covers the
    // image's (p + 0.5) / S - 0.5, so averaging S x S blocks gives the box back.
    cv::resize(here, mPatch, cv::Size(), kSupersample, kSupersample, cv::INTER_NEAREST);
    const cv::Point2d pc = ((c - cv::Point2d(x0, y0)) + cv::Point2d(0.5, 0.5)) * kSupersample - cv::Point2d(0.5, 0.5);
    const double s = kSupersample;
    // The top all white: a tag's black border must stand on white all round to be read.
    cv::circle(mPatch, fixedPoint(pc), static_cast<int>(std::lround(radius * s * (1 << kFixedBits))), kBody, cv::FILLED,
               cv::LINE_8, kFixedBits);
    if (robot.tag >= 0 && robot.tag < static_cast<int>(mMarkers.size())) {
        const cv::Mat& m = marker(robot.tag);
        const double k = mLook.tagSizeCm * mPxPerCm * s / m.cols;  // patch px per marker px
        const double a = robot.headingDeg * CV_PI / 180.0;
        const cv::Point2d forward(std::cos(a), -std::sin(a));  // image axes, y down
        const cv::Point2d right(-forward.y, forward.x);
        // The marker's x axis along the robot's right, its y axis (down the
        // marker) backwards; its centre (pixel centres whole) on the robot's.
        const double mc = (m.cols - 1) / 2.0;
        cv::Matx23d toPatch(k * right.x, -k * forward.x, 0, k * right.y, -k * forward.y, 0);
        toPatch(0, 2) = pc.x - (toPatch(0, 0) * mc + toPatch(0, 1) * mc);
        toPatch(1, 2) = pc.y - (toPatch(1, 0) * mc + toPatch(1, 1) * mc);
        cv::warpAffine(m, mPatch, toPatch, mPatch.size(), cv::INTER_NEAREST, cv::BORDER_TRANSPARENT);
    }
    cv::resize(mPatch, here, here.size(), 0, 0, cv::INTER_AREA);
}

const cv::Mat& CameraRender::render(const std::vector<CameraPose>& robots) {
    mBackground.copyTo(mFrame);
    for (const CameraPose& r : robots) drawRobot(r);
    cv::Mat* out = &mFrame;
    if (!mMapX.empty()) {
        cv::remap(mFrame, mDistorted, mMapX, mMapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, kFloor);
        out = &mDistorted;
    }
    if (mLook.blur > 0) cv::GaussianBlur(*out, *out, cv::Size(), mLook.blur);
    if (mLook.noise > 0) {
        // One draw of noise larger than the image, made once; each frame adds
        // it from a random corner of its own, so a pixel's noise differs
        // from frame to frame at a fraction of the cost of a new draw.
        if (mNoise.empty()) {
            mNoise.create(out->rows + kNoiseMarginPx, out->cols + kNoiseMarginPx, CV_16SC3);
            mRng.fill(mNoise, cv::RNG::NORMAL, 0, mLook.noise);
        }
        const cv::Rect part(mRng.uniform(0, kNoiseMarginPx), mRng.uniform(0, kNoiseMarginPx), out->cols, out->rows);
        cv::add(*out, mNoise(part), *out, cv::noArray(), CV_8UC3);
    }
    return *out;
}
