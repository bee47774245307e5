// One camera frame to the poses the tracker serves: ignored regions blanked,
// tags found, the lens undone, the table's frame applied, ids checked.
#ifndef FRAME_POSER_H
#define FRAME_POSER_H

#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "TagDetector.h"
#include "TagGeometry.h"
#include "TagOptions.h"

class FramePoser {
public:
    // plan: the table's frame, or null to serve camera pixels.
    FramePoser(const TagOptions& options, const Lens& lens, const TablePlan* plan);

    // The poses of one frame (colour or grey, 8 or 16 bits), robots' tags
    // only, by id; false while the frame cannot be served (a frame of
    // another kind, or the table's corner tags not all seen yet). *notes
    // gets what is worth saying once (a tag id out of range, a table frame
    // found).
    bool poses(const cv::Mat& frame, std::vector<TagPose>* out, std::vector<std::string>* notes);
    bool tableKnown() const { return mTableKnown; }

private:
    TagOptions mOptions;
    Lens mLens;
    bool mHasTable = false;
    TablePlan mPlan;
    bool mTableKnown = false;
    cv::Matx33d mHomography;
    TagDetector mDetector;
    cv::Mat mGrey;
    std::set<int> mSaid;  // ids already reported out of range or doubled
};

#endif
