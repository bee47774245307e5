// The status screen on terminals of several sizes, through a model of the
// terminal: the phase line stays on the top row, nothing wraps or scrolls,
// no robot's line carries another's values, what does not fit is summarised,
// messages stay for their seconds, and a change of size or phase leaves no
// ghost rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "terminal_model.h"

namespace {

const unsigned long long kSecond = 10000000ULL;  // steady ticks

class ScreenFit : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotTable();
        resetRunSettings();
        resetTrackerWatch();
        resetControlPass();
        resetStatusScreen();
        resetFakeLink();
    }
    void TearDown() override { resetStatusScreen(); }

    // n robots, each with values of its own: robot i at x = 100 + 7.3 i, its
    // address 2001 + i; the pass number moves them a little.
    static void robotsWith(unsigned int n, int pass) {
        numRobotsToControl = n;
        for (unsigned int i = 0; i < n; ++i) {
            robots[i].robotAddress = static_cast<int>(2001 + i);
            swistrackClient.xCenter[i] = 100 + 7.3 * i + 0.1 * pass;
            swistrackClient.yCenter[i] = 50 + 3.1 * i;
            swistrackClient.estOrient[i] = (i * 37) % 360;
            robots[i].batteryLevel = 50 + i % 50;
            robots[i].lspeed = static_cast<int>(i % 40) - 20 + pass % 3;
            robots[i].rspeed = 20 - static_cast<int>(i % 40);
            robots[i].targetX = static_cast<int>(120 + 7 * i);
            robots[i].targetY = static_cast<int>(60 + 3 * i);
            robots[i].distToTarget = 5.0 + i + pass;
            robots[i].robotLost = i + 1 == n ? 1 : 0;  // the last one
        }
    }
    ScreenFacts facts(int columns, int rows, unsigned long long now) {
        ScreenFacts f = screenFacts();
        f.columns = columns;
        f.rows = rows;
        f.now = now;
        f.controllerFreq = 30;
        f.cmPerPx = 0.15;
        f.viewUrl = "http://127.0.0.1:8080/?token=0123456789abcdef";
        return f;
    }
    // One screen's bytes.
    static std::string draw(const ScreenFacts& f) {
        captureScreen();
        printAllOnTerminal(f);
#ifdef _WIN32
        // The capture is read back in text mode there, which takes the
        // carriage return out of every line end the screen wrote.
        std::string text = capturedScreen(), written;
        for (char c : text) {
            if (c == '\n' && (written.empty() || written.back() != '\r')) written += '\r';
            written += c;
        }
        return written;
#else
        return capturedScreen();
#endif
    }
    // The same screen written whole on a terminal that showed nothing: what
    // the terminal must show after any sequence of screens.
    // (The shown screen is forgotten as when other text went over it:
    // resetStatusScreen would forget the messages too.)
    std::string fresh(const ScreenFacts& f) {
        captureScreen();
        textOverScreen();
        capturedScreen();
        VtModel clean(f.columns, f.rows);
        clean.apply(draw(f));
        return clean.shown();
    }
};

// A row of a robot's own text (the table's line, or the block's robot
// line), read back: which robot it says and whether its values are that
// robot's. False for any other row.
bool robotRow(const std::string& row, unsigned int* id, std::string* why) {
    int i = -1, addr = -1;
    double x = 0;
    if (std::sscanf(row.c_str(), "Robot: id=%d, address=%d, x=%lf", &i, &addr, &x) == 3 ||
        (row.size() > 10 && std::sscanf(row.c_str(), "%d %d %lf", &i, &addr, &x) == 3 && row[3] == ' ')) {
        *id = static_cast<unsigned int>(i);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.1f", swistrackClient.xCenter[i]);
        char got[32];
        std::snprintf(got, sizeof got, "%.1f", x);
        if (addr != 2001 + i || std::string(expected) != got) {
            *why = "robot " + std::to_string(i) + " shows address " + std::to_string(addr) + " and x " + got;
        }
        return true;
    }
    return false;
}

struct SizeCase {
    int columns, rows;
    unsigned int robots;
    bool everyRobotFits;  // a line (or block) for every robot
};

