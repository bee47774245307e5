// The escape sequences of the status screen, as a console without them gets them.
#include <gtest/gtest.h>

#include <string>

#include "platform/ScreenEscapes.h"

namespace {

// The pieces as text: "T(abc)" for text, "H2,5" for a cursor move, "J", "2J", "K".
std::string describe(const std::string& screen) {
    std::string out;
    for (const ScreenPiece& p : splitScreenEscapes(screen.data(), screen.size())) {
        if (!out.empty()) out += ' ';
        switch (p.kind) {
        case ScreenPiece::cText:
            out += "T(" + screen.substr(p.at, p.size) + ")";
            break;
        case ScreenPiece::cCursorTo:
            out += "H" + std::to_string(p.row) + "," + std::to_string(p.col);
            break;
        case ScreenPiece::cClearBelow:
            out += "J";
            break;
        case ScreenPiece::cClearAll:
            out += "2J";
            break;
        case ScreenPiece::cClearLineEnd:
            out += "K";
            break;
        }
    }
    return out;
}

TEST(ScreenEscapes, SplitsTheScreensSequences) {
    struct Case {
        std::string screen, pieces;
    };
    const Case cases[] = {
        {"plain", "T(plain)"},
        {"\x1b[1;1HRobot\x1b[K\nnext\x1b[J", "H0,0 T(Robot) K T(\nnext) J"},
        {"\x1b[2J\x1b[H", "2J H0,0"},
        {"\x1b[3;6Hx", "H2,5 T(x)"},
        {"a\x1b[99999;99999Hb", "T(a) H9998,9998 T(b)"},  // clamped, never overflowing
        {"a\x1b[31mb", "T(a) T(b)"},                      // colours: dropped
        {"a\x1b[8;40;100tb", "T(a) T(b)"},                // window size: dropped
        {"a\x1b[1J\x1b[2Kb", "T(a) T(b)"},                // other clears: dropped
        {"a\x1b", "T(a)"},                                // cut off at the end
        {"a\x1b[12", "T(a)"},
        {"a\x1bXb", "T(a) T(b)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(describe(c.screen), c.pieces);
    }
}

}  // namespace
