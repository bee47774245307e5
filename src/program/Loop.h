// The run: the controller's start, the control loop, and the shutdown every
// exit path ends in.
#ifndef PROGRAM_LOOP_H
#define PROGRAM_LOOP_H

#include <string>

// Signals and the console's stop events (Ctrl-C, closing the window) ask the
// run to end through the normal shutdown from now on.
void installStopHandler();
// The signal number that asked the program to end; 0 for none.
int stopSignalNumber();

// Starts the controller (tracker, identification, calibration), seeing keys
// and the view while it waits. True when running; otherwise the run is shut
// down and *exitStatus is the program's: 2 for a pattern that does not fit
// the calibrated scale (as for a pattern file refused when read).
bool startController(int* addresses, unsigned int count, int* exitStatus);
// Runs the control loop until Q, --duration, a signal or a fatal error.
void runControlLoop();
// Every exit path after the robot link opened ends here: robots stopped and
// dark, in typed order, both links closed, the terminal as it was. Bounded
// whatever the gateway does: one batch, one wait for all. 0, or -1 when the
// log lost rows (then said on standard error).
int shutdown(const int* addresses, unsigned int count);
// A fault (an exception at the program's boundary) ends the run: what it
// said becomes the view's and the recording's reason for the end.
void noteFault(const std::string& what);
// Whether shutdown was called: a fault during it gets the stops below instead.
bool shutdownBegun();
// Every robot told zero and dark, then the robot link's own last stops and
// its close; never throws (each step's fault is swallowed so the next runs).
void stopRobotsAfterFault(const int* addresses, unsigned int count) noexcept;
// Why the run ended, in the words the view's last state shows.
std::string endedReason();
// The exit status after the loop's shutdown gave logged.
int exitStatusAfterRun(int logged);

#endif
