#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Utility.h"

namespace {

const ULONGLONG kTicksPerMs = 10000ULL;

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

ULONGLONG fixedTicks = 0;
ULONGLONG fixedClock() { return fixedTicks; }

TEST(Clock, StampsAreWholeMillisecondsInAllThreeForms) {
    struct Case {
        long long unixSeconds;
        ULONGLONG extraTicks;
        SYSTEMTIME expected;
    };
    const Case cases[] = {
        // 2000-01-01 00:00:00.123 UTC, a Saturday
        {946684800LL, 1234567, {2000, 1, 6, 1, 0, 0, 0, 123}},
        // 2024-02-29 12:34:56.789 UTC, a Thursday
        {1709210096LL, 7899999, {2024, 2, 4, 29, 12, 34, 56, 789}},
        // 1601-01-01 00:00:00.000, the origin of the ticks, a Monday
        {-11644473600LL, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        fixedTicks = kUnixEpochTicks + static_cast<ULONGLONG>(c.unixSeconds * 10000000LL) + c.extraTicks;
        setClockSource(fixedClock);
        SYSTEMTIME st;
        FILETIME ft;
        ULONGLONG t64 = 0;
        updateTime(&st, &ft, &t64);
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
    EXPECT_LE(std::llabs(stampSeconds - unixNow), 2);
    std::tm parts = {};
    std::time_t now = static_cast<std::time_t>(stampSeconds);
    gmtime_r(&now, &parts);
    EXPECT_EQ(st.wYear, parts.tm_year + 1900);
    EXPECT_EQ(st.wHour, parts.tm_hour);
}

TEST(Console, CursorAndClearAreEscapeSequences) {
    testing::internal::CaptureStdout();
    curPos(0, 0);
    curPos(5, 2);
    curPos(-3, -1);
    clearTerminal();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[1;1H\x1b[3;6H\x1b[1;1H\x1b[2J\x1b[H");
}

// Runs body in a child whose standard input is fd; the child's exit status
// is what body returns. Keeps the test runner's own input untouched.
int runWithStdin(int fd, int (*body)(int reportFd), int reportFd) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDIN_FILENO);
        _exit(body(reportFd));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int pollSequenceFromPipe(int) {
    // Input "x q  Q" is already waiting, then end of file.
    int failures = 0;
    failures += QKeyPressed() != 1;      // q and Q both count
    failures += QKeyPressed() != 0;      // nothing new since the last poll
    failures += SpaceKeyPressed() != 1;  // the spaces read above were kept for this key
    failures += SpaceKeyPressed() != 0;
    failures += QKeyPressed() != 0;      // end of input: no key, no hang
    return failures;
}

TEST(Keyboard, PipedInputIsReadWithoutWaiting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x q  Q", 6), 6);
    close(fds[1]);
    EXPECT_EQ(runWithStdin(fds[0], pollSequenceFromPipe, -1), 0);
    close(fds[0]);
}

int emptyInput(int) { return QKeyPressed() + SpaceKeyPressed(); }

TEST(Keyboard, OpenPipeWithNothingTypedReportsNoKey) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(runWithStdin(fds[0], emptyInput, -1), 0);
    close(fds[0]);
    close(fds[1]);
}

// On a terminal: raw mode from the first poll, then wait for the parent's 'q'.
int pollTerminal(int reportFd) {
    QKeyPressed();
    if (write(reportFd, "r", 1) != 1) return 3;
    for (int k = 0; k < 5000; ++k) {
        if (QKeyPressed()) return 0;  // a single byte, no Enter needed
        usleep(1000);
    }
    return 2;
}

bool isCanonicalWithEcho(int fd) {
    termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

class KeyboardTerminal : public ::testing::Test {
protected:
    int master = -1, slave = -1, report[2] = {-1, -1};
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(isCanonicalWithEcho(slave));
        ASSERT_EQ(pipe(report), 0);
    }
    void TearDown() override {
        for (int fd : {master, slave, report[0], report[1]}) close(fd);
    }
    pid_t startChild() {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, STDIN_FILENO);
            std::exit(pollTerminal(report[1]));  // exit, not _exit: the restore runs at exit
        }
        char c = 0;
        EXPECT_EQ(read(report[0], &c, 1), 1);
        return pid;
    }
};

TEST_F(KeyboardTerminal, SingleKeyWithoutEnterThenRestoredAtExit) {
    pid_t pid = startChild();
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still interrupts
    ASSERT_EQ(write(master, "q", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(isCanonicalWithEcho(slave));
}

TEST_F(KeyboardTerminal, RestoredWhenASignalEndsTheProgram) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        pid_t pid = startChild();
        EXPECT_FALSE(isCanonicalWithEcho(slave));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));  // it still dies of the signal
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(isCanonicalWithEcho(slave));
    }
}

int closedStreamsChild(int) {
    close(0);
    close(2);
    keepStandardStreamsOpen();
    struct stat devNull, in, err;
    if (stat("/dev/null", &devNull) != 0 || fstat(0, &in) != 0 || fstat(2, &err) != 0) return 1;
    if (in.st_rdev != devNull.st_rdev || err.st_rdev != devNull.st_rdev) return 2;
    int next = open("/dev/null", O_RDONLY);  // the next descriptor is no longer a standard one
    return next > 2 ? 0 : 3;
}

TEST(StandardStreams, ClosedOnesAreParkedOnDevNull) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(runWithStdin(fds[0], closedStreamsChild, -1), 0);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
