// The real controller against the real reference-gateway with the print
// backend. The test plays the lab's radio: it reads the printed lines and
// sends each to arena-sim's robots (arena-sim is the tracker and the robots;
// its own gateway hears only this relay). Checked: the printed lines carry
// the controller's commands (speeds, LEDs and avoidance as its run recording
// has them, in order), its stop and
// darkening at the end, a restarted controller taking over, the 1 s stop
// when the controller is killed, and the gateway's own stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "arena_checks.h"
#include "controller_process.h"
#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Line {
    std::string word;  // cmd, silence, shutdown
    int address = 0;
    unsigned long sequence = 0;
    int left = 0, right = 0, red = 0, green = 0, blue = 0, flags = 0;
    Clock::time_point at;  // when the test read it
};

bool parseLine(const std::string& text, Line* out) {
    std::istringstream in(text);
    in >> out->word >> out->address >> out->sequence >> out->left >> out->right >> out->red >> out->green >> out->blue >>
        out->flags;
    std::string rest;
    return static_cast<bool>(in) && !(in >> rest);
}

// reference-gateway as a child, its standard output read line by line and
// relayed to arena-sim's gateway, as a radio dongle would pass it on.
class GatewayProcess {
public:
    GatewayProcess(const std::vector<std::string>& args, int simLinkPort) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(REFERENCE_GATEWAY_PATH));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        mOut = out[0];
        mErr = err[0];
        OsEndpoint sim;
        sim.address = 0x7f000001u;
        sim.port = static_cast<std::uint16_t>(simLinkPort);
        std::string error;
        mRadio = osOpenUdp(sim, &error);
        mReader = std::thread([this] { readLoop(); });
    }
    ~GatewayProcess() {
        if (mPid > 0 && mStatus < 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        mDone = true;
        if (mReader.joinable()) mReader.join();
        close(mOut);
        close(mErr);
        osClose(mRadio);
    }
    // The port from its first line ("listening on 127.0.0.1:PORT"), 0 if none came in 10 s.
    int port() {
        std::smatch m;
        for (int k = 0; k < 1000; ++k) {
            const std::string e = errors();
            if (std::regex_search(e, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) return std::stoi(m[1]);
            osSleepMs(10);
        }
        return 0;
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    std::string errors() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    std::vector<std::string> unreadable() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mUnreadable;
    }
    int terminate(int sig) {
        kill(mPid, sig);
        for (int k = 0; k < 1000 && mStatus < 0; ++k) {
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid)
                mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                osSleepMs(10);
        }
        osSleepMs(200);  // the last lines reach the reader
        return mStatus;
    }

private:
    void readLoop() {
        std::string partial;
        std::uint32_t sequence = 0;
        while (!mDone) {
            pollfd p[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            char buffer[4096];
            if (p[1].revents != 0) {
                const ssize_t n = read(mErr, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mErrors.append(buffer, static_cast<std::size_t>(n));
                }
            }
            if (p[0].revents == 0) continue;
            const ssize_t n = read(mOut, buffer, sizeof buffer);
            if (n <= 0) {
                osSleepMs(10);
                continue;
            }
            partial.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                const std::string text = partial.substr(0, end);
                Line line;
                line.at = Clock::now();
                std::lock_guard<std::mutex> lock(mMutex);
                if (!parseLine(text, &line)) {
                    mUnreadable.push_back(text);
                    continue;
                }
                mLines.push_back(line);
                robotlink::Command c;
                c.sequence = ++sequence;
                c.address = line.address;
                c.left = static_cast<std::int8_t>(line.left);
                c.right = static_cast<std::int8_t>(line.right);
                c.red = static_cast<std::uint8_t>(line.red);
                c.green = static_cast<std::uint8_t>(line.green);
                c.blue = static_cast<std::uint8_t>(line.blue);
                c.flags = static_cast<std::uint8_t>(line.flags);
                std::uint8_t bytes[robotlink::kCommandSize];
                robotlink::encodeCommand(c, bytes);
                osSend(mRadio, bytes, sizeof bytes);
            }
            std::uint8_t answer[64];
            while (osReceive(mRadio, answer, sizeof answer) > 0) {
            }
        }
    }

    pid_t mPid = -1;
    int mOut = -1, mErr = -1;
    int mStatus = -1;
    OsSocket mRadio = kNoSocket;
    std::atomic<bool> mDone{false};
    std::thread mReader;
    mutable std::mutex mMutex;
    std::vector<Line> mLines;
    std::vector<std::string> mUnreadable;
    std::string mErrors;
};

