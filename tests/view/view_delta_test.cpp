// The updates of a run's snapshots: what a delta carries for each kind of
// change, when a whole state goes instead, and, over a long random run, that
// merging each delta as the page does gives exactly the whole state.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ViewDelta.h"
#include "view_stream_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Only the top-level names are collected, so a set comparison shows a missing or an unexpected key
// but says nothing of the values under them.
std::set<std::string> keysOf(const nlohmann::json& o) {
    std::set<std::string> keys;
    for (const auto& item : o.items()) keys.insert(item.key());
    return keys;
}

// Takes the JSON out of one event: 6 bytes of "data: " in front and 2 newlines behind, hence the
// size less 8. An event of 10 bytes leaves 2, such as "{}". The pointer must not be null, so
// callers need an update that has a delta.
nlohmann::json parseEvent(const std::shared_ptr<const std::string>& event) {
    EXPECT_EQ(event->rfind("data: ", 0), 0u);
    EXPECT_EQ(event->substr(event->size() - 2), "\n\n");
    return nlohmann::json::parse(event->substr(6, event->size() - 8));
}

// Each whole state carries its number; its event is the same JSON framed.
void expectWhole(const ViewUpdate& u) {
    // The ASSERT leaves only this helper; the calling test goes on after a failure here.
    ASSERT_TRUE(u.state && u.full);
    EXPECT_EQ(*u.full, "data: " + *u.state + "\n\n");
    const nlohmann::json state = nlohmann::json::parse(*u.state);
    EXPECT_EQ(state["kind"], "full");
    EXPECT_EQ(state["seq"], u.seq);
}

// One row is one change between two builds. The keys are compared for every row, but robots and
// removed only where they are arrays; nullptr leaves them out of the comparison.
struct DeltaCase {
    const char* name;
    // Edits the very object the builder was given first, so a difference can be found only against
    // what the builder kept of it.
    std::function<void(ViewSnapshot&)> change;
    std::set<std::string> keys;      // of the delta, besides kind, seq and base
    nlohmann::json robots;           // the robots it carries, each with exactly these fields
    nlohmann::json removed;          // the addresses it lists as gone
};

// NaN is unequal even to itself, so a plain comparison of doubles would call a lost position
// changed in each update. In the JSON it stands as null.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ViewDelta, CarriesOnlyWhatChanged) {
    ViewRobot added = swarm(1).robots[0];
    added.address = 4000;
    added.particle = 20;
    const DeltaCase cases[] = {
        {"nothing", [](ViewSnapshot&) {}, {}, nullptr, nullptr},
        {"time", [](ViewSnapshot& s) { s.time += 0.033; }, {"time"}, nullptr, nullptr},
        {"jitter below the places written",
         [](ViewSnapshot& s) { s.robots[4].x += 0.001; s.controllerFreq += 0.001; }, {}, nullptr, nullptr},
        {"one robot moved", [](ViewSnapshot& s) { s.robots[5].x += 3; s.robots[5].theta -= 1.5; },
         {"robots"}, {{{"address", 3006}, {"x", 53.25}, {"theta", -156.5}}}, nullptr},
        {"wheels and LED", [](ViewSnapshot& s) { s.robots[0].left = 40; s.robots[0].led[1] = 7; },
         {"robots"}, {{{"address", 3001}, {"left", 40}, {"led", {50, 7, 0}}}}, nullptr},
        {"position lost to the tracker", [](ViewSnapshot& s) { s.robots[2].y = kNaN; s.robots[2].lost = true; },
         {"robots"}, {{{"address", 3003}, {"y", nullptr}, {"lost", true}}}, nullptr},
        {"robot added", [&](ViewSnapshot& s) { s.robots.push_back(added); }, {"robots"}, nullptr, nullptr},
        {"robot removed", [](ViewSnapshot& s) { s.robots.erase(s.robots.begin() + 3); }, {"removed"}, nullptr,
         {3004}},
        {"first and last removed",
         [](ViewSnapshot& s) { s.robots.pop_back(); s.robots.erase(s.robots.begin()); }, {"removed"}, nullptr,
         {3001, 3020}},
        {"scalars", [](ViewSnapshot& s) { s.phase = "halted"; s.reason = "tracker silent"; s.pattern.pop_back(); },
         {"phase", "reason", "pattern"}, nullptr, nullptr},
    };
    for (const DeltaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ViewUpdateBuilder builder;
        const Clock::time_point t0 = Clock::now();
        ViewSnapshot s = swarm(20);
        const ViewUpdate first = builder.build(s, t0, true);
        EXPECT_EQ(first.seq, 1u);
        EXPECT_FALSE(first.delta) << "the first update is whole";
        expectWhole(first);
        c.change(s);
        const ViewUpdate next = builder.build(s, t0 + milliseconds(33), true);
        EXPECT_EQ(next.seq, 2u);
        expectWhole(next);
        ASSERT_TRUE(next.delta);
        const nlohmann::json delta = parseEvent(next.delta);
        EXPECT_EQ(delta["kind"], "delta");
        EXPECT_EQ(delta["seq"], 2);
        EXPECT_EQ(delta["base"], 1);
        std::set<std::string> keys = c.keys;
        keys.insert({"kind", "seq", "base"});
        EXPECT_EQ(keysOf(delta), keys) << delta;
        if (c.robots.is_array()) {
            EXPECT_EQ(delta["robots"], c.robots);
        }
        if (c.removed.is_array()) {
            EXPECT_EQ(delta["removed"], c.removed);
        }
        // Merged onto the state before, it gives the new whole state.
        nlohmann::json state = nlohmann::json::parse(*first.state);
        ASSERT_TRUE(applyUpdate(state, delta));
        EXPECT_EQ(withoutNumbering(state), withoutNumbering(nlohmann::json::parse(*next.state)));
    }
}

