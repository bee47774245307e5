// The real position-controller against the real arena-sim, through our robot
// link, as an operator or a script would run it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "arena_checks.h"
#include "controller_process.h"
#include "loopback_server.h"
#include "sim_process.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Corners of the built-in square in camera pixels, listed in the order the pattern visits them.
// The index is what counts: pointsVisited turns a robot's trace into these indices and
// longestInOrder judges their sequence, so reordering the rows would break the check.
const int kCorners[4][2] = {{225, 175}, {425, 175}, {425, 325}, {225, 325}};
// Must agree with the address list in controllerArgs: the checks look each of these up in the
// simulator's trace.
const std::vector<int> kAddresses = {2001, 2002, 2003, 2004};

// Arguments for a run with four robots and no prompts. The simulator must be running already,
// since its tracker port is asked for here; a test's own options go last.
std::vector<std::string> controllerArgs(const SimProcess& sim, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--addresses", "2001,2002,2003,2004", "--tracker",
                                     "127.0.0.1:" + std::to_string(sim.trackerPort())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Seconds since the simulator started, so wall times compare with its trace.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Shorthand for the tests with the usual four robots.
void expectStoppedAndDark(const SimProcess& sim) { expectStoppedAndDark(sim, kAddresses); }

// Follows one whole run, from identification to the end of its duration, and judges it from three
// sides: what the controller printed, what the simulator traced and what the log holds.
TEST(ControllerEndToEnd, IdentifiesCalibratesAndDrivesTheSquare) {
    // Taken before the simulator starts, so that since() can be compared with the times in its
    // trace.
    Clock::time_point simStart = Clock::now();
    SimProcess sim({"--seed", "11"});
    ASSERT_TRUE(sim.ok());
    // mkstemp writes the chosen name over the X's, so this has to be an array and not a pointer to
    // a literal. The file is closed at once because just its name is needed; the controller opens
    // it itself.
    char logPath[] = "/tmp/controller-e2e-log-XXXXXX";
    close(mkstemp(logPath));
    ControllerProcess controller(controllerArgs(sim, {"--duration", "62", "--log", logPath}), sim.gateway(), false);
    // These words come from the line that announces driving, so identification and calibration are
    // over once they appear.
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    const double drivingFrom = since(simStart);
    ASSERT_EQ(controller.wait(90000), 0) << controller.output();
    std::string out = controller.output();

    // Every address mapped to the particle the simulator gives it.
    std::map<int, int> mapping = lastIdentification(out);
    // Checked before the loop because mapping[a] would quietly insert particle 0 for an address
    // that is absent.
    ASSERT_EQ(mapping.size(), 4u) << out;
    for (int a : kAddresses) EXPECT_EQ(mapping[a], sim.latest(a).particle) << a;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("robots ([0-9.]+) px across"))) << out;
    double diameter = std::stod(m[1]);
    EXPECT_GE(diameter, 28.0);
    EXPECT_LE(diameter, 32.0);

    // Robot index i = its particle id starts on corner i; the corners it then
    // comes near must follow the pattern, at least three of them in 40 s.
    for (int a : kAddresses) {
        SCOPED_TRACE(a);
        // The window opens when driving starts, so the spins of identification and calibration do
        // not count as visits.
        const std::vector<int> visited = pointsVisited(sim.trace(a), kCorners, 4, drivingFrom, drivingFrom + 40);
        const int best = longestInOrder(visited, 4);
        EXPECT_GE(best, 3) << "corners visited: " << ::testing::PrintToString(visited);
    }
    expectStoppedAndDark(sim);

    // The log: its header, then rows for robot ids 0..3.
    std::ifstream log(logPath);
    std::string header, row;
    std::getline(log, header);
    EXPECT_EQ(header, "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r");
    int rows = 0;
    while (std::getline(log, row)) ++rows;
    // That is 2400 rows, half of the 4 * 30 * 40 = 4800 that 40 s at full rate would give, which
    // leaves room for a slow machine.
    EXPECT_GT(rows, 4 * 30 * 20);  // 4 robots, about 30 passes per second, 40 s and more
    std::remove(logPath);
}

