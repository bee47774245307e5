// The Windows position-controller.exe under Wine against the real (Linux)
// arena-sim over loopback, as a lab would run it on a Windows PC.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "arena_checks.h"
#include "controller_process.h"
#include "loopback_server.h"
#include "sim_process.h"
#include "test_net.h"
#include "wait_until.h"

#ifndef WINDOWS_CONTROLLER
#error "WINDOWS_CONTROLLER must name position-controller.exe"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const int kCorners[4][2] = {{225, 175}, {425, 175}, {425, 325}, {225, 325}};
const std::vector<int> kAddresses = {2001, 2002, 2003, 2004};

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        testSetEnv("WINEPREFIX", WINE_PREFIX);
        testSetEnv("WINEDEBUG", "-all");
        testSetEnv("WINEDLLOVERRIDES", "mscoree,mshtml=");
        useControllerCommand({WINE64, WINDOWS_CONTROLLER});
    }
};

std::vector<std::string> trackerArgs(const SimProcess& sim, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What a terminal shows of Wine's console output, roughly: its cursor moves
// to the right become spaces, its other control sequences are dropped.
std::string visibleText(const std::string& out) {
    std::string text;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k] != '\x1b') {
            text += out[k];
            continue;
        }
        if (k + 1 < out.size() && out[k + 1] == '[') {
            std::size_t j = k + 2;
            int n = 0;
            while (j < out.size() && (out[j] < 0x40 || out[j] > 0x7e)) {
                if (out[j] >= '0' && out[j] <= '9') n = std::min(n * 10 + (out[j] - '0'), 1000);
                ++j;
            }
            if (j < out.size() && out[j] == 'C') text.append(static_cast<std::size_t>(n > 0 ? n : 1), ' ');
            k = j;
        } else {
            ++k;
        }
    }
    return text;
}

// Waits (bounded) until the console shows text.
bool consoleShows(const ControllerProcess& controller, const std::string& text, int timeoutMs) {
    return waitUntil([&] { return visibleText(controller.output()).find(text) != std::string::npos; }, timeoutMs);
}

void expectStoppedAndDark(const SimProcess& sim) { expectStoppedAndDark(sim, kAddresses); }

TEST_F(WindowsProgram, IdentifiesAndDrivesTheSquareThenStopsEveryRobot) {
    Clock::time_point simStart = Clock::now();
    SimProcess sim({"--seed", "11"});
    ASSERT_TRUE(sim.ok());
    const std::string logPath = testTempFile("windows-log");
    ControllerProcess controller(
        trackerArgs(sim, {"--addresses", "2001,2002,2003,2004", "--duration", "45", "--log", logPath}),
        sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    const double drivingFrom = since(simStart);
    ASSERT_EQ(controller.wait(90000), 0) << controller.output();
    const std::string out = controller.output();

    std::map<int, int> mapping = lastIdentification(out);
    ASSERT_EQ(mapping.size(), 4u) << out;
    for (int a : kAddresses) EXPECT_EQ(mapping[a], sim.latest(a).particle) << a;
    for (int a : kAddresses) {
        const std::vector<int> visited = pointsVisited(sim.trace(a), kCorners, 4, drivingFrom, since(simStart));
        EXPECT_GE(longestInOrder(visited, 4), 2) << a << ": " << ::testing::PrintToString(visited);
    }
    EXPECT_NE(out.find("Controller freq="), std::string::npos);
    expectStoppedAndDark(sim);

    std::ifstream log(logPath);
    std::string header;
    std::getline(log, header);
    EXPECT_EQ(header, "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r");
    std::remove(logPath.c_str());
}

// Addresses typed at the prompts (from a file), then Ctrl-C: Wine hands the
// signal to the console control handler, which runs the same shutdown as Q.
TEST_F(WindowsProgram, PromptedAddressesThenCtrlCStopsAndDarkensEveryRobot) {
    SimProcess sim({"--seed", "13"});
    ASSERT_TRUE(sim.ok());
    const std::string typed = testTempFile("windows-typed");
    std::ofstream(typed) << "2001\n2002\n2003\n2004\n";
    ControllerProcess controller(trackerArgs(sim, {}), sim.gateway(), false, false, typed);
    ASSERT_TRUE(controller.waitFor("Controller freq=", 60000)) << controller.output();
    EXPECT_NE(controller.output().find("Insert the robot3 address: "), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return sim.latest(2001).red + sim.latest(2002).green > 0; }, 10000));
    controller.signal(SIGINT);
    EXPECT_EQ(controller.wait(10000), 128 + SIGINT) << controller.output();
    expectStoppedAndDark(sim);
    std::remove(typed.c_str());
}

// In a console (Wine makes one on a terminal): addresses typed at the
// prompts, the status screen drawn by console calls, and Q read as a key
// press without Enter ends the run with every robot stopped and dark.
TEST_F(WindowsProgram, ConsolePromptsThenQQuits) {
    SimProcess sim({"--seed", "12"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller(trackerArgs(sim, {}), sim.gateway(), true);
    for (unsigned int i = 0; i < kAddresses.size(); ++i) {
        ASSERT_TRUE(consoleShows(controller, "Insert the robot" + std::to_string(i) + " address:", 20000))
            << visibleText(controller.output());
        // Wine's console takes the terminal over just after the first prompt;
        // typed before that, the terminal itself would turn Enter into a line feed.
        ASSERT_TRUE(waitUntil([&] { return controller.terminalRaw(); }, 5000));
        controller.type(std::to_string(kAddresses[i]) + "\r");
    }
    ASSERT_TRUE(consoleShows(controller, "Controller freq=", 60000)) << visibleText(controller.output());
    ASSERT_TRUE(waitUntil([&] { return sim.latest(2001).red + sim.latest(2002).green > 0; }, 10000));
    controller.type("q");
    EXPECT_EQ(controller.wait(10000), 0) << visibleText(controller.output());
    EXPECT_TRUE(controller.terminalRestored());
    expectStoppedAndDark(sim);
}

TEST_F(WindowsProgram, SaysWhatIsWrongAsOnLinux) {
    const int unused = unusedLoopbackPort();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"--addresses", "1,2,x"}, 2, "bad robot address 'x' (a whole number above 0)"},
        {{"--tracker", "127.0.0.1:99999"}, 2, "bad tracker port in '127.0.0.1:99999'"},
        {{"--addresses", "1", "--view", "0"}, 1, "the live view is not part of this build"},
        {{"--addresses", "1", "--tracker", "127.0.0.1:" + std::to_string(unused)},
         1,
         "Cannot connect to the tracker at 127.0.0.1:" + std::to_string(unused) + ": connect: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ControllerProcess controller(c.args, "127.0.0.1:1", false);
        EXPECT_EQ(controller.wait(20000), c.status) << controller.output();
        EXPECT_NE(controller.output().find(c.says), std::string::npos) << controller.output();
    }
}

}  // namespace
