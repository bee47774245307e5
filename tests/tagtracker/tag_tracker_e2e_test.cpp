// The real tag-tracker on a video file, read by two real TCP clients: every
// frame's sentences whole and checksummed, the tags where the file has them,
// the file's end said and the file opened again with no frame invented.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/Os.h"
#include "tag_scene.h"
#include "temp_dir.h"
#include "test_net.h"

namespace {

const int kFrames = 16;

// Frame k of the clip: tag 3 slides right, tag 17 climbs and turns, tag 42 stays.
std::vector<SceneTag> clipTags(int k) {
    return {{3, 100.0 + 9 * k, 120.0, 0.0, 44},
            {17, 400.0, 380.0 - 6 * k, 30.0 + 5 * k, 44},
            {42, 520.0, 90.0, 200.0, 48}};
}

bool writeClip(const std::string& path) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(640, 480), true);
    if (!writer.isOpened()) return false;
    for (int k = 0; k < kFrames; ++k) {
        cv::Mat colour;
        cv::cvtColor(renderScene(640, 480, TagFamily::Aruco4x4_100, clipTags(k)), colour, cv::COLOR_GRAY2BGR);
        writer.write(colour);
    }
    return true;
}

struct Particle {
    int id = -1;
    double x = 0, y = 0, heading = 0, side = 0;
};

struct Frame {
    long number = -1;
    std::vector<Particle> particles;
    std::string bytes;
};

// Splits a client's bytes into frames; any fault in the sentences fails the test.
std::vector<Frame> framesOf(const std::string& bytes) {
    std::vector<Frame> frames;
    Frame* open = nullptr;
    std::size_t at = bytes.find('$');
    if (at == std::string::npos) return frames;
    while (true) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;  // the last one not yet whole
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        const std::size_t star = line.find('*');
        EXPECT_EQ(line[0], '$') << line;
        EXPECT_EQ(star, line.size() - 3) << line;
        if (line[0] != '$' || star != line.size() - 3) return frames;
        unsigned sum = 0;
        for (std::size_t k = 1; k < star; ++k) sum ^= static_cast<unsigned char>(line[k]);
        char want[3];
        std::snprintf(want, sizeof want, "%02X", sum);
        EXPECT_EQ(line.substr(star + 1), want) << line;
        std::vector<std::string> f;
        std::stringstream body(line.substr(1, star - 1));
        for (std::string item; std::getline(body, item, ',');) f.push_back(item);
        if (f[0] == "STEP_START") {
            EXPECT_EQ(open, nullptr) << "STEP_START inside a frame";
            frames.emplace_back();
            open = &frames.back();
            open->bytes = line;
        } else if (open == nullptr) {
            // Only the first frame may be cut by the connection's start.
            EXPECT_TRUE(frames.empty()) << line;
        } else if (f[0] == "FRAMENUMBER") {
            EXPECT_EQ(f.size(), 2u);
            open->number = std::stol(f[1]);
            open->bytes += line;
        } else if (f[0] == "PARTICLE") {
            EXPECT_EQ(f.size(), 6u) << line;
            if (f.size() != 6) return frames;
            open->particles.push_back(
                Particle{std::stoi(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5])});
            open->bytes += line;
        } else if (f[0] == "STEP_STOP") {
            open->bytes += line;
            open = nullptr;
        } else {
            ADD_FAILURE() << "unexpected sentence " << line;
        }
    }
    if (open != nullptr) frames.pop_back();  // not whole yet
    return frames;
}

