// The few escape sequences the status screen uses, split out of its text,
// for consoles that cannot interpret them and get console calls instead.
#ifndef SCREEN_ESCAPES_H
#define SCREEN_ESCAPES_H

#include <cstddef>
#include <vector>

struct ScreenPiece {
    enum Kind {
        cText,         // bytes [at, at + size) as they stand
        cCursorTo,     // ESC[row;colH, ESC[H: row and col 0-based
        cClearBelow,   // ESC[J: from the cursor to the end of the screen
        cClearAll,     // ESC[2J
        cClearLineEnd  // ESC[K: from the cursor to the end of its line
    };
    Kind kind = cText;
    std::size_t at = 0;
    std::size_t size = 0;
    int row = 0;
    int col = 0;
};

// The pieces of data in order. Sequences other than these are dropped
// whole; an ESC at the very end is dropped too. Never reads past size.
std::vector<ScreenPiece> splitScreenEscapes(const char* data, std::size_t size);

#endif