// Twelve robots on a 12-point loop, identified in binary rounds.
TEST(ControllerEndToEnd, TwelveRobotsIdentifiedInRoundsDriveTheLoop) {
    Clock::time_point simStart = Clock::now();
    SimProcess sim({"--seed", "18", "--robots", "12"});
    ASSERT_TRUE(sim.ok());
    std::string addresses;
    std::vector<int> all;
    // Builds the command-line list and the vector together, so the two cannot differ.
    for (int a = 2001; a <= 2012; ++a) {
        addresses += (addresses.empty() ? "" : ",") + std::to_string(a);
        all.push_back(a);
    }
    const std::string pattern = PATTERNS_DIR "/loop12.json";
    // The duration has to outlast the 70 s of driving watched below, because the run is meant to
    // end by SIGTERM and not by itself.
    ControllerProcess controller({"--addresses", addresses, "--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort()),
                                  "--pattern", pattern, "--identify", "binary", "--duration", "100",
                                  // robot i on point i, a step every four seconds: the loop followed
                                  "--assign", "index", "--avoid", "off"},
                                 sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000)) << controller.output();
    const double drivingFrom = since(simStart);
    std::string out = controller.output();
    int rounds = 0;
    // Moving on by one after each hit keeps find from returning the same place again.
    for (std::size_t at = 0; (at = out.find("round ", at)) != std::string::npos; ++at) ++rounds;
    // Three rounds of spinning or standing tell apart at most 8 robots and four tell apart 16, so
    // twelve robots need four.
    EXPECT_GE(rounds, 4);  // one attempt takes 4 rounds for 12 robots
    EXPECT_EQ(out.find("robot 11\n"), std::string::npos);  // never one robot at a time

    // The loop's points in its three sizes, as the file has them.
    std::ifstream file(pattern);
    const nlohmann::json loop = nlohmann::json::parse(file);
    std::vector<std::vector<std::pair<double, double>>> sizes;
    // A point has the same index in each size, so a visit can be recorded by index whichever size
    // is being driven.
    for (const char* size : {"small", "middle", "big"}) {
        std::vector<std::pair<double, double>> pts;
        for (const auto& p : loop.at(size)) pts.emplace_back(p[0].get<double>(), p[1].get<double>());
        sizes.push_back(pts);
    }
    ASSERT_EQ(sizes.size(), 3u);
    ASSERT_EQ(sizes[0].size(), 12u);

    // Waits for the whole window to pass, so that the trace read below covers it.
    ASSERT_TRUE(waitUntil([&] { return since(simStart) > drivingFrom + 70; }, 90000));
    std::map<int, int> mapping = lastIdentification(controller.output(), 12);
    ASSERT_EQ(mapping.size(), 12u) << controller.output();
    for (int a : all) {
        SCOPED_TRACE(a);
        EXPECT_EQ(mapping[a], sim.latest(a).particle);
        std::vector<int> visited;
        for (const TraceRow& r : sim.trace(a)) {
            if (r.time < drivingFrom || r.time > drivingFrom + 70) continue;
            int nearest = -1;
            // Serves as the cut-off too: a point counts when it is nearer than 55 px, and the
            // nearest one wins. With none that near, nearest stays -1 and the row is skipped.
            double best = 55;
            for (const auto& pts : sizes) {
                for (std::size_t k = 0; k < pts.size(); ++k) {
                    double d = std::hypot(r.centerX - pts[k].first, r.centerY - pts[k].second);
                    if (d < best) {
                        best = d;
                        nearest = static_cast<int>(k);
                    }
                }
            }
            // Repeats of the last point are dropped, so a robot that lingers, or leaves and comes
            // back to the same point, adds one visit.
            if (nearest >= 0 && (visited.empty() || visited.back() != nearest)) visited.push_back(nearest);
        }
        EXPECT_GE(longestInOrder(visited, 12), 3) << "points visited: " << ::testing::PrintToString(visited);
    }
    controller.signal(SIGTERM);
    // The shell's convention for an end by signal: 128 + 15 = 143.
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
}

