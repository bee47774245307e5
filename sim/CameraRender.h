// Draws the table as an overhead camera sees it: the robots' bodies as discs
// of their true size, each with its printed ArUco tag (4x4 dictionary of 100)
// centred on it and turned with its heading, then the lens (radial
// distortion), defocus and sensor noise. Built only with OpenCV.
//
// The image holds the tracker's frame scaled alike in x and y and centred,
// so an image point is (offsetX + scale * x, offsetY + scale * y) for a
// tracker pixel (x, y); the tag's top edge (corners 0 and 1 as ArUco gives
// them) faces the robot's front.
#ifndef CAMERA_RENDER_H
#define CAMERA_RENDER_H

#include <opencv2/core.hpp>

#include <vector>

// One robot as the camera sees it.
struct CameraPose {
    double x = 0, y = 0;     // [tracker px] its centre, y down
    double headingDeg = 0;   // [deg] counter-clockwise with y up, as the trace's
    int tag = -1;            // the tag id it carries, -1: none (or hidden)
};

struct CameraLook {
    int width = 1280, height = 720;                 // [px] the image
    double frameWidthPx = 640, frameHeightPx = 480;  // [tracker px] the table, wall to wall
    double cmPerFramePixel = 0.15;                   // [cm] per tracker pixel
    double robotRadiusCm = 2.25;
    double tagSizeCm = 3.0;   // [cm] the tag's side, black border included
    double noise = 0;         // standard deviation in grey levels
    double blur = 0;          // [image px] standard deviation of the defocus
    double k1 = 0;            // radial distortion about the centre, focal length = width
    unsigned long seed = 1;   // of the noise
};

class CameraRender {
public:
    explicit CameraRender(const CameraLook& look);

    // [image px per tracker px] and where the frame's corner lies in the image.
    double scale() const { return mScale; }
    double offsetX() const { return mOffsetX; }
    double offsetY() const { return mOffsetY; }
    // Where a tracker point lies in the image before the lens distorts it.
    cv::Point2d toImage(double x, double y) const { return {mOffsetX + mScale * x, mOffsetY + mScale * y}; }
    // The lens as OpenCV's camera model has it: focal length the image's
    // width in pixels, principal point the image's centre, k1 alone.
    cv::Matx33d cameraMatrix() const;
    cv::Vec<double, 5> distortion() const { return {mLook.k1, 0, 0, 0, 0}; }

    // The frame for these robots (BGR, width x height); valid until the next call.
    const cv::Mat& render(const std::vector<CameraPose>& robots);

private:
    void drawRobot(const CameraPose& robot);
    const cv::Mat& marker(int tag);

    CameraLook mLook;
    double mScale = 1, mOffsetX = 0, mOffsetY = 0;
    double mPxPerCm = 1;  // [image px per cm]
    cv::Mat mBackground, mFrame, mDistorted, mNoise;
    cv::Mat mMapX, mMapY;      // distorted pixel -> ideal image point, for the lens
    std::vector<cv::Mat> mMarkers;  // each tag's image, made when first needed
    cv::Mat mPatch;
    cv::RNG mRng;
};

#endif
