// arena-sim --camera end to end: the real program's MJPEG stream read over
// HTTP, its frames decoded and their tags read with OpenCV's ArUco detector,
// against the trace's true poses of the frame each part names; the stream's
// HTTP as network camera readers meet it; its options' checks.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "camera_client.h"
#include "camera_tags.h"
#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "trace_reader.h"
#include "wait_until.h"

#if defined(__SANITIZE_THREAD__)
// OpenCV's image codecs start GDAL on the first decoding, which takes two of
// its own mutexes in either order on that one thread: GDAL's, not ours.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
#endif

namespace {

// OpenCV on this thread alone, as arena-sim's camera runs it (its worker
// pool, TBB here, is not instrumented for the thread sanitizer).
const bool kOpenCvSequential = (cv::setNumThreads(0), true);

using Clock = std::chrono::steady_clock;

// Wheel commands to the gateway: every robot turning on the spot.
class Spinner {
public:
    Spinner(int port, std::vector<int> addresses) : mAddresses(std::move(addresses)) {
        std::string error;
        mSocket = osOpenUdp(loopback(port), &error);
    }
    ~Spinner() { osClose(mSocket); }
    // Sends the command again at most every 0.3 s (a robot stops after 1 s of radio silence).
    void keepSpinning() {
        if (Clock::now() - mLast < std::chrono::milliseconds(300)) return;
        mLast = Clock::now();
        for (int a : mAddresses) {
            robotlink::Command c;
            c.sequence = ++mSequence;
            c.address = a;
            c.left = -20;  // 6 cm/s back, 6 forward: 172 deg/s, nearly 6 degrees a frame
            c.right = 20;
            std::uint8_t bytes[robotlink::kCommandSize];
            robotlink::encodeCommand(c, bytes);
            osSend(mSocket, bytes, sizeof bytes);
        }
    }

private:
    std::vector<int> mAddresses;
    OsSocket mSocket = kNoSocket;
    std::uint32_t mSequence = 0;
    Clock::time_point mLast;
};

std::vector<int> addresses(int n) {
    std::vector<int> a;
    for (int k = 0; k < n; ++k) a.push_back(2001 + k);
    return a;
}

struct AccuracyCase {
    const char* name;
    std::vector<std::string> args;
    bool tagsFile;  // robots carry tags 99, 96, 93, ... from --tags, else robot k tag k-1
    double k1;      // the lens distortion given, undistorted with the documented model
    int width, height;
};

// Named in test lists by its name alone.
void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class CameraAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

// Robots spin at nearly 6 degrees a frame, so a part that showed another
// frame than it names would be seen turned by that much.
TEST_P(CameraAccuracyTest, TagsMatchTheTruthOfTheFrameEachPartNames) {
    const AccuracyCase& c = GetParam();
    const int robots = 20;
    TempDir dir("simcamera");
    std::map<int, int> tagOf;  // address -> tag
    for (int k = 0; k < robots; ++k) tagOf[2001 + k] = c.tagsFile ? 99 - 3 * k : k;
    std::vector<std::string> args = {"--robots", std::to_string(robots), "--noise", "0", "--camera", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.tagsFile) {
        std::ofstream tags(dir.file("tags.json"));
        tags << "{";
        for (const auto& t : tagOf) tags << (t.first == 2001 ? "" : ", ") << "\"" << t.first << "\": " << t.second;
        tags << "}";
        tags.close();
        args.push_back("--tags");
        args.push_back(dir.file("tags.json"));
    }
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    const int port = cameraPort(sim);
    ASSERT_GT(port, 0) << sim.banner();
    Spinner spinner(sim.linkPort(), addresses(robots));
    spinner.keepSpinning();
    Trace trace(sim.tracePath());

    CameraClient client(port, CameraClient::get("/camera.mjpg"));
    ASSERT_EQ(client.status(), 200);
    // What a tracker pixel is in the image: the 640 x 480 table scaled alike and centred.
    const double scale = std::min(c.width / 640.0, c.height / 480.0);
    const cv::Point2d offset((c.width - scale * 640) / 2, (c.height - scale * 480) / 2);
    const cv::Matx33d camera(c.width, 0, (c.width - 1) / 2.0, 0, c.width, (c.height - 1) / 2.0, 0, 0, 1);
    const cv::Vec<double, 5> distortion(c.k1, 0, 0, 0, 0);

    int checked = 0, lastFrame = 0;
    // Each robot's true heading in the part checked before, and how often it
    // had turned by the next (a part that named another frame would show it
    // turned by a multiple of nearly 6 degrees).
    std::map<int, double> previousHeading;
    int turnedPairs = 0, pairs = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (checked < 8 && Clock::now() < until) {
        spinner.keepSpinning();
        CameraClient::Part part;
        ASSERT_TRUE(client.next(&part));
        EXPECT_EQ(part.contentType, "image/jpeg");
        ASSERT_GT(part.frame, lastFrame) << "frame numbers go up";
        lastFrame = part.frame;
        std::vector<TraceRow> truth;
        for (const TraceRow& r : trace.rows(0, 0, 1e9)) {
            if (r.frame == part.frame) truth.push_back(r);
        }
        ASSERT_EQ(truth.size(), static_cast<std::size_t>(robots)) << "the trace holds frame " << part.frame;
        if (!std::all_of(truth.begin(), truth.end(), moving)) continue;  // the spin not yet begun for all
        const cv::Mat image = cv::imdecode(cv::Mat(1, static_cast<int>(part.body.size()), CV_8U, &part.body[0]),
                                           cv::IMREAD_COLOR);
        ASSERT_EQ(image.cols, c.width);
        ASSERT_EQ(image.rows, c.height);
        const std::map<int, SeenTag> seen = c.k1 != 0 ? seeTags(image, &camera, &distortion) : seeTags(image);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(robots)) << "frame " << part.frame;
        for (const TraceRow& r : truth) {
            const auto it = seen.find(tagOf[r.address]);
            if (it == seen.end()) {
                ADD_FAILURE() << "robot " << r.address << "'s tag " << tagOf[r.address] << " not seen in frame " << part.frame;
                continue;
            }
            const cv::Point2d at = offset + scale * cv::Point2d(r.centerX, r.centerY);
            EXPECT_LT(cv::norm(it->second.centre - at), 1.0)
                << "robot " << r.address << " frame " << part.frame << ": tag at " << it->second.centre << ", truth " << at;
            EXPECT_LT(headingApart(it->second.headingDeg, r.heading), 3.0)
                << "robot " << r.address << " frame " << part.frame << ": tag " << it->second.headingDeg
                << " deg, truth " << r.heading;
            if (previousHeading.count(r.address)) {
                ++pairs;
                if (headingApart(previousHeading[r.address], r.heading) > 2.0) ++turnedPairs;
            }
            previousHeading[r.address] = r.heading;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 8);
    EXPECT_EQ(turnedPairs, pairs) << "every robot turned from one part to the next";
    EXPECT_GT(pairs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, CameraAccuracyTest,
    ::testing::Values(AccuracyCase{"clean", {}, false, 0, 1280, 720},
                      // Noise 6: OpenCV's detector read every tag of 1440 drawn over 15
                      // seeds; at 8 it misses about one in 1500 (and once saw one twice).
                      AccuracyCase{"noisyBlurredTagsFile", {"--camera-noise", "6", "--camera-blur", "1.2"}, true, 0,
                                   1280, 720},
                      AccuracyCase{"distorted", {"--camera-distortion", "-0.15", "--camera-size", "1920x1080",
                                                 "--tag-size", "2.5"},
                                   false, -0.15, 1920, 1080}),
    [](const ::testing::TestParamInfo<AccuracyCase>& p) { return std::string(p.param.name); });

// What is not the stream is answered and closed; the stream serves clients
// side by side and is what OpenCV's capture (a tag tracker's) reads.
TEST(CameraHttp, AnswersAndStreams) {
    SimProcess sim({"--robots", "4", "--camera", "0", "--camera-size", "640x360"});
    ASSERT_TRUE(sim.ok());
    const int port = cameraPort(sim);
    ASSERT_GT(port, 0) << sim.banner();

    struct Answer {
        std::string request;
        int status;
    };
    const Answer answers[] = {
        {CameraClient::get("/"), 404},
        {CameraClient::get("/camera.jpg"), 404},
        {CameraClient::get("/camera.mjpg/more"), 404},
        {"POST /camera.mjpg HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"hello there\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", 431},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.request.substr(0, 40));
        CameraClient client(port, a.request);
        std::string head;
        EXPECT_EQ(client.status(&head), a.status) << head;
        client.rest();
        EXPECT_TRUE(client.closedByServer());
    }

    // Two clients at once, a query string on one, each its own whole frames.
    CameraClient first(port, CameraClient::get("/camera.mjpg"));
    CameraClient second(port, CameraClient::get("/camera.mjpg?client=2"));
    std::string head;
    ASSERT_EQ(first.status(&head), 200);
    EXPECT_NE(head.find("Content-Type: multipart/x-mixed-replace; boundary="), std::string::npos) << head;
    ASSERT_EQ(second.status(), 200);
    ASSERT_FALSE(first.boundary().empty());
    for (CameraClient* client : {&first, &second, &first, &second, &first, &second}) {
        CameraClient::Part part;
        ASSERT_TRUE(client->next(&part));
        const cv::Mat image = cv::imdecode(cv::Mat(1, static_cast<int>(part.body.size()), CV_8U, &part.body[0]),
                                           cv::IMREAD_COLOR);
        EXPECT_EQ(image.cols, 640);
        EXPECT_EQ(image.rows, 360);
        EXPECT_EQ(seeTags(image).size(), 4u);
    }

    // Sixteen streams at once; a seventeenth is told to come back later.
    std::vector<std::unique_ptr<CameraClient>> more;
    for (int k = 0; k < 14; ++k) {
        more.emplace_back(new CameraClient(port, CameraClient::get("/camera.mjpg")));
        ASSERT_EQ(more.back()->status(), 200) << "stream " << k + 3;
    }
    CameraClient seventeenth(port, CameraClient::get("/camera.mjpg"));
    EXPECT_EQ(seventeenth.status(), 503);
    more.clear();

    cv::VideoCapture capture("http://127.0.0.1:" + std::to_string(port) + "/camera.mjpg", cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    cv::Mat frame;
    ASSERT_TRUE(capture.read(frame));
    EXPECT_EQ(frame.cols, 640);
    EXPECT_EQ(frame.rows, 360);
    EXPECT_EQ(seeTags(frame).size(), 4u);
}

// A client that stops reading holds up neither the simulation's tracker nor
// the other clients, and when it reads again it gets the newest frames, not
// the ones it missed.
TEST(CameraHttp, AClientThatStopsReadingStallsNothing) {
    SimProcess sim({"--robots", "30", "--camera", "0"});
    ASSERT_TRUE(sim.ok());
    const int port = cameraPort(sim);
    ASSERT_GT(port, 0);
    CameraClient stalled(port, CameraClient::get("/camera.mjpg"), 16 * 1024);
    ASSERT_EQ(stalled.status(), 200);
    CameraClient::Part part;
    ASSERT_TRUE(stalled.next(&part));
    const int stalledAt = part.frame;

    CameraClient watching(port, CameraClient::get("/camera.mjpg"));
    ASSERT_EQ(watching.status(), 200);
    std::string error;
    const OsSocket tracker = osConnectTcp(loopback(sim.trackerPort()), 5, &error);
    ASSERT_NE(tracker, kNoSocket) << error;
    // Three seconds of the tracker while one camera client reads and one does not.
    std::string sentences;
    int watchedFrame = 0, watchedParts = 0;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
        char buffer[65536];
        for (long n; (n = osReceiveStream(tracker, buffer, sizeof buffer, nullptr)) > 0;) {
            sentences.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_TRUE(watching.next(&part));
        watchedFrame = part.frame;
        ++watchedParts;
    }
    std::vector<int> frames;
    const std::regex frameNumber("\\$FRAMENUMBER,(\\d+)\\*");
    for (auto it = std::sregex_iterator(sentences.begin(), sentences.end(), frameNumber); it != std::sregex_iterator();
         ++it) {
        frames.push_back(std::stoi((*it)[1]));
    }
    osClose(tracker);
    // 90 frames at 30 per second; half is the guard against a loaded
    // machine. The camera gives way to the simulation on a busy machine, so
    // its guards are looser: a client held up by the stalled one would get
    // a send buffer's worth, a few parts, all of them old.
    EXPECT_GE(frames.size(), 45u) << "the tracker keeps its rate";
    EXPECT_GE(watchedParts, 30) << "the watching client is not held up";
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.back() - watchedFrame, 10) << "the watching client sees the frames as they come";

    // The stalled client catches up within what its buffers held: a few
    // frames of 1280 x 720, never the 90 it missed.
    int parts = 0, previous = stalledAt, skipped = 0;
    while (parts < 30) {
        ASSERT_TRUE(stalled.next(&part));
        ++parts;
        if (part.frame > previous + 1) ++skipped;
        previous = part.frame;
        if (part.frame >= frames.back()) break;
    }
    EXPECT_GE(part.frame, frames.back()) << "caught up";
    EXPECT_LT(parts, 20) << "a queue of missed frames would take about 90";
    EXPECT_GE(skipped, 1);
}

// A stalled tracker is a stalled camera: no part while it sends no frame,
// then parts again from the frame it resumes with.
TEST(CameraHttp, StallsWithTheTracker) {
    SimProcess sim({"--robots", "4", "--camera", "0", "--camera-size", "640x360", "--stall-at", "1", "--stall-for",
                    "1"});
    ASSERT_TRUE(sim.ok());
    const int port = cameraPort(sim);
    ASSERT_GT(port, 0);
    Trace trace(sim.tracePath());
    CameraClient client(port, CameraClient::get("/camera.mjpg"));
    ASSERT_EQ(client.status(), 200);
    CameraClient::Part part;
    int previous = 0, mostSkipped = 0;
    double stalledFrom = -1, resumedAt = -1;
    while (mostSkipped < 10 && previous < 150) {  // a frame left out under load is no stall
        ASSERT_TRUE(client.next(&part));  // at most 2 s apart
        if (previous > 0 && part.frame - previous > mostSkipped) {
            mostSkipped = part.frame - previous;
            stalledFrom = trace.frameTime(previous);
            resumedAt = trace.frameTime(part.frame);
        }
        previous = part.frame;
    }
    EXPECT_GE(mostSkipped, 25) << "about 30 frames of the stall not served";
    EXPECT_LE(stalledFrom, 1.0);
    EXPECT_GE(resumedAt, 2.0) << "parts again only once the tracker sends again";
}

TEST(CameraOptions, BadValuesAreSaid) {
    TempDir dir("simcameraoptions");
    auto file = [&](const char* name, const char* text) {
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    };
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--camera", "70000"}, "bad value '70000' for --camera"},
        {{"--camera", "0", "--camera-size", "100x100"}, "bad value '100x100' for --camera-size"},
        {{"--camera", "0", "--camera-size", "1280"}, "bad value '1280' for --camera-size"},
        {{"--camera", "0", "--tag-size", "0.5"}, "bad value '0.5' for --tag-size"},
        {{"--camera", "0", "--camera-noise", "-1"}, "bad value '-1' for --camera-noise"},
        {{"--camera", "0", "--camera-blur", "11"}, "bad value '11' for --camera-blur"},
        {{"--camera", "0", "--camera-distortion", "0.5"}, "bad value '0.5' for --camera-distortion"},
        {{"--camera", "0", "--camera-quality", "0"}, "bad value '0' for --camera-quality"},
        {{"--camera-blur", "1"}, "--camera-blur goes with --camera"},
        {{"--tags", "x.json"}, "--tags goes with --camera"},
        {{"--robots", "101", "--camera", "0"}, "--camera without --tags: 101 robots"},
        {{"--camera", "0", "--tags", dir.file("none.json")}, "cannot read the tags file"},
        {{"--camera", "0", "--tags", file("list.json", "[1, 2]")}, "is not a JSON object"},
        {{"--camera", "0", "--tags", file("cut.json", "{\"2001\": ")}, "is not a JSON object"},
        {{"--camera", "0", "--tags", file("stranger.json", "{\"2001\": 1, \"3001\": 2}")},
         "names robot 3001, which is not a robot's address"},
        {{"--camera", "0", "--tags", file("big.json", "{\"2001\": 100}")},
         "robot 2001's tag must be a whole number 0 to 99"},
        {{"--camera", "0", "--tags", file("text.json", "{\"2001\": \"7\"}")},
         "robot 2001's tag must be a whole number 0 to 99"},
        {{"--camera", "0", "--tags", file("twice.json", "{\"2001\": 4, \"2003\": 4}")}, "tag 4 is on robots 2001 and 2003"},
        {{"--camera", "0", "--tags", file("name.json", "{\"robot\": 4}")}, "'robot' is not a robot address"},
        {{"--replay", "run.rec", "--camera", "0"}, "--camera has no effect with --replay"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string out, err;
        EXPECT_EQ(runSim(c.args, &out, &err), 2);
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

}  // namespace
