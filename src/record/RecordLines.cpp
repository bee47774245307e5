#include "RecordLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "ViewFields.h"
#include "ViewJson.h"
#include "ViewSnapshot.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character, -1 for any other byte.
int sextet(unsigned char c) {
    // 'a' gives 26 and '0' gives 52. '=' gives -1 like any foreign byte, so padding has to be
    // counted before a character comes here.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// JSON text of a value from outside (event fields, options): invalid UTF-8
// becomes U+FFFD instead of throwing, so the line is always valid.
std::string dumpSafely(const nlohmann::json& value) {
    // Indent -1 keeps the result on one line, and a newline inside a string comes out escaped, so
    // one record cannot spread over two lines.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendUnsigned(std::string& out, unsigned long long v) {
    // The largest 64-bit value has 20 digits. to_chars writes no terminating zero, so r.ptr marks
    // the end.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

// kind is written without escaping, so it must hold no quote, backslash or control character. The
// caller has to close the object.
void beginLine(std::string& out, const char* kind, double t) {
    out += "{\"k\":\"";
    out += kind;
    out += "\",\"t\":";
    appendJsonDouble(out, t);
}

}  // namespace

void appendBase64(std::string& out, const char* data, std::size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const std::size_t start = out.size();
    // Rounds up to whole groups of three: 3 bytes take 4 characters, 4 bytes take 8, and 0 bytes
    // add nothing.
    out.resize(start + (size + 2) / 3 * 4);  // written in place: no append per character
    char* o = &out[start];
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 0) return;
    // One or two bytes remain, and the missing ones count as zero bits: "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    if (rest == 2) v |= std::uint32_t(p[i + 1]) << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o = '=';
}

bool decodeBase64(const std::string& text, std::string* out) {
    out->clear();
    if (text.size() % 4 != 0) return false;
    out->reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const unsigned char c2 = static_cast<unsigned char>(text[i + 2]);
        const unsigned char c3 = static_cast<unsigned char>(text[i + 3]);
        // Only the last group may be padded: "TQ==" has pad 2, "TWE=" has pad 1. An '=' in either
        // of the first two places is not counted here and fails in sextet.
        const int pad = last ? (c3 == '=') + (c2 == '=' && c3 == '=') : 0;
        if (!last && (c2 == '=' || c3 == '=')) return false;
        if (last && c2 == '=' && c3 != '=') return false;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = sextet(static_cast<unsigned char>(text[i + k]));
            if (v[k] < 0) return false;
        }
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        // Padded places hold zero, so the 24 bits line up as in a full group. "TQ==" decodes to
        // "M", but "TR==" is refused because its R leaves a bit set below the first byte.
        const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                   (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // Bits below the last byte must be zero: one text per byte string.
        if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) return false;
        out->push_back(static_cast<char>((bits >> 16) & 0xff));
        if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xff));
        if (pad < 1) out->push_back(static_cast<char>(bits & 0xff));
    }
    return true;
}

