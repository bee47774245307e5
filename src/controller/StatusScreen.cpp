// The status screen, fitted to the terminal's size: the phase line, the
// messages of the last seconds, a summary of the run, one block per robot
// (or a line each, as many as fit), the rate, the key help and what stops
// the robots; and the number formatting it is built with.
#include "StatusScreen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ControlPass.h"
#include "CsvLog.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "Tunables.h"
#include "TrackerWatch.h"
#include "Utility.h"
#include "platform/Os.h"
#include "robotlink.h"

void padLeft(char (&text)[24], const char* from, const char* end, int width) {
    const int n = static_cast<int>(end - from);
    const int pad = std::max(0, std::min(width, static_cast<int>(sizeof text) - 1) - n);
    std::memset(text, ' ', static_cast<std::size_t>(pad));
    std::memcpy(text + pad, from, static_cast<std::size_t>(n));
    text[pad + n] = '\0';
}

namespace {

// |v| < 1e6 with 0..3 decimals as printf writes it, through whole numbers:
// the end of the digits in out (16 bytes at least), or null where the scaled
// value lands on a half (or within 1e-6 of one, to be safe): only the exact
// binary value then tells which way printf rounds. Elsewhere the rounded
// product lies on the same side of a half as the exact one.
char* fixedByWholeNumber(double v, int precision, char* out) {
    static const double kScale[] = {1, 10, 100, 1000};
    if (precision < 0 || precision > 3) return nullptr;
    const double scaled = std::fabs(v) * kScale[precision];
    const double below = std::floor(scaled);
    const double fraction = scaled - below;  // exact
    if (std::fabs(fraction - 0.5) < 1e-6) return nullptr;
    const long long n = static_cast<long long>(fraction > 0.5 ? below + 1 : below);
    char* at = out;
    if (std::signbit(v)) *at++ = '-';  // "-0.00" for -0.004, as printf
    char digits[24];
    char* first = digits + 4;  // room for the zeros put before
    char* const end = std::to_chars(first, digits + sizeof digits, n).ptr;
    while (end - first < precision + 1) *--first = '0';  // at least one digit before the point
    char* const point = end - precision;
    at = std::copy(first, point, at);
    if (precision > 0) {
        *at++ = '.';
        at = std::copy(point, end, at);
    }
    return at;
}

}  // namespace

Fixed::Fixed(double v, int width, int precision) {
    if (std::isfinite(v) && std::fabs(v) < 1e6) {
        // The same digits as printf, without its cost on every pass (whole
        // numbers first, cheaper than to_chars's exact expansion).
        char digits[sizeof text];
        char* end = fixedByWholeNumber(v, precision, digits);
        if (end == nullptr) {
            end = std::to_chars(digits, digits + sizeof digits - 1, v, std::chars_format::fixed, precision).ptr;
        }
        padLeft(text, digits, end, width);
    } else {
        std::snprintf(text, sizeof text, "%*.0e", width, v);
    }
}

Int::Int(long long v, int width, bool sign) {
    char digits[sizeof text];
    char* at = digits;
    if (sign && v >= 0) *at++ = '+';
    const std::to_chars_result r = std::to_chars(at, digits + sizeof digits - 1, v);
    padLeft(text, digits, r.ptr, width);
}

namespace {

// The last screen written, so an unchanged screen is not written again.
std::string lastScreen;
// Other text was printed over the screen: clear it before the next redraw.
bool screenOverwritten = false;
// A screen is on the console and no other text came since.
bool screenLive = false;
// Screens written as changed lines since the last whole one.
int updatesSinceWhole = 0;
// A screen handed over while the terminal took nothing (output suspended) is
// replaced by the next, so the lines it changed may never show: every 32nd
// screen is written whole, which heals that within about a second at 30 fps.
const int kUpdatesPerWhole = 31;
// Every screen starts with the cursor at the top-left corner, as curPos(0, 0).
const char kTopLeft[] = "\x1b[1;1H";
// The terminal size the last screen was drawn for; another size clears first.
int lastColumns = 0, lastRows = 0;
// What the last screen's lines were (shapeOf): a screen of another shape
// (a message came or went, another layout, a phase) is written whole.
std::size_t lastShape = 0;
// [steady ticks] The first screen after start-up: the elapsed time runs from it.
ULONGLONG drivingSince = 0;

// Output that is not a terminal has no size: lines this long at most, and
// every line (a log of the screens keeps them all).
const int kPlainColumns = 200;
const int kPlainRows = 1000;
// The block per robot (the robot and target lines) needs this many columns;
// narrower terminals get a line per robot.
const int kBlockColumns = 100;

// ---- messages
// [ticks] How long a message stays in the message area once shown: 10 s.
const ULONGLONG kMessageTicks = 10ULL * 10000000ULL;
// Messages kept (the oldest go), and how many the area shows at once.
const std::size_t kMessagesKept = 12;
const std::size_t kMessagesShown = 4;
struct Message {
    std::string text;
    ULONGLONG shownAt = 0;  // [steady ticks] first on a screen; 0: not yet
};
std::vector<Message> messages;  // oldest first

// One byte for each character a terminal shows as one column.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void keep(const std::string& text) {
    Message m;
    m.text = printable(text);
    if (m.text.empty()) return;
    messages.push_back(m);
    if (messages.size() > kMessagesKept) messages.erase(messages.begin());
}

// Lines kept from screen to screen, so building one allocates nothing.
struct Lines {
    std::vector<std::string> line;
    std::size_t count = 0;
    std::string& add() {
        if (count == line.size()) line.emplace_back();
        std::string& l = line[count++];
        l.clear();
        return l;
    }
    void clear() { count = 0; }
};

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

// The screen's lines are built from pieces: a pass formats no printf string.
template <typename... Pieces>
void appendAll(std::string& out, const Pieces&... pieces) {
    (out.append(pieces), ...);
}

// The spec's robot line, with what keeps the robot standing.
void robotLine(std::string& out, int id, bool halted) {
    appendAll(out, "Robot: id=", Int(id, 4).text, ", address=", Int(robots[id].robotAddress, 4).text,
              ", x=", Fixed(swistrackClient.xCenter[id], 6, 2).text, ", y=", Fixed(swistrackClient.yCenter[id], 6, 2).text,
              ", theta=", Fixed(swistrackClient.estOrient[id], 6, 2).text, ", batt=", Int(static_cast<int>(robots[id].batteryLevel), 3).text,
              "%, l=", Int(robots[id].lspeed, 3, true).text, ", r=", Int(robots[id].rspeed, 3, true).text,
              robots[id].robotLost && !halted ? ", lost: no position for a second, stopped"
              : robots[id].blocked && !halted ? ", blocked: held up by others"
                                              : "");
}

// The spec's target line: pixels.
void targetLine(std::string& out, int id) {
    appendAll(out, "Target: x=", Int(robots[id].targetX, 4).text, ", y=", Int(robots[id].targetY, 4).text,
              ", dist=", Fixed(robots[id].distToTarget, 7, 2).text, ", rotToTarget=", Fixed(robots[id].rotToTarget, 6, 2).text);
}

// A line per robot, 77 columns: fits 80 with the state word.
const char kTableHeader[] = " id  addr      x      y    th batt    l    r    target  dist px   cm";
void tableLine(std::string& out, int id, bool halted, double cmPerPx) {
    const Robot& r = robots[id];
    appendAll(out, Int(id, 3).text, " ", Int(r.robotAddress, 5).text, " ", Fixed(swistrackClient.xCenter[id], 6, 1).text,
              " ", Fixed(swistrackClient.yCenter[id], 6, 1).text, " ", Fixed(swistrackClient.estOrient[id], 5, 1).text,
              " ", Int(static_cast<int>(r.batteryLevel), 3).text, "% ", Int(r.lspeed, 4, true).text, " ",
              Int(r.rspeed, 4, true).text, " ", Int(r.targetX, 4).text, ",", Int(r.targetY, 4).text, " ",
              Fixed(r.distToTarget, 8, 1).text, " ");
    if (cmPerPx > 0) {
        out += Fixed(r.distToTarget * cmPerPx, 6, 1).text;
    } else {
        out += "     -";
    }
    out += r.robotLost && !halted ? " lost" : r.blocked && !halted ? " blocked" : "";
}

// What stops the robots or may not reach them, below the key help.
void stateLines(Lines& out, const ScreenFacts& f) {
    const bool halted = f.trackerHalted != 0;
    if (halted && f.haltCause == kHaltClosed) {
        out.add() = "Tracker closed the connection: robots stopped; connecting again every second";
    } else if (halted && f.haltCause == kHaltSilent) {
        out.add() = "Tracker silent: robots stopped until data flows again";
    } else if (halted && f.haltCause == kHaltNoPositions) {
        out.add() = "Tracker sends no positions: robots stopped until positions come back";
    } else if (halted && f.haltCause == kHaltView) {
        out.add() = "Robots stopped from the view: Resume on the page hands control back";
    }
    const unsigned long replyAge = f.replyAgeMs;
    if (replyAge >= 1000) {
        appendf(out.add(), "Robot gateway not answering for %lu s: commands may not reach the robots", replyAge / 1000);
    }
    if (f.blockedRobots > 0) {
        appendf(out.add(), "%u robots held up by others (blocked): not identified again for it", f.blockedRobots);
    }
    if (f.logFailed) {
        appendf(out.add(), "Log '%.100s' cannot be written (%s): rows are being lost", f.logFilePath,
                std::strerror(f.logErrno));
    } else if (f.logRowsLost > 0) {
        appendf(out.add(), "Log '%.100s' is behind: %llu rows lost (the disk takes them too slowly)", f.logFilePath,
                f.logRowsLost);
    }
}

// The first line: what the run is doing, the tracker's rate, the time since
// driving began, the step, the view.
void phaseLine(std::string& out, const ScreenFacts& f, double elapsedSeconds) {
    out += f.trackerHalted ? (f.haltCause == kHaltView ? "Held from the view" : "Halted") : "Driving";
    appendAll(out, ": ", Int(static_cast<int>(numRobotsToControl), 1).text, " robots, tracker at ",
              Fixed(f.controllerFreq, 1, 0).text, " Hz, ", Fixed(elapsedSeconds, 1, 1).text, " s, step ",
              Int(f.steps, 1).text);
    if (f.viewUrl) appendAll(out, ", view ", f.viewUrl);
}

// The robots' counts by state, for the summary.
struct Counts {
    unsigned int driving = 0, arrived = 0, lost = 0, blocked = 0;
};
Counts countRobots() {
    Counts c;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const Robot& r = robots[i];
        if (r.robotLost) {
            ++c.lost;
        } else if (r.blocked) {
            ++c.blocked;
        } else if (r.targetReached) {
            ++c.arrived;
        } else {
            ++c.driving;
        }
    }
    return c;
}

// A robot the operator should look at, in a few words.
void lookItem(std::string& out, unsigned int id, const char* why) {
    appendAll(out, out.size() > 12 ? ", " : "", Int(robots[id].robotAddress, 1).text, " ", why);
}

// What the message area held earlier, newest first, up to the width.
void earlierLine(Lines& out, std::size_t width, std::size_t aged) {
    if (aged == 0) return;
    std::string& earlier = out.add();
    earlier = "Earlier: ";
    for (std::size_t k = aged; k-- > 0 && earlier.size() < width;) {
        if (earlier.size() > 9) earlier += " | ";
        earlier += messages[k].text;
    }
}

// The summary: counts by state, the robots to look at first (lost, then
// blocked, then the farthest from their points), and what the message area
// held earlier; each line stops before the width. listed: the robots that
// get a line of their own below; counted: the counts and the robots to look
// at are wanted (not every robot has a row), else only the earlier messages.
void summaryLines(Lines& out, const ScreenFacts& f, std::size_t width, std::size_t aged, unsigned int listed,
                  bool counted) {
    if (!counted) {
        earlierLine(out, width, aged);
        return;
    }
    const Counts c = countRobots();
    std::string& counts = out.add();
    counts = "Robots: ";
    if (listed < numRobotsToControl) appendAll(counts, Int(listed, 1).text, " of ", Int(numRobotsToControl, 1).text, " below; ");
    appendAll(counts, Int(c.driving, 1).text, " driving, ", Int(c.arrived, 1).text, " at their points, ",
              Int(c.lost, 1).text, " lost, ", Int(c.blocked, 1).text, " blocked");
    if (f.cmPerPx > 0) appendAll(out.line[out.count - 1], "; ", Fixed(f.cmPerPx, 1, 3).text, " cm per px");
    if (numRobotsToControl > 0) {
        std::string& look = out.add();
        look = "Look first: ";
        for (unsigned int i = 0; i < numRobotsToControl && look.size() < width; ++i) {
            if (robots[i].robotLost) lookItem(look, i, "lost");
        }
        for (unsigned int i = 0; i < numRobotsToControl && look.size() < width; ++i) {
            if (robots[i].blocked && !robots[i].robotLost) lookItem(look, i, "blocked");
        }
        // The three farthest from their points, farthest first.
        unsigned int far3[3];
        unsigned int found = 0;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (robots[i].robotLost || robots[i].blocked) continue;
            unsigned int k = found < 3 ? found++ : 3;
            if (k == 3 && robots[i].distToTarget <= robots[far3[2]].distToTarget) continue;
            if (k == 3) k = 2;
            while (k > 0 && robots[far3[k - 1]].distToTarget < robots[i].distToTarget) {
                far3[k] = far3[k - 1];
                --k;
            }
            far3[k] = i;
        }
        for (unsigned int k = 0; k < found && look.size() < width; ++k) {
            const Robot& r = robots[far3[k]];
            if (!(r.distToTarget > 0)) break;
            lookItem(look, far3[k], "");
            if (f.cmPerPx > 0) {
                appendAll(look, Fixed(r.distToTarget * f.cmPerPx, 1, 1).text, " cm off");
            } else {
                appendAll(look, Fixed(r.distToTarget, 1, 0).text, " px off");
            }
        }
        if (look.size() == 12) look += "none";
    }
    earlierLine(out, width, aged);
}

// The screen's text after its cursor move to the top-left corner, split at
// its line ends: calls f(row, from, size) for each line (row 1 at the top,
// the line at screen[from, from + size)), and returns the number of lines.
template <typename F>
int eachLine(const std::string& screen, F f) {
    int row = 0;
    std::size_t from = sizeof kTopLeft - 1;
    for (std::size_t at = screen.find("\r\n", from); at != std::string::npos; at = screen.find("\r\n", from)) {
        f(++row, from, at - from);
        from = at + 2;
    }
    return row;
}

// [bytes] Unchanged characters between two changed runs of a line that are
// written over rather than skipped: a cursor move costs about as many.
const std::size_t kRunGap = 8;

// A line as long as the one the terminal shows on that row, both plain text
// (every line is): only its changed runs are written, each after a cursor
// move to its column (a position's last digit changes, not its whole line).
void changedRuns(int row, const char* shown, const char* line, std::size_t size, std::string& out) {
    for (std::size_t k = 0; k < size;) {
        if (shown[k] == line[k]) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        for (std::size_t m = end; m < size && m - end < kRunGap; ++m) {
            if (shown[m] != line[m]) end = m + 1;
        }
        appendAll(out, "\x1b[", Int(row, 1).text, ";", Int(static_cast<long long>(k) + 1, 1).text, "H");
        out.append(line + k, end - k);
        k = end;
    }
}

// A screen over the one the terminal shows: only the lines that changed are
// written (a cursor move to the line, the line, erase to its end; or of a
// line as long as before, only its changed runs), then the cursor goes where
// the whole screen would leave it, and what a longer screen left below is
// erased: the terminal ends up as if the whole screen were written. 100
// robots' lines change a few characters at a time.
void changedLines(const std::string& last, const std::string& screen, std::string& out) {
    std::size_t lastFrom = sizeof kTopLeft - 1;
    const int rows = eachLine(screen, [&](int row, std::size_t from, std::size_t size) {
        std::size_t lastEnd = lastFrom == std::string::npos ? std::string::npos : last.find("\r\n", lastFrom);
        const bool sameSize = lastEnd != std::string::npos && lastEnd - lastFrom == size;
        const bool same = sameSize && last.compare(lastFrom, size, screen, from, size) == 0;
        const std::size_t shownFrom = lastFrom;
        lastFrom = lastEnd == std::string::npos ? std::string::npos : lastEnd + 2;
        if (same) return;
        if (sameSize) {
            changedRuns(row, last.data() + shownFrom, screen.data() + from, size, out);
            return;
        }
        appendAll(out, "\x1b[", Int(row, 1).text, ";1H");
        out.append(screen, from, size).append("\x1b[K");
    });
    appendAll(out, "\x1b[", Int(rows + 1, 1).text, ";1H\x1b[J");
}

// Hands the screen to the terminal without waiting, unless it is what is
// already shown; a screen the terminal cannot take yet is replaced by the
// next. whole: written whole (each line erasing to its end) rather than as
// its changes over the last one.
void showScreen(std::string& screen, bool whole) {
    static std::string shown;  // kept: no allocation on every pass
    shown.clear();
    if (screenOverwritten) {
        shown.assign("\x1b[2J");
        screenOverwritten = false;
        lastScreen.clear();
    }
    if (screen == lastScreen) {
        flushScreen();
        return;
    }
    if (!whole && !lastScreen.empty() && updatesSinceWhole < kUpdatesPerWhole) {
        changedLines(lastScreen, screen, shown);
        ++updatesSinceWhole;
    } else {
        updatesSinceWhole = 0;
        std::size_t from = 0;
        for (std::size_t at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", from)) {
            shown.append(screen, from, at - from).append("\x1b[K\r\n");
            from = at + 2;
        }
        shown.append(screen, from, std::string::npos);
    }
    lastScreen.swap(screen);
    screenLive = true;
    std::fflush(stdout);
    writeScreen(shown);
}

