// Clock and console helpers, the same on every system.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Utility.h"

namespace {

// FILETIME counts in steps of 100 ns, so 10000 of them make a millisecond and 10 make a
// microsecond.
const ULONGLONG kTicksPerMs = 10000ULL;

// What is left below a whole unit is dropped, not rounded: 2500 ms and 9999 ticks read as 2 s,
// 2500 ms and 2500999 us, and 9 ticks as 0 in all three.
TEST(Clock, DifferencesTruncateTowardZero) {
    struct Case { ULONGLONG elapsedTicks, seconds, milliseconds, microseconds; };
    const Case cases[] = {
        {0, 0, 0, 0},
        {3999 * kTicksPerMs, 3, 3999, 3999000},
        {4000 * kTicksPerMs, 4, 4000, 4000000},
        {2500 * kTicksPerMs, 2, 2500, 2500000},
        {2500 * kTicksPerMs + 9999, 2, 2500, 2500999},
        {9, 0, 0, 0},
    };
    const ULONGLONG start = 130000000000000000ULL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedTicks);
        EXPECT_EQ(diffTimeSeconds(start, start + c.elapsedTicks), c.seconds);
        EXPECT_EQ(diffTimeMilliseconds(start, start + c.elapsedTicks), c.milliseconds);
        EXPECT_EQ(diffTimeMicroSeconds(start, start + c.elapsedTicks), c.microseconds);
    }
    // A clock set back wraps to a huge elapsed time, read as a time-out.
    EXPECT_GT(diffTimeSeconds(start, start - kTicksPerMs), 1000000000ULL);
}

// A plain function has no captures, so the test hands fixedClock its time through this variable,
// set before updateTime runs.
ULONGLONG fixedTicks = 0;
ULONGLONG fixedClock() { return fixedTicks; }

// Ticks below a millisecond must vanish from all three forms alike: 1234567 extra ticks are
// 123.4567 ms, so each form says 123 and the last 4567 ticks are gone.
TEST(Clock, StampsAreWholeMillisecondsInAllThreeForms) {
    struct Case {
        long long unixSeconds;
        ULONGLONG extraTicks;
        SYSTEMTIME expected;
    };
    // SYSTEMTIME puts the day of the week, counted from Sunday as 0, before the day of the month:
    // 1, 6, 1 is a Saturday, 1 January.
    const Case cases[] = {
        // 2000-01-01 00:00:00.123 UTC, a Saturday
        {946684800LL, 1234567, {2000, 1, 6, 1, 0, 0, 0, 123}},
        // 2024-02-29 12:34:56.789 UTC, a Thursday
        {1709210096LL, 7899999, {2024, 2, 4, 29, 12, 34, 56, 789}},
        // 1601-01-01 00:00:00.000, the origin of the ticks, a Monday
        {-11644473600LL, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        // the last millisecond before 1970, a Wednesday
        {-1LL, 9990000, {1969, 12, 3, 31, 23, 59, 59, 999}},
        // 1900 and 2100 have no 29 February; both days are a 1 March
        {-2203891200LL, 0, {1900, 3, 4, 1, 0, 0, 0, 0}},
        {4107585600LL, 0, {2100, 3, 1, 1, 12, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Seconds before 1970 are negative; the cast wraps them and the unsigned sum wraps back,
        // so the 1601 row comes out at exactly 0.
        fixedTicks = kUnixEpochTicks + static_cast<ULONGLONG>(c.unixSeconds * 10000000LL) + c.extraTicks;
        setClockSource(fixedClock);
        SYSTEMTIME st;
        FILETIME ft;
        ULONGLONG t64 = 0;
        updateTime(&st, &ft, &t64);
        // The fake clock is taken out before any check, so the following rows and tests don't
        // inherit it.
        setClockSource(nullptr);
        SCOPED_TRACE(c.unixSeconds);
        EXPECT_EQ(t64, fixedTicks - fixedTicks % kTicksPerMs);
        EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, t64);
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
    }
}

TEST(Clock, SystemClockIsUtcNow) {
    SYSTEMTIME st;
    FILETIME ft;
    ULONGLONG t64 = 0;
    updateTime(&st, &ft, &t64);
    EXPECT_EQ(t64 % kTicksPerMs, 0u);
    long long unixNow = static_cast<long long>(std::time(nullptr));
    long long stampSeconds = static_cast<long long>((t64 - kUnixEpochTicks) / 10000000ULL);
    // The two clocks are read one after the other, so a second may tick over between them.
    EXPECT_LE(std::llabs(stampSeconds - unixNow), 2);
    // The calendar fields are checked against the stamp's own second, not unixNow, so midnight
    // falling between the two readings can't fail the test.
    std::time_t now = static_cast<std::time_t>(stampSeconds);
    const std::tm parts = *std::gmtime(&now);
    EXPECT_EQ(st.wYear, parts.tm_year + 1900);
    EXPECT_EQ(st.wMonth, parts.tm_mon + 1);
    EXPECT_EQ(st.wDay, parts.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, parts.tm_wday);
    EXPECT_EQ(st.wHour, parts.tm_hour);
}

TEST(NumberConversion, DoublesBecomeIntsWithinBoundsWhateverTheValue) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case { double v; int trunc, round; };
    const Case cases[] = {
        {0, 0, 0}, {2.5, 2, 3}, {-2.5, -2, -3}, {99.99, 99, 100}, {-0.4, 0, 0}, {100, 100, 100},
        {100.5, 100, 100}, {-100.7, -100, -100}, {1e308, 100, 100}, {-1e308, -100, -100},
        {inf, 100, 100}, {-inf, -100, -100}, {nan, 0, 0}, {-nan, 0, 0}, {3e9, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(truncToInt(c.v, -100, 100), c.trunc);
        EXPECT_EQ(roundToInt(c.v, -100, 100), c.round);
    }
    // The whole int range, its ends included.
    EXPECT_EQ(truncToInt(-2147483648.0, INT_MIN, INT_MAX), INT_MIN);
    EXPECT_EQ(truncToInt(2147483647.9, INT_MIN, INT_MAX), INT_MAX);
    EXPECT_EQ(truncToInt(1e19, INT_MIN, INT_MAX), INT_MAX);
}

// curPos takes column, then row, from 0, while the sequence has row, then column, from 1: (5, 2)
// becomes 3;6. Negative positions end up at 1;1.
TEST(Console, CursorAndClearAreEscapeSequences) {
    testing::internal::CaptureStdout();
    curPos(0, 0);
    curPos(5, 2);
    curPos(-3, -1);
    clearTerminal();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[1;1H\x1b[3;6H\x1b[1;1H\x1b[2J\x1b[H");
}

}  // namespace
