// The real program's status screen on pseudo-terminals of the sizes users
// have, driving robots of arena-sim: fed to a terminal model from the
// screen's first clearing on, nothing wraps or scrolls, the phase line is on
// the top row, every robot's row is its own, and the program never asks the
// terminal for another size.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "arena_checks.h"
#include "controller_process.h"
#include "sim_process.h"
#include "terminal_model.h"
#include "wait_until.h"

namespace {

std::string addressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

struct Case {
    int columns, rows, robots;
    const char* pattern;  // empty: the built-in square
};

// Screens written since from, counted by the erase-below each one ends with.
std::size_t screensSince(const std::string& out, std::size_t from) {
    std::size_t n = 0;
    for (std::size_t at = out.find("\x1b[J", from); at != std::string::npos; at = out.find("\x1b[J", at + 1)) ++n;
    return n;
}

// Runs the program on a pseudo-terminal of the case's size until it has
// drawn some 40 screens while driving, then reads them through the model.
void expectScreenFits(const Case& c) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + ", " + std::to_string(c.robots) + " robots");
    SimProcess sim({"--seed", "21", "--robots", std::to_string(c.robots)});
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> args = {"--addresses", addressList(c.robots), "--tracker",
                                     "127.0.0.1:" + std::to_string(sim.trackerPort())};
    if (c.pattern[0] != '\0') {
        args.insert(args.end(), {"--pattern", std::string(PATTERNS_DIR) + "/" + c.pattern, "--identify", "binary"});
    }
    useTerminalSize(c.columns, c.rows);
    ControllerProcess controller(args, sim.gateway(), true);
    useTerminalSize(100, 40);
    const std::string phase = "Driving: " + std::to_string(c.robots) + " robots, tracker at ";
    ASSERT_TRUE(controller.waitFor(phase, 120000)) << controller.output();
    const std::size_t driving = controller.output().find(phase);
    // Some seconds of screens: a message comes and the robots move.
    ASSERT_TRUE(waitUntil([&] { return screensSince(controller.output(), driving) >= 40; }, 30000));
    const std::string out = controller.output();
    controller.type("q");
    EXPECT_EQ(controller.wait(10000), 0);
    EXPECT_TRUE(controller.terminalRestored());
    expectStoppedAndDark(sim, [&] {
        std::vector<int> a;
        for (int k = 0; k < c.robots; ++k) a.push_back(2001 + k);
        return a;
    }());

    EXPECT_FALSE(std::regex_search(controller.output(), std::regex("\x1b\\[8;[0-9]*;[0-9]*t"))) << "a resize request";
    // The screen starts by clearing the start-up text away.
    const std::size_t cleared = out.rfind("\x1b[2J", driving);
    ASSERT_NE(cleared, std::string::npos);
    VtModel term(c.columns, c.rows);
    const std::size_t lastScreenEnd = out.rfind("\x1b[J");
    ASSERT_GT(lastScreenEnd, cleared);
    term.apply(out.substr(cleared, lastScreenEnd + 3 - cleared));  // whole screens only
    EXPECT_EQ(term.wrapped, 0) << term.shown();
    EXPECT_EQ(term.scrolled, 0) << term.shown();
    EXPECT_EQ(term.unknown, "");
    EXPECT_EQ(term.row(0).rfind(phase, 0), 0u) << term.shown();
    // Each robot's row is the whole of one robot's text, each robot and
    // each address once: a row of two robots' text mixed would repeat one.
    const std::regex tableRow(" *([0-9]+) +([0-9]+) +-?[0-9.]+ +-?[0-9.]+ +-?[0-9.]+ +[0-9]+% +[-+][0-9]+ +[-+][0-9]+ +"
                              "-?[0-9]+, *-?[0-9]+ +[0-9.]+ +[0-9.]+( lost| blocked)?");
    const std::regex blockRow("Robot: id= *([0-9]+), address= *([0-9]+), x=.*");
    int robotRows = 0;
    std::set<int> ids, addresses;
    for (int r = 1; r < term.rows(); ++r) {
        const std::string row = term.row(r);
        std::smatch m;
        const bool table = std::regex_match(row, m, tableRow);
        if (!table && !std::regex_match(row, m, blockRow)) {
            // A row that begins as a robot's must be one robot's whole row.
            EXPECT_FALSE(std::regex_search(row, std::regex("^ *[0-9]+ +2[01][0-9][0-9] "))) << "row " << r << ": " << row;
            continue;
        }
        ++robotRows;
        const int id = std::stoi(m[1]), address = std::stoi(m[2]);
        EXPECT_TRUE(id >= 0 && id < c.robots && address > 2000 && address <= 2000 + c.robots) << row;
        EXPECT_TRUE(ids.insert(id).second) << "robot " << id << " twice: " << row;
        EXPECT_TRUE(addresses.insert(address).second) << "address " << address << " twice: " << row;
    }
    // Robots without a row of their own are summarised above the rows.
    const std::string shown = term.shown();
    if (c.robots + 8 <= c.rows) {
        EXPECT_EQ(robotRows, c.robots) << shown;
    } else {
        EXPECT_GE(robotRows, c.rows / 2) << shown;
        EXPECT_NE(shown.find("\nRobots: " + std::to_string(robotRows) + " of " + std::to_string(c.robots) + " below; "),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("\nLook first: "), std::string::npos) << shown;
    }
}

