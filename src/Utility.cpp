#include "Utility.h"

#include <cmath>
#include <cstdio>

#include "platform/Os.h"

namespace {

ULONGLONG (*clockSource)() = nullptr;
ULONGLONG (*steadySource)() = nullptr;

// Keyboard state. Keys are read as bytes from standard input; a key counts
// as "down" when its byte arrived since that key was last polled.
bool pendingQ = false;
bool pendingSpace = false;
bool inputAtEnd = false;

// Reads every key waiting on standard input, without blocking.
void pumpKeyboard() {
    char buf[64];
    for (;;) {
        int n = osReadKeys(buf, static_cast<int>(sizeof buf));
        if (n < 0) inputAtEnd = true;
        if (n <= 0) return;
        for (int k = 0; k < n; ++k) {
            if (buf[k] == 'q' || buf[k] == 'Q') {
                pendingQ = true;
            } else if (buf[k] == ' ') {
                pendingSpace = true;
            }
        }
        if (n < static_cast<int>(sizeof buf)) return;
    }
}

// The screen being written and the one waiting behind it.
std::string screenNow;      // handed over, written up to screenAt
std::size_t screenAt = 0;
std::string screenNext;     // newest screen while screenNow is half written
bool screenNextSet = false;

}  // namespace

void curPos(int x, int y) {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    osMoveCursor(x, y);
}

void clearTerminal() { osClearScreen(); }

void updateTime(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64) {
    ULONGLONG ticks = clockSource ? clockSource() : osSystemTicks();
    ticks -= ticks % 10000ULL;  // the broken-down form holds whole milliseconds only

    // Whole days and the time of day since 1601-01-01 (a Monday); the date
    // from the day count, in the proleptic Gregorian calendar, by arithmetic
    // alone: the systems' own conversions differ before 1970.
    const ULONGLONG ms = ticks / 10000ULL;
    const ULONGLONG days = ms / 86400000ULL;
    const ULONGLONG dayMs = ms % 86400000ULL;
    // Days since 0000-03-01, so leap days fall at the end of each year.
    const long long z = static_cast<long long>(days) + 584694;  // 0000-03-01 .. 1601-01-01
    const long long era = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;  // month from March = 0
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month);
    time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 0 = Sunday
    time->wDay = static_cast<WORD>(dayOfYear - (153 * mp + 2) / 5 + 1);
    time->wHour = static_cast<WORD>(dayMs / 3600000ULL);
    time->wMinute = static_cast<WORD>(dayMs / 60000ULL % 60);
    time->wSecond = static_cast<WORD>(dayMs / 1000ULL % 60);
    time->wMilliseconds = static_cast<WORD>(dayMs % 1000ULL);

    timeF->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    timeF->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    *time64 = (static_cast<ULONGLONG>(timeF->dwHighDateTime) << 32) + timeF->dwLowDateTime;
}

ULONGLONG clockTicks() {
    SYSTEMTIME st;
    FILETIME ft;
    ULONGLONG now = 0;
    updateTime(&st, &ft, &now);
    return now;
}

ULONGLONG diffTimeSeconds(ULONGLONG timeStart, ULONGLONG timeEnd) {
    return (timeEnd - timeStart) / 10000000ULL;
}

ULONGLONG diffTimeMilliseconds(ULONGLONG timeStart, ULONGLONG timeEnd) {
    return (timeEnd - timeStart) / 10000ULL;
}

ULONGLONG diffTimeMicroSeconds(ULONGLONG timeStart, ULONGLONG timeEnd) {
    return (timeEnd - timeStart) / 10ULL;
}

unsigned char QKeyPressed() {
    pumpKeyboard();
    bool down = pendingQ;
    pendingQ = false;
    return down ? 1 : 0;
}

unsigned char SpaceKeyPressed() {
    pumpKeyboard();
    bool down = pendingSpace;
    pendingSpace = false;
    return down ? 1 : 0;
}

bool keyboardAtEnd() { return inputAtEnd; }

void restoreTerminal() { osRestoreInput(); }

void setClockSource(ULONGLONG (*source)()) { clockSource = source; }

ULONGLONG steadyTicks() { return steadySource ? steadySource() : osSteadyTicks(); }

void setSteadyClockSource(ULONGLONG (*source)()) { steadySource = source; }

void writeScreen(const std::string& screen) {
    if (screenAt > 0) {
        screenNext = screen;  // the half-written one is finished first
        screenNextSet = true;
    } else {
        screenNow = screen;
    }
    flushScreen();
}

void flushScreen() {
    for (;;) {
        if (screenAt >= screenNow.size()) {
            screenNow.clear();
            screenAt = 0;
            if (!screenNextSet) return;
            screenNow.swap(screenNext);
            screenNextSet = false;
        }
        long n = osWriteScreen(screenNow.data() + screenAt, screenNow.size() - screenAt);
        if (n == 0) return;  // the terminal takes nothing now: try on the next call
        if (n < 0) {
            screenNow.clear();  // nobody can see it (closed output): forget it
            screenNext.clear();
            screenNextSet = false;
            screenAt = 0;
            return;
        }
        screenAt += static_cast<std::size_t>(n);
    }
}

void settleScreen() {
    for (int waited = 0; screenAt > 0 && waited < 100; waited += 10) {
        osWaitScreenWritable(10);  // [ms]
        screenNextSet = false;  // only the begun one matters now
        flushScreen();
    }
    screenNow.clear();
    screenAt = 0;
    screenNext.clear();
    screenNextSet = false;
}

void keepStandardStreamsOpen() { osKeepStandardStreamsOpen(); }

int truncToInt(double v, int lo, int hi) {
    if (std::isnan(v)) return 0;
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);  // lo < v < hi: in range
}

int roundToInt(double v, int lo, int hi) { return truncToInt(std::round(v), lo, hi); }