TEST(ControllerEndToEnd, SpaceIdentifiesAgainAndQuitEndsCleanly) {
    SimProcess sim({"--seed", "12"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller(controllerArgs(sim, {}), sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("Controller freq=", 60000)) << controller.output();
    // On the terminal, start-up said what happened in words, and no diagnostic numbers.
    const std::string startUp = controller.output();
    for (const char* words : {"Spinning robot 2001 (1 of 4)", "Spinning robot 2004 (4 of 4)", "is particle ",
                              "Calibrating: every robot spins", "Calibrated: ", " cm per pixel, robots ",
                              "Driving 4 robots round 4 points", "Driving: 4 robots, tracker at "}) {
        EXPECT_NE(startUp.find(words), std::string::npos) << words << "\n" << startUp;
    }
    for (const char* number : {"diff=", "delta x", "speed factor", "robot addr="}) {
        EXPECT_EQ(startUp.find(number), std::string::npos) << number;
    }
    std::size_t before = controller.output().size();
    controller.type(" ");
    ASSERT_TRUE(controller.waitFor("identified 4 robots in ", 30000, before)) << controller.output().substr(before);
    // Re-identifying says why, over a cleared screen, the robots standing.
    EXPECT_NE(controller.output().find("Identifying the robots again: space was pressed (every robot stands meanwhile)",
                                       before),
              std::string::npos)
        << controller.output().substr(before);
    ASSERT_TRUE(controller.waitFor("Controller freq=", 30000, controller.output().size()));
    // Driving again, the screen's message area says why it was identified.
    EXPECT_TRUE(controller.waitFor("Identified again because space was pressed", 10000, before))
        << controller.output().substr(before);
    controller.type("q");
    EXPECT_EQ(controller.wait(10000), 0);
    EXPECT_NE(controller.output().find("all 4 robots were told to stop and darken"), std::string::npos);
    EXPECT_NE(controller.output().find("identified again 1 times"), std::string::npos);
    // The terminal was never asked for another size (the pseudo-terminal is 100 x 40).
    EXPECT_FALSE(std::regex_search(controller.output(), std::regex("\x1b\\[8;[0-9]*;[0-9]*t")));
    EXPECT_TRUE(controller.terminalRestored());
    expectStoppedAndDark(sim);
}

TEST(ControllerEndToEnd, SigtermStopsAndDarkensEveryRobot) {
    SimProcess sim({"--seed", "13"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller(controllerArgs(sim, {}), sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("Controller freq=", 60000)) << controller.output();
    // Waits until an LED is lit, so that finding the robots dark afterwards proves they were
    // darkened.
    ASSERT_TRUE(waitUntil([&] { return sim.latest(2001).red + sim.latest(2002).green > 0; }, 10000));
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    EXPECT_TRUE(controller.terminalRestored());
    expectStoppedAndDark(sim);
}

// The CSV log on a FIFO whose reader never reads: the pipe is full after a
// few passes and every write to it blocks. The loop drives on all the same
// (the robots' wheel speeds keep changing, the screen keeps being drawn), Q
// still ends the run with every robot stopped, and the log's end is said.
TEST(ControllerEndToEnd, ALogOnABlockedMediumNeverStallsTheLoop) {
    Clock::time_point simStart = Clock::now();
    SimProcess sim({"--seed", "16"});
    ASSERT_TRUE(sim.ok());
    char dir[] = "/tmp/controller-e2e-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/log.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // there, and never reading
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);  // [bytes] full after some 16 passes of 4 robots
    ControllerProcess controller(controllerArgs(sim, {"--log", fifo}), sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("Driving: 4 robots", 60000)) << controller.output();
    // The pipe fills (its last page partly: a write waits for room for all
    // its bytes) and the log's writes block: what waits in it stops growing.
    const auto inPipe = [&] {
        int waiting = 0;
        return ioctl(reader, FIONREAD, &waiting) == 0 ? waiting : -1;
    };
    bool full = false;
    for (int k = 0; k < 15 && !full; ++k) {
        const int before = inPipe();
        sleepMs(1000);
        full = before >= 2048 && inPipe() == before;
    }
    ASSERT_TRUE(full) << "the pipe still takes the log's rows";
    const double from = since(simStart);
    const std::size_t screenFrom = controller.output().size();
    sleepMs(5000);
    const double to = since(simStart);

    // Driven meanwhile: every robot's wheel speeds changed, many times.
    for (int a : kAddresses) {
        int changes = 0;
        std::pair<int, int> last{-1000, -1000};
        for (const TraceRow& r : sim.trace(a)) {
            if (r.time < from || r.time > to) continue;
            if (last.first != -1000 && last != std::make_pair(r.left, r.right)) ++changes;
            last = {r.left, r.right};
        }
        EXPECT_GE(changes, 10) << a << " between " << from << " and " << to << " s";
    }
    // The screen went on too: drawn again and again (each screen, whole or
    // only its changes, ends by erasing what lies below it; its elapsed time
    // changes every tenth of a second).
    const std::string screen = controller.output().substr(screenFrom);
    std::size_t redraws = 0;
    for (std::size_t at = screen.find("\x1b[J"); at != std::string::npos; at = screen.find("\x1b[J", at + 1)) {
        ++redraws;
    }
    EXPECT_GE(redraws, 10u) << screen.substr(0, 2000);

    controller.type("q");
    const int status = controller.wait(10000);
    EXPECT_EQ(status, 1) << controller.output().substr(controller.output().size() > 3000 ? controller.output().size() - 3000 : 0);
    EXPECT_NE(controller.output().find("the log '" + fifo + "' was not closed"), std::string::npos);
    EXPECT_TRUE(controller.terminalRestored());
    expectStoppedAndDark(sim);
    close(reader);
    std::remove(fifo.c_str());
    rmdir(dir);
}

TEST(ControllerEndToEnd, StalledTrackerGetsTheRobotsStopped) {
    // Must equal the --stall-at and --stall-for values below, since the windows in the trace are
    // worked out from these.
    const double stallAt = 42, stallFor = 5;
    Clock::time_point simStart = Clock::now();
    SimProcess sim({"--seed", "14", "--stall-at", "42", "--stall-for", "5"});
    ASSERT_TRUE(sim.ok());
    // Standard input closed, as under some service managers: nothing may mistake a socket for it.
    ControllerProcess controller(controllerArgs(sim, {"--duration", "52"}), sim.gateway(), false, true);
    ASSERT_TRUE(controller.waitFor("robots round ", 60000));
    // Driving has to begin before second 37, because the trace is searched for movement from 37 to
    // 42.
    ASSERT_LT(since(simStart), stallAt - 5) << "start-up took too long to see the stall while driving";
    ASSERT_EQ(controller.wait(90000), 0);
    bool movedBefore = false, movedAfter = false;
    for (int a : kAddresses) {
        for (const TraceRow& r : sim.trace(a)) {
            bool moving = r.left != 0 || r.right != 0;
            if (r.time > stallAt - 5 && r.time < stallAt) movedBefore = movedBefore || moving;
            // The controller stops the robots after one second of silence; the extra half second
            // allows for the command to arrive and be traced. The robots must then stand from 43.5
            // to 47.
            if (r.time >= stallAt + 1.5 && r.time <= stallAt + stallFor) {
                EXPECT_FALSE(moving) << a << " still driving at " << r.time;
            }
            if (r.time > stallAt + stallFor + 1 && r.time < stallAt + stallFor + 4) movedAfter = movedAfter || moving;
        }
    }
    // Without these two checks, robots that stood through the whole run would pass.
    EXPECT_TRUE(movedBefore);
    EXPECT_TRUE(movedAfter);  // control resumed with the data
    expectStoppedAndDark(sim);
}

TEST(ControllerEndToEnd, NoTrackerIsReportedWithStatusOne) {
    SimProcess sim({"--seed", "15"});
    ASSERT_TRUE(sim.ok());
    // A port with no listener, so that the connection is refused at once and does not run into a
    // timeout.
    int port = unusedLoopbackPort();
    ControllerProcess controller({"--addresses", "2001,2002", "--tracker", "127.0.0.1:" + std::to_string(port)},
                                 sim.gateway(), false);
    EXPECT_EQ(controller.wait(10000), 1);
    EXPECT_NE(controller.output().find("Cannot connect to the tracker at 127.0.0.1:" + std::to_string(port) +
                                       ": connect: Connection refused (is the tracker running? --tracker HOST:PORT)"),
              std::string::npos)
        << controller.output();
    // Gives the simulator time to trace a command that arrived late, so that the check below would
    // see it.
    sleepMs(200);
    // Nothing ever reached a robot: no spin, no mark, no light.
    std::vector<TraceRow> rows = sim.trace();
    // An empty trace would make the loop below pass without checking a row.
    ASSERT_FALSE(rows.empty());
    for (const TraceRow& r : rows) {
        ASSERT_EQ(r.left, 0) << r.address << " at " << r.time;
        ASSERT_EQ(r.right, 0);
        ASSERT_EQ(r.backIR, 0);
    }
}

// SIGTERM, SIGINT and SIGHUP end the prompts even while input floods in:
// endless bytes without a line end (/dev/zero), or endless short lines.
TEST(ControllerEndToEnd, SignalsEndThePromptsWhileInputFloods) {
    char lines[] = "/tmp/controller-flood-XXXXXX";
    int fd = mkstemp(lines);
    ASSERT_GE(fd, 0);
    // 400,000 bytes of short lines, each a refused entry, so the prompts stay busy until the
    // signal comes.
    std::string y;
    for (int k = 0; k < 200000; ++k) y += "y\n";
    ASSERT_EQ(write(fd, y.data(), y.size()), static_cast<ssize_t>(y.size()));
    close(fd);
    // The cast gives both entries the type const char*; a list that mixes it with char* does not
    // compile.
    for (const char* flood : {"/dev/zero", static_cast<const char*>(lines)}) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(flood) + " " + std::to_string(sig));
            // Nothing needs to listen on port 1, as the test ends while the addresses are still
            // being asked for.
            ControllerProcess controller({"--tracker", "127.0.0.1:1"}, "127.0.0.1:1", false, false, flood);
            ASSERT_TRUE(controller.waitFor("Insert the robot0 address: ", 5000));
            // Lets the controller get into the flood, so that the signal arrives while it is
            // reading.
            sleepMs(200);
            controller.signal(sig);
            // 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
            EXPECT_EQ(controller.wait(5000), 128 + sig);
        }
    }
    std::remove(lines);
}

