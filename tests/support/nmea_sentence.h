// Tracker sentences with their checksums, for test and benchmark streams.
#ifndef NMEA_SENTENCE_H
#define NMEA_SENTENCE_H

#include <cstdio>
#include <string>

// "$body*HH": the checksum is the XOR of the body's bytes.
inline std::string withChecksum(const std::string& body) {
    int sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    return "$" + body + "*" + digits;
}

// "$body*HH\r\n", as a tracker sends it.
inline std::string sentence(const std::string& body) { return withChecksum(body) + "\r\n"; }

#endif
