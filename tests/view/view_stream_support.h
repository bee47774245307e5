// What the update stream's tests (and the browser test's fixture) share: a
// swarm of distinct robots, the page's merge of an update written again here
// (view/web/app.js applyUpdate) to check the server's deltas against its
// whole states, and a reader of the events a stream received.
#ifndef VIEW_STREAM_SUPPORT_H
#define VIEW_STREAM_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ViewSnapshot.h"

// n robots with addresses 3001.. at distinct places, particle = index.
inline ViewSnapshot swarm(int n) {
    ViewSnapshot s;
    s.time = 1766380000.25;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 30;
    s.patternSize = "small";
    s.pattern = {{225, 175}, {425, 175}, {425, 325}, {225, 325}};
    for (int k = 0; k < n; ++k) {
        ViewRobot r;
        r.address = 3001 + k;
        r.particle = k;
        r.x = 20.25 + 6 * k;
        r.y = 40.5 + 4 * k;
        r.markX = r.x - 8;
        r.markY = r.y + 3.75;
        r.theta = -170 + 3 * k;
        r.targetX = 225 + k;
        r.targetY = 175;
        r.dist = 50.5 + k;
        r.left = 10 + k;
        r.right = -10 - k;
        r.led[k % 3] = 50;
        r.battery = 90;
        r.misses = k % 4;
        r.seen = true;
        s.robots.push_back(r);
    }
    return s;
}

// The page's merge: a whole state replaces; a delta onto the state it was
// built from changes the scalars it carries and its robots by address (new
// ones after the others), and drops those it lists as removed. False, state
// untouched, for a delta whose base is not the state's seq.
inline bool applyUpdate(nlohmann::json& state, const nlohmann::json& update) {
    if (update.value("kind", "") != "delta") {
        state = update;
        return true;
    }
    if (!state.is_object() || update.value("base", 0ULL) != state.value("seq", 0ULL)) return false;
    for (const auto& [key, value] : update.items()) {
        if (key != "kind" && key != "base" && key != "robots" && key != "removed") state[key] = value;
    }
    nlohmann::json kept = nlohmann::json::array();
    const nlohmann::json removed = update.value("removed", nlohmann::json::array());
    for (const auto& r : state["robots"]) {
        bool gone = false;
        for (const auto& a : removed) gone = gone || a == r["address"];
        if (!gone) kept.push_back(r);
    }
    for (const auto& changed : update.value("robots", nlohmann::json::array())) {
        bool found = false;
        for (auto& r : kept) {
            if (r["address"] != changed["address"]) continue;
            r.update(changed);
            found = true;
        }
        if (!found) kept.push_back(changed);
    }
    state["robots"] = kept;
    return true;
}

// The state without what only numbers it, to compare a merged state with a whole one.
inline nlohmann::json withoutNumbering(nlohmann::json state) {
    state.erase("kind");
    state.erase("seq");
    return state;
}

// The JSON of each "data:" event in text (an update stream's bytes after its head).
inline std::vector<nlohmann::json> streamEvents(const std::string& text) {
    std::vector<nlohmann::json> events;
    std::size_t at = text.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    for (;;) {
        const std::size_t end = text.find("\n\n", at);
        if (end == std::string::npos) break;
        const std::string event = text.substr(at, end - at);
        at = end + 2;
        if (event.rfind("data: ", 0) == 0) events.push_back(nlohmann::json::parse(event.substr(6)));
    }
    return events;
}

#endif
