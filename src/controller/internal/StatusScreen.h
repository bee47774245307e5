// The status screen and its number formatting.
#ifndef CONTROLLER_STATUS_SCREEN_H
#define CONTROLLER_STATUS_SCREEN_H

#include <cstddef>

// Other text goes to the console from here: a status screen still half
// written is finished first (or dropped), and the next one starts afresh.
void textOverScreen();
// Nothing shown yet.
void resetStatusScreen();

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
