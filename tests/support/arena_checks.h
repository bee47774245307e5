// What end-to-end tests read from the controller's output and the
// simulator's trace: the identification it printed, the pattern points a
// robot came by, and whether every robot ended stopped and dark.
#ifndef ARENA_CHECKS_H
#define ARENA_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sim_process.h"
#include "wait_until.h"

// The address -> particle pairs of the last identification printed.
inline std::map<int, int> lastIdentification(const std::string& out, std::size_t robots = 4) {
    std::vector<std::pair<int, int>> all;
    std::regex line("Robot ([0-9]+) is particle ([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        all.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    }
    std::map<int, int> found;
    for (std::size_t k = all.size() >= robots ? all.size() - robots : 0; k < all.size(); ++k) {
        found[all[k].first] = all[k].second;
    }
    return found;
}

// The points (of count, [x, y] pixels) a robot came within radius of between
// from and to [s of the trace], each new one noted once.
inline std::vector<int> pointsVisited(const std::vector<TraceRow>& rows, const int (*points)[2], int count,
                                      double from, double to, double radius = 60) {
    std::vector<int> visited;
    for (const TraceRow& r : rows) {
        if (r.time < from || r.time > to) continue;
        for (int k = 0; k < count; ++k) {
            if (std::hypot(r.centerX - points[k][0], r.centerY - points[k][1]) < radius &&
                (visited.empty() || visited.back() != k)) {
                visited.push_back(k);
            }
        }
    }
    return visited;
}

// The longest run of points visited one after another in the pattern's order.
inline int longestInOrder(const std::vector<int>& visited, int count) {
    int inOrder = 0, longest = 0;
    for (std::size_t k = 0; k < visited.size(); ++k) {
        inOrder = (k > 0 && visited[k] == (visited[k - 1] + 1) % count) ? inOrder + 1 : 1;
        longest = std::max(longest, inOrder);
    }
    return longest;
}

// Every robot stands still with its LEDs off in the newest frame.
inline void expectStoppedAndDark(const SimProcess& sim, const std::vector<int>& addresses) {
    sleepMs(300);  // a few frames after the last command
    for (int a : addresses) {
        TraceRow r = sim.latest(a);
        SCOPED_TRACE(a);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, 0);
        EXPECT_EQ(r.red + r.green + r.blue, 0);
    }
}

#endif
