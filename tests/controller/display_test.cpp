// The status screen and the CSV log formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "controller_fixture.h"
#include "terminal_model.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotTable();
        resetRunSettings();
        resetTrackerWatch();
        resetControlPass();
        resetStatusScreen();
        resetCsvLog();
        resetFakeLink();
        numRobotsToControl = 4;
        for (int i = 0; i < 4; ++i) robots[i].robotAddress = 2001 + i;
        setSteadyClockSource(standingClock);  // the elapsed time reads the same on every screen
    }
    void TearDown() override {
        resetCsvLog();
        setSteadyClockSource(nullptr);
    }
    static ULONGLONG standingClock() { return 1000000000ULL; }
    // The screen as written, less the erase-to-end-of-line after each line.
    static std::string withoutLineErase(std::string s) {
        for (std::size_t at = s.find("\x1b[K"); at != std::string::npos; at = s.find("\x1b[K")) s.erase(at, 3);
        return s;
    }
    // The screen from the facts as they are, the rate and the terminal's
    // size set by the test when it sets them; written whole, as on a
    // terminal that showed nothing (unless asked for what a redraw writes).
    std::optional<double> rate;
    int columns = 0, rows = 0;
    std::string screen(bool whole = true) {
        ScreenFacts facts = screenFacts();
        if (rate) facts.controllerFreq = *rate;
        facts.columns = columns;
        facts.rows = rows;
        if (whole) resetStatusScreen();
        captureScreen();
        printAllOnTerminal(facts);
        return withoutLineErase(capturedScreen());
    }
};

