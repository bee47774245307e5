// A directory of a test's own in /tmp, removed with what is in it (POSIX).
#ifndef TEST_SUPPORT_TEMP_DIR_H
#define TEST_SUPPORT_TEMP_DIR_H

#include <stdlib.h>

#include <cstdlib>
#include <string>

class TempDir {
public:
    // prefix names the test in the directory's name (letters, no slash).
    explicit TempDir(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) mPath = pattern;
    }
    ~TempDir() {
        if (!mPath.empty()) std::system(("rm -rf '" + mPath + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

#endif
