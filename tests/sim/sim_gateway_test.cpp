// arena-sim's gateway and the sequence rule: which commands it applies, over
// real UDP, from sockets that play one link or two; the latency report it
// takes of the commands answering frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// One UDP socket connected to the gateway: a link, as the gateway sees it.
class RawLink {
public:
    explicit RawLink(int port) {
        OsEndpoint a;
        a.address = 0x7f000001u;  // 127.0.0.1
        a.port = static_cast<std::uint16_t>(port);
        std::string error;
        mSocket = osOpenUdp(a, &error);
    }
    ~RawLink() { osClose(mSocket); }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;
    bool ok() const { return mSocket != kNoSocket; }

    void send(std::uint32_t sequence, int address, int speed, int red) {
        robotlink::Command c;
        c.sequence = sequence;
        c.address = address;
        c.left = c.right = static_cast<std::int8_t>(speed);
        c.red = static_cast<std::uint8_t>(red);
        std::uint8_t bytes[robotlink::kCommandSize];
        robotlink::encodeCommand(c, bytes);
        osSend(mSocket, bytes, sizeof bytes);
    }
    // The next STATE within timeoutMs; false when none came.
    bool answer(robotlink::State* s, int timeoutMs) {
        bool readable = false;
        osWait(&mSocket, 1, &readable, timeoutMs, false);
        if (!readable) return false;
        std::uint8_t reply[64];
        const long n = osReceive(mSocket, reply, sizeof reply);
        return n > 0 && robotlink::decodeState(reply, static_cast<std::size_t>(n), s);
    }

private:
    OsSocket mSocket = kNoSocket;
};

// A second command after a first, from the same link within a second: only
// a newer one (across the wrap at 2^32) is applied and answered.
TEST(ArenaSimGatewaySequence, AppliesOnlyCommandsNewerThanTheLastApplied) {
    struct Case {
        const char* name;
        std::uint32_t first, second;
        bool applied;
    };
    const Case cases[] = {
        {"newer", 1000, 1001, true},
        {"reordered: older", 1001, 1000, false},
        {"duplicate", 1000, 1000, false},
        {"newer across the wrap", 0xFFFFFFF0u, 5, true},
        {"older across the wrap", 5, 0xFFFFFFF0u, false},
        {"far ahead, still newer", 10, 10 + 0x7FFFFFF0u, true},
    };
    const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
    SimProcess sim({"--robots", std::to_string(count), "--noise", "0"});
    ASSERT_TRUE(sim.ok()) << sim.banner();
    RawLink link(sim.linkPort());
    ASSERT_TRUE(link.ok());
    for (int k = 0; k < count; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const int address = 2001 + k;  // a robot of its own
        robotlink::State s;
        link.send(c.first, address, 0, 10);
        ASSERT_TRUE(link.answer(&s, 2000));
        EXPECT_EQ(s.sequence, c.first);
        link.send(c.second, address, 0, 20);
        const bool answered = link.answer(&s, 300);
        EXPECT_EQ(answered, c.applied);
        if (answered) {
            EXPECT_EQ(s.sequence, c.second);
        }
        if (c.applied) {
            EXPECT_TRUE(waitUntil([&] { return sim.latest(address).red == 20; }, 2000));
        } else {
            const int frame = sim.latest(address).frame;
            ASSERT_TRUE(waitUntil([&] { return sim.latest(address).frame >= frame + 5; }, 2000));
            EXPECT_EQ(sim.latest(address).red, 10);
        }
    }
}

