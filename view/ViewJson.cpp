// The direct JSON writer: fixed-point numbers written from integers, strings escaped and checked as UTF-8.
#include "ViewJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Appends JSON text directly to a string, with no tree built in between. JsonWriter lays down the
// structure and hands values to the append functions, which handle digits, rounding and escapes.
// One flag, mNeedComma, carries the state between calls: it says whether a comma must precede
// whatever comes next. The caller keeps the order: a key before each value in an object, and an
// end for each begin.
const unsigned long long kPow10[] = {1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,
                                     100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL};
// The last index of kPow10, and the most digits the fraction buffer has to hold; change all three
// together.
const int kMaxDecimals = 9;
// |v| * 10^decimals below this rounds exactly to a 64-bit integer.
const double kFixedLimit = 9.0e15;

// The largest 64-bit value has 20 digits, so the buffer always suffices and the conversion cannot
// fail.
void appendUnsigned(std::string& out, unsigned long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Bytes of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// 0 when it is not one: stray continuations, overlong forms, surrogates and
// code points past U+10FFFF are all refused.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    const std::size_t left = s.size() - i;
    // Starts at C2 because C0 and C1 could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        // E0 followed by less than A0 would encode a value below U+0800, which fits two bytes; ED
        // followed by A0 or more would be a surrogate, from U+D800 on.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && continuation(at(i + 2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        // F0 followed by less than 90 would be overlong, below U+10000; F4 followed by 90 or more
        // would pass U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && continuation(at(i + 2)) && continuation(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

// 0x7F counts as plain: JSON requires escapes only below 0x20 and for the quote and backslash.
bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void appendJsonNumber(std::string& out, double v, int decimals) {
    // JSON has no infinity or NaN: an absurd tracker value goes out as null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxDecimals) decimals = kMaxDecimals;
    const unsigned long long unit = kPow10[decimals];
    const double scaled = v * static_cast<double>(unit);
    // Too large for the integer path, including products that overflow to infinity, such as 1e300
    // at 9 places. Here decimals is ignored and 17 significant digits keep the exact double.
    if (!(std::fabs(scaled) < kFixedLimit)) {
        char buf[32];  // %.17g of a double takes at most 24
        const int n = std::snprintf(buf, sizeof buf, "%.17g", v);
        if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
        return;
    }
    const long long fixed = std::llround(scaled);
    if (fixed < 0) out += '-';  // -0.001 at two places is 0, without a sign
    const unsigned long long magnitude =
        fixed < 0 ? 0ULL - static_cast<unsigned long long>(fixed) : static_cast<unsigned long long>(fixed);
    // 12.5 at two places is 1250: 12 before the point and a fraction of 50, which the loop below
    // trims to 5 with one digit left.
    appendUnsigned(out, magnitude / unit);
    unsigned long long fraction = magnitude % unit;
    // Whole numbers get no point; the return also keeps zero out of the trimming loop, which would
    // never end on it.
    if (fraction == 0) return;
    int digits = decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    char buf[kMaxDecimals + 1];
    buf[0] = '.';
    // Filled from the back so that leading zeros survive: 1.05 has fraction 5 with two digits and
    // gives ".05".
    for (int k = digits; k >= 1; --k) {
        buf[k] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(buf, static_cast<std::size_t>(digits) + 1);
}

void appendJsonString(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Copies a whole stretch of plain bytes in one append, then stops at the first byte that
        // needs care.
        std::size_t run = i;
        while (run < s.size() && plainAscii(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8Length(s, i);
            if (n > 0) {
                out.append(s.data() + i, n);
                i += n;
            } else {
                // E2 82 followed by 'A' thus gives two replacement characters, one per bad byte,
                // and the 'A' is kept.
                out += "\xEF\xBF\xBD";  // U+FFFD for the one bad byte; the next starts afresh
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

// One flag serves any depth without a stack: a begin clears it for the first member, and an end
// sets it because the closed container is itself a finished value in its parent.
void JsonWriter::separate() {
    if (mNeedComma) mOut += ',';
}

void JsonWriter::beginObject() {
    separate();
    mOut += '{';
    mNeedComma = false;
}

void JsonWriter::endObject() {
    mOut += '}';
    mNeedComma = true;
}

void JsonWriter::beginArray() {
    separate();
    mOut += '[';
    mNeedComma = false;
}

void JsonWriter::endArray() {
    mOut += ']';
    mNeedComma = true;
}

// The name is copied without escaping, so it must need none. Clearing the flag lets the value
// follow the colon directly.
void JsonWriter::key(const char* name) {
    separate();
    mOut += '"';
    mOut += name;
    mOut += "\":";
    mNeedComma = false;
}

void JsonWriter::integer(long long v) {
    separate();
    if (v < 0) mOut += '-';
    // Negated as unsigned because the lowest long long has no positive counterpart.
    appendUnsigned(mOut, v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
    mNeedComma = true;
}

void JsonWriter::number(double v, int decimals) {
    separate();
    appendJsonNumber(mOut, v, decimals);
    mNeedComma = true;
}

void JsonWriter::boolean(bool v) {
    separate();
    mOut += v ? "true" : "false";
    mNeedComma = true;
}

void JsonWriter::string(std::string_view s) {
    separate();
    appendJsonString(mOut, s);
    mNeedComma = true;
}

void JsonWriter::null() {
    separate();
    mOut += "null";
    mNeedComma = true;
}