void appendJsonDouble(std::string& out, double v) {
    // JSON has no infinity or NaN. The reader accepts a null time for this reason.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

void appendTrackerLine(std::string& out, double t, const char* data, std::size_t size) {
    beginLine(out, "tracker", t);
    const std::size_t start = out.size();
    out.reserve(start + size + size / 8 + 16);  // a line end each 30 bytes or so takes two more
    out += ",\"text\":\"";
    bool text = true;
    std::size_t plain = 0;  // where the bytes not yet appended begin
    for (std::size_t i = 0; i < size && text; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') continue;
        out.append(data + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: text = false;  // a byte no sentence holds: the bytes go as base64, each kept exactly
        }
    }
    if (text) out.append(data + plain, size - plain);
    if (!text) {
        out.resize(start);
        out += ",\"b64\":\"";
        appendBase64(out, data, size);
    }
    out += "\"}\n";
}

void appendCommandsLine(std::string& out, double t, const std::vector<RobotCommand>& commands) {
    beginLine(out, "commands", t);
    out += ",\"robots\":[";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const RobotCommand& c = commands[i];
        if (i > 0) out += ',';
        out += '[';
        // The order is the format: commandsOf reads these fields by position. A robot's entry
        // looks like [3,40,-40,255,0,0,1], the last being the avoidance as 0 or 1.
        const int fields[] = {c.address, c.left, c.right, c.red, c.green, c.blue, c.avoidance ? 1 : 0};
        // An int takes at most 11 characters with its sign, so 12 for each field leaves room for
        // the comma.
        char buffer[7 * 12];  // seven ints with their commas
        char* p = buffer;
        for (int k = 0; k < 7; ++k) {
            if (k > 0) *p++ = ',';
            p = std::to_chars(p, buffer + sizeof buffer, fields[k]).ptr;
        }
        out.append(buffer, p);
        out += ']';
    }
    out += "]}\n";
}

void appendEventLine(std::string& out, double t, const std::string& name, const nlohmann::json& data) {
    beginLine(out, "event", t);
    out += ",\"name\":";
    // Dumped as a JSON string, so quotes and control characters in the name are escaped.
    out += dumpSafely(nlohmann::json(name));
    out += ",\"data\":";
    out += dumpSafely(data);
    out += "}\n";
}

void appendViewSnapshotLine(std::string& out, double t, const std::string& snapshotJson) {
    // The view's own writer makes one valid object on one line: no parse to check it.
    beginLine(out, "snapshot", t);
    out += ",\"s\":";
    out += snapshotJson;
    out += "}\n";
}

namespace {

// The indices in view_fields::kRobotFields of the fields a row carries.
static_assert(std::size(view_fields::kRobotFields) <= 33, "a row's mask holds 32 fields");
struct RowFields {
    RowFields() {
        for (std::size_t k = 1; k < std::size(view_fields::kRobotFields); ++k) {  // 0 is the address
            if (view_fields::kRobotFields[k].derived) continue;
            index.push_back(k);
            names.push_back(view_fields::kRobotFields[k].name);
        }
    }
    std::vector<std::size_t> index;
    std::vector<const char*> names;
};

const RowFields& rowFields() {
    static const RowFields fields;
    return fields;
}

}  // namespace

const std::vector<const char*>& snapshotRowFields() { return rowFields().names; }

void appendSnapshotFullLine(std::string& out, double t, const ViewSnapshot& s, unsigned long long seq) {
    beginLine(out, "snapshot", t);
    out += ",\"seq\":";
    appendUnsigned(out, seq);
    out += ",\"fields\":[";
    const std::vector<const char*>& names = snapshotRowFields();
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (n > 0) out += ',';
        out += '"';
        out += names[n];
        out += '"';
    }
    out += "],\"s\":";
    appendSnapshotJson(out, s, true);
    out += "}\n";
}

