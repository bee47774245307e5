// Bounded waiting on a condition, for tests that watch real processes.
#ifndef TEST_WAIT_H
#define TEST_WAIT_H

#include <chrono>
#include <thread>

// Polls pred every 5 ms until it holds or timeoutMs pass; returns the last result.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif
