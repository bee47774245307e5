#include "ViewSnapshot.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace {
// JSON has no infinity or NaN: an absurd tracker value goes out as null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }
}  // namespace

std::string snapshotJson(const ViewSnapshot& s) {
    nlohmann::json robots = nlohmann::json::array();
    for (const ViewRobot& r : s.robots) {
        robots.push_back({{"address", r.address},
                          {"particle", r.particle},
                          {"x", number(r.x)},
                          {"y", number(r.y)},
                          {"markX", number(r.markX)},
                          {"markY", number(r.markY)},
                          {"theta", number(r.theta)},
                          {"targetX", r.targetX},
                          {"targetY", r.targetY},
                          {"dist", number(r.dist)},
                          {"left", r.left},
                          {"right", r.right},
                          {"led", {r.led[0], r.led[1], r.led[2]}},
                          {"battery", r.battery},
                          {"arrived", r.arrived},
                          {"misses", r.misses},
                          {"lost", r.lost}});
    }
    nlohmann::json pattern = nlohmann::json::array();
    for (const auto& p : s.pattern) pattern.push_back({p.first, p.second});
    nlohmann::json j = {{"time", number(s.time)},
                        {"phase", s.phase},
                        {"reason", s.reason},
                        {"tracker", s.tracker},
                        {"controllerFreq", number(s.controllerFreq)},
                        {"patternSize", s.patternSize},
                        {"pattern", pattern},
                        {"robots", robots}};
    // Replaced, not thrown on: a tracker's bytes must not end the run.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
