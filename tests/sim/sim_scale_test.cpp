// arena-sim with a full table and with a world too slow for real time: every
// command answered at 300 robots, and frames and answers kept up, with the
// lag reported, when the world steps cannot keep pace. Real sockets, the
// real simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

OsEndpoint loopback(int port) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One link's socket to the gateway with room for many answers.
class Link {
public:
    explicit Link(int port) {
        std::string error;
        mSocket = osOpenUdp(loopback(port), &error);
        if (mSocket != kNoSocket) osSetReceiveBuffer(mSocket, 4 * 1024 * 1024);
    }
    ~Link() { osClose(mSocket); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    bool ok() const { return mSocket != kNoSocket; }

    // One control pass: a command to each of the addresses, in one batch.
    void pass(std::uint32_t sequence, const std::vector<int>& addresses) {
        std::vector<std::uint8_t> bytes(robotlink::kCommandSize * addresses.size());
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            robotlink::Command c;
            c.sequence = sequence;
            c.address = addresses[k];
            c.left = c.right = 10;
            c.flags = robotlink::kFlagBackIR;
            robotlink::encodeCommand(c, &bytes[k * robotlink::kCommandSize]);
        }
        for (std::size_t sent = 0; sent < addresses.size();) {
            const int n = osSendDatagrams(mSocket, &bytes[sent * robotlink::kCommandSize], robotlink::kCommandSize,
                                          static_cast<int>(addresses.size() - sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Takes the answers waiting, up to waitMs for the first, into answered as (address, sequence).
    void collect(std::set<std::pair<int, std::uint32_t>>* answered, int waitMs) {
        bool readable = false;
        osWait(&mSocket, 1, &readable, waitMs, false);
        if (!readable) return;
        std::uint8_t reply[64];
        for (;;) {
            const long n = osReceive(mSocket, reply, sizeof reply);
            if (n <= 0) return;
            robotlink::State s;
            if (robotlink::decodeState(reply, static_cast<std::size_t>(n), &s)) {
                answered->insert({s.address, s.sequence});
            }
        }
    }

private:
    OsSocket mSocket = kNoSocket;
};

std::vector<int> addressesOf(int robots) {
    std::vector<int> out;
    for (int k = 0; k < robots; ++k) out.push_back(2001 + k);
    return out;
}

// Control passes to every robot, faster than a camera (every 10 ms), while
// the world steps a full table: none of the commands may go unanswered.
TEST(ArenaSimScale, EveryCommandToAFullTableIsAnswered) {
    for (int robots : {100, 300}) {
        SCOPED_TRACE(std::to_string(robots) + " robots");
        SimProcess sim({"--robots", std::to_string(robots), "--fps", "100"});
        ASSERT_TRUE(sim.ok()) << sim.banner();
        Link link(sim.linkPort());
        ASSERT_TRUE(link.ok());
        const std::vector<int> addresses = addressesOf(robots);
        std::set<std::pair<int, std::uint32_t>> answered;
        const int passes = 40;
        for (int p = 1; p <= passes; ++p) {
            link.pass(static_cast<std::uint32_t>(p), addresses);
            const Clock::time_point sent = Clock::now();
            while (secondsSince(sent) < 0.01) link.collect(&answered, 1);
        }
        const std::size_t expected = static_cast<std::size_t>(passes * robots);
        const Clock::time_point last = Clock::now();
        while (answered.size() < expected && secondsSince(last) < 2.0) link.collect(&answered, 50);
        EXPECT_EQ(answered.size(), expected) << expected - answered.size() << " commands unanswered";
    }
}

// Counts frames (STEP_START) on a tracker connection over the given seconds.
int framesIn(int trackerPort, double seconds) {
    std::string error;
    const OsSocket s = osConnectTcp(loopback(trackerPort), 5, &error);
    if (s == kNoSocket) return -1;
    const std::string start = "$STEP_START";
    std::string text;
    const Clock::time_point begin = Clock::now();
    while (secondsSince(begin) < seconds) {
        bool readable = false;
        osWait(&s, 1, &readable, 20, false);
        char buffer[4096];
        const long n = readable ? osReceive(s, buffer, sizeof buffer) : 0;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    osClose(s);
    int frames = 0;
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) ++frames;
    return frames;
}

// Each world step slower than real time (25 ms for 10 ms of world, and 60 ms,
// longer than a frame period): frames still come, commands are still
// answered, and at exit the run says how far it fell behind.
TEST(ArenaSimScale, AWorldSlowerThanRealTimeSkipsAheadAndKeepsServing) {
    struct Case {
        const char* stepCostMs;
        int leastFrames;  // in 2 s at 30 fps
    };
    // 60 ms steps: a frame after each step at worst, about 16 in 2 s.
    for (const Case& c : {Case{"25", 40}, Case{"60", 20}}) {
        SCOPED_TRACE(std::string("--step-cost ") + c.stepCostMs);
        SimProcess sim({"--robots", "4", "--fps", "30", "--step-cost", c.stepCostMs});
        ASSERT_TRUE(sim.ok()) << sim.banner();
        EXPECT_GE(framesIn(sim.trackerPort(), 2.0), c.leastFrames);
        Link link(sim.linkPort());
        ASSERT_TRUE(link.ok());
        std::set<std::pair<int, std::uint32_t>> answered;
        link.pass(1, addressesOf(4));
        const Clock::time_point sent = Clock::now();
        while (answered.size() < 4 && secondsSince(sent) < 2.0) link.collect(&answered, 50);
        EXPECT_EQ(answered.size(), 4u);
        // The world's clock kept up with the wall: the trace's newest row is near real time.
        const TraceRow row = sim.latest(2001);
        EXPECT_GT(row.time, 1.5);
    }
}

TEST(ArenaSimScale, TheLagIsReportedAtExitOnlyWhenThereWasSome) {
    struct Case {
        std::vector<std::string> args;
        bool behind;
    };
    const Case cases[] = {
        {{"--duration", "1.5", "--step-cost", "25"}, true},
        {{"--duration", "1.5", "--robots", "300"}, false},
    };
    const std::regex lag("arena-sim: fell behind real time by ([0-9.]+) s in all \\(([0-9]+) steps skipped");
    for (const Case& c : cases) {
        std::string out, err;
        std::vector<std::string> args = {"--tracker-port", "0", "--link-port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        ASSERT_EQ(runSim(args, &out, &err), 0) << err;
        std::smatch m;
        const bool reported = std::regex_search(err, m, lag);
        ASSERT_EQ(reported, c.behind) << err;
        if (!reported) continue;
        // 25 ms per 10 ms step: some 60 % of 1.5 s skipped.
        const double seconds = std::stod(m[1].str());
        EXPECT_GT(seconds, 0.5) << err;
        EXPECT_LT(seconds, 1.5) << err;
        EXPECT_NEAR(std::stod(m[2].str()) * 0.01, seconds, 0.06) << err;
    }
}

}  // namespace
