// The real tag-tracker on a video file, read by two real TCP clients: every
// frame's sentences whole and checksummed, the tags where the file has them,
// the file's end said and the file opened again with no frame invented.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/Os.h"
#include "tag_scene.h"
#include "temp_dir.h"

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

TEST(TagTrackerRun, ServesAVideoFilesTagsToTwoClients) {
    TempDir dir("tag-tracker-e2e");
    const std::string clip = dir.file("clip.avi"), out = dir.file("out.txt"), err = dir.file("err.txt");
    ASSERT_TRUE(writeClip(clip));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        execl(TAG_TRACKER_PATH, "tag-tracker", "--camera", clip.c_str(), "--port", "0", "--fps", "50", "--threads",
              "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The port from its first line.
    int port = 0;
    for (int k = 0; k < 500 && port == 0; ++k) {
        const std::string text = readAll(out);
        const std::size_t at = text.find("on 127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port = std::atoi(text.c_str() + at + 13);
        } else {
            osSleepMs(10);
        }
    }
    ASSERT_GT(port, 0) << readAll(out) << readAll(err);

    OsEndpoint to;
    to.address = 0x7f000001u;
    to.port = static_cast<std::uint16_t>(port);
    std::string why;
    OsSocket clients[2] = {osConnectTcp(to, 5, &why), osConnectTcp(to, 5, &why)};
    ASSERT_NE(clients[0], kNoSocket) << why;
    ASSERT_NE(clients[1], kNoSocket) << why;
    std::string bytes[2];
    // Until the clip has played through twice and a bit (the file's end
    // re-opened), bounded at 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && framesOf(bytes[0]).size() < 2 * kFrames + 4) {
        bool readable[2] = {false, false};
        osWait(clients, 2, readable, 100, false);
        for (int c = 0; c < 2; ++c) {
            char buffer[4096];
            for (;;) {
                const long n = osReceiveStream(clients[c], buffer, sizeof buffer, nullptr);
                if (n <= 0) break;
                bytes[c].append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    osClose(clients[0]);
    osClose(clients[1]);
    kill(pid, SIGTERM);
    int status = -1;
    for (int k = 0; k < 500; ++k) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        osSleepMs(10);
    }
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "tag-tracker did not end on SIGTERM";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string printed = readAll(out), said = readAll(err);
    EXPECT_NE(printed.find("gives 640x480 frames; serving 640x480"), std::string::npos) << printed;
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

}  // namespace
