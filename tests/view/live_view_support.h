// What the live view's tests share: a snapshot of one driving robot, a
// crowd of them, a publishing thread, clients with slow heads, and a view
// served on loopback.
#ifndef LIVE_VIEW_SUPPORT_H
#define LIVE_VIEW_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveView.h"
#include "http_probe.h"
#include "wait_until.h"

inline ViewSnapshot driving() {
    ViewSnapshot s;
    s.time = 1766380000.5;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 30;
    s.patternSize = "small";
    s.pattern = {{225, 175}, {425, 175}};
    ViewRobot r;
    r.address = 2003;
    r.particle = 1;
    r.x = 115.5;
    r.y = 100.25;
    r.theta = 90;
    r.targetX = 425;
    r.targetY = 175;
    r.dist = 12.5;
    r.left = -16;
    r.right = 24;
    r.led[0] = 50;
    r.led[2] = 3;
    r.battery = 95;
    r.arrived = true;
    r.misses = 2;
    r.seen = true;
    s.robots = {r};
    return s;
}

using Clock = std::chrono::steady_clock;

inline long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A snapshot of n robots: about 250 bytes of JSON each.
inline ViewSnapshot crowd(int n) {
    ViewSnapshot s = driving();
    s.robots.assign(static_cast<std::size_t>(n), s.robots[0]);
    return s;
}

// Calls Publish every periodMs on a thread of its own, as the control loop does.
class Publisher {
public:
    Publisher(LiveView& view, ViewSnapshot snapshot, int periodMs)
        : mThread([this, &view, snapshot, periodMs] {
              while (!mDone) {
                  view.Publish(snapshot);
                  sleepMs(periodMs);
              }
          }) {}
    ~Publisher() {
        mDone = true;
        mThread.join();
    }

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// Clients that send a request head one byte every 500 ms, from one address.
class SlowHeads {
public:
    SlowHeads(int port, int count, const std::string& from) {
        for (int k = 0; k < count; ++k) mProbes.push_back(std::make_unique<HttpProbe>(port, from));
        const std::string head = probeGet("/state", port, "X-Slow: " + std::string(200, 's') + "\r\n");
        mThread = std::thread([this, head] {
            for (std::size_t at = 0; at < head.size() && !mDone; ++at) {
                for (auto& p : mProbes) p->send(head.substr(at, 1));
                for (int k = 0; k < 50 && !mDone; ++k) sleepMs(10);  // [ms] 500 in all
            }
        });
    }
    ~SlowHeads() {
        mDone = true;
        mThread.join();
    }
    std::vector<std::unique_ptr<HttpProbe>> mProbes;

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

class LiveViewServer : public ::testing::Test {
protected:
    LiveView view;
    int port = 0;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(view.Start("127.0.0.1", 0, &error)) << error;
        port = probePortOf(view.Url());
    }
    ProbeReply get(const std::string& path, const std::string& from = "127.0.0.1") {
        return probeRequest(port, probeGet(path, port), 5000, from);
    }
    ProbeReply post(const std::string& path, const std::string& token, const std::string& from = "127.0.0.1") {
        return probeRequest(port, probePost(path, port, token), 5000, from);
    }
};

#endif