// The usable size: a line stops one column short of the width (a character
// in the last column leaves terminals disagreeing where the cursor is), and
// the screen one row short of the height (the cursor's last row: a line end
// there would scroll the phase line away).
struct Room {
    std::size_t width;
    std::size_t lines;
};
Room roomOf(const ScreenFacts& f) {
    const int cols = f.columns > 0 ? f.columns : kPlainColumns;
    const int rows = f.rows > 0 ? f.rows : kPlainRows;
    return Room{static_cast<std::size_t>(std::max(cols - 1, 1)), static_cast<std::size_t>(std::max(rows - 1, 1))};
}

// A screen's lines, each cut to the width as it is ended, straight into the
// screen's text (kept from pass to pass: it trades buffers with the last
// screen, so a pass allocates nothing).
class ScreenText {
public:
    ScreenText(std::string& text, std::size_t width) : mText(text), mWidth(width) { mText.assign(kTopLeft); }
    // The line being built: append to it, then end it.
    std::string& begin() {
        mFrom = mText.size();
        return mText;
    }
    void end() {
        if (mText.size() - mFrom > mWidth) mText.resize(mFrom + mWidth);
        mText += "\r\n";
    }
    void line(const std::string& l) {
        begin().append(l);
        end();
    }
    void lines(const Lines& l) {
        for (std::size_t k = 0; k < l.count; ++k) line(l.line[k]);
    }

private:
    std::string& mText;
    std::size_t mWidth;
    std::size_t mFrom = 0;
};

// A shape's mark for the block layout: a screen of a few lines, written
// whole every time as cheaply as its changes would be found.
const std::size_t kShapeBlocks = 1;

// The screen ended (what an earlier screen left below erased) and shown:
// whole when its shape or the terminal's size changed (a new size clears
// the terminal first), else as its changes.
void finishScreen(std::string& screen, const ScreenFacts& f, std::size_t shape) {
    screen += "\x1b[J";
    const bool resized = f.columns != lastColumns || f.rows != lastRows;
    if (resized && !lastScreen.empty()) screenOverwritten = true;  // cleared, then written whole
    const bool whole = resized || shape != lastShape || (shape & kShapeBlocks) != 0;
    lastColumns = f.columns;
    lastRows = f.rows;
    lastShape = shape;
    showScreen(screen, whole);
}

std::string screenText;  // the screen being built
Lines summaryPart, statePart;


}  // namespace

ScreenFacts screenFacts() {
    ScreenFacts f;
    f.controllerFreq = controllerFreq;
    f.trackerHalted = trackerHalted;
    f.haltCause = haltCause;
    f.replyAgeMs = robotLinkMsSinceReply();
    const CsvLogHealth log = csvLogHealth();
    f.logFailed = log.failed;
    f.logRowsLost = log.rowsLost;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) f.blockedRobots += robots[i].blocked;
    f.logErrno = log.error;
    f.logFilePath = runSettings().logFilePath.c_str();
    f.viewUrl = runSettings().viewUrl.empty() ? nullptr : runSettings().viewUrl.c_str();
    if (!osConsoleSize(&f.columns, &f.rows)) f.columns = f.rows = 0;
    f.now = steadyTicks();
    f.steps = stepCount();
    f.cmPerPx = scale().pixelToCm;
    return f;
}

void printAllOnTerminal() { printAllOnTerminal(screenFacts()); }
void printOnTerminal(int id) { printOnTerminal(id, screenFacts()); }

