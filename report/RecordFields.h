// Fields of a recorded JSON object read without trusting it: a missing
// field or one of another type gives the stated fallback, never a throw.
#ifndef RECORD_FIELDS_H
#define RECORD_FIELDS_H

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace record_fields {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A number field; NaN when absent or not a number.
inline double number(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : kNaN;
}

// A boolean field; false when absent or not a boolean.
inline bool flag(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A string field; empty when absent or not a string.
inline std::string text(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer field within int's range into *v; false otherwise.
inline bool integer(const nlohmann::json& o, const char* key, int* v) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return false;
    const long long x = it->get<long long>();
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
    *v = static_cast<int>(x);
    return true;
}

// v to decimals places (0 to 3), so the page's numbers stay short; null when not finite.
inline nlohmann::json rounded(double v, int decimals) {
    if (!std::isfinite(v)) return nullptr;
    static const double kScale[] = {1, 10, 100, 1000};
    const double scale = kScale[decimals < 0 ? 0 : decimals > 3 ? 3 : decimals];
    return std::round(v * scale) / scale;
}

// A robot of a snapshot with the fields the report reads, taken in one
// walk along its fields (the report reads most of them for every robot of
// every pass; a lookup each costs more than the walk). Each as the helpers
// above read it: a number NaN when absent or not a number, a flag false
// unless true.
struct SnapshotRobot {
    bool addressed = false;  // address is an integer within int's range
    int address = 0;
    double x = kNaN, y = kNaN, markX = kNaN, markY = kNaN, theta = kNaN, dist = kNaN, targetX = kNaN, targetY = kNaN;
    double led[3] = {0, 0, 0};  // [0..] each a number or 0, when led is an array of three; else 0, 0, 0
    bool lost = false, arrived = false, blocked = false;
    int seen = -1, headingKnown = -1;  // -1: unsaid (absent or not a boolean), else 0 or 1
};

// r's fields, r an object.
inline SnapshotRobot snapshotRobot(const nlohmann::json& r) {
    SnapshotRobot out;
    const auto real = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : kNaN; };
    const auto boolean = [](const nlohmann::json& v) { return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : -1; };
    for (auto it = r.begin(); it != r.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::json& v = it.value();
        if (key.empty()) continue;
        switch (key[0]) {
        case 'a':
            if (key == "address") {
                if (v.is_number_integer()) {
                    const long long a = v.get<long long>();
                    out.addressed = a >= std::numeric_limits<int>::min() && a <= std::numeric_limits<int>::max();
                    if (out.addressed) out.address = static_cast<int>(a);
                }
            } else if (key == "arrived") {
                out.arrived = boolean(v) == 1;
            }
            break;
        case 'b':
            if (key == "blocked") out.blocked = boolean(v) == 1;
            break;
        case 'd':
            if (key == "dist") out.dist = real(v);
            break;
        case 'h':
            if (key == "headingKnown") out.headingKnown = boolean(v);
            break;
        case 'l':
            if (key == "lost") {
                out.lost = boolean(v) == 1;
            } else if (key == "led" && v.is_array() && v.size() == 3) {
                for (std::size_t k = 0; k < 3; ++k) out.led[k] = v[k].is_number() ? v[k].get<double>() : 0;
            }
            break;
        case 'm':
            if (key == "markX") out.markX = real(v);
            if (key == "markY") out.markY = real(v);
            break;
        case 's':
            if (key == "seen") out.seen = boolean(v);
            break;
        case 't':
            if (key == "theta") out.theta = real(v);
            if (key == "targetX") out.targetX = real(v);
            if (key == "targetY") out.targetY = real(v);
            break;
        case 'x':
            if (key == "x") out.x = real(v);
            break;
        case 'y':
            if (key == "y") out.y = real(v);
            break;
        default:
            break;
        }
    }
    return out;
}

// The robots of snapshot s that are objects with an address, in its order, into *out.
inline void snapshotRobots(const nlohmann::json& s, std::vector<SnapshotRobot>* out) {
    out->clear();
    const auto robots = s.find("robots");
    if (robots == s.end() || !robots->is_array()) return;
    for (const nlohmann::json& r : *robots) {
        if (!r.is_object()) continue;
        const SnapshotRobot f = snapshotRobot(r);
        if (f.addressed) out->push_back(f);
    }
}

}  // namespace record_fields

#endif