TEST_F(ScreenFit, FitsEveryTerminalWithoutWrappingScrollingOrMixing) {
    const SizeCase cases[] = {
        {80, 24, 4, true},    {80, 24, 12, true},   {80, 24, 100, false},
        {110, 40, 4, true},   {110, 40, 12, true},  {110, 40, 100, false},
        {160, 50, 4, true},   {160, 50, 12, true},  {160, 50, 100, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + ", " + std::to_string(c.robots) + " robots");
        resetStatusScreen();
        VtModel term(c.columns, c.rows);
        std::string bytes;
        for (int pass = 0; pass < 5; ++pass) {
            robotsWith(c.robots, pass);
            const std::string b = draw(facts(c.columns, c.rows, kSecond * (1 + pass)));
            bytes += b;
            term.apply(b);
        }
        EXPECT_EQ(term.wrapped, 0);
        EXPECT_EQ(term.scrolled, 0);
        EXPECT_EQ(term.unknown, "");
        EXPECT_FALSE(std::regex_search(bytes, std::regex("\x1b\\[8;[0-9]*;[0-9]*t"))) << "a resize request";
        EXPECT_EQ(term.row(0).rfind("Driving: " + std::to_string(c.robots) + " robots, tracker at 30 Hz", 0), 0u)
            << term.shown();
        std::vector<bool> seen(c.robots, false);
        unsigned int rowsOfRobots = 0;
        for (int r = 0; r < term.rows(); ++r) {
            unsigned int id = 0;
            std::string why;
            if (!robotRow(term.row(r), &id, &why)) continue;
            ++rowsOfRobots;
            EXPECT_EQ(why, "") << "row " << r << ": " << term.row(r);
            ASSERT_LT(id, c.robots);
            EXPECT_FALSE(seen[id]) << "robot " << id << " twice";
            seen[id] = true;
        }
        if (c.everyRobotFits) {
            EXPECT_EQ(rowsOfRobots, c.robots) << term.shown();
        } else {
            EXPECT_GT(rowsOfRobots, 5u) << term.shown();
            EXPECT_LT(rowsOfRobots, c.robots);
            EXPECT_NE(term.shown().find("Robots: " + std::to_string(rowsOfRobots) + " of 100 below; "), std::string::npos)
                << term.shown();
        }
        // The summary says what the robots' rows cannot: counts, who to look
        // at first (the lost robot has no row of its own here).
        const std::string s = term.shown();
        EXPECT_EQ(s.find("Robots: ") != std::string::npos, !c.everyRobotFits) << s;
        EXPECT_EQ(s.find("Look first: " + std::to_string(2000 + c.robots) + " lost") != std::string::npos, !c.everyRobotFits)
            << s;
        if (c.everyRobotFits) {  // its own row says it
            EXPECT_TRUE(s.find(" lost\n") != std::string::npos || s.find(", lost: no position") != std::string::npos) << s;
        }
        EXPECT_NE(s.find("q = quit, space = identify again"), std::string::npos) << s;
        // Screens written as their changes show what a whole screen shows.
        EXPECT_EQ(s, fresh(facts(c.columns, c.rows, kSecond * 5)));
    }
}

// Lines cut at the width: a long view address or log path never wraps, and
// the lines that fit are whole.
TEST_F(ScreenFit, LongLinesAreCutNotWrapped) {
    robotsWith(4, 0);
    RunSettings run = runSettings();
    run.logFilePath = std::string(300, 'p');
    setRunSettings(run);
    ScreenFacts f = facts(80, 24, kSecond);
    f.logFailed = 1;
    f.logErrno = 28;
    std::string url(150, 'u');
    f.viewUrl = url.c_str();
    VtModel term(80, 24);
    term.apply(draw(f));
    EXPECT_EQ(term.wrapped, 0);
    EXPECT_EQ(term.scrolled, 0);
    for (int r = 0; r < term.rows(); ++r) EXPECT_LT(term.row(r).size(), 80u) << term.row(r);
    EXPECT_NE(term.shown().find("Log 'ppp"), std::string::npos) << term.shown();
}