double headingError(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// Which clip frame this is, from tag 3's place; -1 if none fits.
int clipFrameOf(const Frame& f) {
    for (const Particle& p : f.particles) {
        if (p.id == 3) {
            const int k = static_cast<int>(std::lround((p.x - 100) / 9));
            return k >= 0 && k < kFrames ? k : -1;
        }
    }
    return -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The real program, its standard output and error in files.
class TagTrackerProcess {
public:
    TagTrackerProcess(const TempDir& dir, const std::vector<std::string>& args)
        : mOut(dir.file("out.txt")), mErr(dir.file("err.txt")) {
        mPid = fork();
        if (mPid == 0) {
            std::freopen(mOut.c_str(), "w", stdout);
            std::freopen(mErr.c_str(), "w", stderr);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("tag-tracker"));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TAG_TRACKER_PATH, argv.data());
            _exit(127);
        }
        // The port from its first line, bounded at 5 s.
        for (int k = 0; k < 500 && mPort == 0 && mPid > 0; ++k) {
            const std::string text = readAll(mOut);
            const std::size_t at = text.find("on 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                mPort = std::atoi(text.c_str() + at + 13);
            } else {
                osSleepMs(10);
            }
        }
    }
    ~TagTrackerProcess() {
        if (mPid > 0) stop();
    }
    int port() const { return mPort; }
    std::string printed() const { return readAll(mOut); }
    std::string said() const { return readAll(mErr); }
    // SIGTERM; the exit status, or -1 when it had to be killed after 5 s.
    int stop() {
        kill(mPid, SIGTERM);
        int status = -1;
        for (int k = 0; k < 500; ++k) {
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            osSleepMs(10);
        }
        kill(mPid, SIGKILL);
        waitpid(mPid, &status, 0);
        mPid = -1;
        return -1;
    }
    OsSocket connect() const {
        OsEndpoint to;
        to.address = 0x7f000001u;
        to.port = static_cast<std::uint16_t>(mPort);
        std::string why;
        return osConnectTcp(to, 5, &why);
    }

private:
    std::string mOut, mErr;
    pid_t mPid = -1;
    int mPort = 0;
};

// Takes what the sockets have, waiting at most 100 ms for something.
void receive(const OsSocket* sockets, int count, std::string* bytes) {
    osWait(sockets, count, nullptr, 100, false);
    for (int c = 0; c < count; ++c) {
        char buffer[4096];
        for (;;) {
            const long n = osReceiveStream(sockets[c], buffer, sizeof buffer, nullptr);
            if (n <= 0) break;
            bytes[c].append(buffer, static_cast<std::size_t>(n));
        }
    }
}

TEST(TagTrackerRun, ServesAVideoFilesTagsToTwoClients) {
    TempDir dir("tag-tracker-e2e");
    const std::string clip = dir.file("clip.avi");
    ASSERT_TRUE(writeClip(clip));

    TagTrackerProcess tracker(dir, {"--camera", clip, "--port", "0", "--fps", "50", "--threads", "2"});
    ASSERT_GT(tracker.port(), 0) << tracker.printed() << tracker.said();
    const OsSocket clients[2] = {tracker.connect(), tracker.connect()};
    ASSERT_NE(clients[0], kNoSocket);
    ASSERT_NE(clients[1], kNoSocket);
    std::string bytes[2];
    // Until the clip has played through twice and a bit (the file's end
    // re-opened), bounded at 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && framesOf(bytes[0]).size() < 2 * kFrames + 4) {
        receive(clients, 2, bytes);
    }
    osClose(clients[0]);
    osClose(clients[1]);
    EXPECT_EQ(tracker.stop(), 0) << "tag-tracker did not end cleanly on SIGTERM";

    const std::string printed = tracker.printed(), said = tracker.said();
    EXPECT_NE(printed.find("gives 640x480 frames; serving positions in a 640x480 frame"), std::string::npos) << printed;
    EXPECT_NE(said.find("stopped delivering frames; re-opening"), std::string::npos) << said;

    const std::vector<Frame> frames = framesOf(bytes[0]);
    ASSERT_GE(frames.size(), static_cast<std::size_t>(2 * kFrames + 4)) << said;
    int previousClip = -1, reopened = 0;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const Frame& f = frames[n];
        if (n > 0) {
            EXPECT_EQ(f.number, frames[n - 1].number + 1);
        }
        const int k = clipFrameOf(f);
        ASSERT_GE(k, 0) << "frame " << f.number << " has no tag 3 where the clip has it";
        // The clip's frames in order: its end is followed by its start,
        // nothing repeated or made up while the file was opened again.
        if (previousClip >= 0) {
            if (previousClip == kFrames - 1 && k == 0) {
                ++reopened;
            } else {
                EXPECT_EQ(k, previousClip + 1) << "frame " << f.number;
            }
        }
        previousClip = k;
        const std::vector<SceneTag> truth = clipTags(k);
        ASSERT_EQ(f.particles.size(), truth.size()) << "frame " << f.number;
        for (std::size_t t = 0; t < truth.size(); ++t) {
            const Particle& p = f.particles[t];
            EXPECT_EQ(p.id, truth[t].id);
            EXPECT_NEAR(p.x, truth[t].x, 1.0) << "tag " << p.id << " clip frame " << k;
            EXPECT_NEAR(p.y, truth[t].y, 1.0) << "tag " << p.id << " clip frame " << k;
            EXPECT_LT(headingError(p.heading, truth[t].headingDeg), 3.0) << "tag " << p.id << " clip frame " << k;
            EXPECT_NEAR(p.side, truth[t].side, 1.5) << "tag " << p.id;
        }
    }
    EXPECT_GE(reopened, 1);

    // The second client got the same frames, byte for byte.
    std::map<long, std::string> first;
    for (const Frame& f : frames) first[f.number] = f.bytes;
    const std::vector<Frame> other = framesOf(bytes[1]);
    ASSERT_GE(other.size(), static_cast<std::size_t>(kFrames));
    for (const Frame& f : other) {
        if (first.count(f.number) > 0) {
            EXPECT_EQ(f.bytes, first[f.number]) << "frame " << f.number;
        }
    }
}

