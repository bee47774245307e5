// Fields of a recorded JSON object read without trusting it: a missing
// field or one of another type gives the stated fallback, never a throw.
#ifndef RECORD_FIELDS_H
#define RECORD_FIELDS_H

#include <cmath>
#include <limits>
#include <string>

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

}  // namespace record_fields

#endif