void printAllOnTerminal(const ScreenFacts& f) {
    const Room room = roomOf(f);
    const bool halted = f.trackerHalted != 0;
    if (drivingSince == 0 || f.now < drivingSince) drivingSince = f.now;
    // Messages first shown now start their time; those past it are summarised.
    std::size_t aged = 0;
    for (Message& m : messages) {
        if (m.shownAt == 0 || f.now < m.shownAt) m.shownAt = f.now;
        if (f.now - m.shownAt >= kMessageTicks) ++aged;
    }
    // Messages age in the order they came, so the aged ones are the oldest.
    std::size_t young = messages.size() - aged;
    const std::size_t shownYoung = std::min(young, kMessagesShown);

    summaryPart.clear();
    statePart.clear();
    stateLines(statePart, f);
    const unsigned int n = numRobotsToControl;
    // The plan: how many lines of each kind. The summary's counts and robots
    // to look at stand in for the robots that get no row (so they are planned
    // only when some get none); its "Earlier:" line is there whenever a
    // message aged. Too little room: the summary goes first, then the
    // messages, the state lines and the rate; the phase line and the key
    // help stay.
    std::size_t summary = 0, shownMessages = 0, states = 0, rate = 0, left = 0;
    bool blocks = false;
    unsigned int listed = 0;
    for (const bool counted : {false, true}) {
        summary = (aged > 0 ? 1 : 0) + (counted && n > 0 ? 2 : 0);
        shownMessages = shownYoung;
        states = statePart.count;
        rate = 1;
        auto total = [&] { return 1 + shownMessages + summary + rate + 1 + states; };
        while (total() > room.lines && total() > 2) {
            if (summary > 0) {
                --summary;
            } else if (shownMessages > 0) {
                --shownMessages;
            } else if (states > 0) {
                --states;
            } else {
                rate = 0;
            }
        }
        left = room.lines > total() ? room.lines - total() : 0;
        blocks = n <= kPatternPoints && room.width + 1 >= static_cast<std::size_t>(kBlockColumns) && 3 * n <= left;
        listed = blocks ? n : static_cast<unsigned int>(std::min<std::size_t>(n, left >= 2 ? left - 1 : 0));
        if (listed == n) break;
    }
    ScreenText out(screenText, room.width);
    phaseLine(out.begin(), f, static_cast<double>(f.now - drivingSince) / 1e7);
    out.end();
    for (std::size_t k = messages.size() - shownMessages; k < messages.size(); ++k) out.line(messages[k].text);
    if (summary > 0) {
        summaryLines(summaryPart, f, room.width, aged, listed, listed < n);
        summaryPart.count = std::min(summaryPart.count, summary);
        out.lines(summaryPart);
    }
    if (blocks) {
        for (unsigned int id = 0; id < n; ++id) {
            robotLine(out.begin(), static_cast<int>(id), halted);
            out.end();
            targetLine(out.begin(), static_cast<int>(id));
            out.end();
            out.begin();  // an empty line after each robot
            out.end();
        }
    } else if (listed > 0) {
        out.begin().append(kTableHeader);
        out.end();
        for (unsigned int id = 0; id < listed; ++id) {
            tableLine(out.begin(), static_cast<int>(id), halted, f.cmPerPx);
            out.end();
        }
    }
    if (rate > 0) {
        appendAll(out.begin(), "Controller freq=", Fixed(f.controllerFreq, 3, 0).text);
        out.end();
    }
    out.begin().append("q = quit, space = identify again");
    out.end();
    statePart.count = states;
    out.lines(statePart);
    const std::size_t shape = ((1 + shownMessages) << 24) ^ (summaryPart.count << 20) ^ ((rate + states) << 12) ^
                              (static_cast<std::size_t>(listed) << 2) ^ (blocks ? kShapeBlocks : 2u);
    finishScreen(screenText, f, shape);
}

void printOnTerminal(int id, const ScreenFacts& f) {
    if (id < 0 || id >= kMaxRobots) return;
    const Room room = roomOf(f);
    ScreenText out(screenText, room.width);
    robotLine(out.begin(), id, f.trackerHalted != 0);
    out.end();
    targetLine(out.begin(), id);
    out.end();
    appendAll(out.begin(), "Controller freq =", Fixed(f.controllerFreq, 3, 0).text, " Hz");
    out.end();
    out.line("q = quit, space = identify again");
    finishScreen(screenText, f, 0xffffffffu);
}

void screenMessage(const std::string& text) {
    if (!screenLive) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    keep(text);
}

void screenMessagef(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    screenMessage(text);
}

void keepForScreen(const std::string& text) { keep(text); }

void textOverScreen() {
    settleScreen();
    screenOverwritten = true;
    screenLive = false;
}

void resetStatusScreen() {
    lastScreen.clear();
    screenOverwritten = false;
    screenLive = false;
    updatesSinceWhole = 0;
    lastColumns = lastRows = 0;
    lastShape = 0;
    drivingSince = 0;
    messages.clear();
}