TEST_F(Display, FullScreenIsThePhaseLineAndABlockPerRobot) {
    swistrackClient.xCenter[1] = 115.5;
    swistrackClient.yCenter[1] = 15.25;
    swistrackClient.estOrient[1] = 270;
    robots[1].batteryLevel = 95;
    robots[1].lspeed = 7;
    robots[1].rspeed = -16;
    robots[1].targetX = 425;
    robots[1].targetY = 175;
    robots[1].distToTarget = 12.345;
    robots[1].rotToTarget = -3.5;
    rate = 29.6;
    std::string s = screen();
    ASSERT_EQ(s.rfind("\x1b[1;1H", 0), 0u);
    std::string body = s.substr(6, s.find("\x1b[J") - 6);
    int lines = 0;
    for (char c : body) lines += c == '\n';
    EXPECT_EQ(lines, 15);  // the phase line, 3 x 4 of robots (no summary: every robot has its block), the rate and the key help
    EXPECT_EQ(body.rfind("Driving: 4 robots, tracker at 30 Hz, 0.0 s, step 0\r\nRobot: id=   0,", 0), 0u) << body;
    EXPECT_NE(body.find("Robot: id=   1, address=2002, x=115.50, y= 15.25, theta=270.00, batt= 95%, l= +7, r=-16\r\n"
                        "Target: x= 425, y= 175, dist=  12.35, rotToTarget= -3.50\r\n\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Controller freq= 30\r\nq = quit, space = identify again\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("Tracker"), std::string::npos);  // nothing about the tracker while it is fine
}

TEST_F(Display, UnchangedScreenIsNotWrittenAgain) {
    captureScreen();
    printAllOnTerminal();
    std::string first = capturedScreen();
    // Every line erases to its end, so a shorter value leaves no stale digits.
    EXPECT_NE(first.find("rotToTarget=  0.00\x1b[K\r\n\x1b[K\r\n"), std::string::npos) << first;
    EXPECT_EQ(screen(false), "");
    robots[0].lspeed = 1;
    EXPECT_FALSE(screen(false).empty());
}

TEST_F(Display, SingleRobotScreen) {
    ScreenFacts facts = screenFacts();
    facts.controllerFreq = 10;
    captureScreen();
    printOnTerminal(2, facts);
    std::string s = withoutLineErase(capturedScreen());
    EXPECT_NE(s.find("Robot: id=   2, address=2003,"), std::string::npos);
    EXPECT_NE(s.find("rotToTarget=  0.00\r\nController freq = 10 Hz\r\nq = quit, space = identify again\r\n"), std::string::npos)
        << s;
    EXPECT_EQ(s.find("id=   1"), std::string::npos);
    captureScreen();
    printOnTerminal(500);  // out of range: nothing
    EXPECT_EQ(capturedScreen(), "");
}

TEST_F(Display, CsvLogHasTheHeaderAndOneRowPerRobot) {
    const std::string path = testTempFile("log");
    ASSERT_FALSE(path.empty());
    useLogFile(path);
    ASSERT_EQ(enableDebugToFile(), 0);
    EXPECT_EQ(printToFileFlag, 1);
    numRobotsToControl = 2;
    swistrackClient.xCenter[0] = 115.5;
    swistrackClient.xCenter[1] = 15.5;
    robots[1].lspeed = -5;
    robots[1].targetX = 425;
    printDebugToFile();
    disableDebugToFile();
    EXPECT_EQ(printToFileFlag, 0);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    std::string header = "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n";
    EXPECT_EQ(content.str(), header +
                                 "0,115.50,  0.00,  0.00,   0,   0,   0.00,  0.00, +0, +0\n"
                                 "1, 15.50,  0.00,  0.00, 425,   0,   0.00,  0.00, -5, +0\n");
    std::remove(path.c_str());
}

// The number pieces alone: what printf would write, while it stays short.
TEST(ScreenNumbers, FixedAndIntReadAsPrintf) {
    struct FixedCase { double v; int width, precision; };
    for (const FixedCase& c : {FixedCase{2.675, 6, 2}, FixedCase{-0.004, 6, 2}, FixedCase{0.5, 3, 0},
                               FixedCase{1.5, 3, 0}, FixedCase{-99999.995, 7, 2}, FixedCase{123.0, 2, 1}}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%*.*f", c.width, c.precision, c.v);
        EXPECT_STREQ(Fixed(c.v, c.width, c.precision).text, expected) << c.v;
    }
    // Too long for printf's form: exponent form, within the screen's room.
    EXPECT_STREQ(Fixed(1e308, 6, 2).text, "1e+308");
    EXPECT_LE(std::strlen(Fixed(-std::numeric_limits<double>::infinity(), 6, 2).text), 8u);
    struct IntCase { long long v; int width; bool sign; const char* format; };
    for (const IntCase& c : {IntCase{7, 3, true, "%+3lld"}, IntCase{-7, 3, true, "%+3lld"}, IntCase{0, 3, true, "%+3lld"},
                             IntCase{12345, 4, false, "%4lld"}, IntCase{-2147483648LL, 4, false, "%4lld"}}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, c.format, c.v);
        EXPECT_STREQ(Int(c.v, c.width, c.sign).text, expected) << c.v;
    }
}

// Over many values, halves and near-halves of each precision among them
// (where rounding the exact binary value decides), both signs, up to the
// largest shown in fixed form: the same digits as printf.
TEST(ScreenNumbers, FixedReadsAsPrintfOverManyValues) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> wide(-1e6, 1e6), narrow(-2, 2);
    std::uniform_int_distribution<int> whole(-99999, 99999);
    const double kTiny[] = {0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-7, -1e-7};
    for (int precision = 0; precision <= 3; ++precision) {
        const double scale = std::pow(10.0, precision);
        std::vector<double> values = {0.0, -0.0, 999999.9999, -999999.9999, 0.0005, 1e-300};
        for (int k = 0; k < 20000; ++k) values.push_back(k % 2 ? wide(rng) : narrow(rng));
        for (int k = 0; k < 2000; ++k) {
            for (double tiny : kTiny) values.push_back((whole(rng) + 0.5) / scale + tiny);
        }
        for (double v : values) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%*.*f", 9, precision, v);
            ASSERT_STREQ(Fixed(v, 9, precision).text, expected) << v << " with " << precision << " decimals";
        }
    }
}

