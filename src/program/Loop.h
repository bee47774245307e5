// The run: the controller's start, the control loop, and the shutdown every
// exit path ends in.
#ifndef PROGRAM_LOOP_H
#define PROGRAM_LOOP_H

// Signals and the console's stop events (Ctrl-C, closing the window) ask the
// run to end through the normal shutdown from now on.
void installStopHandler();
// The signal number that asked the program to end; 0 for none.
int stopSignalNumber();

// Starts the controller (tracker, identification, calibration), seeing keys
// and the view while it waits. True when running; otherwise the run is shut
// down and *exitStatus is the program's.
bool startController(int* addresses, unsigned int count, int* exitStatus);
// Runs the control loop until Q, --duration, a signal or a fatal error.
void runControlLoop();
// Every exit path after the robot link opened ends here: robots stopped and
// dark, in typed order, both links closed, the terminal as it was. Bounded
// whatever the gateway does: one batch, one wait for all. 0, or -1 when the
// log lost rows (then said on standard error).
int shutdown(const int* addresses, unsigned int count);
// The exit status after the loop's shutdown gave logged.
int exitStatusAfterRun(int logged);

#endif
