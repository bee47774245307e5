// The pattern's tables, as the pattern files (Patterns.cpp, PatternFile.cpp)
// write them; everyone else reads them through PositionController.h.
#ifndef CONTROLLER_PATTERNS_H
#define CONTROLLER_PATTERNS_H

#include "PositionController.h"

// The three sizes hold the same square for now; the size schedule still
// switches between them, so other tables change the behaviour without code.
struct PatternTables {
    unsigned int numTargetPoints = 0;
    int patternXSmall[kMaxRobots] = {}, patternYSmall[kMaxRobots] = {};
    int patternXMiddle[kMaxRobots] = {}, patternYMiddle[kMaxRobots] = {};
    int patternXBig[kMaxRobots] = {}, patternYBig[kMaxRobots] = {};
    unsigned char patternColour[kMaxRobots][3] = {};
    unsigned char maxLedPower = 50;
};
// Only the pattern files write it.
PatternTables& writablePatternTables();

// The built-in square and tunables back (what the program starts with).
void resetPatterns();
// The x and y table of a size (0 small, 1 middle, 2 big).
const int* patternX(unsigned char size);
const int* patternY(unsigned char size);

#endif