TEST(ViewDelta, AnAddedRobotComesWhole) {
    ViewUpdateBuilder builder;
    const Clock::time_point t0 = Clock::now();
    ViewSnapshot s = swarm(20);
    builder.build(s, t0, true);
    s.robots.push_back(swarm(21).robots[20]);
    const nlohmann::json delta = parseEvent(builder.build(s, t0 + milliseconds(33), false).delta);
    ASSERT_EQ(delta["robots"].size(), 1u);
    EXPECT_EQ(delta["robots"][0], nlohmann::json::parse(snapshotJson(s))["robots"][20]);
}

TEST(ViewDelta, WholeStateWhenADeltaCannotOrMustNotSayIt) {
    struct Case {
        const char* name;
        int robots;
        std::function<void(ViewSnapshot&)> change;
        int afterMs;  // since the update before, itself whole
    };
    const Case cases[] = {
        {"twelve robots go whole", 12, [](ViewSnapshot& s) { s.robots[0].x += 1; }, 33},
        {"fewer than twelve", 4, [](ViewSnapshot&) {}, 33},
        {"a second since the last whole state", 20, [](ViewSnapshot& s) { s.robots[0].x += 1; }, 1000},
        {"reordered", 20, [](ViewSnapshot& s) { std::swap(s.robots[2], s.robots[7]); }, 33},
        {"added in the middle", 20, [](ViewSnapshot& s) {
             ViewRobot r = s.robots[0];
             r.address = 5000;
             s.robots.insert(s.robots.begin() + 2, r);
         }, 33},
        {"an address twice", 20, [](ViewSnapshot& s) { s.robots[9].address = s.robots[8].address; }, 33},
        {"two new robots of one address", 20, [](ViewSnapshot& s) {
             s.robots.push_back(s.robots[0]);
             s.robots.push_back(s.robots[0]);
             s.robots[20].address = s.robots[21].address = 6000;
         }, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewUpdateBuilder builder;
        const Clock::time_point t0 = Clock::now();
        ViewSnapshot s = swarm(c.robots);
        builder.build(s, t0, true);
        c.change(s);
        const ViewUpdate u = builder.build(s, t0 + milliseconds(c.afterMs), true);
        EXPECT_FALSE(u.delta);
        expectWhole(u);
        EXPECT_EQ(withoutNumbering(nlohmann::json::parse(*u.state)), nlohmann::json::parse(snapshotJson(s)));
    }
}

// A snapshot whose addresses repeat is not a base either: the one after it goes whole.
TEST(ViewDelta, NoDeltaOntoAStateWithAnAddressTwice) {
    ViewUpdateBuilder builder;
    const Clock::time_point t0 = Clock::now();
    ViewSnapshot s = swarm(20);
    s.robots[3].address = s.robots[4].address;
    builder.build(s, t0, true);
    s.robots[3].address = 9999;
    EXPECT_FALSE(builder.build(s, t0 + milliseconds(33), false).delta);
    EXPECT_TRUE(builder.build(s, t0 + milliseconds(66), false).delta);
}

// A whole state asked for when no newer snapshot has come: numbered anew,
// the state built last exactly, and a delta that says nothing changed for
// the streams that have that state already.
TEST(ViewDelta, BuiltAgainIsTheLastStateWhole) {
    ViewUpdateBuilder builder;
    const Clock::time_point t0 = Clock::now();
    ViewSnapshot s = swarm(20);
    builder.build(s, t0, true);
    s.robots[4].x += 3;
    const ViewUpdate moved = builder.build(s, t0 + milliseconds(60), false);
    ASSERT_TRUE(moved.delta);
    EXPECT_FALSE(moved.full) << "nobody asked for the whole state";
    const ViewUpdate again = builder.buildAgain(t0 + milliseconds(70));
    EXPECT_EQ(again.seq, moved.seq + 1);
    expectWhole(again);
    EXPECT_EQ(withoutNumbering(nlohmann::json::parse(*again.state)), nlohmann::json::parse(snapshotJson(s)));
    ASSERT_TRUE(again.delta);
    EXPECT_EQ(keysOf(parseEvent(again.delta)), (std::set<std::string>{"kind", "seq", "base"}));
}

// When a snapshot goes to the streams, in ms after the update before.
TEST(ViewDelta, ACrowdIsPacedAFewSmallOnesNot) {
    struct Case {
        const char* name;
        std::size_t robots;
        bool phaseChanged;
        int publishedMs;  // after the last update
        int dueMs;        // after the last update
    };
    const int crowd = static_cast<int>(ViewUpdateBuilder::mCrowdGap.count());
    const int large = static_cast<int>(ViewUpdateBuilder::mLargeGap.count());
    const Case cases[] = {
        {"twelve robots, the next frame", 12, false, 33, 33},
        {"four robots, 10 ms on", 4, false, 10, 10},
        {"20 robots, the next frame: waits for a newer one", 20, false, 33, 2 * crowd},
        {"20 robots, a frame later", 20, false, 66, 66},
        {"13 robots, just at the gap", 13, false, crowd, crowd},
        {"50 robots, a frame later", 50, false, 66, 66},
        {"51 robots, a frame later: waits", 51, false, 66, 2 * large},
        {"100 robots, two frames later", 100, false, 100, 100},
        {"100 robots whose phase changed", 100, true, 5, 5},
        {"100 robots long after", 100, false, 5000, 5000},
    };
    const Clock::time_point last = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point due =
            ViewUpdateBuilder::dueAt(c.robots, c.phaseChanged, last, last + milliseconds(c.publishedMs));
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(due - last).count(), c.dueMs);
    }
}

