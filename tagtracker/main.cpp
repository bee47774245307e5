// tag-tracker: a camera and printed tags as the controller's tracker. Reads
// frames, finds the tags, serves each frame's sentences to every client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "FramePoser.h"
#include "SentenceServer.h"
#include "TagOptions.h"
#include "platform/Os.h"

namespace {

std::atomic<int> gStop{0};

void onStop(int signal) { gStop.store(signal); }

using Clock = std::chrono::steady_clock;

// [s] Waits between attempts to open a camera that failed: doubled from the
// first up to the last, back to the first after a frame.
const double kFirstRetrySeconds = 0.25;
const double kLastRetrySeconds = 4.0;

// [ms] Bounds on a network stream's open and on each of its reads.
const int kStreamOpenMs = 5000;
const int kStreamReadMs = 2000;

enum class SourceKind { Device, Stream, File };

SourceKind kindOf(const std::string& source) {
    if (source.compare(0, 5, "/dev/") == 0) return SourceKind::Device;
    if (source.find("://") != std::string::npos) return SourceKind::Stream;
    return SourceKind::File;
}

// Waits up to seconds for a client or a stop, taking clients meanwhile.
void serveWhileWaiting(SentenceServer* server, double seconds) {
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    while (gStop.load() == 0) {
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0) break;
        const OsSocket listener = server->listenSocket();
        osWait(&listener, 1, nullptr, static_cast<int>(left * 1000) + 1, false);
        server->acceptClients();
        server->flush();
    }
}

bool openCamera(cv::VideoCapture* capture, const TagOptions& o, SourceKind kind) {
    try {
        if (kind == SourceKind::Device) {
            if (!capture->open(o.camera, cv::CAP_V4L2)) return false;
            // Compressed frames: a USB 2 camera gives its full size at full rate only so.
            capture->set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
            if (o.width > 0) {
                capture->set(cv::CAP_PROP_FRAME_WIDTH, o.width);
                capture->set(cv::CAP_PROP_FRAME_HEIGHT, o.height);
            }
            if (o.fps > 0) capture->set(cv::CAP_PROP_FPS, o.fps);
            // The newest frame, not one that waited in a queue.
            capture->set(cv::CAP_PROP_BUFFERSIZE, 1);
            return true;
        }
        if (kind == SourceKind::Stream) {
            // A network camera that stops sending, its connection still
            // open, would hold a read for ever: bounded, the read fails,
            // which is said, and the stream is opened again.
            const std::vector<int> bounds = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kStreamOpenMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                                             kStreamReadMs};
            return capture->open(o.camera, cv::CAP_FFMPEG, bounds);
        }
        return capture->open(o.camera, cv::CAP_FFMPEG) || capture->open(o.camera, cv::CAP_ANY);
    } catch (const cv::Exception&) {
        return false;
    }
}

