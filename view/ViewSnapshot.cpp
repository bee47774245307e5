// The snapshot's JSON, written straight from the field tables (ViewFields.h).
#include "ViewSnapshot.h"

#include "ViewFields.h"
#include "ViewJson.h"

namespace view_fields {

void writeRobot(JsonWriter& w, const ViewRobot& r, bool lean) {
    w.beginObject();
    for (const auto& f : kRobotFields) {
        if (lean && f.derived) continue;
        w.key(f.name);
        f.write(w, r);
    }
    w.endObject();
}

void writeSnapshotMembers(JsonWriter& w, const ViewSnapshot& s, bool lean) {
    for (const auto& f : kSnapshotFields) {
        if (lean && f.derived) continue;
        w.key(f.name);
        f.write(w, s);
    }
    w.key("robots");
    w.beginArray();
    for (const ViewRobot& r : s.robots) writeRobot(w, r, lean);
    w.endArray();
}

}  // namespace view_fields

void appendSnapshotJson(std::string& out, const ViewSnapshot& s, bool lean) {
    JsonWriter w(out);
    w.beginObject();
    view_fields::writeSnapshotMembers(w, s, lean);
    w.endObject();
}

std::string snapshotJson(const ViewSnapshot& s) {
    std::string out;
    // Only a starting size: 10 robots reserve 3056 bytes, and longer text still makes the string
    // grow.
    out.reserve(256 + 280 * s.robots.size());  // [bytes] about one robot's object each
    appendSnapshotJson(out, s);
    return out;
}
