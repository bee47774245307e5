#include "FramePoser.h"

#include <algorithm>
#include <map>

#include <opencv2/imgproc.hpp>

namespace {
// Particle ids the controller's table holds.
const int kLastParticleId = 99;
}  // namespace

FramePoser::FramePoser(const TagOptions& options, const Lens& lens, const TablePlan* plan)
    : mOptions(options), mLens(lens), mDetector(options.family, options.threads) {
    if (plan != nullptr) {
        mHasTable = true;
        mPlan = *plan;
    }
}

bool FramePoser::poses(const cv::Mat& frame, std::vector<TagPose>* out, std::vector<std::string>* notes) {
    out->clear();
    if (frame.empty() || (frame.depth() != CV_8U && frame.depth() != CV_16U)) return false;
    if (frame.channels() == 3) {
        cv::cvtColor(frame, mGrey, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, mGrey, cv::COLOR_BGRA2GRAY);
    } else if (frame.channels() == 1) {
        frame.copyTo(mGrey);
    } else {
        return false;
    }
    if (mGrey.depth() == CV_16U) mGrey.convertTo(mGrey, CV_8U, 1.0 / 256);
    // White: no dark square edge, so no tag, can start there.
    for (const cv::Rect& r : mOptions.ignore) {
        const cv::Rect inside = r & cv::Rect(0, 0, mGrey.cols, mGrey.rows);
        if (inside.area() > 0) mGrey(inside).setTo(255);
    }
    const std::vector<TagCorners> tags = mDetector.detect(mGrey);

    std::vector<cv::Point2f> points;
    points.reserve(tags.size() * 4);
    for (const TagCorners& t : tags) {
        for (const cv::Point2f& c : t.corner) points.push_back(c);
    }
    mLens.undistort(&points);

    if (mHasTable && !mTableKnown) {
        std::map<int, cv::Point2f> seen;
        for (std::size_t k = 0; k < tags.size(); ++k) {
            if (mPlan.corners.count(tags[k].id) == 0) continue;
            const TagPose p = poseOf(tags[k].id, &points[k * 4], TagOffset());
            seen[tags[k].id] = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        if (!tableHomography(mPlan, seen, &mHomography)) return false;
        mTableKnown = true;
        notes->push_back("the table's four corner tags are seen: serving positions in its " +
                         std::to_string(mPlan.width) + "x" + std::to_string(mPlan.height) + " frame");
    }
    if (mHasTable) applyHomography(mHomography, &points);

    std::map<int, int> count;
    for (const TagCorners& t : tags) ++count[t.id];
    for (std::size_t k = 0; k < tags.size(); ++k) {
        const int id = tags[k].id;
        if (mHasTable && mPlan.corners.count(id) > 0) continue;  // the table's, not a robot's
        if (id < 0 || id > kLastParticleId) {
            if (mSaid.insert(id).second) {
                notes->push_back("tag " + std::to_string(id) + " is not served: robots' tags are 0 to 99");
            }
            continue;
        }
        if (count[id] > 1) {
            if (mSaid.insert(id).second) {
                notes->push_back("tag " + std::to_string(id) + " is seen more than once in a frame: none of them is served");
            }
            continue;
        }
        out->push_back(poseOf(id, &points[k * 4], mOptions.offset));
    }
    std::sort(out->begin(), out->end(), [](const TagPose& a, const TagPose& b) { return a.id < b.id; });
    return true;
}
