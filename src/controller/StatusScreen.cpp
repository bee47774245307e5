// The status screen: one block per robot (or a compact line each for more
// robots than the square has corners), the rate, the key help and what stops
// the robots; and the number formatting it is built with.
#include "StatusScreen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ControlPass.h"
#include "CsvLog.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "TrackerWatch.h"
#include "Utility.h"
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
// The last screen was the compact one (a line per robot).
bool lastCompact = false;
// Compact screens written as changed lines since the last whole one.
int updatesSinceWhole = 0;
// A screen handed over while the terminal took nothing (output suspended) is
// replaced by the next, so the lines it changed may never show: every 32nd
// screen is written whole, which heals that within about a second at 30 fps.
const int kUpdatesPerWhole = 31;
// Every screen starts with the cursor at the top-left corner, as curPos(0, 0).
const char kTopLeft[] = "\x1b[1;1H";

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

void robotLine(std::string& out, int id, bool halted) {
    appendAll(out, "Robot: id=", Int(id, 4).text, ", address=", Int(robots[id].robotAddress, 4).text,
              ", x=", Fixed(swistrackClient.xCenter[id], 6, 2).text, ", y=", Fixed(swistrackClient.yCenter[id], 6, 2).text,
              ", theta=", Fixed(swistrackClient.estOrient[id], 6, 2).text, ", batt=", Int(static_cast<int>(robots[id].batteryLevel), 3).text,
              "%, l=", Int(robots[id].lspeed, 3, true).text, ", r=", Int(robots[id].rspeed, 3, true).text,
              robots[id].robotLost && !halted ? ", lost: no position for a second, stopped\r\n"
              : robots[id].blocked && !halted ? ", blocked: held up by others\r\n"
                                              : "\r\n");
}

void targetLine(std::string& out, int id, const char* end) {
    appendAll(out, "Target: x=", Int(robots[id].targetX, 4).text, ", y=", Int(robots[id].targetY, 4).text,
              ", dist=", Fixed(robots[id].distToTarget, 7, 2).text, ", rotToTarget=", Fixed(robots[id].rotToTarget, 6, 2).text, end);
}

// What stops the robots or may not reach them, below the key help.
void stateLines(std::string& out, const ScreenFacts& f) {
    const bool halted = f.trackerHalted != 0;
    if (halted && f.haltCause == kHaltClosed) {
        out += "Tracker closed the connection: robots stopped; connecting again every second\r\n";
    } else if (halted && f.haltCause == kHaltSilent) {
        out += "Tracker silent: robots stopped until data flows again\r\n";
    } else if (halted && f.haltCause == kHaltNoPositions) {
        out += "Tracker sends no positions: robots stopped until positions come back\r\n";
    } else if (halted && f.haltCause == kHaltView) {
        out += "Robots stopped from the view: Resume on the page hands control back\r\n";
    }
    const unsigned long replyAge = f.replyAgeMs;
    if (replyAge >= 1000) {
        appendf(out, "Robot gateway not answering for %lu s: commands may not reach the robots\r\n", replyAge / 1000);
    }
    if (f.blockedRobots > 0) {
        appendf(out, "%u robots held up by others (blocked): not identified again for it\r\n", f.blockedRobots);
    }
    if (f.identifyCause[0] != '\0') appendf(out, "Last identified again because %.200s\r\n", f.identifyCause);
    if (f.logFailed) {
        appendf(out, "Log '%.100s' cannot be written (%s): rows are being lost\r\n", f.logFilePath,
                std::strerror(f.logErrno));
    } else if (f.logRowsLost > 0) {
        appendf(out, "Log '%.100s' is behind: %llu rows lost (the disk takes them too slowly)\r\n", f.logFilePath,
                f.logRowsLost);
    }
    out += "\x1b[J";  // clear what an earlier, longer screen left below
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

// Whether every byte of a line is a printable ASCII character: one byte is
// then one column, so a column can be told from a byte offset.
bool plainText(const char* text, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        if (text[k] < 0x20 || text[k] > 0x7e) return false;
    }
    return true;
}

// [bytes] Unchanged characters between two changed runs of a line that are
// written over rather than skipped: a cursor move costs about as many.
const std::size_t kRunGap = 8;

// A line as long as the one the terminal shows on that row, both plain text:
// only its changed runs are written, each after a cursor move to its column
// (a position's last digit changes, not its whole line).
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

// A compact screen over the compact screen the terminal shows: only the lines
// that changed are written (a cursor move to the line, the line, erase to its
// end; or of a line as long as before, only its changed runs), then the
// cursor goes where the whole screen would leave it, and what a longer
// screen left below is erased: the terminal ends up as if the whole screen
// were written. 100 robots' lines change a few characters at a time.
void changedLines(const std::string& last, const std::string& screen, std::string& out) {
    std::size_t lastFrom = sizeof kTopLeft - 1;
    const int rows = eachLine(screen, [&](int row, std::size_t from, std::size_t size) {
        std::size_t lastEnd = lastFrom == std::string::npos ? std::string::npos : last.find("\r\n", lastFrom);
        const bool sameSize = lastEnd != std::string::npos && lastEnd - lastFrom == size;
        const bool same = sameSize && last.compare(lastFrom, size, screen, from, size) == 0;
        const std::size_t shownFrom = lastFrom;
        lastFrom = lastEnd == std::string::npos ? std::string::npos : lastEnd + 2;
        if (same) return;
        if (sameSize && plainText(last.data() + shownFrom, size) && plainText(screen.data() + from, size)) {
            changedRuns(row, last.data() + shownFrom, screen.data() + from, size, out);
            return;
        }
        appendAll(out, "\x1b[", Int(row, 1).text, ";1H");
        out.append(screen, from, size).append("\x1b[K");
    });
    appendAll(out, "\x1b[", Int(rows + 1, 1).text, ";1H\x1b[J");
}

