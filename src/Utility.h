// Console, keyboard and clock utilities shared by the whole controller.
#ifndef UTILITY_H
#define UTILITY_H

#include <string>

#include "PlatformTypes.h"

// Moves the cursor to column x, row y (both 0-based) of the screen.
void curPos(int x, int y);

// Clears the screen and puts the cursor in the top-left corner.
void clearTerminal();

// Reads the current UTC time, truncated to the millisecond, into all three forms.
void updateTime(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64);

// The current time as updateTime's 64-bit ticks alone, for code that needs no other form.
ULONGLONG clockTicks();

// 100-ns ticks of the steady clock, from an arbitrary origin (never 0). Every
// timeout, watchdog, wait and rate runs on it: setting the wall clock (or a
// time server stepping it) moves none of them. Differenced by diffTime*.
ULONGLONG steadyTicks();

// Elapsed time between two 64-bit stamps, unsigned and truncated.
ULONGLONG diffTimeSeconds(ULONGLONG timeStart, ULONGLONG timeEnd);
ULONGLONG diffTimeMilliseconds(ULONGLONG timeStart, ULONGLONG timeEnd);
ULONGLONG diffTimeMicroSeconds(ULONGLONG timeStart, ULONGLONG timeEnd);

// 1 when a Q (or q) arrived on standard input since the last call, else 0. Never blocks.
unsigned char QKeyPressed();

// 1 when a space arrived on standard input since the last call, else 0. Never blocks.
unsigned char SpaceKeyPressed();

// True once standard input has ended (end of file, hang-up or closed):
// no key can arrive any more.
bool keyboardAtEnd();

// v towards zero as an int within [lo, hi] (lo <= 0 <= hi): beyond either
// end that end, NaN 0. For every value in range the same as static_cast;
// out of range or NaN, where the cast is undefined, still an answer.
int truncToInt(double v, int lo, int hi);
// v to the nearest int (halves away from zero) within [lo, hi], NaN 0.
int roundToInt(double v, int lo, int hi);

// Puts the terminal back as it was before the first key poll. Safe to call
// from a signal handler and more than once; does nothing if it was never changed.
void restoreTerminal();

// Replaces the wall clock used by updateTime (ticks of 100 ns since 1601);
// null goes back to the system clock. For tests that need to control time.
void setClockSource(ULONGLONG (*source)());
// Replaces the steady clock of steadyTicks; null goes back to the system's.
void setSteadyClockSource(ULONGLONG (*source)());

// Opens /dev/null on any of standard input, output and error that is closed,
// so no socket the program opens later takes its number (key polls or prints
// would then land on the network). Call first thing in main.
void keepStandardStreamsOpen();

// Hands a status screen to standard output without ever waiting. A screen
// the terminal cannot take now (output suspended with Ctrl-S, nobody reading)
// is finished by later calls; one not begun yet is replaced by a newer one.
void writeScreen(const std::string& screen);
// Writes what the terminal can take of a screen handed over earlier.
void flushScreen();
// Before other text goes to standard output: finishes a begun screen,
// waiting at most 100 ms, else drops it (and any screen not begun).
void settleScreen();

// 100-ns ticks from 1601-01-01 to 1970-01-01.
const ULONGLONG kUnixEpochTicks = 116444736000000000ULL;

#endif
