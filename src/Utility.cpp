#include "Utility.h"

#include <cstdio>
#include <ctime>

#include "platform/Os.h"

namespace {

ULONGLONG (*clockSource)() = nullptr;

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

    long long unixMs = static_cast<long long>(ticks / 10000ULL) -
                       static_cast<long long>(kUnixEpochTicks / 10000ULL);
    long long unixSec = unixMs / 1000;
    long long msPart = unixMs % 1000;
    if (msPart < 0) {
        msPart += 1000;
        unixSec -= 1;
    }
    std::time_t t = static_cast<std::time_t>(unixSec);
    struct tm parts = {};
osGmtime(t, &parts);
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    time->wSecond = static_cast<WORD>(parts.tm_sec);
    time->wMilliseconds = static_cast<WORD>(msPart);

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