// A tracker may report anything: the numbers stay in their columns.
TEST_F(Display, AbsurdValuesKeepTheLayout) {
    columns = 100;
    rows = 40;
    const double absurd[] = {1e308, -1e308, 1e7, std::numeric_limits<double>::infinity(), std::nan("")};
    for (double v : absurd) {
        SCOPED_TRACE(v);
        swistrackClient.xCenter[0] = swistrackClient.yCenter[0] = swistrackClient.estOrient[0] = v;
        robots[0].distToTarget = robots[0].rotToTarget = v;
        rate = v;
        std::string s = screen().substr(6);  // less the cursor move
        std::size_t longest = 0;
        for (std::size_t at = 0, end; (end = s.find('\n', at)) != std::string::npos; at = end + 1) {
            longest = std::max(longest, end - at);
        }
        EXPECT_LE(longest, 100u) << s;  // 99 columns and the line's end
        EXPECT_NE(s.find("\nRobot: id=   0, address=2001, x="), std::string::npos) << s;
        EXPECT_NE(s.find("\nTarget: x=   0, y=   0, dist="), std::string::npos) << s;
        EXPECT_NE(s.find("\nRobot: id=   1, address=2002, x=  0.00,"), std::string::npos);  // the next block in place
    }
}

// Numbers are shown digit for digit as printf's %6.2f and %7.2f would show
// them, halfway cases (rounded on the exact binary value) and signs included.
TEST_F(Display, NumbersReadAsPrintfWouldWriteThem) {
    const double values[] = {0.125, 2.675, 1.005, -0.004, -0.0, 0.005, 12.345, 999999.994, 999999.996,
                             -99999.995, 1e-320, 123.0, -7.5};
    int pass = 0;  // changes the screen each time: an unchanged one is not written again
    for (double v : values) {
        SCOPED_TRACE(v);
        robots[0].lspeed = ++pass;
        swistrackClient.xCenter[2] = v;
        robots[2].distToTarget = v;
        char x[32], dist[32];
        std::snprintf(x, sizeof x, "%6.2f", v);
        std::snprintf(dist, sizeof dist, "%7.2f", v);
        const std::string s = screen();
        EXPECT_NE(s.find("address=2003, x=" + std::string(x) + ","), std::string::npos) << s;
        EXPECT_NE(s.find(", dist=" + std::string(dist) + ", rotToTarget="), std::string::npos) << s;
    }
    const double rates[] = {29.5, 30.5, 0.4, 999.6};
    for (double f : rates) {
        SCOPED_TRACE(f);
        robots[0].lspeed = ++pass;
        rate = f;
        char freq[32];
        std::snprintf(freq, sizeof freq, "%3.0f", f);
        EXPECT_NE(screen().find("Controller freq=" + std::string(freq) + "\r\n"), std::string::npos);
    }
}

// The whole-number fields too, on both screens: widths, forced signs, values
// wider than their field and the extremes of an int.
TEST_F(Display, WholeNumbersReadAsPrintfWouldWriteThem) {
    const int values[] = {0, 7, -7, 100, -100, 999, -999, 12345, -12345, 2147483647, -2147483647 - 1};
    for (int v : values) {
        SCOPED_TRACE(v);
        robots[1].robotAddress = v;
        robots[1].batteryLevel = static_cast<unsigned int>(v);
        robots[1].lspeed = v;
        robots[1].rspeed = -(v / 3);
        robots[1].targetX = v;
        robots[1].targetY = v / 7;
        char robot[160], target[96];
        std::snprintf(robot, sizeof robot, "Robot: id=   1, address=%4d, x=  0.00, y=  0.00, theta=  0.00, batt=%3d%%, l=%+3d, r=%+3d\r\n",
                      v, v, v, -(v / 3));
        std::snprintf(target, sizeof target, "Target: x=%4d, y=%4d, dist=   0.00,", v, v / 7);
        numRobotsToControl = 4;
        std::string s = screen();
        EXPECT_NE(s.find(robot), std::string::npos) << s;
        EXPECT_NE(s.find(target), std::string::npos) << s;

        char compact[160];
        std::snprintf(compact, sizeof compact, "\n  1 %5d    0.0    0.0   0.0 %3d%% %+4d %+4d %4d,%4d      0.0      -\r\n",
                      v, v, v, -(v / 3), v, v / 7);
        numRobotsToControl = 5;
        robots[4].robotAddress = 2005;
        s = screen();
        EXPECT_NE(s.find(compact), std::string::npos) << s;
    }
}