// Hands the screen to the terminal without waiting, unless it is what is
// already shown; a screen the terminal cannot take yet is replaced by the next.
void showScreen(std::string& screen, bool compact) {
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
    if (compact && lastCompact && !lastScreen.empty() && updatesSinceWhole < kUpdatesPerWhole) {
        changedLines(lastScreen, screen, shown);
        ++updatesSinceWhole;
    } else {
        updatesSinceWhole = 0;
        // Whole: each line also erases what a longer value left at its end.
        std::size_t from = 0;
        for (std::size_t at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", from)) {
            shown.append(screen, from, at - from).append("\x1b[K\r\n");
            from = at + 2;
        }
        shown.append(screen, from, std::string::npos);
    }
    lastScreen.swap(screen);
    lastCompact = compact;
    std::fflush(stdout);
    writeScreen(shown);
}

// The first line: what the run is doing, the tracker's rate, the view.
void phaseLine(std::string& out, const ScreenFacts& f) {
    out += f.trackerHalted ? (f.haltCause == kHaltView ? "Held from the view" : "Halted") : "Driving";
    appendAll(out, ": ", Int(static_cast<int>(numRobotsToControl), 1).text, " robots, tracker at ",
              Fixed(f.controllerFreq, 1, 0).text, " Hz");
    if (f.viewUrl) appendAll(out, ", view ", f.viewUrl);
    out += "\r\n";
}

// The key help and the state lines end every screen; then it is shown.
void finishScreen(std::string& screen, const ScreenFacts& f, bool compact) {
    screen += "q=quit, space=reinit";
    if (f.viewUrl) {
        screen += "; view: ";
        screen += f.viewUrl;
    }
    screen += "\r\n";
    stateLines(screen, f);
    showScreen(screen, compact);
}

// More robots than the square has corners: one line each, so they fit.
void compactRobotLine(std::string& out, int id, bool halted) {
    appendAll(out, Int(id, 3).text, " addr=", Int(robots[id].robotAddress, 5).text,
              " x=", Fixed(swistrackClient.xCenter[id], 7, 1).text, " y=", Fixed(swistrackClient.yCenter[id], 7, 1).text,
              " th=", Fixed(swistrackClient.estOrient[id], 5, 1).text, " batt=", Int(static_cast<int>(robots[id].batteryLevel), 3).text,
              "% l=", Int(robots[id].lspeed, 4, true).text, " r=", Int(robots[id].rspeed, 4, true).text,
              " -> ", Int(robots[id].targetX, 4).text, ",", Int(robots[id].targetY, 4).text,
              " dist=", Fixed(robots[id].distToTarget, 6, 1).text, robots[id].robotLost && !halted ? " lost\r\n"
              : robots[id].blocked && !halted ? " blocked\r\n"
                                              : "\r\n");
}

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
    f.identifyCause = identifyCause.c_str();
    for (unsigned int i = 0; i < numRobotsToControl; ++i) f.blockedRobots += robots[i].blocked;
    f.logErrno = log.error;
    f.logFilePath = runSettings().logFilePath.c_str();
    f.viewUrl = runSettings().viewUrl.empty() ? nullptr : runSettings().viewUrl.c_str();
    return f;
}

void printAllOnTerminal() { printAllOnTerminal(screenFacts()); }
void printOnTerminal(int id) { printOnTerminal(id, screenFacts()); }

void printAllOnTerminal(const ScreenFacts& f) {
    // Kept from pass to pass (it trades buffers with the last screen), so a
    // pass allocates nothing for its screen.
    static std::string screen;
    screen.assign(kTopLeft);
    phaseLine(screen, f);
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        if (numRobotsToControl > kPatternPoints) {
            compactRobotLine(screen, static_cast<int>(id), f.trackerHalted != 0);
            continue;
        }
        robotLine(screen, static_cast<int>(id), f.trackerHalted != 0);
        targetLine(screen, static_cast<int>(id), "\r\n\n");
    }
    appendAll(screen, "Controller freq=", Fixed(f.controllerFreq, 3, 0).text, "\r\n");
    finishScreen(screen, f, numRobotsToControl > kPatternPoints);
}

void printOnTerminal(int id, const ScreenFacts& f) {
    if (id < 0 || id >= kMaxRobots) return;
    static std::string screen;  // as above
    screen.assign(kTopLeft);
    robotLine(screen, id, f.trackerHalted != 0);
    targetLine(screen, id, "\r\n");
    appendAll(screen, "Controller freq =", Fixed(f.controllerFreq, 3, 0).text, " Hz\r\n");
    finishScreen(screen, f, false);
}


void textOverScreen() {
    settleScreen();
    screenOverwritten = true;
}

void resetStatusScreen() {
    lastScreen.clear();
    screenOverwritten = false;
    lastCompact = false;
    updatesSinceWhole = 0;
}
