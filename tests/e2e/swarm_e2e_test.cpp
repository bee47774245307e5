// Swarm runs against the real arena-sim: thirty robots keep apart after
// forming their ring, two robots whose marks the tracker swaps are
// identified again within three seconds, and robots held up by others are said
// to be blocked, not identified again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "trace_reader.h"
#include "wait_until.h"

namespace {

std::string addressList(int robots) {
    std::string list;
    for (int a = 2001; a <= 2000 + robots; ++a) list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

std::vector<std::string> swarmArgs(const SimProcess& sim, int robots, const char* pattern,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--addresses", addressList(robots),
                                     "--tracker",   "127.0.0.1:" + std::to_string(sim.trackerPort()),
                                     "--pattern",   std::string(PATTERNS_DIR) + "/" + pattern,
                                     "--identify",  "binary"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// [s] The simulator's time now, from its newest trace row.
double simNow(Trace& trace) { return trace.now(); }

// Contacts each robot had been in at time t: its newest row at or before t.
std::map<int, long> contactsAt(const std::vector<TraceRow>& rows, double t) {
    std::map<int, long> at;
    for (const TraceRow& r : rows) {
        if (r.time <= t) at[r.address] = r.contacts;
    }
    return at;
}

}  // namespace

// Thirty robots form the ring and step round it for a minute: no two ever
// touch after the formation, nobody is identified again, and nearly every
// step finds every robot on its point.
TEST(SwarmEndToEnd, ThirtyRobotsKeepApartOnTheRing) {
    SimProcess sim({"--seed", "5", "--robots", "30"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller(swarmArgs(sim, 30, "ring30.json"), sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("robots round ", 120000)) << controller.output();
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 70000)) << controller.output();
    const double formedAt = simNow(trace);
    ASSERT_TRUE(waitUntil([&] { return simNow(trace) > formedAt + 60; }, 90000));
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    const std::string out = controller.output();

    const std::vector<TraceRow> rows = trace.rows(0, 0, formedAt + 60);
    const std::map<int, long> before = contactsAt(rows, formedAt), after = contactsAt(rows, formedAt + 60);
    ASSERT_EQ(after.size(), 30u);
    long begun = 0;
    double least = 1e9;
    for (const auto& a : after) begun += a.second - before.at(a.first);
    for (const TraceRow& r : rows) {
        if (r.time > formedAt && r.leastCm >= 0) least = std::min(least, r.leastCm);
    }
    EXPECT_EQ(begun / 2, 0) << "least centre distance after the formation " << least << " cm";
    EXPECT_GT(least, 4.51);
    EXPECT_EQ(out.find("Identifying the robots again"), std::string::npos) << out.substr(out.find("Identifying"), 300);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("([0-9]+) steps, every robot arrived at ([0-9]+)"))) << out;
    const int steps = std::stoi(m[1]), arrived = std::stoi(m[2]);
    EXPECT_GE(steps, 20);
    EXPECT_GE(arrived, steps * 9 / 10);
}

