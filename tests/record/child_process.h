// A helper program run as a child for the record tests that need a process
// of their own (killed with SIGKILL, a file size limit). POSIX only: on
// Windows Start says no and those tests skip.
#ifndef RECORD_CHILD_PROCESS_H
#define RECORD_CHILD_PROCESS_H

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills it if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] with the rest, its standard output and error into
    // outputPath. fileSizeLimit [bytes] > 0 limits every file it writes
    // (RLIMIT_FSIZE), with SIGXFSZ ignored so writes past it fail with EFBIG.
    // False when it could not start (or the system has no fork).
    bool Start(const std::vector<std::string>& argv, const std::string& outputPath, long fileSizeLimit = 0);
    void Kill();  // SIGKILL
    void Signal(int signal);
    // The exit status (128 + the signal when killed), -1 when it has not ended
    // within timeoutMs; *peakKb (when given) the most memory it held [KiB].
    // With killAboveKb > 0 a child holding more than that [KiB] is killed at
    // once (Linux), so that a program gone wrong cannot take the machine's memory.
    int Wait(int timeoutMs, long* peakKb = nullptr, long killAboveKb = 0);

private:
    long mPid = -1;
};

// Whether this system runs the child-process tests (not Windows).
bool childProcessesSupported();

#endif
