// Runs the real position-controller as a child process, on a pseudo-terminal
// (so keys can be typed) or with standard input from /dev/null.
#ifndef CONTROLLER_PROCESS_H
#define CONTROLLER_PROCESS_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ControllerProcess {
public:
    // Starts it with args and ROBOTLINK_GATEWAY=gateway (empty: unset). Without
    // a terminal, standard input is /dev/null, or closed with closeStdin, or
    // the file stdinPath (a flood such as /dev/zero).
    ControllerProcess(const std::vector<std::string>& args, const std::string& gateway, bool terminal,
                      bool closeStdin = false, const std::string& stdinPath = "");
    ~ControllerProcess();  // kills it if still running

    // Everything it has written so far.
    std::string output() const;
    // Waits (bounded) until text appears in the output after position from.
    bool waitFor(const std::string& text, int timeoutMs, std::size_t from = 0) const;
    void type(const std::string& keys);  // terminal only
    void signal(int sig);
    // Waits for the exit; the status (128 + signal when killed), -1 on time-out.
    int wait(int timeoutMs);
    // Its process id (for /proc), -1 when it did not start.
    pid_t pid() const { return mPid; }
    // After exit: whether the terminal was left canonical with echo.
    bool terminalRestored() const;
    // Whether the program has put the terminal to key-at-a-time input.
    bool terminalRaw() const;
    // The window of the terminal resized to columns x rows, as a user drags
    // it (terminal only); false when it could not be.
    bool resizeTerminal(int columns, int rows);
    // Puts the terminal to lines with echo, as a shell does when its job stops.
    void setTerminalCooked();

private:
    void readLoop();

    pid_t mPid = -1;
    int mFd = -1;      // pty master, or the read end of a pipe
    int mSlave = -1;   // kept open to inspect the terminal settings
    mutable std::mutex mMutex;
    std::string mOutput;
    std::thread mReader;
    int mStatus = -1;
};

// Path of the position-controller binary under test.
const char* controllerPath();

// Runs command (for instance {"wine64", "position-controller.exe"}) in place
// of controllerPath() for every ControllerProcess started from now on.
void useControllerCommand(const std::vector<std::string>& command);

// Gives every ControllerProcess started on a terminal from now on a
// pseudo-terminal of columns x rows (100 x 40 until told).
void useTerminalSize(int columns, int rows);

// Starts every ControllerProcess from now on with the wallclock_shift library
// preloaded: its wall clock moves by the seconds written in offsetFile (see
// wallclock_shift.cpp), its monotonic clock does not. Empty: no shift.
void useWallClockShift(const std::string& offsetFile);

// Starts every ControllerProcess from now on with the allocation_fault
// library preloaded: the first allocation of its main thread after armFile
// appears throws std::bad_alloc (see allocation_fault.cpp). Empty: none.
void useAllocationFault(const std::string& armFile);

#endif
