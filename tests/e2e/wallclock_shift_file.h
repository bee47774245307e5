// The file the preloaded wall-clock shift reads, written as the tests change it.
#ifndef WALLCLOCK_SHIFT_FILE_H
#define WALLCLOCK_SHIFT_FILE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Replaces the file whole (a rename), so the program never reads half of it.
inline void writeShift(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
}

#endif