// The tracker swaps the marks of two robots far apart while the twelve
// drive their loop: each mark jumps farther than its robot can drive. The
// two are identified again among their own marks alone, within 3 s of the
// swap on arena-sim's clock, each now the other's particle, and no robot
// touches another meanwhile or after.
TEST(SwarmEndToEnd, SwappedMarksAreIdentifiedAgainWithinThreeSeconds) {
    const std::string seed = "18";
    int a = 0, b = 0;
    {
        // Where the robots start (the same for the seed): the two farthest
        // apart get points far apart on the loop.
        SimProcess probe({"--seed", seed, "--robots", "12"});
        ASSERT_TRUE(probe.ok());
        std::vector<TraceRow> first;
        ASSERT_TRUE(waitUntil([&] { return (first = probe.trace()).size() >= 12; }, 10000));
        double farthest = 0;
        for (std::size_t i = 0; i < 12; ++i) {
            for (std::size_t j = i + 1; j < 12; ++j) {
                const double d = std::hypot(first[i].centerX - first[j].centerX, first[i].centerY - first[j].centerY);
                if (d > farthest) {
                    farthest = d;
                    a = first[i].address;
                    b = first[j].address;
                }
            }
        }
    }
    const double swapAt = 40;  // [s] of the simulator: some steps after the formation
    SimProcess sim({"--seed", seed, "--robots", "12", "--swap-marks",
                    std::to_string(static_cast<int>(swapAt)) + ":" + std::to_string(a) + "," + std::to_string(b)});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller(swarmArgs(sim, 12, "loop12.json"), sim.gateway(), false);
    ASSERT_TRUE(controller.waitFor("Formed: every robot at its first point after", 90000)) << controller.output();
    ASSERT_LT(simNow(trace), swapAt - 5) << "formed too late to step before the swap";
    // Some steps after the swap, to see the two driven on their own marks.
    ASSERT_TRUE(waitUntil([&] { return simNow(trace) > swapAt + 15; }, 90000));
    controller.signal(SIGTERM);
    controller.wait(20000);
    const std::string out = controller.output();

    // Who is which particle after the swap, from the trace.
    const std::vector<TraceRow> rows = trace.rows(0, 0, swapAt + 15);
    double swappedAt = -1;
    std::map<int, int> particleAfter;
    for (const TraceRow& r : rows) {
        if (r.time < swapAt) continue;
        particleAfter[r.address] = r.particle;
        if (swappedAt < 0 && r.address == a) swappedAt = r.time;
    }
    ASSERT_GE(swappedAt, swapAt);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Identifying the robots again: ([^\r\n]*)"))) << out;
    EXPECT_NE(m[1].str().find("robot " + std::to_string(a) + ": its mark jumped"), std::string::npos) << m[0];
    EXPECT_NE(m[1].str().find("robot " + std::to_string(b) + ": its mark jumped"), std::string::npos) << m[0];
    EXPECT_EQ(out.find("Identifying the robots again"), out.rfind("Identifying the robots again")) << "once";
    for (const int robot : {a, b}) {
        EXPECT_NE(out.find("Robot " + std::to_string(robot) + " is particle " + std::to_string(particleAfter.at(robot)) +
                           "\n", out.find("Identifying the robots again")),
                  std::string::npos)
            << robot << " is particle " << particleAfter.at(robot) << " after the swap: " << out.substr(out.rfind("Identifying"), 600);
    }

    // The re-identification's frames: every robot stands or spins at 20
    // units on the spot, and one of the two spins (the speed law may turn
    // a robot so while the others drive). They begin after the swap; the
    // last ends, and its stop settles (0.25 s), within 3 s of it.
    double firstSpin = -1, lastSpin = -1;
    long contactsAtSwap = 0, contactsAtEnd = 0;
    std::map<int, long> before, after;
    std::map<int, std::vector<const TraceRow*>> frames;
    for (const TraceRow& r : rows) {
        if (r.time < swappedAt) before[r.address] = r.contacts;
        after[r.address] = r.contacts;
        if (r.time >= swappedAt) frames[r.frame].push_back(&r);
    }
    for (const auto& f : frames) {
        bool spins = false, others = false;
        for (const TraceRow* r : f.second) {
            const bool spin = r->left == -20 && r->right == 20;
            spins = spins || (spin && (r->address == a || r->address == b));
            others = others || (!spin && moving(*r));
        }
        if (!spins || others) continue;
        if (firstSpin < 0) firstSpin = f.second.front()->time;
        lastSpin = f.second.front()->time;
    }
    ASSERT_GE(firstSpin, swappedAt) << "no spin of " << a << " or " << b << " after the swap";
    EXPECT_LE(lastSpin + 0.25, swappedAt + 3.0) << "spins from " << firstSpin << " s to " << lastSpin
                                                 << " s, swapped at " << swappedAt << " s";
    for (const auto& c : after) {
        contactsAtEnd += c.second;
        contactsAtSwap += before.count(c.first) ? before.at(c.first) : 0;
    }
    EXPECT_EQ((contactsAtEnd - contactsAtSwap) / 2, 0) << "contacts from the swap on";
}

// Ten robots sent to one point: most can never come within the arrival
// radius for the others standing there. They are blocked (said on the
// screen), and nobody is identified again for it.
TEST(SwarmEndToEnd, RobotsHeldUpByOthersAreBlockedNotIdentifiedAgain) {
    SimProcess sim({"--seed", "21", "--robots", "10"});
    ASSERT_TRUE(sim.ok());
    Trace trace(sim.tracePath());
    ControllerProcess controller(swarmArgs(sim, 10, "pile10.json", {"--assign", "index"}), sim.gateway(), true);
    ASSERT_TRUE(controller.waitFor("robots round ", 90000)) << controller.output();
    const double drivingFrom = simNow(trace);
    // Five missed steps of 4 s make a robot blocked; twice that long.
    ASSERT_TRUE(waitUntil([&] { return simNow(trace) > drivingFrom + 45; }, 70000));
    const std::string out = controller.output();
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.wait(10000), 128 + SIGTERM);
    EXPECT_EQ(out.find("Identifying the robots again"), std::string::npos) << out.substr(out.find("Identifying"), 300);
    EXPECT_NE(out.find("held up by others (blocked): not identified again for it"), std::string::npos)
        << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    // They did try: every robot came nearer the point than it started.
    for (int address = 2001; address <= 2010; ++address) {
        const std::vector<TraceRow> own = trace.rows(address, drivingFrom, drivingFrom + 45);
        ASSERT_FALSE(own.empty());
        const auto distance = [](const TraceRow& r) { return std::hypot(r.centerX - 320, r.centerY - 240); };
        EXPECT_LT(distance(own.back()), distance(own.front())) << address;
    }
}
