// The status screen and its number formatting.
#ifndef CONTROLLER_STATUS_SCREEN_H
#define CONTROLLER_STATUS_SCREEN_H

#include <cstddef>
#include <string>

// What the screen shows besides the robots, taken from the concerns that own it.
struct ScreenFacts {
    double controllerFreq = 0;       // [Hz]
    unsigned char trackerHalted = 0;
    unsigned char haltCause = 0;     // a kHalt value
    unsigned long replyAgeMs = 0;    // [ms] since the gateway last answered
    unsigned char logFailed = 0;
    int logErrno = 0;
    unsigned long long logRowsLost = 0;  // rows the log's queue could not take
    const char* logFilePath = "";
    const char* viewUrl = nullptr;   // null: no view
    unsigned int blockedRobots = 0;  // robots missing their points held up by others
    int columns = 0, rows = 0;       // the terminal's size; 0: not a terminal (no limit)
    unsigned long long now = 0;      // [steady ticks]
    unsigned int steps = 0;          // steps taken while driving
    double cmPerPx = 0;              // [cm/px] the calibration's scale; 0 before it
};
// The facts as they are now.
ScreenFacts screenFacts();
// The screens of PositionController.h, drawn from given facts.
void printAllOnTerminal(const ScreenFacts& facts);
void printOnTerminal(int id, const ScreenFacts& facts);

// Other text goes to the console from here: a status screen still half
// written is finished first (or dropped), and the next one starts afresh.
void textOverScreen();
// Nothing shown yet, no message kept.
void resetStatusScreen();

// A result the operator should read (the calibration, the formation, the
// pattern's spacing, why the robots were identified again): said on standard
// output at once while no screen is shown, and kept on the screen: in its
// message area for 10 s from when a screen first shows it, then in its
// summary's "Earlier:" line.
void screenMessage(const std::string& text);
// The same, formatted as printf would.
void screenMessagef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Kept for the screen only: the text was said another way already.
void keepForScreen(const std::string& text);

// The characters from..end into text (24 bytes), right-aligned in width as
// printf pads a number, and ended.
void padLeft(char (&text)[24], const char* from, const char* end, int width);

// v as "%width.precisionf" would print it, while that stays short; an absurd
// value from the tracker (1e308, inf) is shown in exponent form instead, so
// it cannot push the screen's layout apart.
struct Fixed {
    char text[24];
    Fixed(double v, int width, int precision);
};

// v as "%[+]widthd" would print it ("+" with sign), without printf's cost.
struct Int {
    char text[24];
    Int(long long v, int width, bool sign = false);
};

#endif
