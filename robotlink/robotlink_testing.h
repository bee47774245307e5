// Settings of the robot link for its own tests, not for programs.
#ifndef ROBOTLINK_TESTING_H
#define ROBOTLINK_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

// How often every robot is refreshed unchanged [ms]; 0 or less restores the
// 50 ms default. A long period leaves only the wake-up path to send changes.
void robotLinkSetRefreshPeriod(int milliseconds);
// How long changes nobody commits wait before they go out [us] in a program
// that has not committed for a second; 0 or less restores the 1 ms default.
// A long wait leaves only commitChanges to send them.
void robotLinkSetAutoCommit(int microseconds);

#ifdef __cplusplus
}
#endif

#endif
