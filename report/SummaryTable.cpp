// The summary figures as the page's first table, written as plain HTML so
// they read without scripts too.
#include <cstdio>
#include <string>

#include "ReportPage.h"

using nlohmann::json;

namespace {

bool isNumber(const json& s, const char* key) { return s.contains(key) && s[key].is_number(); }

// v with digits decimals and its unit, or a dash when it is not a number.
std::string figure(const json& s, const char* key, int digits, const char* unit) {
    // The dash also covers null, which the analysis writes for an unknown figure, so that unknown
    // does not read as zero.
    if (!isNumber(s, key)) return "–";
    char text[64];
    // 12.345 with one digit and "s" gives "12.3 s"; an empty unit adds no space. A text longer
    // than the buffer is cut.
    std::snprintf(text, sizeof text, "%.*f%s%s", digits, s[key].get<double>(), *unit ? " " : "", unit);
    return text;
}

// Whole numbers only: a value stored as floating point gives the dash, even 3.0.
std::string count(const json& s, const char* key) {
    return s.contains(key) && s[key].is_number_integer() ? std::to_string(s[key].get<long long>()) : "–";
}

void row(std::string& out, const char* id, const char* name, const std::string& value) {
    out += "<tr id=\"sum-";
    out += id;
    out += "\"><th>";
    out += name;
    out += "</th><td>";
    // The value is escaped here, once, as it may hold halt reasons or a read error; callers pass
    // it raw. The id and name go in unescaped, so they must already be valid markup text.
    out += htmlEscape(value);
    out += "</td></tr>\n";
}

std::string addresses(const json& s) {
    std::string out;
    if (!s.contains("addresses") || !s["addresses"].is_array()) return out;
    for (const json& a : s["addresses"]) {
        if (!out.empty()) out += ", ";
        out += a.dump();
    }
    return out;
}

// The identifications' rounds; one the recording did not say is named so.
std::string rounds(const json& s) {
    std::string out;
    if (!s.contains("identificationRounds") || !s["identificationRounds"].is_array()) return out;
    for (const json& r : s["identificationRounds"]) {
        if (!out.empty()) out += ", ";
        out += r.is_null() ? "not recorded" : r.dump();
    }
    return out;
}

std::string pairAt(const json& s, const char* pair, const char* at) {
    if (!s.contains(pair) || !s[pair].is_array() || s[pair].size() != 2) return "";
    return " (" + s[pair][0].dump() + " and " + s[pair][1].dump() + " at " + figure(s, at, 2, "s") + ")";
}

// px, and cm beside it when the scale is known.
std::string pxCm(const json& s, const char* px, const char* cm) {
    std::string out = figure(s, px, 1, "px");
    if (isNumber(s, cm)) out += " (" + figure(s, cm, 2, "cm") + ")";
    return out;
}

}  // namespace

