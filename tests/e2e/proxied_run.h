// Four simulated robots driving the square, the tracker behind a proxy that
// can remove positions, hold bytes back, close and refuse: the real
// arena-sim, the proxy and the real position-controller. What the robots
// really did comes from the simulator's trace.
#ifndef PROXIED_RUN_H
#define PROXIED_RUN_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "wait_until.h"

const std::vector<int> kProxiedAddresses = {2001, 2002, 2003, 2004};

struct ProxiedRun {
    SimProcess sim;
    TrackerProxy proxy;
    ControllerProcess controller;
    // terminal: the controller on a pseudo-terminal (keys, raw mode), else on pipes.
    ProxiedRun(const std::string& seed, bool terminal)
        : sim({"--seed", seed}),
          proxy(sim.trackerPort()),
          controller({"--addresses", "2001,2002,2003,2004", "--tracker", "127.0.0.1:" + std::to_string(proxy.port())},
                     sim.gateway(), terminal) {}
    // Start-up done and every robot seen driving.
    bool driving() {
        if (!sim.ok() || !controller.waitFor("robots round ", 60000)) return false;
        return waitUntil([&] {
            for (int a : kProxiedAddresses) {
                if (!moving(sim.latest(a))) return false;
            }
            return true;
        }, 15000);
    }
    // [s] The simulator's clock, from its newest trace row.
    double now() const { return sim.latest(kProxiedAddresses[0]).time; }
    // Rows of address (0: all) with from <= time <= to.
    std::vector<TraceRow> rows(int address, double from, double to) const {
        std::vector<TraceRow> out;
        for (const TraceRow& r : sim.trace(address)) {
            if (r.time >= from && r.time <= to) out.push_back(r);
        }
        return out;
    }
    // [px] How far address's centre went between from and to.
    double travel(int address, double from, double to) const {
        const std::vector<TraceRow> r = rows(address, from, to);
        return r.empty() ? 0.0 : std::hypot(r.back().centerX - r.front().centerX, r.back().centerY - r.front().centerY);
    }
    // Rows between from and to in which address moved.
    int movingRows(int address, double from, double to) const {
        int n = 0;
        for (const TraceRow& r : rows(address, from, to)) n += moving(r);
        return n;
    }
    // Every robot stands still with its LEDs off in the newest frame.
    void expectStoppedAndDark() const {
        sleepMs(300);  // a few frames after the last command
        for (int a : kProxiedAddresses) {
            TraceRow r = sim.latest(a);
            SCOPED_TRACE(a);
            EXPECT_FALSE(moving(r));
            EXPECT_EQ(r.red + r.green + r.blue, 0);
        }
    }
};

#endif