// A restarted link numbers from 1 again, from another socket: the robot obeys
// it once the old link has been silent for a second (and the robot has
// stopped on its own), and never again a late command of the old link.
TEST(ArenaSimGatewaySequence, ANewLinkIsObeyedOnceTheOldOneIsSilentAndTheOldOneNeverAgain) {
    SimProcess sim({"--robots", "1", "--noise", "0"});
    ASSERT_TRUE(sim.ok()) << sim.banner();
    RawLink old(sim.linkPort()), fresh(sim.linkPort());
    ASSERT_TRUE(old.ok() && fresh.ok());
    robotlink::State s;
    old.send(70000, 2001, 30, 1);
    ASSERT_TRUE(old.answer(&s, 2000));
    ASSERT_TRUE(waitUntil([&] { return sim.latest(2001).left == 30; }, 2000));
    const auto oldLast = Clock::now();

    // The new link sends as a link does, every 50 ms, numbering from 1.
    std::uint32_t sequence = 0;
    bool answered = false;
    double answeredAfter = 0;  // [s] since the old link's last command
    while (!answered && Clock::now() - oldLast < std::chrono::seconds(3)) {
        fresh.send(++sequence, 2001, 0, 5);
        answered = fresh.answer(&s, 50);
        answeredAfter = std::chrono::duration<double>(Clock::now() - oldLast).count();
    }
    ASSERT_TRUE(answered) << "the new link was never obeyed";
    EXPECT_GT(answeredAfter, 0.5) << "obeyed while the old link's command still stood";
    EXPECT_LT(answeredAfter, 2.5);
    EXPECT_TRUE(waitUntil([&] {
        const TraceRow r = sim.latest(2001);
        return r.red == 5 && r.left == 0 && r.right == 0;
    }, 2000));

    // A late datagram of the old link, newer in its own numbering, while the
    // new link goes on at its pace.
    const int frame = sim.latest(2001).frame;
    old.send(70001, 2001, 30, 1);
    EXPECT_FALSE(old.answer(&s, 300));
    fresh.send(++sequence, 2001, 0, 5);
    EXPECT_TRUE(fresh.answer(&s, 2000));
    ASSERT_TRUE(waitUntil([&] { return sim.latest(2001).frame >= frame + 10; }, 2000));
    for (const TraceRow& r : sim.trace(2001)) {
        if (r.frame < frame) continue;
        EXPECT_EQ(r.left, 0) << "frame " << r.frame;
        EXPECT_EQ(r.red, 5) << "frame " << r.frame;
    }
}

// A link that answers every frame with new wheel speeds for each robot,
// while the world steps are slow (so commands often come during one): the
// report at exit counts about one sample per robot and frame answered, each
// timed from the frame to the command's arrival, on one clock (a mix of
// clocks would give years or less than nothing).
TEST(ArenaSimLatencyReport, TimesEveryRobotsNewSpeedsFromTheFrame) {
    const std::string errors = testTempFile("sim-latency");
    ASSERT_FALSE(errors.empty());
    const int kRobots = 3;
    const int kFrames = 45;  // 1.5 s at 30 fps
    {
        SimProcess sim({"--robots", std::to_string(kRobots), "--noise", "0", "--latency-report", "--step-cost", "6"},
                       false, errors);
        ASSERT_TRUE(sim.ok()) << sim.banner();
        OsEndpoint trackerAt;
        trackerAt.address = 0x7f000001u;
        trackerAt.port = static_cast<std::uint16_t>(sim.trackerPort());
        std::string error;
        const OsSocket tracker = osConnectTcp(trackerAt, 5, &error);
        ASSERT_NE(tracker, kNoSocket) << error;
        RawLink link(sim.linkPort());
        ASSERT_TRUE(link.ok());
        int answered = 0;
        std::uint32_t sequence = 0;
        std::string heard;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (answered < kFrames && Clock::now() < deadline) {
            bool readable = false;
            osWait(&tracker, 1, &readable, 200, false);
            char bytes[4096];
            const long n = readable ? osReceive(tracker, bytes, sizeof bytes) : -1;
            if (n > 0) heard.append(bytes, static_cast<std::size_t>(n));
            const std::size_t stop = heard.find("$STEP_STOP");
            if (stop == std::string::npos) continue;
            heard.erase(0, stop + 10);
            ++answered;
            for (int r = 0; r < kRobots; ++r) link.send(++sequence, 2001 + r, answered % 2 == 0 ? 20 : -20, 0);
        }
        osClose(tracker);
        EXPECT_EQ(answered, kFrames);
        EXPECT_EQ(sim.stop(), 0);
    }
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(errors.c_str());
    std::smatch m;
    const std::string all = text.str();
    ASSERT_TRUE(std::regex_search(all, m,
                                  std::regex("latency from frame to new wheel speeds: ([0-9]+) samples, median "
                                             "(-?[0-9.]+) ms, 99th percentile (-?[0-9.]+) ms")))
        << all;
    const int samples = std::stoi(m[1]);
    const double median = std::stod(m[2]), p99 = std::stod(m[3]);
    // Every answered frame but the first (nothing to change yet) and one the
    // link may have answered as the simulator stopped.
    EXPECT_GE(samples, kRobots * (kFrames - 2)) << all;
    EXPECT_LE(samples, kRobots * kFrames) << all;
    EXPECT_GE(median, 0.0) << all;
    EXPECT_GE(p99, median) << all;
    EXPECT_LT(p99, 1000.0) << all;  // [ms] a sanity bound: frames are 33 ms apart
}

}  // namespace