// The terminal model the screen tests read screens through.
TEST(TerminalModelItself, FollowsTheControlsWrapsAndScrolls) {
    struct Case {
        const char* what;
        int columns, rows;
        const char* bytes;
        const char* shown;
        int wrapped, scrolled;
        const char* unknown;
    };
    const Case cases[] = {
        {"moves and erases", 10, 4, "abcdef\r\nxyz\r\n\x1b[1;3H12\x1b[K\x1b[2;2H\x1b[J", "ab12\nx\n", 0, 0, ""},
        {"erase all", 10, 4, "abc\r\ndef\x1b[2J", "", 0, 0, ""},
        {"the last column holds, the next character wraps", 4, 3, "abcd\r\nefghi", "abcd\nefgh\ni\n", 1, 0, ""},
        {"a line end on the last row scrolls", 4, 2, "ab\r\ncd\r\nef", "cd\nef\n", 0, 1, ""},
        {"a resize request is not known", 10, 2, "\x1b[8;40;100tab", "ab\n", 0, 0, "8;40;100t "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VtModel t(c.columns, c.rows);
        t.apply(c.bytes);
        EXPECT_EQ(t.shown(), c.shown);
        EXPECT_EQ(t.wrapped, c.wrapped);
        EXPECT_EQ(t.scrolled, c.scrolled);
        EXPECT_EQ(t.unknown, c.unknown);
    }
}

// More robots than the square has corners: a screen after a screen writes
// only its changed lines, a screen of another shape (lines added or gone)
// is written whole, and the terminal ends up exactly as if every screen had
// been written whole, as the first one is.
TEST_F(Display, CompactScreenWritesOnlyChangedLinesAndShowsTheSame) {
    auto robotsTo = [](unsigned int n) {
        numRobotsToControl = n;
        for (unsigned int i = 0; i < n; ++i) robots[i].robotAddress = static_cast<int>(2001 + i);
    };
    // How a step's screen reaches the terminal.
    enum Drawn { kWhole, kUpdated, kOverText };
    struct Step {
        const char* what;
        std::function<void()> change;
        Drawn drawn;
        // Bytes written at most, when only some lines change (0: none).
        long most;
    };
    const Step steps[] = {
        {"the first screen", [&] { robotsTo(8); }, kWhole, 0},
        {"a line changed", [] { robots[3].lspeed = 5; }, kUpdated, 140},
        {"none changed", [] {}, kUpdated, 0},
        {"values longer than before", [] { robots[3].lspeed = 123; robots[5].targetX = 12345; }, kUpdated, 280},
        {"and shorter again", [] { robots[3].lspeed = 0; robots[5].targetX = 1; }, kUpdated, 280},
        {"lines added", [&] { robotsTo(11); }, kWhole, 0},
        {"lines removed", [&] { robotsTo(6); }, kWhole, 0},
        {"a longer screen (a halt said)", [] { haltAll(kHaltSilent); }, kWhole, 0},
        {"then a shorter", [] { endHalt(); }, kWhole, 0},
        {"every line changed", [] { for (int i = 0; i < 6; ++i) swistrackClient.xCenter[i] = 10.0 * i + 1; }, kUpdated, 2000},
        // Lines as long as before: only the changed characters, after a cursor move each.
        {"a position's last digit", [] { swistrackClient.xCenter[2] += 0.1; }, kUpdated, 30},
        {"digits far apart on one line", [] { swistrackClient.xCenter[4] += 0.1; robots[4].rspeed = 7; }, kUpdated, 45},
        {"digits close together", [] { robots[1].lspeed = 8; robots[1].rspeed = 9; }, kUpdated, 40},
        {"down to the square's screen", [&] { robotsTo(4); }, kWhole, 0},
        {"and back to a line each", [&] { robotsTo(9); }, kWhole, 0},
        {"text went over the screen", [] { robots[8].rspeed = -40; }, kOverText, 0},
        {"the one after", [] { robots[8].rspeed = 40; }, kUpdated, 140},
    };
    VtModel updated(200, 1000), whole(200, 1000);  // as the screen sees output that is not a terminal
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.drawn == kOverText) {
            captureScreen();
            std::printf("Connected to the tracker again\r\n");
            std::fflush(stdout);
            textOverScreen();
            const std::string text = capturedScreen();
            updated.apply(text);
            whole.apply(text);
        }
        step.change();
        captureScreen();
        printAllOnTerminal();
        const std::string bytes = capturedScreen();
        updated.apply(bytes);
        // Today's whole screen: as if nothing had been shown before.
        resetStatusScreen();
        captureScreen();
        printAllOnTerminal();
        const std::string full = capturedScreen();
        whole.apply(full);
        EXPECT_EQ(updated.shown(), whole.shown());
        EXPECT_EQ(updated.unknown, "");
        switch (step.drawn) {
        case kWhole:
            EXPECT_EQ(bytes, full);
            break;
        case kOverText:
            EXPECT_EQ(bytes, "\x1b[2J" + full);
            break;
        case kUpdated:
            EXPECT_LE(static_cast<long>(bytes.size()), step.most) << bytes;
            EXPECT_LT(bytes.size(), full.size());
            break;
        }
    }
}

