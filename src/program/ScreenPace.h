// When the control loop redraws the status screen.
#ifndef PROGRAM_SCREEN_PACE_H
#define PROGRAM_SCREEN_PACE_H

#include "Utility.h"

// Past this many robots the screen (a line a robot) is drawn at most every
// 100 ms, frames or not: nobody reads 100 lines at 30 a second, and writing
// them was a quarter of a 100-robot frame's cost.
const unsigned int kManyRobotsOnScreen = 12;

// Whether the screen is due now [steady ticks], drawn last at lastAt, for a
// run of robots robots, on a pass that had tracker bytes (freshFrame) or not.
// A frame draws it (with at most kManyRobotsOnScreen robots); any other
// wake-up, or a frame with more robots, only 100 ms after the last drawing.
// A clock that went back draws at once.
bool screenDue(unsigned int robots, bool freshFrame, ULONGLONG lastAt, ULONGLONG now);

#endif
