// The live view's snapshot JSON: every field the page reads, for a
// driving run, a halted one, absurd numbers and an empty snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "live_view_support.h"

namespace {

// Each case goes through snapshotJson, is parsed back and compared with the snapshot it came from,
// so no case needs expected JSON of its own.
TEST(ViewSnapshotJson, CarriesEveryFieldTheDocumentNames) {
    struct Case { const char* name; ViewSnapshot snapshot; };
    ViewSnapshot halted = driving();
    halted.phase = "halted";
    halted.reason = "stopped from the view";
    halted.robots[0].lost = true;
    ViewSnapshot absurd = driving();
    // Infinity in x and NaN in dist cover both kinds of number JSON cannot write; the robot's
    // other fields are still compared as usual.
    absurd.robots[0].x = std::numeric_limits<double>::infinity();
    absurd.robots[0].dist = std::nan("");
    ViewSnapshot empty;
    const Case cases[] = {{"driving", driving()}, {"halted", halted}, {"absurd", absurd}, {"empty", empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = nlohmann::json::parse(snapshotJson(c.snapshot));
        // Presence comes first because j is not const: j[key] on a missing key inserts null, whose
        // size is 0, so an absent robots or pattern would pass for an empty list.
        for (const char* key : {"time", "phase", "reason", "tracker", "controllerFreq", "patternSize", "pattern", "robots"}) {
            EXPECT_TRUE(j.contains(key)) << key;
        }
        EXPECT_EQ(j["phase"], c.snapshot.phase);
        EXPECT_EQ(j["robots"].size(), c.snapshot.robots.size());
        EXPECT_EQ(j["pattern"].size(), c.snapshot.pattern.size());
        for (std::size_t k = 0; k < c.snapshot.robots.size(); ++k) {
            const ViewRobot& r = c.snapshot.robots[k];
            const nlohmann::json& o = j["robots"][k];
            for (const char* key : {"address", "particle", "x", "y", "theta", "targetX", "targetY", "dist", "left",
                                    "right", "led", "battery", "arrived", "misses", "lost"}) {
                EXPECT_TRUE(o.contains(key)) << key;
            }
            EXPECT_EQ(o["address"], r.address);
            EXPECT_EQ(o["left"], r.left);
            // The three values must form a plain array in index order.
            EXPECT_EQ(o["led"], nlohmann::json({r.led[0], r.led[1], r.led[2]}));
            EXPECT_EQ(o["lost"], r.lost);
            EXPECT_EQ(o["misses"], r.misses);
            if (std::isfinite(r.x)) {
                EXPECT_DOUBLE_EQ(o["x"].get<double>(), r.x);
            } else {
                EXPECT_TRUE(o["x"].is_null());  // JSON has no infinity
            }
            // NaN fails isfinite just as infinity does, so either must arrive as null.
            if (!std::isfinite(r.dist)) {
                EXPECT_TRUE(o["dist"].is_null());
            }
        }
    }
    nlohmann::json j = nlohmann::json::parse(snapshotJson(driving()));
    // Index 1 is the second corner, written as an array with x (425) before y (175).
    EXPECT_EQ(j["pattern"][1], nlohmann::json({425, 175}));
    EXPECT_EQ(j["reason"], "");
}

}  // namespace
