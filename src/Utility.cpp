#include "Utility.h"

#include <cstdio>
#include <ctime>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

ULONGLONG (*clockSource)() = nullptr;

#ifndef _WIN32
// Keyboard state. Keys are read as bytes from standard input; a key counts
// as "down" when its byte arrived since that key was last polled.
bool keyboardReady = false;
bool inputAtEnd = false;
bool pendingQ = false;
bool pendingSpace = false;

// Terminal settings saved before switching to key-at-a-time input.
struct termios savedTermios;
volatile sig_atomic_t termiosSaved = 0;

const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Default fate of a signal, after the terminal is given back.
void restoreAndReraise(int sig) {
    restoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void prepareKeyboard() {
    keyboardReady = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTermios) != 0) {
        return;
    }
    struct termios raw = savedTermios;
    raw.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return;
    }
    termiosSaved = 1;
    std::atexit(restoreTerminal);
    // A signal nobody handles would kill us with the terminal still raw.
    // Handlers the program installed itself are left alone: they restore.
    for (int sig : kRestoreSignals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction act = {};
            act.sa_handler = restoreAndReraise;
            sigemptyset(&act.sa_mask);
            sigaction(sig, &act, nullptr);
        }
    }
}

// Reads every byte waiting on standard input, without blocking.
void pumpKeyboard() {
    if (!keyboardReady) {
        prepareKeyboard();
    }
    while (!inputAtEnd) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return;
        }
        if (p.revents & POLLNVAL) {
            inputAtEnd = true;  // standard input is closed
            return;
        }
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) {
            inputAtEnd = true;  // end of file or hang-up: nothing more will come
            return;
        }
        if (n < 0) {
            return;
        }
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[k] == 'q' || buf[k] == 'Q') {
                pendingQ = true;
            } else if (buf[k] == ' ') {
                pendingSpace = true;
            }
        }
        if (n < static_cast<ssize_t>(sizeof buf)) {
            return;
        }
    }
}
#endif

// The screen being written and the one waiting behind it.
std::string screenNow;      // handed over, written up to screenAt
std::size_t screenAt = 0;
std::string screenNext;     // newest screen while screenNow is half written
bool screenNextSet = false;

#ifndef _WIN32
// Standard output for screens, opened anew without blocking where it could
// block (a terminal or a pipe): a description of our own, so the shell's
// standard output keeps its flags. -1 while not yet opened.
int screenFd = -1;
bool screenBySocket = false;
dev_t screenDev = 0;  // what standard output was when screenFd was chosen
ino_t screenIno = 0;

int screenOutput() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return STDOUT_FILENO;
    if (screenFd >= 0 && st.st_dev == screenDev && st.st_ino == screenIno) return screenFd;
    // First use, or standard output was replaced since (dup2): choose anew.
    if (screenFd > STDERR_FILENO) close(screenFd);
    screenFd = STDOUT_FILENO;
    screenBySocket = S_ISSOCK(st.st_mode);  // send() can be told not to wait
    screenDev = st.st_dev;
    screenIno = st.st_ino;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) screenFd = fd;
    }
    return screenFd;
}

// One write that never waits: bytes taken, 0 when none could be, -1 on an error.
long writeNoWait(const char* data, std::size_t size) {
    const int fd = screenOutput();
    for (;;) {
        ssize_t n = screenBySocket ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}
#else
long writeNoWait(const char* data, std::size_t size) {
    return static_cast<long>(std::fwrite(data, 1, size, stdout));
}
#endif

ULONGLONG systemTicks() {
#ifdef _WIN32
    FILETIME f;
    GetSystemTimeAsFileTime(&f);
    return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) + f.dwLowDateTime;
#else
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochTicks + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
           static_cast<ULONGLONG>(ts.tv_nsec) / 100ULL;
#endif
}

}  // namespace

void curPos(int x, int y) {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    std::printf("\x1b[%d;%dH", y + 1, x + 1);
}

void clearTerminal() {
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
}

void updateTime(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64) {
    ULONGLONG ticks = clockSource ? clockSource() : systemTicks();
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
#ifdef _WIN32
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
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

#ifndef _WIN32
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

void restoreTerminal() {
    if (termiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
        termiosSaved = 0;
    }
}
#else
unsigned char QKeyPressed() { return (GetKeyState(81) & 0x8000) ? 1 : 0; }
unsigned char SpaceKeyPressed() { return (GetKeyState(VK_SPACE) & 0x8000) ? 1 : 0; }
void restoreTerminal() {}
bool keyboardAtEnd() { return false; }
#endif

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
        long n = writeNoWait(screenNow.data() + screenAt, screenNow.size() - screenAt);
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
#ifndef _WIN32
    for (int waited = 0; screenAt > 0 && waited < 100; waited += 10) {
        struct pollfd p = {screenOutput(), POLLOUT, 0};
        poll(&p, 1, 10);  // [ms]
        screenNextSet = false;  // only the begun one matters now
        flushScreen();
    }
#endif
    screenNow.clear();
    screenAt = 0;
    screenNext.clear();
    screenNextSet = false;
}

void keepStandardStreamsOpen() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
#endif
}