// A minute of a 30 Hz run of a changing swarm: numbers follow each other,
// a whole state comes at least once a second, and every delta merged onto
// the state before it gives that update's whole state exactly.
TEST(ViewDelta, RandomRunMergesToEveryWholeState) {
    std::mt19937 random(11);
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    const auto any = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    ViewUpdateBuilder builder;
    ViewSnapshot s = swarm(30);
    const Clock::time_point t0 = Clock::now();
    nlohmann::json page;
    Clock::time_point lastWhole = t0;
    int deltas = 0;
    int nextAddress = 7000;
    for (int frame = 0; frame < 30 * 60; ++frame) {
        const Clock::time_point now = t0 + milliseconds(33 * frame);
        s.time += 0.033;
        for (int k = 0; k < 3; ++k) {
            ViewRobot& r = s.robots[any(s.robots.size())];
            r.x += std::uniform_real_distribution<double>(-2, 2)(random);
            r.y = chance(2) ? kNaN : r.y + 0.7;
            r.left = std::uniform_int_distribution<int>(-100, 100)(random);
        }
        if (chance(3) && s.robots.size() > 14) s.robots.erase(s.robots.begin() + static_cast<long>(any(s.robots.size())));
        if (chance(3)) {
            ViewRobot r = s.robots[0];
            r.address = nextAddress++;
            s.robots.push_back(r);
        }
        if (chance(1)) std::swap(s.robots[0], s.robots[1]);
        if (chance(2)) s.phase = s.phase == "driving" ? "halted" : "driving";
        // A client asks for the whole state now and then (a new stream, GET /state).
        const bool wanted = chance(10);
        const ViewUpdate u = builder.build(s, now, wanted);
        ASSERT_EQ(u.seq, static_cast<std::uint64_t>(frame + 1));
        ASSERT_TRUE(u.delta || u.full) << frame;
        ASSERT_EQ(static_cast<bool>(u.full), !u.delta || wanted) << "whole only when wanted or needed, frame " << frame;
        const nlohmann::json exact = nlohmann::json::parse(snapshotJson(s));
        if (u.full) {
            expectWhole(u);
            EXPECT_EQ(withoutNumbering(nlohmann::json::parse(*u.state)), exact) << frame;
        }
        if (u.delta) {
            ASSERT_LT(now - lastWhole, milliseconds(1000)) << frame;
            ASSERT_TRUE(applyUpdate(page, parseEvent(u.delta))) << frame;
            ++deltas;
        } else {
            page = nlohmann::json::parse(*u.state);
            lastWhole = now;
        }
        ASSERT_EQ(withoutNumbering(page), exact) << frame;
    }
    EXPECT_GT(deltas, 30 * 50) << "most updates of a 30-robot run are deltas";
}

}  // namespace
