// Plays a live program for tests that drive robots through the real link:
// confirms motion every 50 ms while it exists, as the controller's loop does.
#ifndef MOTION_CONFIRMER_H
#define MOTION_CONFIRMER_H

#include <atomic>
#include <chrono>
#include <thread>

#include "robotlink.h"

class MotionConfirmer {
public:
    MotionConfirmer() {
        confirmMotion();  // before the caller's first setter, not when the thread gets going
        mThread = std::thread([this] {
            while (!mDone.load()) {
                confirmMotion();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~MotionConfirmer() {
        mDone = true;
        mThread.join();
    }
    MotionConfirmer(const MotionConfirmer&) = delete;
    MotionConfirmer& operator=(const MotionConfirmer&) = delete;

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

#endif
