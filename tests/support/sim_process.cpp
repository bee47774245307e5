/*
 * Starts arena-sim by fork and exec, either as a long-running server for SimProcess or to
 * completion for runSim(). The constructor learns the chosen ports from the first output line, and
 * the destructor ends the process and removes the trace file. Trace queries read that file afresh
 * on each call, so they see what the simulator has written up to then.
 */
#include "sim_process.h"
#include "trace_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef ARENA_SIM_PATH
#error "ARENA_SIM_PATH must name the arena-sim binary"
#endif

const char* simPath() { return ARENA_SIM_PATH; }

namespace {

pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(simPath()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        if (outFd >= 0) dup2(outFd, 1);
        if (errFd >= 0) dup2(errFd, 2);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit leaves the copied stdio buffers and exit handlers of
        // the parent alone, and the parent sees status 127.
        _exit(127);
    }
    return pid;
}

// Polls every 10 ms, so 5000 allows 500 tries. A child killed by SIGTERM (15) gives 143; -1 leaves
// it unreaped, so the caller can still signal it.
int waitExit(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& extraArgs, bool trace, const std::string& errorsPath) {
    std::vector<std::string> args = {"--tracker-port", "0", "--link-port", "0"};
    if (trace) {
        char pattern[] = "/tmp/arena-trace-XXXXXX";
        int tfd = mkstemp(pattern);
        if (tfd >= 0) close(tfd);
        mTracePath = pattern;
        args.insert(args.end(), {"--trace", mTracePath});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const int errFd = errorsPath.empty() ? -1 : open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    mPid = spawn(args, pipeFds[1], errFd);
    // If the parent kept this write end, a simulator that died early would never show as end of
    // file below.
    close(pipeFds[1]);
    if (errFd >= 0) close(errFd);
    // The first line: "arena-sim: robots ...; tracker 127.0.0.1:P; link 127.0.0.1:Q"
    std::string line;
    pollfd p = {pipeFds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
        char c[256];
        ssize_t n = read(pipeFds[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    mBanner = line.substr(0, line.find('\n'));
    std::size_t t = mBanner.find("tracker 127.0.0.1:");
    std::size_t l = mBanner.find("link 127.0.0.1:");
    if (t != std::string::npos && l != std::string::npos) {
        // 18 and 15 are the lengths of the two search texts, so atoi starts at the port's first
        // digit.
        mTrackerPort = std::atoi(mBanner.c_str() + t + 18);
        mLinkPort = std::atoi(mBanner.c_str() + l + 15);
    }
}

SimProcess::~SimProcess() {
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        if (waitExit(mPid, 5000) < 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    if (!mTracePath.empty()) std::remove(mTracePath.c_str());
}

int SimProcess::stop() {
    if (mPid <= 0) return -1;
    kill(mPid, SIGTERM);
    int status = waitExit(mPid, 10000);
    // Once reaped, the pid may pass to another process, so the destructor must not signal it.
    // After a time-out it is kept for the destructor to kill.
    if (status >= 0) mPid = -1;
    return status;
}

std::vector<TraceRow> SimProcess::trace(int address) const {
    std::vector<TraceRow> rows;
    std::ifstream in(mTracePath);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        TraceRow r;
        // getline meets the end of file here only when the last line has no newline yet. Such a
        // row can still parse with its last number cut, 12 for 123, so it is skipped too.
        if (!parseTraceRow(line, &r) || in.eof()) continue;  // a row still being written
        if (address == 0 || r.address == address) rows.push_back(r);
    }
    return rows;
}

TraceRow SimProcess::latest(int address) const {
    std::vector<TraceRow> rows = trace(address);
    return rows.empty() ? TraceRow() : rows.back();
}

int runSim(const std::vector<std::string>& args, std::string* out, std::string* err) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return -1;
    pid_t pid = spawn(args, o[1], e[1]);
    // readAll() ends only when no write end is open, so the parent's copies go first.
    close(o[1]);
    close(e[1]);
    *out = readAll(o[0]);
    *err = readAll(e[0]);
    close(o[0]);
    close(e[0]);
    return waitExit(pid, 10000);
}
