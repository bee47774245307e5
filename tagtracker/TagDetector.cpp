#include "TagDetector.h"

#include <opencv2/aruco.hpp>
#include <opencv2/core/utility.hpp>

extern "C" {
#include <apriltag.h>
#include <tag36h11.h>
}

bool parseTagFamily(const std::string& text, TagFamily* family) {
    if (text == "aruco4x4_100") {
        *family = TagFamily::Aruco4x4_100;
    } else if (text == "apriltag36h11") {
        *family = TagFamily::April36h11;
    } else {
        return false;
    }
    return true;
}

const char* tagFamilyName(TagFamily family) {
    return family == TagFamily::Aruco4x4_100 ? "aruco4x4_100" : "apriltag36h11";
}

int tagFamilyLastId(TagFamily family) { return family == TagFamily::Aruco4x4_100 ? 99 : 586; }

struct TagDetector::Impl {
    TagFamily family = TagFamily::Aruco4x4_100;
    cv::Ptr<cv::aruco::Dictionary> dictionary;
    cv::Ptr<cv::aruco::DetectorParameters> parameters;
    apriltag_family_t* april = nullptr;
    apriltag_detector_t* aprilDetector = nullptr;
};

TagDetector::TagDetector(TagFamily family, int threads, bool stock) : mImpl(new Impl) {
    mImpl->family = family;
    if (threads < 1) threads = 1;
    if (family == TagFamily::Aruco4x4_100) {
        cv::setNumThreads(threads);
        mImpl->dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
        cv::Ptr<cv::aruco::DetectorParameters> p = cv::aruco::DetectorParameters::create();
        mImpl->parameters = p;
        if (stock) return;
        // One threshold window [px] instead of three (3, 13, 23): a printed
        // tag on a lit table is black on white, one scale finds it, and each
        // scale costs a full pass over the frame.
        p->adaptiveThreshWinSizeMin = 15;
        p->adaptiveThreshWinSizeMax = 15;
        p->adaptiveThreshWinSizeStep = 10;
        // Sub-pixel corners: the centre and the heading come from them.
        p->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
        p->cornerRefinementWinSize = 3;
        mImpl->parameters = p;
    } else {
        mImpl->april = tag36h11_create();
        mImpl->aprilDetector = apriltag_detector_create();
        apriltag_detector_add_family(mImpl->aprilDetector, mImpl->april);
        mImpl->aprilDetector->nthreads = threads;
        // Quads looked for at half resolution, a quarter of the work; the
        // edges are then refined and the bits read at full resolution, so
        // tags of 24 px are still all found, as accurately (tag_detect_bench).
        mImpl->aprilDetector->quad_decimate = 2.0f;
        mImpl->aprilDetector->refine_edges = true;
    }
}

TagDetector::~TagDetector() {
    if (mImpl->aprilDetector != nullptr) apriltag_detector_destroy(mImpl->aprilDetector);
    if (mImpl->april != nullptr) tag36h11_destroy(mImpl->april);
}

std::vector<TagCorners> TagDetector::detect(const cv::Mat& grey) {
    std::vector<TagCorners> found;
    if (grey.empty() || grey.type() != CV_8UC1) return found;
    if (mImpl->family == TagFamily::Aruco4x4_100) {
        std::vector<int> ids;
        std::vector<std::vector<cv::Point2f>> corners;
        cv::aruco::detectMarkers(grey, mImpl->dictionary, corners, ids, mImpl->parameters);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            TagCorners t;
            t.id = ids[k];
            // OpenCV gives them clockwise from the marker's top-left.
            for (int c = 0; c < 4; ++c) t.corner[c] = corners[k][static_cast<std::size_t>(c)];
            found.push_back(t);
        }
        return found;
    }
    image_u8_t image{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), grey.data};
    zarray_t* detections = apriltag_detector_detect(mImpl->aprilDetector, &image);
    for (int k = 0; k < zarray_size(detections); ++k) {
        apriltag_detection_t* d = nullptr;
        zarray_get(detections, k, &d);
        TagCorners t;
        t.id = d->id;
        // libapriltag starts at the picture's bottom-left and goes round
        // the other way in image axes (y down): bottom-left, bottom-right,
        // top-right, top-left.
        // Its pixels' centres lie at half numbers, OpenCV's at whole ones.
        const int order[4] = {3, 2, 1, 0};
        for (int c = 0; c < 4; ++c) {
            t.corner[c] = cv::Point2f(static_cast<float>(d->p[order[c]][0] - 0.5),
                                      static_cast<float>(d->p[order[c]][1] - 0.5));
        }
        found.push_back(t);
    }
    apriltag_detections_destroy(detections);
    return found;
}