bool SnapshotRows::match(const ViewSnapshot& from, const ViewSnapshot& to, unsigned long long seq) {
    // Most passes keep the same robots in the same order: matched place by
    // place when from is the snapshot matched last (seq - 1), whose addresses
    // are known to differ from one another.
    mMatch.assign(to.robots.size(), -1);
    mAdded.clear();
    const bool fromKnown = mDistinctSeq != 0 && mDistinctSeq + 1 == seq;
    mDistinctSeq = 0;
    if (fromKnown && from.robots.size() == to.robots.size()) {
        bool same = true;
        for (std::size_t j = 0; j < to.robots.size() && same; ++j) same = from.robots[j].address == to.robots[j].address;
        if (same) {
            mMatched.assign(from.robots.size(), 1);
            for (std::size_t j = 0; j < to.robots.size(); ++j) mMatch[j] = static_cast<int>(j);
            mDistinctSeq = seq;
            return true;
        }
    }
    mFromByAddress.clear();
    for (std::size_t i = 0; i < from.robots.size(); ++i) mFromByAddress.emplace_back(from.robots[i].address, static_cast<int>(i));
    std::sort(mFromByAddress.begin(), mFromByAddress.end());
    const auto sameAddress = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first == b.first; };
    if (std::adjacent_find(mFromByAddress.begin(), mFromByAddress.end(), sameAddress) != mFromByAddress.end()) return false;
    mMatched.assign(from.robots.size(), 0);
    int lastKept = -1;
    for (std::size_t j = 0; j < to.robots.size(); ++j) {
        const int address = to.robots[j].address;
        const auto at = std::lower_bound(mFromByAddress.begin(), mFromByAddress.end(), std::make_pair(address, -1));
        if (at == mFromByAddress.end() || at->first != address) {
            mAdded.push_back(address);
            continue;
        }
        // A robot kept must come after the one kept before it and before any new one.
        const int i = at->second;
        if (i <= lastKept || !mAdded.empty()) return false;
        mMatched[static_cast<std::size_t>(i)] = 1;
        mMatch[j] = i;
        lastKept = i;
    }
    std::sort(mAdded.begin(), mAdded.end());
    if (std::adjacent_find(mAdded.begin(), mAdded.end()) != mAdded.end()) return false;
    mDistinctSeq = seq;  // to's addresses differ from one another
    return true;
}

bool SnapshotRows::appendDeltaLine(std::string& out, double t, const ViewSnapshot& from, const ViewSnapshot& to,
                                   unsigned long long seq) {
    using namespace view_fields;
    if (!match(from, to, seq)) return false;
    beginLine(out, "snapshot", t);
    out += ",\"d\":";
    JsonWriter w(out);
    w.beginObject();
    w.key("kind");
    w.string("delta");
    w.key("seq");
    w.integer(static_cast<long long>(seq));
    w.key("base");
    w.integer(static_cast<long long>(seq - 1));
    for (const auto& f : kSnapshotFields) {
        if (f.derived || f.same(from, to)) continue;
        w.key(f.name);
        f.write(w, to);
    }
    const RowFields& fields = rowFields();
    bool rowsBegun = false;
    for (std::size_t j = 0; j < to.robots.size(); ++j) {
        const ViewRobot& now = to.robots[j];
        const int i = mMatch[j];
        std::uint32_t mask = 0;
        for (std::size_t n = 0; n < fields.index.size(); ++n) {
            if (i < 0 || !kRobotFields[fields.index[n]].same(from.robots[static_cast<std::size_t>(i)], now)) {
                mask |= std::uint32_t(1) << n;
            }
        }
        if (mask == 0) continue;
        if (!rowsBegun) {
            w.key("rows");
            w.beginArray();
            rowsBegun = true;
        }
        w.beginArray();
        w.integer(now.address);
        w.integer(mask);
        for (std::size_t n = 0; n < fields.index.size(); ++n) {
            if (mask & (std::uint32_t(1) << n)) kRobotFields[fields.index[n]].write(w, now);
        }
        w.endArray();
    }
    if (rowsBegun) w.endArray();
    bool removedBegun = false;
    for (std::size_t i = 0; i < from.robots.size(); ++i) {
        if (mMatched[i]) continue;
        if (!removedBegun) {
            w.key("removed");
            w.beginArray();
            removedBegun = true;
        }
        w.integer(from.robots[i].address);
    }
    if (removedBegun) w.endArray();
    w.endObject();
    out += "}\n";
    return true;
}