// What the program refuses before it serves anything: its exit status and
// the line that says why.
TEST(TagTrackerRun, RefusesWhatItCannotServe) {
    TempDir dir("tag-tracker-refuses");
    const std::string clip = dir.file("clip.avi"), table = dir.file("table.json"), lens = dir.file("lens.yml");
    ASSERT_TRUE(writeClip(clip));
    std::ofstream(table) << R"({"frame": [800, 600], "corners": {"1": [10, 10], "2": [700, 10]}})";
    std::ofstream(lens) << "%YAML:1.0\ncamera_matrix: 3\n";
    int busyPort = 0;
    const TestSocket busy = testListenTcp(&busyPort);
    ASSERT_NE(busy, kNoTestSocket);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--camera", dir.file("nothing.avi")}, 2, "nothing.avi: no such file"},
        {{"--camera", clip, "--size", "640"}, 2, "--size wants WIDTHxHEIGHT"},
        {{"--camera", clip, "--table", table}, 2, "needs \"corners\" with exactly four tags"},
        {{"--camera", clip, "--calibration", lens}, 2, "has no camera_matrix"},
        {{"--camera", clip, "--calibration", dir.file("none.yml")}, 2, "cannot be read"},
        {{"--camera", clip, "--port", std::to_string(busyPort)}, 1, "in use"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        const std::string err = dir.file("err.txt");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::freopen(err.c_str(), "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("tag-tracker"));
            for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TAG_TRACKER_PATH, argv.data());
            _exit(127);
        }
        int status = -1;
        for (int k = 0; k < 500 && waitpid(pid, &status, WNOHANG) != pid; ++k) osSleepMs(10);
        if (!WIFEXITED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << shown << "did not end";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), c.status) << shown;
        const std::string said = readAll(err);
        EXPECT_NE(said.find(c.says), std::string::npos) << shown << "-> " << said;
    }
    testClose(busy);
}

// A network camera as one serves MJPEG over HTTP: its first connection
// gives frames of one scene and then stalls, its connection held open;
// the next gives another scene until the end.
class StallingCamera {
public:
    StallingCamera() {
        mListener = testListenTcp(&mPort);
        mThread = std::thread([this] { run(); });
    }
    ~StallingCamera() {
        mStop = true;
        mThread.join();
        testClose(mListener);
    }
    int port() const { return mPort; }
    int connections() const { return mConnections.load(); }

