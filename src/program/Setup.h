// What the settings change in the controller: the one place the program
// hands the command line's values to it.
#ifndef PROGRAM_SETUP_H
#define PROGRAM_SETUP_H

#include <string>

#include "program/Options.h"

// Sets the camera frame, reads the tags file, loads the pattern (it says how
// many robots there can be), checks the robot count against it, sets the
// identification mode and the tracker. "", or the
// fault for the command line (exit status 2); the controller is then as
// far set as it got.
std::string configureController(const Settings& settings);

// The fault of the tags file against the robots of the run (a robot with no
// tag, an address that is no robot's), worded for the command line; "" when
// they agree or no tags file is given.
std::string tagsRobotsFault(const Settings& settings, const int* addresses, unsigned int count);

// Opens the CSV log, if one is asked for, and sets the end of a --duration
// run on the steady clock. 0, or 1 after saying on standard error why the
// log cannot be written.
int startLogAndDeadline(const Settings& settings);

// How many robots the pattern has points for (4 with the built-in square):
// as many addresses are asked for at the prompts.
unsigned int patternPointCount();

// Closes the log on a way out before the robot link runs.
void closeLogEarly();

#endif
