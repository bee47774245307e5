// The snapshot's fields as its JSON carries them: one table line per field
// gives its name, how it is written and when two values count as the same
// (as written: numbers compare at the places they are written with). The full
// state and the deltas are both written from these tables, so a new field is
// one line here and goes out in both.
#ifndef VIEW_FIELDS_H
#define VIEW_FIELDS_H

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ViewJson.h"
#include "ViewSnapshot.h"

namespace view_fields {

using Points = std::vector<std::pair<int, int>>;

inline void write(JsonWriter& w, int v, int) { w.integer(v); }
inline void write(JsonWriter& w, unsigned int v, int) { w.integer(v); }
inline void write(JsonWriter& w, bool v, int) { w.boolean(v); }
inline void write(JsonWriter& w, double v, int decimals) { w.number(v, decimals); }
inline void write(JsonWriter& w, const std::string& v, int) { w.string(v); }
inline void write(JsonWriter& w, const int (&v)[3], int) {
    w.beginArray();
    for (int c : v) w.integer(c);
    w.endArray();
}
inline void write(JsonWriter& w, const std::vector<int>& v, int) {
    w.beginArray();
    for (int k : v) w.integer(k);
    w.endArray();
}
inline void write(JsonWriter& w, const std::vector<std::string>& v, int) {
    w.beginArray();
    for (const std::string& line : v) w.string(line);
    w.endArray();
}
inline void write(JsonWriter& w, const Points& v, int) {
    w.beginArray();
    for (const auto& p : v) {
        w.beginArray();
        w.integer(p.first);
        w.integer(p.second);
        w.endArray();
    }
    w.endArray();
}

template <class T>
bool same(const T& a, const T& b, int) { return a == b; }
inline bool same(const int (&a)[3], const int (&b)[3], int) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
// Two numbers are the same when they are written the same: both null, or
// equal once rounded to the places written (jitter below them is no change).
inline bool same(double a, double b, int decimals) {
    static const double kUnits[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (!std::isfinite(a) || !std::isfinite(b)) return std::isfinite(a) == std::isfinite(b);
    const double unit = kUnits[decimals < 0 ? 0 : decimals > 9 ? 9 : decimals];
    const double sa = a * unit, sb = b * unit;
    if (std::fabs(sa) >= 9.0e15 || std::fabs(sb) >= 9.0e15) return a == b;
    return std::llround(sa) == std::llround(sb);
}

// One member of Owner as JSON: its name, its writer and its comparison.
template <class Owner>
struct Field {
    const char* name;
    void (*write)(JsonWriter&, const Owner&);
    bool (*same)(const Owner&, const Owner&);
    // A copy of other fields in other units (the centimetre figures: pixels
    // times cmPerPixel), which a reader can work out: left out of lean JSON.
    bool derived;
};

template <auto Member, int Decimals, class Owner>
void writeMember(JsonWriter& w, const Owner& o) { write(w, o.*Member, Decimals); }
template <auto Member, int Decimals, class Owner>
bool sameMember(const Owner& a, const Owner& b) { return same(a.*Member, b.*Member, Decimals); }

// The table line of Owner's member Member; Decimals: the places of a number.
template <class Owner, auto Member, int Decimals = 0>
constexpr Field<Owner> field(const char* name) {
    return {name, &writeMember<Member, Decimals, Owner>, &sameMember<Member, Decimals, Owner>, false};
}
// The same for a derived field.
template <class Owner, auto Member, int Decimals = 0>
constexpr Field<Owner> derivedField(const char* name) {
    return {name, &writeMember<Member, Decimals, Owner>, &sameMember<Member, Decimals, Owner>, true};
}

// A robot's fields in the order they are written. The address comes first:
// it names the robot in a delta, where it is always written.
inline constexpr Field<ViewRobot> kRobotFields[] = {
    field<ViewRobot, &ViewRobot::address>("address"),
    field<ViewRobot, &ViewRobot::particle>("particle"),
    field<ViewRobot, &ViewRobot::seen>("seen"),
    field<ViewRobot, &ViewRobot::x, 2>("x"),  // [px] to 1/100
    field<ViewRobot, &ViewRobot::y, 2>("y"),
    field<ViewRobot, &ViewRobot::markX, 2>("markX"),
    field<ViewRobot, &ViewRobot::markY, 2>("markY"),
    field<ViewRobot, &ViewRobot::theta, 2>("theta"),  // [deg] to 1/100
    field<ViewRobot, &ViewRobot::headingKnown>("headingKnown"),
    field<ViewRobot, &ViewRobot::targetX>("targetX"),
    field<ViewRobot, &ViewRobot::targetY>("targetY"),
    field<ViewRobot, &ViewRobot::dist, 2>("dist"),
    field<ViewRobot, &ViewRobot::left>("left"),
    field<ViewRobot, &ViewRobot::right>("right"),
    field<ViewRobot, &ViewRobot::led>("led"),
    field<ViewRobot, &ViewRobot::battery>("battery"),
    field<ViewRobot, &ViewRobot::arrived>("arrived"),
    field<ViewRobot, &ViewRobot::misses>("misses"),
    field<ViewRobot, &ViewRobot::lost>("lost"),
    field<ViewRobot, &ViewRobot::blocked>("blocked"),
    field<ViewRobot, &ViewRobot::filtered>("filtered"),
    field<ViewRobot, &ViewRobot::nearest, 2>("nearest"),  // [px]
    derivedField<ViewRobot, &ViewRobot::xCm, 2>("xCm"),  // [cm] to 1/100
    derivedField<ViewRobot, &ViewRobot::yCm, 2>("yCm"),
    derivedField<ViewRobot, &ViewRobot::distCm, 2>("distCm"),
    derivedField<ViewRobot, &ViewRobot::nearestCm, 2>("nearestCm"),
};

// The snapshot's own fields, written before its robots.
inline constexpr Field<ViewSnapshot> kSnapshotFields[] = {
    field<ViewSnapshot, &ViewSnapshot::time, 3>("time"),  // [s] to the millisecond
    field<ViewSnapshot, &ViewSnapshot::phase>("phase"),
    field<ViewSnapshot, &ViewSnapshot::reason>("reason"),
    field<ViewSnapshot, &ViewSnapshot::identifyCause>("identifyCause"),
    field<ViewSnapshot, &ViewSnapshot::tracker>("tracker"),
    field<ViewSnapshot, &ViewSnapshot::controllerFreq, 2>("controllerFreq"),  // [Hz]
    field<ViewSnapshot, &ViewSnapshot::trackerRate, 1>("trackerRate"),        // [Hz]
    field<ViewSnapshot, &ViewSnapshot::outOfFrame>("outOfFrame"),
    field<ViewSnapshot, &ViewSnapshot::frameWidth>("frameWidth"),    // [px]
    field<ViewSnapshot, &ViewSnapshot::frameHeight>("frameHeight"),  // [px]
    field<ViewSnapshot, &ViewSnapshot::round>("round"),
    field<ViewSnapshot, &ViewSnapshot::rounds>("rounds"),
    field<ViewSnapshot, &ViewSnapshot::spinning>("spinning"),
    field<ViewSnapshot, &ViewSnapshot::found>("found"),
    field<ViewSnapshot, &ViewSnapshot::missing>("missing"),
    field<ViewSnapshot, &ViewSnapshot::marks>("marks"),                      // [px]
    // [cm/px] to 8 places: the centimetre figures worked out from it and the
    // pixels come within 1/100 cm of those written, up to 2000 px.
    field<ViewSnapshot, &ViewSnapshot::cmPerPixel, 8>("cmPerPixel"),
    field<ViewSnapshot, &ViewSnapshot::robotDiameterPx, 2>("robotDiameterPx"),
    field<ViewSnapshot, &ViewSnapshot::arrivalRadiusPx, 2>("arrivalRadiusPx"),
    derivedField<ViewSnapshot, &ViewSnapshot::arrivalRadiusCm, 2>("arrivalRadiusCm"),
    field<ViewSnapshot, &ViewSnapshot::safetyDistancePx, 2>("safetyDistancePx"),
    derivedField<ViewSnapshot, &ViewSnapshot::safetyDistanceCm, 2>("safetyDistanceCm"),
    field<ViewSnapshot, &ViewSnapshot::patternSize>("patternSize"),
    field<ViewSnapshot, &ViewSnapshot::pattern>("pattern"),
    field<ViewSnapshot, &ViewSnapshot::report>("report"),
    field<ViewSnapshot, &ViewSnapshot::elapsed>("elapsed"),  // [s] whole: a delta once a second
    field<ViewSnapshot, &ViewSnapshot::step>("step"),
    field<ViewSnapshot, &ViewSnapshot::formedSeconds, 1>("formedSeconds"),
    field<ViewSnapshot, &ViewSnapshot::decodeAtEnd>("decodeAtEnd"),
    field<ViewSnapshot, &ViewSnapshot::patternSizes>("patternSizes"),
    field<ViewSnapshot, &ViewSnapshot::warnings>("warnings"),
    field<ViewSnapshot, &ViewSnapshot::reportWhenEnded>("reportWhenEnded"),
};

// One robot as a JSON object, every field (lean: but the derived ones).
void writeRobot(JsonWriter& w, const ViewRobot& r, bool lean = false);
// The snapshot's members (its fields, then its robots) into the object begun last.
void writeSnapshotMembers(JsonWriter& w, const ViewSnapshot& s, bool lean = false);

}  // namespace view_fields

#endif
