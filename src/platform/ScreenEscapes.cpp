#include "ScreenEscapes.h"

namespace {

// Parameters of a control sequence are at most this large; a larger one is
// clamped, so an absurd row cannot overflow.
const int kMaxParameter = 9999;

bool isFinal(char c) { return c >= 0x40 && c <= 0x7e; }

}  // namespace

std::vector<ScreenPiece> splitScreenEscapes(const char* data, std::size_t size) {
    std::vector<ScreenPiece> pieces;
    std::size_t textStart = 0;
    std::size_t k = 0;
    auto flushText = [&](std::size_t end) {
        if (end > textStart) {
            ScreenPiece p;
            p.kind = ScreenPiece::cText;
            p.at = textStart;
            p.size = end - textStart;
            pieces.push_back(p);
        }
    };
    while (k < size) {
        if (data[k] != '\x1b') {
            ++k;
            continue;
        }
        flushText(k);
        std::size_t j = k + 1;
        if (j >= size || data[j] != '[') {
            // A lone ESC, or one starting another kind of sequence: dropped
            // with the byte after it.
            k = j < size ? j + 1 : size;
            textStart = k;
            continue;
        }
        ++j;
        int params[2] = {0, 0};
        int count = 0;
        while (j < size && !isFinal(data[j])) {
            char c = data[j];
            if (c >= '0' && c <= '9') {
                if (count < 2) {
                    int v = params[count] * 10 + (c - '0');
                    params[count] = v > kMaxParameter ? kMaxParameter : v;
                }
            } else if (c == ';') {
                ++count;
            }
            ++j;
        }
        if (j >= size) {
            k = size;  // cut off: nothing to act on
            textStart = size;
            break;
        }
        const char final = data[j];
        ScreenPiece p;
        bool known = true;
        if (final == 'H') {
            p.kind = ScreenPiece::cCursorTo;
            p.row = params[0] > 0 ? params[0] - 1 : 0;
            p.col = params[1] > 0 ? params[1] - 1 : 0;
        } else if (final == 'J') {
            p.kind = params[0] == 2 ? ScreenPiece::cClearAll : ScreenPiece::cClearBelow;
            known = params[0] == 0 || params[0] == 2;
        } else if (final == 'K') {
            p.kind = ScreenPiece::cClearLineEnd;
            known = params[0] == 0;
        } else {
            known = false;
        }
        if (known) pieces.push_back(p);
        k = j + 1;
        textStart = k;
    }
    flushText(size);
    return pieces;
}
