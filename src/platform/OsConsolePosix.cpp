// POSIX console: keys, typed lines and the status screen (terminal modes, non-blocking output).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Os.h"
#include "OsPosixPrivate.h"

namespace {

// ---- keys
bool inputPrepared = false;
bool inputAtEnd = false;
struct termios savedTermios;
volatile std::sig_atomic_t termiosSaved = 0;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// ---- fatal signals
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const char* fatalMessage = "";
struct sigaction previousFatal[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void sayFatal(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    ssize_t written = write(STDERR_FILENO, text, n);  // async-signal-safe
    (void)written;
}

const char* fatalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGABRT";
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    osRestoreInput();
    sayFatal("\r\n");
    sayFatal(fatalMessage);
    sayFatal(" (");
    sayFatal(fatalName(sig));
    sayFatal(")\r\n");
    for (std::size_t k = 0; k < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++k) {
        if (kFatalSignals[k] == sig) sigaction(sig, &previousFatal[k], nullptr);
    }
    // A fault of an instruction comes again once this returns, now to the
    // handler before; one sent (abort, kill) is sent again to it.
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Default fate of a signal, after the terminal is given back.
void restoreAndReraise(int sig) {
    osRestoreInput();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Key-at-a-time without echo, as the program set it; and whether it is to be
// set again (after a stop and continue) once the program is in the foreground.
struct termios rawTermios;
volatile std::sig_atomic_t rawAgain = 0;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Sets key-at-a-time again if it is due and the program owns the terminal
// (a background tcsetattr would stop it). Safe from a signal handler.
void setRawAgain() {
    if (!rawAgain || !termiosSaved || !inForeground()) return;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &rawTermios) == 0) rawAgain = 0;
}

// Ctrl-Z: the shell gets its terminal back as it gave it, then the program stops.
void onTerminalStop(int sig) {
    const int saved = errno;
    if (termiosSaved && inForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
    signal(sig, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(sig);  // stops here until SIGCONT
    struct sigaction act = {};
    act.sa_handler = onTerminalStop;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
    errno = saved;
}

// Continued (after Ctrl-Z or any stop; fg or kill -CONT): the terminal may
// have been put back to lines with echo meanwhile, so key-at-a-time is set
// again, now or, in the background, at the next look at the keys.
void onContinue(int) {
    const int saved = errno;
    rawAgain = 1;
    setRawAgain();
    errno = saved;
}

void prepareInput() {
    inputPrepared = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTermios) != 0) return;
    struct termios raw = savedTermios;
    raw.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    rawTermios = raw;
    termiosSaved = 1;
    std::atexit(osRestoreInput);
    for (int sig : {SIGTSTP, SIGCONT}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction act = {};
        act.sa_handler = sig == SIGCONT ? onContinue : onTerminalStop;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(sig, &act, nullptr);
    }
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

// ---- screen
// Standard output for screens, opened anew without blocking where it could
// block (a terminal or a pipe): a description of our own, so the shell's
// standard output keeps its flags. -1 while not yet opened.
int screenFd = -1;
bool screenBySocket = false;
bool screenChosen = false;  // false at first, and once standard output was replaced

int screenOutput() {
    if (screenChosen) return screenFd;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return STDOUT_FILENO;
    if (screenFd > STDERR_FILENO) close(screenFd);
    screenFd = STDOUT_FILENO;
    screenBySocket = S_ISSOCK(st.st_mode);  // send() can be told not to wait
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) screenFd = fd;
    }
    screenChosen = true;
    return screenFd;
}

}  // namespace

bool osposix::inputHasEnded() { return inputAtEnd; }

int osReadKeys(char* buffer, int size) {
    if (!inputPrepared) prepareInput();
    if (inputAtEnd) return -1;
    setRawAgain();
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & POLLNVAL) {
        inputAtEnd = true;  // standard input is closed
        return -1;
    }
    ssize_t n = read(STDIN_FILENO, buffer, static_cast<std::size_t>(size));
    if (n == 0) {
        inputAtEnd = true;  // end of file or hang-up: nothing more will come
        return -1;
    }
    return n < 0 ? 0 : static_cast<int>(n);
}

void osOnFatalSignal(const char* message) {
    fatalMessage = message;
    for (std::size_t k = 0; k < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++k) {
        struct sigaction act = {};
        act.sa_sigaction = onFatalSignal;
        act.sa_flags = SA_SIGINFO;
        sigemptyset(&act.sa_mask);
        sigaction(kFatalSignals[k], &act, &previousFatal[k]);
    }
}

void osRestoreInput() {
    rawAgain = 0;
    if (termiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
        termiosSaved = 0;
    }
}

int osReadInputByte(char* c) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n < 0) return errno == EINTR ? -1 : 0;
    return n == 0 ? 0 : 1;
}

bool osOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

namespace {
// The terminal's size: read on the first look and again after a SIGWINCH.
volatile std::sig_atomic_t sizeChanged = 1;
bool sizeWatched = false;
bool sizeKnown = false;
int sizeCols = 0, sizeRows = 0;

void onWindowChange(int) { sizeChanged = 1; }

void watchSize() {
    sizeWatched = true;
    struct sigaction current;
    if (sigaction(SIGWINCH, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction act = {};
    act.sa_handler = onWindowChange;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;  // a read or wait under way goes on
    sigaction(SIGWINCH, &act, nullptr);
}
}  // namespace

bool osConsoleSize(int* cols, int* rows) {
    if (!sizeWatched) watchSize();
    if (sizeChanged) {
        sizeChanged = 0;
        struct winsize ws = {};
        sizeKnown = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
        sizeCols = ws.ws_col;
        sizeRows = ws.ws_row;
    }
    if (!sizeKnown) return false;
    *cols = sizeCols;
    *rows = sizeRows;
    return true;
}

void osMoveCursor(int x, int y) { std::printf("\x1b[%d;%dH", y + 1, x + 1); }

void osClearScreen() {
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
}

long osWriteScreen(const char* data, std::size_t size) {
    const int fd = screenOutput();
    for (;;) {
        ssize_t n =
            screenBySocket ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

void osWaitScreenWritable(int ms) {
    struct pollfd p = {screenOutput(), POLLOUT, 0};
    poll(&p, 1, ms);
}

void osScreenOutputReplaced() { screenChosen = false; }
