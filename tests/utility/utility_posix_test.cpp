// Keys, the terminal and the standard streams on POSIX systems, each in a
// child process so the test runner's own input stays as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Utility.h"
#include "platform/Os.h"

namespace {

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

// A fatal signal in the middle of a run on a terminal: the terminal is given
// back and the message said before the signal takes its course (the default
// end, or a sanitizer's report, which ends the program its own way).
TEST_F(KeyboardTerminal, RestoredAndSaidWhenAFatalSignalEndsTheProgram) {
    enum How { Abort, BadAddress, SentFpe };
    for (const How how : {Abort, BadAddress, SentFpe}) {
        SCOPED_TRACE(how);
        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, STDIN_FILENO);
            dup2(errors[1], STDERR_FILENO);
            osOnFatalSignal("fatal-test: the program ended");
            QKeyPressed();  // raw from here
            if (write(report[1], "r", 1) != 1) _exit(3);
            if (how == Abort) std::abort();
            if (how == BadAddress) {
                int* volatile at = reinterpret_cast<int*>(16);  // no page is mapped there
                *at = 1;
            }
            for (int k = 0; k < 5000; ++k) usleep(1000);  // the parent's signal ends it
            _exit(2);
        }
        close(errors[1]);
        char c = 0;
        ASSERT_EQ(read(report[0], &c, 1), 1);
        if (how == SentFpe) kill(pid, SIGFPE);
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = read(errors[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        close(errors[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "it went on after the fault";
        EXPECT_TRUE(isCanonicalWithEcho(slave));
        const char* name = how == Abort ? "(SIGABRT)" : how == BadAddress ? "(SIGSEGV)" : "(SIGFPE)";
        EXPECT_NE(said.find(std::string("fatal-test: the program ended ") + name), std::string::npos) << said;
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

// Screens go to standard output through a description of their own that
// never waits; standard output replaced, they follow it once told.
TEST(ScreenOutput, NeverWaitsAndFollowsAReplacedStandardOutput) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    int first[2], second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    char got[8] = {};

    dup2(first[1], STDOUT_FILENO);
    osScreenOutputReplaced();
    EXPECT_EQ(osWriteScreen("a", 1), 1);
    EXPECT_EQ(read(first[0], got, sizeof got), 1);
    EXPECT_EQ(got[0], 'a');

    dup2(second[1], STDOUT_FILENO);
    osScreenOutputReplaced();
    EXPECT_EQ(osWriteScreen("b", 1), 1);
    fcntl(first[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(first[0], got, sizeof got), -1);  // nothing more in the first
    EXPECT_EQ(read(second[0], got, sizeof got), 1);
    EXPECT_EQ(got[0], 'b');

    // Nobody reads the pipe: once it is full a write takes nothing, at once.
    const std::string block(4096, 'x');
    long taken = 1;
    for (int k = 0; k < 10000 && taken > 0; ++k) taken = osWriteScreen(block.data(), block.size());
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK, 0);  // standard output itself keeps waiting

    dup2(saved, STDOUT_FILENO);
    osScreenOutputReplaced();
    for (int fd : {saved, first[0], first[1], second[0], second[1]}) close(fd);
}

}  // namespace

// A background thread's lower priority is its own: the thread that started
// it keeps the process's.
TEST(ThreadPriority, LoweredForTheCallingThreadAlone) {
    const auto niceOf = [](long tid) {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    };
    const long mine = syscall(SYS_gettid);
    const int before = niceOf(mine);
    int lowered = before;
    std::thread background([&] {
        osLowerThisThreadPriority();
        lowered = niceOf(syscall(SYS_gettid));
    });
    background.join();
    EXPECT_EQ(lowered, std::min(19, before + 10));
    EXPECT_EQ(niceOf(mine), before);
}
