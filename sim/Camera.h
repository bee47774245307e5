// arena-sim's camera: the table drawn (CameraRender.h) from the poses the
// simulation hands over each frame, JPEG-encoded and served as a network
// camera serves it, an MJPEG stream at http://127.0.0.1:PORT/camera.mjpg
// (multipart/x-mixed-replace, each part image/jpeg with its Content-Length
// and X-Frame: the tracker's frame number of the poses it shows).
//
// Drawing, encoding and serving run on a thread of their own: post() only
// hands the poses over, so the world's steps and the tracker never wait for
// the camera. A client that reads slowly gets the newest frame once it has
// taken the one in hand; nothing queues up for it. Frames are drawn only
// while some client watches. Built only with OpenCV.
#ifndef CAMERA_H
#define CAMERA_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraRender.h"
#include "platform/Os.h"

class SimCamera {
public:
    SimCamera(const CameraLook& look, int jpegQuality);
    ~SimCamera();  // stops the thread and closes every connection
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    // Listens on 127.0.0.1:port (0: any free one) and starts serving; false with a message.
    bool open(int port, std::string* error);
    int port() const { return mPort; }
    // The poses of tracker frame `frame`; never waits for the drawing. A
    // frame not yet drawn when the next comes is left out.
    void post(int frame, std::vector<CameraPose> robots);
    // Whether a client is watching the stream (so posting is worth it).
    bool watched() const { return mStreams.load(std::memory_order_relaxed) > 0; }
    // A line for the exit report: frames drawn, left out, and what a frame cost.
    std::string summary() const;

private:
    struct Client;
    void serve();
    void drawNewest();
    void accept();
    // Reads what the client sent; false once it is to be closed.
    bool readFrom(Client& c);
    bool writeTo(Client& c);

    CameraRender mRender;
    int mQuality;
    OsSocket mListen = kNoSocket;
    int mPort = 0;
    OsWaker mWaker;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<int> mStreams{0};

    // Handed over by post(), taken by the camera's thread.
    mutable std::mutex mMutex;
    bool mPending = false;
    int mPendingFrame = 0;
    std::vector<CameraPose> mPendingRobots;
    long mPosted = 0, mLeftOut = 0;

    // The camera thread's own.
    std::vector<std::unique_ptr<Client>> mClients;
    std::shared_ptr<const std::string> mNewest;  // the newest part, boundary and headers included
    int mNewestFrame = 0;
    std::vector<double> mCostsMs;  // [ms] drawing and encoding of each frame
    mutable std::mutex mCostMutex;
};

#endif