// A change of size, then of phase: the terminal shows exactly the new screen.
TEST_F(ScreenFit, NoGhostRowsAfterASizeOrPhaseChange) {
    struct Step {
        const char* what;
        int columns, rows;
        unsigned int robots;
        bool halted;
    };
    const Step steps[] = {
        {"160 x 50, 100 robots", 160, 50, 100, false},
        {"shrunk to 80 x 24", 80, 24, 100, false},
        {"grown to 110 x 40", 110, 40, 100, false},
        {"halted", 110, 40, 100, true},
        {"driving again", 110, 40, 100, false},
        {"fewer robots: a shorter screen", 110, 40, 4, false},
        {"wider, halted", 160, 50, 4, true},
        {"many robots again", 160, 50, 12, false},
    };
    VtModel term(160, 50);
    int pass = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        term.resize(s.columns, s.rows);
        robotsWith(s.robots, ++pass);
        if (s.halted) {
            haltAll(kHaltSilent);
        } else {
            endHalt();
        }
        const ScreenFacts f = facts(s.columns, s.rows, kSecond * pass);
        term.apply(draw(f));
        EXPECT_EQ(term.wrapped, 0);
        EXPECT_EQ(term.scrolled, 0);
        EXPECT_EQ(term.unknown, "");
        EXPECT_EQ(term.row(0).rfind(s.halted ? "Halted: " : "Driving: ", 0), 0u) << term.shown();
        EXPECT_EQ(term.shown(), fresh(f));
    }
}

// A result said while the screen is up stays in the message area (below
// the phase line) for 10 s from when it is first shown, then moves to the
// summary's "Earlier:" line;
// one said before the screen went to standard output as it came.
TEST_F(ScreenFit, MessagesStayForTheirSecondsThenGoToTheSummary) {
    robotsWith(12, 0);
    captureScreen();
    screenMessage("Calibrated: 0.150 cm per pixel, robots 30 px across");
    EXPECT_EQ(capturedScreen(), "Calibrated: 0.150 cm per pixel, robots 30 px across\n");
    VtModel term(80, 24);
    const unsigned long long t0 = 100 * kSecond;
    term.apply(draw(facts(80, 24, t0)));
    captureScreen();
    screenMessage("Formed: every robot at its first point after 10.3 s");
    EXPECT_EQ(capturedScreen(), "");  // the screen is up: it shows it
    struct Moment {
        unsigned long long at;
        bool calibratedInArea, formedInArea;
    };
    const Moment moments[] = {
        {t0 + kSecond / 10, true, true},
        {t0 + 9 * kSecond, true, true},
        {t0 + 10 * kSecond, false, true},  // 10 s since the first screen showed it
        {t0 + 10 * kSecond + kSecond / 20, false, true},  // shown first 0.1 s after it
        {t0 + 10 * kSecond + kSecond / 10, false, false},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(std::to_string((m.at - t0) / (kSecond / 10)) + " tenths of a second");
        robotsWith(12, static_cast<int>((m.at - t0) / kSecond));
        const ScreenFacts f = facts(80, 24, m.at);
        term.apply(draw(f));
        // Rows 1.. below the phase line, before the summary: the message area.
        std::string area;
        for (int r = 1; r < term.rows() && term.row(r).rfind(" id  addr", 0) != 0 && term.row(r).rfind("Earlier: ", 0) != 0;
             ++r) {
            area += term.row(r) + "\n";
        }
        std::string earlier;
        for (int r = 0; r < term.rows(); ++r) {
            if (term.row(r).rfind("Earlier: ", 0) == 0) earlier = term.row(r);
        }
        EXPECT_EQ(area.find("Calibrated: 0.150") != std::string::npos, m.calibratedInArea) << term.shown();
        EXPECT_EQ(area.find("Formed: every robot") != std::string::npos, m.formedInArea) << term.shown();
        EXPECT_EQ(earlier.find("Calibrated: 0.15") != std::string::npos, !m.calibratedInArea) << term.shown();
        EXPECT_EQ(earlier.find("Formed: every robot") != std::string::npos, !m.formedInArea) << term.shown();
        EXPECT_EQ(term.shown(), fresh(f));
    }
}

}  // namespace
