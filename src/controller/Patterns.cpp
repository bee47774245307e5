// The built-in pattern, and the read-only views of the pattern's tables.
#include "Patterns.h"

namespace {

constexpr int kSquareX[kPatternPoints] = {225, 425, 425, 225};
constexpr int kSquareY[kPatternPoints] = {175, 175, 325, 325};
// Red, green, blue, yellow; 255 stands for maxLedPower.
constexpr unsigned char kColours[kPatternPoints][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// Constant, so the tables hold the square before any code runs.
constexpr PatternTables builtInTables() {
    PatternTables t;
    for (unsigned int k = 0; k < kPatternPoints; ++k) {
        t.patternXSmall[k] = t.patternXMiddle[k] = t.patternXBig[k] = kSquareX[k];
        t.patternYSmall[k] = t.patternYMiddle[k] = t.patternYBig[k] = kSquareY[k];
        for (int c = 0; c < 3; ++c) t.patternColour[k][c] = kColours[k][c];
    }
    t.numTargetPoints = kPatternPoints;
    return t;
}

// The program starts with the built-in square.
PatternTables tables = builtInTables();

}  // namespace

const unsigned int& numTargetPoints = tables.numTargetPoints;
const int (&patternXSmall)[kMaxRobots] = tables.patternXSmall;
const int (&patternYSmall)[kMaxRobots] = tables.patternYSmall;
const int (&patternXMiddle)[kMaxRobots] = tables.patternXMiddle;
const int (&patternYMiddle)[kMaxRobots] = tables.patternYMiddle;
const int (&patternXBig)[kMaxRobots] = tables.patternXBig;
const int (&patternYBig)[kMaxRobots] = tables.patternYBig;
const unsigned char (&patternColour)[kMaxRobots][3] = tables.patternColour;
const unsigned char& maxLedPower = tables.maxLedPower;

PatternTables& writablePatternTables() { return tables; }

void useBuiltInPattern() {
    // The square's points and colours; maxLedPower is not the pattern's.
    const unsigned char power = tables.maxLedPower;
    tables = builtInTables();
    tables.maxLedPower = power;
}

void resetPatterns() { tables = builtInTables(); }

const int* patternX(unsigned char size) {
    return size == 0 ? tables.patternXSmall : size == 1 ? tables.patternXMiddle : tables.patternXBig;
}
const int* patternY(unsigned char size) {
    return size == 0 ? tables.patternYSmall : size == 1 ? tables.patternYMiddle : tables.patternYBig;
}