// What one robot was told: speeds, LEDs, its own obstacle avoidance.
typedef std::array<int, 6> Orders;
Orders ordersOf(const Line& l) { return {l.left, l.right, l.red, l.green, l.blue, (l.flags >> 1) & 1}; }

// The distinct orders one robot was given, in order, from the run recording's
// `commands` records (one per batch the link sent: identification,
// calibration, driving and the final stop alike).
std::vector<Orders> recordedOrders(const std::string& path, int address) {
    std::ifstream in(path);
    std::vector<Orders> out;
    for (std::string text; std::getline(in, text);) {
        const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        if (record.is_discarded() || record.value("k", "") != "commands") continue;
        for (const auto& r : record["robots"]) {
            if (r.size() < 7 || r[0].get<int>() != address) continue;
            const Orders o = {r[1].get<int>(), r[2].get<int>(), r[3].get<int>(),
                              r[4].get<int>(), r[5].get<int>(), r[6].get<int>()};
            if (out.empty() || out.back() != o) out.push_back(o);
        }
    }
    return out;
}

std::string show(const Orders& o) { return ::testing::PrintToString(o); }

TEST(RefGatewayEndToEnd, PrintedLinesCarryTheControllersCommandsAndItsStops) {
    SimProcess sim({"--seed", "21", "--robots", "2"});
    ASSERT_TRUE(sim.ok());
    GatewayProcess gateway({"--port", "0", "--address", "2001-2002", "--backend", "print"}, sim.linkPort());
    const int port = gateway.port();
    ASSERT_GT(port, 0) << gateway.errors();
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> base = {"--addresses", "2001,2002", "--tracker",
                                           "127.0.0.1:" + std::to_string(sim.trackerPort())};
    const int addresses[2] = {2001, 2002};

    // 1. A whole run: identified through the printed lines, driven, ended by --duration.
    char dir[] = "/tmp/refgateway-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string recordPath = std::string(dir) + "/run.jsonl";
    std::vector<std::string> args = base;
    for (const std::string a : {"--duration", "14", "--record"}) args.push_back(a);
    args.push_back(recordPath);
    {
        ControllerProcess controller(args, endpoint, false);
        ASSERT_TRUE(controller.waitFor("Driving 2 robots", 40000)) << controller.output() << gateway.errors();
        ASSERT_EQ(controller.wait(40000), 0) << controller.output();
    }
    osSleepMs(300);
    const std::vector<Line> first = gateway.lines();
    EXPECT_TRUE(gateway.unreadable().empty()) << gateway.unreadable().front();
    for (int address : addresses) {
        SCOPED_TRACE(address);
        std::vector<Line> own;
        for (const Line& l : first)
            if (l.address == address) own.push_back(l);
        ASSERT_FALSE(own.empty());
        // While the controller runs it refreshes every robot well within a
        // second: the gateway never stops one itself, and applies numbers in order.
        for (std::size_t k = 0; k < own.size(); ++k) {
            EXPECT_EQ(own[k].word, "cmd") << k;
            if (k > 0) {
                EXPECT_GT(own[k].sequence, own[k - 1].sequence) << k;
            }
        }
        // Every change of orders the controller recorded went out, in its order.
        const std::vector<Orders> recorded = recordedOrders(recordPath, address);
        ASSERT_GT(recorded.size(), 3u);
        std::size_t matched = 0;
        for (const Line& l : own)
            if (matched < recorded.size() && recorded[matched] == ordersOf(l)) ++matched;
        EXPECT_EQ(matched, recorded.size()) << "first recorded orders not printed: " << show(recorded[matched]);
        // Its LEDs were lit while driving, and its end stopped and darkened it
        // (the rear mark the controller leaves as it is).
        bool lit = false;
        for (const Line& l : own) lit = lit || l.red + l.green + l.blue > 0;
        EXPECT_TRUE(lit);
        EXPECT_EQ(own.back().left, 0);
        EXPECT_EQ(own.back().right, 0);
        EXPECT_EQ(own.back().red + own.back().green + own.back().blue, 0);
    }
    // The relayed lines reached the robots: the simulator has them standing and dark.
    expectStoppedAndDark(sim, {2001, 2002});

    // 2. A new controller (a new link, numbering from 1 again) takes over,
    // and is killed while it spins a robot: the gateway stops it a second later.
    const std::size_t before = first.size();
    {
        ControllerProcess controller(base, endpoint, false);
        Line spun;
        const bool spinning = waitUntil([&] {
            const std::vector<Line> now = gateway.lines();
            for (std::size_t k = before; k < now.size(); ++k) {
                if (now[k].word == "cmd" && now[k].left != 0 && now[k].left == -now[k].right) {
                    spun = now[k];
                    return true;
                }
            }
            return false;
        }, 20000);
        ASSERT_TRUE(spinning) << controller.output();
        EXPECT_LT(spun.sequence, first.back().sequence) << "the new link numbers afresh";
        controller.signal(SIGKILL);
        EXPECT_EQ(controller.wait(5000), 128 + SIGKILL);
        const Clock::time_point killed = Clock::now();
        Line stop;
        const bool stopped = waitUntil([&] {
            for (const Line& l : gateway.lines())
                if (l.word == "silence" && l.address == spun.address) {
                    stop = l;
                    return true;
                }
            return false;
        }, 5000);
        ASSERT_TRUE(stopped) << "no stop line after the controller was killed";
        // The stop follows the robot's last command by the rule's second,
        // keeps its LEDs, and nothing is applied after the kill.
        Line last;
        for (const Line& l : gateway.lines())
            if (l.address == spun.address && l.word == "cmd") last = l;
        EXPECT_EQ(stop.sequence, last.sequence);
        EXPECT_EQ(stop.left, 0);
        EXPECT_EQ(stop.right, 0);
        EXPECT_EQ(stop.red, last.red);
        EXPECT_EQ(stop.flags, last.flags);
        const double gap = std::chrono::duration<double>(stop.at - last.at).count();
        // (Read times: the second itself is the rules test's; this bound
        // leaves the reader thread 300 ms of lateness.)
        EXPECT_GE(gap, 0.7) << "stopped before a second of silence";
        EXPECT_LT(gap, 3.0);
        EXPECT_TRUE(last.at <= killed + std::chrono::milliseconds(100)) << "a command applied after the kill";
    }

    // 3. SIGTERM: the gateway stops and darkens every robot, then ends 128 + 15.
    const std::size_t beforeEnd = gateway.lines().size();
    EXPECT_EQ(gateway.terminate(SIGTERM), 128 + SIGTERM);
    const std::vector<Line> end = gateway.lines();
    ASSERT_EQ(end.size(), beforeEnd + 2);
    for (int k = 0; k < 2; ++k) {
        const Line& l = end[beforeEnd + k];
        EXPECT_EQ(l.word, "shutdown");
        EXPECT_EQ(l.address, addresses[k]);
        EXPECT_EQ(l.left | l.right | l.red | l.green | l.blue | l.flags, 0);
    }
    EXPECT_NE(gateway.errors().find("every robot told to stop and darken"), std::string::npos) << gateway.errors();
    std::remove(recordPath.c_str());
    rmdir(dir);
}

}  // namespace