void appendSnapshotLine(std::string& out, double t, const std::string& snapshotText) {
    beginLine(out, "snapshot", t);
    const std::size_t first = snapshotText.find_first_not_of(" \t\r\n");
    // The first character is tested before the full check, so other valid JSON such as [1,2] is
    // not taken as a snapshot and ends up under "text".
    const bool object = first != std::string::npos && snapshotText[first] == '{' && nlohmann::json::accept(snapshotText);
    // Any newline, even one at the very end, sends the object to the branch that renders it again,
    // since it would break the one-line rule.
    if (object && snapshotText.find('\n') == std::string::npos) {
        out += ",\"s\":";
        out += snapshotText;  // already one valid JSON object on one line: no second rendering
    } else if (object) {
        out += ",\"s\":";
        out += dumpSafely(nlohmann::json::parse(snapshotText));  // pretty-printed: made one line
    } else {
        out += ",\"text\":";
        out += dumpSafely(nlohmann::json(snapshotText));
    }
    out += "}\n";
}

void appendHeaderLine(std::string& out, double t, double wallStart, const nlohmann::json& options,
                      const nlohmann::json& pattern, const nlohmann::json& identification, double steadyStart) {
    beginLine(out, "header", t);
    out += ",\"format\":\"position-controller run\",\"version\":";
    out += std::to_string(kRecordingVersion);
    out += ",\"wallStart\":";
    appendJsonDouble(out, wallStart);
    if (std::isfinite(steadyStart)) {
        out += ",\"steadyStart\":";
        appendJsonDouble(out, steadyStart);
    }
    out += ",\"options\":";
    out += dumpSafely(options);
    out += ",\"pattern\":";
    out += dumpSafely(pattern);
    out += ",\"identification\":";
    out += dumpSafely(identification);
    out += "}\n";
}

void appendDroppedLine(std::string& out, double t, unsigned long long records, bool final) {
    beginLine(out, "dropped", t);
    out += ",\"records\":";
    out += std::to_string(records);
    // "final" is written only when true; both endings close the object.
    out += final ? ",\"final\":true}\n" : "}\n";
}

const DerivedField kRobotDerivedFields[kRobotDerivedCount] = {
    {"xCm", "x"}, {"yCm", "y"}, {"distCm", "dist"}, {"nearestCm", "nearest"}};
const DerivedField kSnapshotDerivedFields[kSnapshotDerivedCount] = {{"arrivalRadiusCm", "arrivalRadiusPx"},
                                                                    {"safetyDistanceCm", "safetyDistancePx"}};

bool derivationScale(const nlohmann::json& snapshot, double* cmPerPx) {
    if (!snapshot.is_object()) return false;
    const auto scale = snapshot.find("cmPerPixel");
    if (scale == snapshot.end() || !(scale->is_number() || scale->is_null())) return false;  // not the view's snapshot
    *cmPerPx = scale->is_number() ? scale->get<double>() : 0;
    return true;
}

bool deriveField(nlohmann::json& object, const DerivedField& field, double cmPerPx) {
    const auto px = object.find(field.px);
    if (px == object.end() || !(px->is_number() || px->is_null())) {
        object.erase(field.cm);
        return false;
    }
    const double value = px->is_number() ? px->get<double>() : std::nan("");  // null: no figure, nor in cm
    const double cm = value * cmPerPx;
    // As written: to 1/100, null before calibration.
    object[field.cm] = cmPerPx > 0 && std::isfinite(cm) ? nlohmann::json(std::round(cm * 100) / 100) : nlohmann::json();
    return true;
}

void restoreDerivedFields(nlohmann::json& snapshot) {
    double cmPerPx = 0;
    if (!derivationScale(snapshot, &cmPerPx)) return;
    for (const DerivedField& f : kSnapshotDerivedFields) {
        if (!snapshot.contains(f.cm)) deriveField(snapshot, f, cmPerPx);
    }
    const auto robots = snapshot.find("robots");
    if (robots == snapshot.end() || !robots->is_array()) return;
    for (nlohmann::json& r : *robots) {
        if (!r.is_object()) continue;
        for (const DerivedField& f : kRobotDerivedFields) {
            if (!r.contains(f.cm)) deriveField(r, f, cmPerPx);
        }
    }
}
