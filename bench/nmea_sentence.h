// "$body*HH\r\n": one tracker sentence with its checksum, for benchmark streams.
#ifndef BENCH_NMEA_SENTENCE_H
#define BENCH_NMEA_SENTENCE_H

#include <cstdio>
#include <string>

inline std::string sentence(const std::string& body) {
    int sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

#endif