TEST(ControllerEndToEnd, ALineLongerThanAnyAddressIsRefused) {
    ControllerProcess controller({"--tracker", "127.0.0.1:1"}, "127.0.0.1:1", true);
    ASSERT_TRUE(controller.waitFor("Insert the robot0 address: ", 5000));
    // Digits throughout, so that the length is the one thing wrong with the entry.
    controller.type(std::string(3000, '7') + "\n");
    EXPECT_TRUE(controller.waitFor("too long for a robot address", 5000)) << controller.output();
    // Ctrl-D, which a terminal turns into end of input.
    controller.type("\x04");
    EXPECT_EQ(controller.wait(5000), 1);
}

// A log that cannot be written (a full disk) is said on the screen while it
// happens and at the end, and the run ends with status 1.
TEST(ControllerEndToEnd, LogWriteFailureEndsWithStatusOne) {
    SimProcess sim({"--seed", "17"});
    ASSERT_TRUE(sim.ok());
    // /dev/full can be opened but refuses each write as a full disk would, so the failure shows up
    // during the run and not at start-up. The run still lasts its 25 s and has to leave the robots
    // stopped and dark.
    ControllerProcess controller(controllerArgs(sim, {"--duration", "25", "--log", "/dev/full"}), sim.gateway(),
                                 false);
    EXPECT_EQ(controller.wait(60000), 1);
    std::string out = controller.output();
    EXPECT_NE(out.find("Log '/dev/full' cannot be written (No space left on device): rows are being lost"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the log '/dev/full' could not be written: No space left on device; rows were lost"),
              std::string::npos);
    expectStoppedAndDark(sim);
}

TEST(ControllerEndToEnd, PromptsRejectBadEntriesAndEndOfInputSendsNothing) {
    SimProcess sim({"--seed", "16"});
    ASSERT_TRUE(sim.ok());
    ControllerProcess controller({"--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort())}, sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("Insert the robot0 address: ", 5000));
    // Of the seven entries three are taken: the first 2001, 2002 and 2003, for robots 0 to 2. Each
    // refused entry repeats the prompt for the same robot, so the fourth robot is asked for next.
    for (const char* entry : {"abc\n", "0\n", "-3\n", "2001\n", "2001\n", "2002\n", "2003\n"}) controller.type(entry);
    ASSERT_TRUE(controller.waitFor("Insert the robot3 address: ", 5000)) << controller.output();
    controller.type("\x04");  // end of input
    EXPECT_EQ(controller.wait(5000), 1);
    std::string out = controller.output();
    EXPECT_NE(out.find("'abc' is not a robot address"), std::string::npos) << out;
    EXPECT_NE(out.find("'0' is not a robot address"), std::string::npos);
    EXPECT_NE(out.find("'-3' is not a robot address"), std::string::npos);
    EXPECT_NE(out.find("Address 2001 was typed already."), std::string::npos);
    EXPECT_NE(out.find("\r\nInsert the robot1 address: "), std::string::npos);
    for (const TraceRow& r : sim.trace()) {
        ASSERT_EQ(r.backIR, 0);  // nothing ever reached a robot
        ASSERT_EQ(r.red, 0);
    }
}

TEST(ControllerEndToEnd, CommandLineMistakes) {
    struct Case { std::vector<std::string> args; int status; const char* says; };
    // Status 2 is for arguments that are refused, a pattern file that cannot be used among them;
    // status 1 is for a log that cannot be opened. Five addresses are one too many for the
    // built-in pattern of four points, and 99999 is above the highest port, 65535.
    const Case cases[] = {
        {{"--frobnicate"}, 2, "unknown option"},
        {{"--addresses", "1,2,x"}, 2, "bad robot address 'x'"},
        {{"--addresses", "1,1"}, 2, "listed twice"},
        {{"--addresses", "1,2,3,4,5"}, 2, "at most 4 robots"},
        {{"--tracker", "127.0.0.1"}, 2, "HOST:PORT"},
        {{"--tracker", "127.0.0.1:99999"}, 2, "bad tracker port"},
        {{"--duration", "-1"}, 2, "bad duration"},
        {{"--log"}, 2, "needs a value"},
        {{"--addresses", "1", "--log", "/nonexistent-folder/x.csv"}, 1, "cannot write the log"},
        {{"--pattern", "/nonexistent-folder/p.json"}, 2, "pattern '/nonexistent-folder/p.json' cannot be read"},
        {{"--pattern", "/dev/null"}, 2, "pattern '/dev/null' is a character device, not a regular file"},
        {{"--view", "99999"}, 2, "bad view port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ControllerProcess controller(c.args, "127.0.0.1:1", false);
        EXPECT_EQ(controller.wait(5000), c.status);
        EXPECT_NE(controller.output().find(c.says), std::string::npos) << controller.output();
    }
    // Help has to work with no gateway given at all.
    ControllerProcess help({"--help"}, "", false);
    EXPECT_EQ(help.wait(5000), 0);
    for (const char* option : {"--addresses", "--tracker", "--log", "--duration", "--pattern", "--view", "--help"}) {
        EXPECT_NE(help.output().find(option), std::string::npos) << option;
    }
}

}  // namespace
