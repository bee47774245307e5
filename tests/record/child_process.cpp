#include "child_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#endif

#ifdef _WIN32

ChildProcess::~ChildProcess() {}
bool ChildProcess::Start(const std::vector<std::string>&, const std::string&, long) { return false; }
void ChildProcess::Kill() {}
void ChildProcess::Signal(int) {}
int ChildProcess::Wait(int, long*, long) { return -1; }
bool childProcessesSupported() { return false; }

#else

ChildProcess::~ChildProcess() {
    if (mPid > 0) {
        Kill();
        // Reaps the killed child, which would otherwise stay a zombie while the test program runs.
        Wait(10000);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& outputPath, long fileSizeLimit) {
    if (args.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // kept across exec: a write past the limit fails instead of killing
            const rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        // Reached only when execv failed. Start still says true in the parent, so the failure
        // shows as exit status 127 from Wait.
        _exit(127);
    }
    close(out);
    mPid = pid;
    return pid > 0;
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int signal) {
    if (mPid > 0) kill(static_cast<pid_t>(mPid), signal);
}

namespace {

// [KiB] What the process holds now (its resident set), 0 when unknown.
long residentKb(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

int ChildProcess::Wait(int timeoutMs, long* peakKb, long killAboveKb) {
    if (mPid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        rusage usage = {};
        if (wait4(static_cast<pid_t>(mPid), &status, WNOHANG, &usage) == static_cast<pid_t>(mPid)) {
            mPid = -1;
            if (peakKb != nullptr) *peakKb = usage.ru_maxrss;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (killAboveKb > 0 && residentKb(mPid) > killAboveKb) kill(static_cast<pid_t>(mPid), SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool childProcessesSupported() { return true; }

#endif
