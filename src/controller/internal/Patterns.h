// The pattern's tables, as the pattern files (Patterns.cpp, PatternFile.cpp)
// write them; everyone else reads them through PositionController.h.
#ifndef CONTROLLER_PATTERNS_H
#define CONTROLLER_PATTERNS_H

#include <string>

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
    // A file in centimetres: its points as written [cm, from the image's
    // top-left corner], the tables holding them at the nominal scale until
    // calibration fits them (fitPatternToScale).
    bool inCm = false;
    double cmX[3][kMaxRobots] = {}, cmY[3][kMaxRobots] = {};
    // The file says its points may stand closer than a robot ("crowded").
    bool crowded = false;
};
// Only the pattern files write it.
PatternTables& writablePatternTables();

// The built-in square and tunables back (what the program starts with).
void resetPatterns();
// The x and y table of a size (0 small, 1 middle, 2 big).
const int* patternX(unsigned char size);
const int* patternY(unsigned char size);

// Fits the loaded pattern to the scale calibration found, cmPerPx [cm/px]
// and diameterPx [px]: a pattern in centimetres is turned into pixels (every
// point inside the frame), a pattern in pixels must have no two points of a
// size closer than a robot (unless it says it is crowded). 0, or -1 with
// *error naming the points; then the tables are unchanged.
int fitPatternToScale(double cmPerPx, double diameterPx, std::string* error);

#endif
