// tag-tracker's detection per frame: time and accuracy on rendered frames at
// three camera sizes, 4, 30 and 100 tags, on 1 and 2 detector threads.
// Prints one row per case: median and p99 detection time [ms], tags found,
// the median and p99 centre [px] and heading [deg] errors against the
// truth, and the median time [ms] of the program's whole work on a decoded
// colour frame (grey, detection, poses).
// The frames are blurred, unevenly lit and noisy as a camera's are.
//   tag_detect_bench [aruco4x4_100|apriltag36h11 ...] [--frames N] [--stock]
// --stock: OpenCV's own ArUco parameters, to compare with the chosen ones.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FramePoser.h"
#include "TagDetector.h"
#include "TagGeometry.h"
#include "tag_scene.h"

namespace {

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())) - 1));
    return v[k];
}

double headingError(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

struct Size {
    int width, height;
    double side;  // [px] the tags' side at this frame size
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<TagFamily> families;
    int frames = 40;
    bool stock = false;
    for (int a = 1; a < argc; ++a) {
        TagFamily f;
        if (std::strcmp(argv[a], "--stock") == 0) {
            stock = true;
        } else if (std::strcmp(argv[a], "--frames") == 0 && a + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++a]));
        } else if (parseTagFamily(argv[a], &f)) {
            families.push_back(f);
        } else {
            std::fprintf(stderr, "usage: tag_detect_bench [aruco4x4_100|apriltag36h11 ...] [--frames N] [--stock]\n");
            return 2;
        }
    }
    if (families.empty()) families = {TagFamily::Aruco4x4_100, TagFamily::April36h11};
    const Size sizes[] = {{640, 480, 24}, {1280, 720, 32}, {1920, 1080, 40}};
    const int scenes = 8;  // distinct frames, each detected frames/scenes times

    std::printf("%-14s %-10s %5s %3s  %8s %8s  %9s  %8s %8s  %8s %8s  %8s\n", "family", "frame", "tags", "thr",
                "ms med", "ms p99", "found", "px med", "px p99", "deg med", "deg p99", "frame ms");
    for (TagFamily family : families) {
        for (const Size& s : sizes) {
            for (int count : {4, 30, 100}) {
                std::vector<std::vector<SceneTag>> truth;
                std::vector<cv::Mat> images;
                for (int k = 0; k < scenes; ++k) {
                    truth.push_back(gridOfTags(s.width, s.height, count, s.side, static_cast<unsigned>(17 + k)));
                    images.push_back(renderScene(s.width, s.height, family, truth.back()));
                    cameraLike(&images.back(), static_cast<unsigned>(k));
                }
                for (int threads : {1, 2}) {
                    TagDetector detector(family, threads, stock);
                    detector.detect(images[0]);  // warm: the pool's threads, the first allocations
                    std::vector<double> ms, px, deg;
                    long found = 0, drawn = 0;
                    for (int n = 0; n < frames; ++n) {
                        const int k = n % scenes;
                        const auto t0 = std::chrono::steady_clock::now();
                        const std::vector<TagCorners> tags = detector.detect(images[static_cast<std::size_t>(k)]);
                        const auto t1 = std::chrono::steady_clock::now();
                        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                        if (n >= scenes) continue;  // accuracy once per scene
                        drawn += count;
                        for (const SceneTag& t : truth[static_cast<std::size_t>(k)]) {
                            for (const TagCorners& c : tags) {
                                if (c.id != t.id) continue;
                                const TagPose p = poseOf(c.id, c.corner, TagOffset());
                                px.push_back(std::hypot(p.x - t.x, p.y - t.y));
                                deg.push_back(headingError(p.headingDeg, t.headingDeg));
                                ++found;
                                break;
                            }
                        }
                    }
                    // The whole frame's work, as the program does it on a camera's colour frame.
                    TagOptions options;
                    options.family = family;
                    options.threads = threads;
                    FramePoser poser(options, Lens(), nullptr);
                    std::vector<cv::Mat> colour(images.size());
                    for (std::size_t k = 0; k < images.size(); ++k) cv::cvtColor(images[k], colour[k], cv::COLOR_GRAY2BGR);
                    std::vector<double> whole;
                    std::vector<TagPose> poses;
                    std::vector<std::string> notes;
                    for (int n = 0; n < (stock ? 0 : frames); ++n) {  // the program has no stock mode
                        const auto t0 = std::chrono::steady_clock::now();
                        poser.poses(colour[static_cast<std::size_t>(n % scenes)], &poses, &notes);
                        whole.push_back(
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                    }
                    char frame[16], share[24];
                    std::snprintf(frame, sizeof frame, "%dx%d", s.width, s.height);
                    std::snprintf(share, sizeof share, "%ld/%ld", found, drawn);
                    std::printf("%-14s %-10s %5d %3d  %8.2f %8.2f  %9s  %8.3f %8.3f  %8.2f %8.2f  %8.2f\n",
                                tagFamilyName(family), frame, count, threads, quantile(ms, 0.5), quantile(ms, 0.99),
                                share, quantile(px, 0.5), quantile(px, 0.99), quantile(deg, 0.5), quantile(deg, 0.99),
                                quantile(whole, 0.5));
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