    static std::vector<SceneTag> scene(int connection) {
        if (connection == 0) return {{5, 200.5, 150.5, 60, 44}, {9, 450.2, 330.7, 300, 44}};
        return {{5, 260.3, 300.6, 120, 44}};
    }

private:
    void run() {
        TestSocket previous = kNoTestSocket;
        for (int c = 0; !mStop; ++c) {
            while (!mStop && !testWaitReadable(mListener, 50)) {
            }
            if (mStop) break;
            const TestSocket s = testAccept(mListener);
            if (previous != kNoTestSocket) testClose(previous);
            previous = s;
            mConnections = c + 1;
            // The request, up to its blank line (bounded).
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192 && testWaitReadable(s, 2000)) {
                const long n = testRecvFrom(s, buffer, sizeof buffer, nullptr);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            cv::Mat colour;
            cv::cvtColor(renderScene(640, 480, TagFamily::Aruco4x4_100, scene(c == 0 ? 0 : 1)), colour,
                         cv::COLOR_GRAY2BGR);
            std::vector<unsigned char> jpeg;
            cv::imencode(".jpg", colour, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
            const std::string head =
                "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
            testSend(s, head.data(), head.size());
            const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(jpeg.size()) + "\r\n\r\n";
            // 25 frames a second; the first connection stalls after 40 (1.6 s, so
            // a client that connected as the program started sees some).
            for (int k = 0; !mStop && (c > 0 || k < 40); ++k) {
                if (testSend(s, part.data(), part.size()) < 0 || testSend(s, jpeg.data(), jpeg.size()) < 0 ||
                    testSend(s, "\r\n", 2) < 0) {
                    break;
                }
                osSleepMs(40);
            }
        }
        if (previous != kNoTestSocket) testClose(previous);
    }

    TestSocket mListener = kNoTestSocket;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    std::thread mThread;
};

// Which of the camera's scenes a frame shows: 0, 1, or -1 for neither.
int sceneOf(const Frame& f) {
    for (int c = 0; c < 2; ++c) {
        const std::vector<SceneTag> truth = StallingCamera::scene(c);
        bool all = f.particles.size() == truth.size();
        for (std::size_t t = 0; all && t < truth.size(); ++t) {
            const Particle& p = f.particles[t];
            all = p.id == truth[t].id && std::fabs(p.x - truth[t].x) < 1.0 && std::fabs(p.y - truth[t].y) < 1.0 &&
                  headingError(p.heading, truth[t].headingDeg) < 3.0;
        }
        if (all) return c;
    }
    return -1;
}

TEST(TagTrackerRun, ANetworkCameraThatStallsIsSaidAndOpenedAgain) {
    TempDir dir("tag-tracker-mjpeg");
    StallingCamera camera;
    ASSERT_GT(camera.port(), 0);
    TagTrackerProcess tracker(
        dir, {"--camera", "http://127.0.0.1:" + std::to_string(camera.port()) + "/camera.mjpg", "--port", "0"});
    ASSERT_GT(tracker.port(), 0) << tracker.printed() << tracker.said();
    const OsSocket client = tracker.connect();
    ASSERT_NE(client, kNoSocket);
    std::string bytes;
    std::vector<std::pair<Frame, double>> seen;  // each frame and when [s] it arrived
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(20);
    std::size_t taken = 0;
    int afterStall = 0;  // frames of the second scene seen
    while (std::chrono::steady_clock::now() < deadline && afterStall < 5) {
        receive(&client, 1, &bytes);
        const std::vector<Frame> frames = framesOf(bytes);
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (; taken < frames.size(); ++taken) {
            seen.emplace_back(frames[taken], now);
            if (sceneOf(frames[taken]) == 1) ++afterStall;
        }
    }
    osClose(client);
    EXPECT_EQ(tracker.stop(), 0);
    const std::string said = tracker.said();
    EXPECT_NE(said.find("stopped delivering frames"), std::string::npos) << said;
    EXPECT_GE(camera.connections(), 2);

    ASSERT_FALSE(seen.empty()) << said;
    ASSERT_EQ(sceneOf(seen.back().first), 1) << "no frame after the stall\n" << said;
    // The first scene, then the second: every frame one of them, numbered on.
    std::size_t firstAfter = 0;
    for (std::size_t n = 0; n < seen.size(); ++n) {
        const int sc = sceneOf(seen[n].first);
        ASSERT_GE(sc, 0) << "frame " << seen[n].first.number << " shows neither scene";
        if (n > 0) {
            EXPECT_EQ(seen[n].first.number, seen[n - 1].first.number + 1);
            EXPECT_GE(sc, sceneOf(seen[n - 1].first));
        }
        if (sc == 1 && firstAfter == 0) firstAfter = n;
    }
    ASSERT_GT(firstAfter, 0u) << "no frame of the first scene";
    // Nothing was served while the camera stalled: the frame after the
    // stall follows the last one before it with nothing in between, a
    // read's bound (2 s) later.
    EXPECT_GT(seen[firstAfter].second - seen[firstAfter - 1].second, 1.5);
}

}  // namespace