std::string summaryTableHtml(const json& s) {
    std::string out = "<table id=\"summary-table\">\n";
    row(out, "duration", "Duration", figure(s, "duration", 1, "s"));
    row(out, "robots", "Robots", count(s, "robots") + (addresses(s).empty() ? "" : " (" + addresses(s) + ")"));
    if (s.contains("missing") && s["missing"].is_array() && !s["missing"].empty()) {
        std::string missing;
        for (const json& a : s["missing"]) missing += (missing.empty() ? "" : ", ") + a.dump();
        row(out, "missing", "Missing",
            std::to_string(s["missing"].size()) + " (" + missing + "): not found, left out of the run (--skip-missing)");
    }
    row(out, "identification", "Identification",
        count(s, "identifications") + " time(s), " + figure(s, "identificationSeconds", 1, "s") +
            (rounds(s).empty() ? "" : ", rounds " + rounds(s)));
    std::string steps = count(s, "steps");
    if (isNumber(s, "stepsAllArrivedShare")) {
        steps += ", every robot arrived in " + count(s, "stepsAllArrived") + " (" +
                 figure(json{{"p", s["stepsAllArrivedShare"].get<double>() * 100}}, "p", 0, "%") + ")";
    }
    if (s.contains("stepCutShort") && s["stepCutShort"].is_boolean() && s["stepCutShort"].get<bool>()) {
        steps += "; the step under way at the end, cut short, is not counted";
    }
    row(out, "steps", "Steps", steps);
    // Centres count only where the controller knew both robots' headings;
    // the rest is said from the marks, with the snapshots it concerns.
    const bool said = s.contains("headingsRecorded") && s["headingsRecorded"].is_boolean() && s["headingsRecorded"].get<bool>();
    const std::string among = said ? " between robots whose headings were known" : " (the recording does not say which headings were known)";
    row(out, "contacts", "Contacts",
        isNumber(s, "contacts") ? count(s, "contacts") + " (centres closer than " + figure(s, "robotDiameterPx", 1, "px") +
                                      ", one robot diameter," + among + ")"
                                : "– (no robot diameter: neither calibrated nor given)");
    std::string least = pxCm(s, "leastSeparationPx", "leastSeparationCm") + pairAt(s, "leastSeparationPair", "leastSeparationAt");
    if (isNumber(s, "leastSeparationPx")) least += ", centres" + among;
    row(out, "separation", "Least separation", least);
    std::string safety = pxCm(s, "safetyDistancePx", "safetyDistanceCm");
    const std::string from = s.contains("safetyDistanceFrom") && s["safetyDistanceFrom"].is_string() ? s["safetyDistanceFrom"].get<std::string>() : "";
    if (from == "calibration") safety += ", the safety filter's, as calibrated";
    if (from == "settings") safety += ", from the run's settings";
    if (from == "one diameter") safety += ", one robot diameter (the run gave none)";
    row(out, "safety", "Safety distance", safety);
    if (said && count(s, "separationFramesLeftOut") != "0") {
        row(out, "marks", "Robots without a known heading",
            count(s, "separationFramesLeftOut") + " of " + count(s, "separationFrames") +
                " snapshots had pairs left out of the figures above; their least distance between marks (not centres): " +
                pxCm(s, "leastMarkSeparationPx", "leastMarkSeparationCm") +
                pairAt(s, "leastMarkSeparationPair", "leastMarkSeparationAt"));
    }
    std::string halts;
    if (s.contains("halts") && s["halts"].is_object()) {
        for (const auto& h : s["halts"].items()) {
            if (!halts.empty()) halts += "; ";
            halts += h.key() + ": " + count(h.value(), "count") + " (" + figure(h.value(), "seconds", 1, "s") + ")";
        }
    }
    row(out, "halts", "Halts", halts.empty() ? "none" : halts);
    row(out, "tracker", "Tracker rate", figure(s, "trackerRateHz", 1, "Hz") + " (" + count(s, "trackerFrames") + " frames)");
    row(out, "out-of-frame", "Reports outside the frame",
        count(s, "outOfFrame") == "–" ? "– (the recording's snapshots do not say)"
                                      : count(s, "outOfFrame") + " (taken for nothing: outside the camera frame and its margin)");
    row(out, "latency", "Frame to command",
        "median " + figure(s, "latencyMedianMs", 1, "ms") + ", p99 " + figure(s, "latencyP99Ms", 1, "ms") + " (" +
            count(s, "latencySamples") + " passes)");
    row(out, "dropped", "Dropped records", count(s, "dropped"));
    std::string recording = s.contains("closed") && s["closed"].is_boolean() && s["closed"].get<bool>()
                                ? "closed cleanly"
                                : "cut short (no closing record): the process ended without closing it";
    if (count(s, "badLines") != "0" && count(s, "badLines") != "–") recording += "; " + count(s, "badLines") + " unreadable lines";
    if (s.contains("readError") && s["readError"].is_string() && !s["readError"].get<std::string>().empty()) {
        recording += "; " + s["readError"].get<std::string>();
    }
    if (s.contains("endReason") && s["endReason"].is_string()) {
        const std::string why = s["endReason"].get<std::string>();
        row(out, "end", "End", why.empty() ? "the controller stopped" : why);
    } else {
        row(out, "end", "End", "no end record: the program was killed or crashed");
    }
    row(out, "recording", "Recording", count(s, "records") + " records, " + recording);
    out += "</table>";
    return out;
}
