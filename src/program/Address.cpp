/*
 * Builds the number digit by digit in a wider type and range-checks it before narrowing.
 */
#include "program/Address.h"

#include <climits>

bool parseAddress(const std::string& text, int* out) {
    if (text.empty() || text.size() > 10) return false;  // INT_MAX has 10 digits
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Ten digits reach at most 9999999999, so v cannot overflow here.
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}
