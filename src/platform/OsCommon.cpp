// The parts of the system layer that are the same everywhere.
#include "Os.h"

#include <cstdio>

std::string osFormatIPv4(std::uint32_t address) {
    char text[16] = "";
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 255u, (address >> 16) & 255u,
                  (address >> 8) & 255u, address & 255u);
    return text;
}