bool readFrame(cv::VideoCapture* capture, cv::Mat* frame) {
    try {
        return capture->read(*frame) && !frame->empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

void say(const std::string& line) {
    std::fprintf(stderr, "tag-tracker: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    osKeepStandardStreamsOpen();
    const TagParse parsed = parseTagOptions(argc, argv);
    if (parsed.outcome == TagParse::Outcome::Help) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == TagParse::Outcome::Fault) {
        say(parsed.text);
        say("see tag-tracker --help");
        return 2;
    }
    const TagOptions& o = parsed.options;

    Lens lens;
    std::string why;
    if (!o.calibration.empty() && !lens.load(o.calibration, &why)) {
        say("--calibration " + o.calibration + " " + why);
        return 2;
    }
    TablePlan plan;
    if (!o.table.empty() && !plan.load(o.table, tagFamilyLastId(o.family), &why)) {
        say("--table " + o.table + " " + why);
        return 2;
    }

    const SourceKind kind = kindOf(o.camera);
    if (kind == SourceKind::File) {
        // A file that is not there is a typing fault, not a camera to wait for.
        OsFileIdentity identity;
        std::string what;
        const OsPathKind k = osPathKind(o.camera.c_str(), &identity, &what);
        if (k == OsPathKind::Missing) {
            say("--camera " + o.camera + ": no such file (a video file, /dev/videoN or http://HOST:PORT/PATH)");
            return 2;
        }
    }

    SentenceServer server;
    if (!server.listen(o.bind, o.port, &why)) {
        say("cannot serve on " + o.bind + ": " + why);
        return 1;
    }
    osOnStopRequest(onStop);
    std::printf("tag-tracker: serving %s tags on %s:%d\n", tagFamilyName(o.family), o.bind.c_str(), server.port());
    std::fflush(stdout);

    FramePoser poser(o, lens, o.table.empty() ? nullptr : &plan);
    cv::VideoCapture capture;
    bool open = false, sizeSaid = false, waitingSaid = false;
    double retry = kFirstRetrySeconds;
    unsigned long frameNumber = 0;
    int cameraWidth = 0, cameraHeight = 0;
    double pace = 0;  // [s] between a file's frames; 0: as the camera gives them
    Clock::time_point nextFrame = Clock::now();
    cv::Mat frame;
    std::vector<TagPose> poses;
    std::vector<std::string> notes;

    while (gStop.load() == 0) {
        if (!open) {
            open = openCamera(&capture, o, kind);
            if (!open) {
                char text[64];
                std::snprintf(text, sizeof text, "; trying again in %.2f s", retry);
                say("cannot open camera " + o.camera + text);
                serveWhileWaiting(&server, retry);
                retry = std::min(retry * 2, kLastRetrySeconds);
                continue;
            }
            pace = 0;
            if (kind == SourceKind::File) {
                double own = 0;
                try {
                    own = capture.get(cv::CAP_PROP_FPS);
                } catch (const cv::Exception&) {
                }
                const double rate = o.fps > 0 ? o.fps : (own >= 1 && own <= 240 ? own : 30);
                pace = 1 / rate;
            }
            nextFrame = Clock::now();
        }
        if (!readFrame(&capture, &frame)) {
            char text[64];
            std::snprintf(text, sizeof text, "; re-opening in %.2f s", retry);
            say("camera " + o.camera + " stopped delivering frames" + text);
            capture.release();
            open = false;
            serveWhileWaiting(&server, retry);
            retry = std::min(retry * 2, kLastRetrySeconds);
            continue;
        }
        retry = kFirstRetrySeconds;
        if (!sizeSaid || frame.cols != cameraWidth || frame.rows != cameraHeight) {
            cameraWidth = frame.cols;
            cameraHeight = frame.rows;
            const int w = o.table.empty() ? cameraWidth : plan.width;
            const int h = o.table.empty() ? cameraHeight : plan.height;
            std::printf("tag-tracker: camera %s gives %dx%d frames; serving positions in a %dx%d frame\n",
                        o.camera.c_str(), cameraWidth, cameraHeight, w, h);
            if (lens.calibratedWidth() > 0 &&
                (lens.calibratedWidth() != cameraWidth || lens.calibratedHeight() != cameraHeight)) {
                say("the calibration was made at " + std::to_string(lens.calibratedWidth()) + "x" +
                    std::to_string(lens.calibratedHeight()) + ", not at the camera's size: positions will be off");
            }
            std::fflush(stdout);
            sizeSaid = true;
        }
        notes.clear();
        const bool served = poser.poses(frame, &poses, &notes);
        for (const std::string& n : notes) say(n);
        server.acceptClients();
        if (served) {
            server.send(frameSentences(++frameNumber, poses));
        } else if (!waitingSaid) {
            if (!o.table.empty() && !poser.tableKnown()) {
                say("waiting for the table's four corner tags before serving frames");
            } else {
                say("camera " + o.camera + " gives frames that cannot be read (" + std::to_string(frame.channels()) +
                    " channels, not of 8 or 16 bits); none is served");
            }
            waitingSaid = true;
        }
        if (pace > 0) {
            nextFrame += std::chrono::microseconds(static_cast<long>(pace * 1e6));
            const double ahead = std::chrono::duration<double>(nextFrame - Clock::now()).count();
            if (ahead < -pace) {
                nextFrame = Clock::now();  // fell behind: no burst to catch up
            } else if (ahead > 0) {
                serveWhileWaiting(&server, ahead);
            }
        } else {
            server.flush();
        }
    }
    capture.release();
    say("stopped");
    return 0;
}
