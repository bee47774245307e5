// Temporary recording files for the record tests, removed when the holder goes.
#ifndef RECORD_FILES_H
#define RECORD_FILES_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "test_net.h"

class TempRecording {
public:
    // A fresh name in the temporary folder ending in extension (".jsonl", ".zst").
    explicit TempRecording(const char* extension) : mStem(testTempFile("rec")), mPath(mStem + extension) {}
    ~TempRecording() {
        std::remove(mPath.c_str());
        std::remove(mStem.c_str());
    }
    const std::string& path() const { return mPath; }

private:
    std::string mStem;  // the empty file testTempFile made, so the name stays ours
    std::string mPath;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#endif