// A screen the terminal dropped (output suspended) heals: after 31 screens
// of changed lines comes a whole one.
TEST_F(Display, EveryThirtySecondCompactScreenIsWrittenWhole) {
    numRobotsToControl = 6;
    for (int i = 0; i < 6; ++i) robots[i].robotAddress = 2001 + i;
    captureScreen();
    printAllOnTerminal();
    const std::size_t whole = capturedScreen().size();
    for (int k = 1; k <= 33; ++k) {
        SCOPED_TRACE(k);
        robots[2].lspeed = k;
        captureScreen();
        printAllOnTerminal();
        const std::string bytes = capturedScreen();
        if (k == 32) {
            EXPECT_EQ(bytes.rfind("\x1b[1;1HDriving: 6 robots, tracker at 0 Hz, 0.0 s, step 0\x1b[K\r\n", 0), 0u) << bytes;
            EXPECT_NE(bytes.find("\x1b[K\r\n  0  2001 "), std::string::npos) << bytes;
            EXPECT_GE(bytes.size(), whole - 10);
        } else {
            EXPECT_LT(bytes.size(), whole / 3) << bytes;
        }
    }
}

TEST_F(Display, SaysWhatStopsTheRobotsOrMayNotReachThem) {
    fakeLink.msSinceReply = 2500;
    haltAll(kHaltNoPositions);
    std::string s = screen();
    EXPECT_NE(s.find("Tracker sends no positions: robots stopped until positions come back"), std::string::npos) << s;
    EXPECT_NE(s.find("Robot gateway not answering for 2 s"), std::string::npos) << s;
    fakeLink.msSinceReply = 900;
    endHalt();
    s = screen();
    EXPECT_EQ(s.find("gateway"), std::string::npos) << s;
    EXPECT_EQ(s.find("Tracker"), std::string::npos) << s;
    fakeLink.msSinceReply = 0;
}

// A full disk: the rows that cannot be written are said to be lost, on the
// screen at once and by the closing call, never silently.
TEST_F(Display, LogWriteFailuresAreReported) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full";
#else
    useLogFile("/dev/full");
    ASSERT_EQ(enableDebugToFile(), 0);
    printDebugToFile();
    ASSERT_TRUE(waitUntil([] { return csvLogHealth().failed; }, 10000));  // the log's writer finds it out
    EXPECT_EQ(csvLogHealth().error, ENOSPC);
    EXPECT_NE(screen().find("Log '/dev/full' cannot be written (No space left on device): rows are being lost"),
              std::string::npos);
    EXPECT_EQ(disableDebugToFile(), -1);

    const std::string path = testTempFile("log");
    useLogFile(path);
    ASSERT_EQ(enableDebugToFile(), 0);  // a new log starts clean
    printDebugToFile();
    EXPECT_EQ(disableDebugToFile(), 0);
    EXPECT_FALSE(csvLogHealth().failed);
    std::remove(path.c_str());
#endif
}

TEST_F(Display, LogThatCannotBeOpenedIsNeverWritten) {
    useLogFile("/nonexistent-folder/log.csv");
    EXPECT_EQ(enableDebugToFile(), -1);
    EXPECT_EQ(printToFileFlag, 0);
    printDebugToFile();  // nothing to write through
    EXPECT_EQ(disableDebugToFile(), 0);  // and nothing failed
}

}  // namespace