TEST(ScreenEndToEnd, TheScreenFitsTheTerminalItRunsIn) {
    const Case cases[] = {{80, 24, 12, "loop12.json"}, {110, 40, 4, ""}};
    for (const Case& c : cases) expectScreenFits(c);
}

// The hundred-robot grid on a wide terminal: the summary above the rows that fit.
TEST(ScreenEndToEnd, AHundredRobotsOnAWideTerminal) { expectScreenFits({160, 50, 100, "grid100.json"}); }

// The window made smaller, then larger, while the robots drive: each
// screen after a change fits the new size, with no row of the old one left.
TEST(ScreenEndToEnd, AResizedWindowGetsScreensOfItsNewSize) {
    SimProcess sim({"--seed", "22", "--robots", "12"});
    ASSERT_TRUE(sim.ok());
    useTerminalSize(160, 50);
    ControllerProcess controller({"--addresses", addressList(12), "--tracker", "127.0.0.1:" + std::to_string(sim.trackerPort()),
                                  "--pattern", std::string(PATTERNS_DIR) + "/loop12.json", "--identify", "binary",
                                  "--view", "0"},  // its address makes the phase line wider than 80 columns
                                 sim.gateway(), true);
    useTerminalSize(100, 40);
    const std::string phase = "Driving: 12 robots, tracker at ";
    ASSERT_TRUE(controller.waitFor(phase, 120000)) << controller.output();
    const std::size_t driving = controller.output().find(phase);
    const std::size_t cleared = controller.output().rfind("\x1b[2J", driving);
    ASSERT_NE(cleared, std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return screensSince(controller.output(), driving) >= 10; }, 30000));
    struct Size {
        int columns, rows;
    };
    VtModel term(160, 50);
    std::size_t applied = cleared;
    // Whole screens written so far go to the model as the terminal had them.
    auto applyScreens = [&] {
        const std::string out = controller.output();
        const std::size_t end = out.rfind("\x1b[J");
        if (end == std::string::npos || end + 3 <= applied) return;
        term.apply(out.substr(applied, end + 3 - applied));
        applied = end + 3;
    };
    for (const Size s : {Size{80, 24}, Size{110, 40}}) {
        SCOPED_TRACE(std::to_string(s.columns) + "x" + std::to_string(s.rows));
        applyScreens();
        ASSERT_TRUE(controller.resizeTerminal(s.columns, s.rows));
        term.resize(s.columns, s.rows);
        const std::size_t at = controller.output().size();
        // More than 32 screens: one of them is written whole, not as changes.
        ASSERT_TRUE(waitUntil([&] { return screensSince(controller.output(), at) >= 40; }, 30000));
        applyScreens();
        EXPECT_EQ(term.wrapped, 0) << term.shown();
        EXPECT_EQ(term.scrolled, 0) << term.shown();
        EXPECT_EQ(term.unknown, "");
        EXPECT_EQ(term.row(0).rfind(phase, 0), 0u) << term.shown();
        // Every row the screen wrote is of this size: none is as wide as the
        // 160-column screen's header and robot rows were, none below its last.
        int lastRow = 0;
        for (int r = 0; r < term.rows(); ++r) {
            EXPECT_LT(term.row(r).size(), static_cast<std::size_t>(s.columns)) << term.row(r);
            if (!term.row(r).empty()) lastRow = r;
        }
        EXPECT_EQ(term.row(lastRow).rfind("q = quit, space = identify again", 0), 0u) << term.shown();
    }
    controller.type("q");
    EXPECT_EQ(controller.wait(10000), 0);
}

}  // namespace
