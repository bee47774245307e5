#include "controller_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#ifndef POSITION_CONTROLLER_PATH
#error "POSITION_CONTROLLER_PATH must name the controller binary"
#endif

const char* controllerPath() { return POSITION_CONTROLLER_PATH; }

namespace {
std::vector<std::string> controllerCommand;  // empty: controllerPath() alone
unsigned short terminalColumns = 100, terminalRows = 40;  // the pseudo-terminal's size
}

void useControllerCommand(const std::vector<std::string>& command) { controllerCommand = command; }

void useTerminalSize(int columns, int rows) {
    terminalColumns = static_cast<unsigned short>(columns);
    terminalRows = static_cast<unsigned short>(rows);
}

#ifndef WALLCLOCK_SHIFT_PATH
#error "WALLCLOCK_SHIFT_PATH must name the wallclock_shift library"
#endif

#ifndef ALLOCATION_FAULT_PATH
#error "ALLOCATION_FAULT_PATH must name the allocation_fault library"
#endif

namespace {
std::string wallClockFile;       // empty: the real wall clock
std::string allocationFaultFile;  // empty: no allocation fails
std::string preloadAsanOptions;  // composed before the fork
std::string preloadList;         // LD_PRELOAD, composed before the fork

// The sanitizers' runtime wants to be loaded first; a preloaded library comes before it.
void composePreload() {
    const char* asan = getenv("ASAN_OPTIONS");
    preloadAsanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    preloadList.clear();
    if (!wallClockFile.empty()) preloadList = WALLCLOCK_SHIFT_PATH;
    if (!allocationFaultFile.empty()) preloadList += (preloadList.empty() ? "" : ":") + std::string(ALLOCATION_FAULT_PATH);
}

void preloadLibraries() {
    if (preloadList.empty()) return;
    setenv("LD_PRELOAD", preloadList.c_str(), 1);
    setenv("ASAN_OPTIONS", preloadAsanOptions.c_str(), 1);
    if (!wallClockFile.empty()) setenv("WALLCLOCK_SHIFT_FILE", wallClockFile.c_str(), 1);
    if (!allocationFaultFile.empty()) setenv("ALLOCATION_FAULT_FILE", allocationFaultFile.c_str(), 1);
}
}  // namespace

void useWallClockShift(const std::string& offsetFile) {
    wallClockFile = offsetFile;
    composePreload();
}

void useAllocationFault(const std::string& armFile) {
    allocationFaultFile = armFile;
    composePreload();
}

ControllerProcess::ControllerProcess(const std::vector<std::string>& args, const std::string& gateway, bool terminal,
                                     bool closeStdin, const std::string& stdinPath) {
    std::vector<char*> argv;
    if (controllerCommand.empty()) argv.push_back(const_cast<char*>(controllerPath()));
    for (const std::string& c : controllerCommand) argv.push_back(const_cast<char*>(c.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1, slave = -1, pipeFds[2] = {-1, -1};
    if (terminal) {
        struct winsize size = {terminalRows, terminalColumns, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
    } else if (pipe(pipeFds) != 0) {
        return;
    }
    mPid = fork();
    if (mPid == 0) {
        if (terminal) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        } else {
            int devNull = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
            dup2(devNull, 0);
            close(devNull);
            if (closeStdin) close(0);
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
        }
        if (gateway.empty()) {
            unsetenv("ROBOTLINK_GATEWAY");
        } else {
            setenv("ROBOTLINK_GATEWAY", gateway.c_str(), 1);
        }
        preloadLibraries();
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (terminal) {
        mFd = master;
        mSlave = slave;
    } else {
        close(pipeFds[1]);
        mFd = pipeFds[0];
    }
    mReader = std::thread([this] { readLoop(); });
}

ControllerProcess::~ControllerProcess() {
    if (mStatus < 0 && mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (mReader.joinable()) {
        // While this side is open the master never reports a hangup, and without a stored status
        // the reader would loop on. mFd is closed only after the join, because the reader uses it.
        if (mSlave >= 0) close(mSlave);
        mSlave = -1;
        mReader.join();
    }
    if (mFd >= 0) close(mFd);
    if (mSlave >= 0) close(mSlave);
}

void ControllerProcess::readLoop() {
    for (;;) {
        struct pollfd p = {mFd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0) return;
        if (r == 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            // Stops only after 100 ms without data, so output still buffered at exit is read
            // first.
            if (mStatus >= 0) return;  // exited and drained
            continue;
        }
        char buf[4096];
        ssize_t n = read(mFd, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mMutex);
        mOutput.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ControllerProcess::output() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOutput;
}

// Searches from offset from, so a caller can pass an earlier output().size() to skip old text. The
// lock is released before each sleep, letting the reader append.
bool ControllerProcess::waitFor(const std::string& text, int timeoutMs, std::size_t from) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mOutput.size() > from && mOutput.find(text, from) != std::string::npos) return true;
        }
        usleep(20000);
    }
    return false;
}

void ControllerProcess::type(const std::string& keys) {
    // Works in terminal mode only; otherwise mFd is the read end of the pipe.
    ssize_t n = write(mFd, keys.data(), keys.size());
    (void)n;
}

void ControllerProcess::signal(int sig) {
    // kill with pid 0 or -1 would reach the whole process group or more.
    if (mPid > 0) kill(mPid, sig);
}

int ControllerProcess::wait(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            // An exit with 3 gives 3, death by SIGKILL (9) gives 137; -1 is left to mean a
            // timeout.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::lock_guard<std::mutex> lock(mMutex);
            mStatus = code;
            return code;
        }
        usleep(10000);
    }
    return -1;
}

bool ControllerProcess::terminalRestored() const {
    struct termios t;
    return mSlave >= 0 && tcgetattr(mSlave, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

void ControllerProcess::setTerminalCooked() {
    struct termios t;
    if (mSlave < 0 || tcgetattr(mSlave, &t) != 0) return;
    t.c_lflag |= ICANON | ECHO;
    tcsetattr(mSlave, TCSANOW, &t);
}

bool ControllerProcess::resizeTerminal(int columns, int rows) {
    struct winsize size = {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    return mSlave >= 0 && ioctl(mFd, TIOCSWINSZ, &size) == 0;  // the kernel tells the program (SIGWINCH)
}

bool ControllerProcess::terminalRaw() const {
    struct termios t;
    return mSlave >= 0 && tcgetattr(mSlave, &t) == 0 && !(t.c_lflag & ICANON);
}
