// Feeds arbitrary text to the pattern loader (as loadPatternFile does with a
// file's bytes): a good pattern fills the tables with points inside the
// camera frame; a refused one leaves them as they were and says why in a
// short message of printable ASCII, whatever the text held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PositionController.h"

namespace {

struct Tables {
    unsigned int points;
    int xs[3][kMaxRobots], ys[3][kMaxRobots];
    unsigned char colours[kMaxRobots][3];
};

void take(Tables* t) {
    std::memset(t, 0, sizeof *t);
    t->points = numTargetPoints;
    std::memcpy(t->xs[0], patternXSmall, sizeof t->xs[0]);
    std::memcpy(t->xs[1], patternXMiddle, sizeof t->xs[1]);
    std::memcpy(t->xs[2], patternXBig, sizeof t->xs[2]);
    std::memcpy(t->ys[0], patternYSmall, sizeof t->ys[0]);
    std::memcpy(t->ys[1], patternYMiddle, sizeof t->ys[1]);
    std::memcpy(t->ys[2], patternYBig, sizeof t->ys[2]);
    std::memcpy(t->colours, patternColour, sizeof t->colours);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    useBuiltInPattern();
    Tables before;
    take(&before);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const int rc = loadPatternText(text, &error);
    if (rc == 0) {
        if (numTargetPoints < 1 || numTargetPoints > static_cast<unsigned int>(kMaxRobots)) std::abort();
        const int* xs[3] = {patternXSmall, patternXMiddle, patternXBig};
        const int* ys[3] = {patternYSmall, patternYMiddle, patternYBig};
        for (unsigned int k = 0; k < numTargetPoints; ++k) {
            for (int s = 0; s < 3; ++s) {
                if (xs[s][k] < 0 || xs[s][k] >= kFrameWidth || ys[s][k] < 0 || ys[s][k] >= kFrameHeight) std::abort();
            }
            // A level from the file is at most maxLedPower; 255 is the
            // built-in colours' mark for it.
            for (int c = 0; c < 3; ++c) {
                if (patternColour[k][c] > maxLedPower && patternColour[k][c] != 255) std::abort();
            }
        }
    } else {
        if (rc != -1 || error.empty()) std::abort();
        // Keys and tokens are escaped and cut, so a message stays short and
        // can drive no terminal.
        if (error.size() > 400) std::abort();
        for (char c : error) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
        }
        Tables after;
        take(&after);
        if (std::memcmp(&before, &after, sizeof before) != 0) std::abort();
    }
    return 0;
}
