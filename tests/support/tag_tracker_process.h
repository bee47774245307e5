// The real tag-tracker, started on a camera for a test and stopped with it.
#ifndef TAG_TRACKER_PROCESS_H
#define TAG_TRACKER_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/Os.h"
#include "temp_dir.h"

#ifndef TAG_TRACKER_PATH
#error "TAG_TRACKER_PATH must name the tag-tracker binary"
#endif

// tag-tracker on a camera; its first line gives the port it serves on.
class TagTracker {
public:
    static std::string textOf(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TagTracker(const TempDir& dir, const std::string& camera) : mOut(dir.file("tracker-out.txt")) {
        mPid = fork();
        if (mPid == 0) {
            if (std::freopen(mOut.c_str(), "w", stdout) == nullptr) _exit(127);
            const char* argv[] = {"tag-tracker", "--camera", camera.c_str(), "--port", "0", nullptr};
            execv(TAG_TRACKER_PATH, const_cast<char* const*>(argv));
            _exit(127);
        }
        const std::regex serving("on 127\\.0\\.0\\.1:(\\d+)\\n");
        std::smatch m;
        for (int k = 0; k < 500 && mPort == 0; ++k) {  // 5 s at most
            const std::string text = textOf(mOut);
            if (std::regex_search(text, m, serving)) {
                mPort = std::stoi(m[1]);
            } else {
                osSleepMs(10);
            }
        }
    }
    ~TagTracker() {
        kill(mPid, SIGTERM);
        int status = 0;
        for (int k = 0; k < 500; ++k) {
            if (waitpid(mPid, &status, WNOHANG) == mPid) return;
            osSleepMs(10);
        }
        kill(mPid, SIGKILL);
        waitpid(mPid, &status, 0);
    }
    int port() const { return mPort; }

private:
    std::string mOut;
    pid_t mPid = -1;
    int mPort = 0;
};

#endif
