// The direct JSON writer, read back with nlohmann-json: numbers at their
// places and null when not finite, hostile strings (quotes, control bytes,
// broken UTF-8) escaped or replaced, and a whole snapshot equal to the
// values it was written from.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "ViewJson.h"
#include "ViewSnapshot.h"
#include "view_stream_support.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts from an empty string because the writer appends to what is there.
std::string number(double v, int decimals) {
    std::string out;
    appendJsonNumber(out, v, decimals);
    return out;
}

// The result includes the surrounding quotes, so it is a complete JSON document that can be parsed
// by itself.
std::string jsonQuoted(const std::string& s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

TEST(ViewJsonNumber, WritesFixedPlacesWithoutTrailingZeros) {
    struct Case { double v; int decimals; const char* text; };
    // The text must match exactly. A value that rounds to zero loses its sign (-0.001 gives 0), a
    // carry drops the places (2.999 gives 3), and halves go away from zero: 12.5 gives 13 and
    // -12.5 gives -13, where rounding halves to even would give 12.
    const Case cases[] = {
        {115.5, 2, "115.5"},     {115.25, 2, "115.25"},   {0, 2, "0"},           {-0.001, 2, "0"},
        {-3.14159, 2, "-3.14"},  {2.999, 2, "3"},         {425, 2, "425"},       {0.05, 2, "0.05"},
        {-170.07, 2, "-170.07"}, {1766380012.5334, 3, "1766380012.533"},        {30, 2, "30"},
        {12.5, 0, "13"},         {-12.5, 0, "-13"},       {0.000123456789, 9, "0.000123457"},
        {kNaN, 2, "null"},       {kInf, 2, "null"},       {-kInf, 3, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number(c.v, c.decimals), c.text);
    }
}

// Values past what fixed places can hold, and any places asked for, still
// read back as a JSON number close to the value.
TEST(ViewJsonNumber, ReadsBackWithinHalfTheLastPlace) {
    // From 1e15 up, scaling by 10 to the 9th no longer fits a 64-bit integer, and 5e-324 is the
    // smallest double above zero. All are finite, so null is not an allowed answer for them.
    const double values[] = {0.0049, 0.005, 123.456789, -98765.4321, 1e15, -4.2e17, 1e20, DBL_MAX, -DBL_MAX, 5e-324};
    for (double v : values) {
        // -1 and 12 lie outside the range of places; they must act as 0 and 9, which the clamp
        // below repeats for the tolerance.
        for (int decimals : {-1, 0, 1, 2, 3, 9, 12}) {
            SCOPED_TRACE(std::to_string(v) + " at " + std::to_string(decimals));
            const std::string text = number(v, decimals);
            const nlohmann::json j = nlohmann::json::parse(text);
            ASSERT_TRUE(j.is_number()) << text;
            const int places = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
            // Half a unit of the last place is allowed, so 0.005 for two places. The second term
            // grows with the value and covers the precision of a double: near 1e20 a fixed
            // tolerance alone would be far below the distance between neighbouring doubles.
            EXPECT_LE(std::fabs(j.get<double>() - v), 0.5 * std::pow(10.0, -places) + std::fabs(v) * 1e-15) << text;
        }
    }
}

TEST(ViewJsonString, EscapesWhatJsonNeedsAndReplacesBrokenUtf8) {
    const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
    struct Case { const char* name; std::string in; std::string out; };
    // The third column is the string after parsing, not the JSON text. Broken input gives one
    // U+FFFD for each bad byte, not one for a whole sequence: E2 82 followed by x gives two and
    // then the x, and F4 90 80 80, just past the last code point, gives four. The string with a
    // NUL is built with its length, as it would otherwise end at the NUL.
    const Case cases[] = {
        {"plain", "tracker silent", "tracker silent"},
        {"quote and backslash", "say \"hi\" \\ bye", "say \"hi\" \\ bye"},
        {"named controls", "\n\r\t\b\f", "\n\r\t\b\f"},
        {"NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"other controls", "\x01\x1f\x7f", "\x01\x1f\x7f"},
        {"event framing", "\n\ndata: {}\n\n", "\n\ndata: {}\n\n"},
        {"markup", "</script><b>", "</script><b>"},
        {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three-byte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"byte never in UTF-8", "\xFF", kBad},
        {"stray continuation", "a\x80z", "a" + kBad + "z"},
        {"cut two-byte at the end", "ok\xC3", "ok" + kBad},
        {"cut three-byte", "\xE2\x82x", kBad + kBad + "x"},
        {"overlong slash", "\xC0\xAF", kBad + kBad},
        {"overlong three-byte", "\xE0\x80\xAF", kBad + kBad + kBad},
        {"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = jsonQuoted(c.in);
        EXPECT_EQ(text.find('\n'), std::string::npos) << "a raw newline would end the event";
        const nlohmann::json j = nlohmann::json::parse(text);  // throws on invalid UTF-8 or escapes
        EXPECT_EQ(j.get<std::string>(), c.out);
    }
}

// Random strings of the bytes that go wrong most: always valid JSON, ASCII
// kept as it is, and a second pass over what was read changes nothing (the
// replacement leaves valid UTF-8).
TEST(ViewJsonString, RandomHostileBytesStayValidJson) {
    // The bytes can meet by chance as valid characters (C3 A9, E2 82 AC, F0 9F 98 80) as well as
    // cut, overlong or surrogate ones, so both paths of the writer are taken.
    const unsigned char alphabet[] = {'"',  '\\', '\n', '\r', 0,    0x1F, 'a',  0x7F, 0xC3, 0xA9, 0xC0,
                                      0xE2, 0x82, 0xAC, 0xED, 0xA0, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0xFF};
    // The fixed seed makes a failure repeat with the same standard library; the message gives the
    // round and the text.
    std::mt19937 random(7);
    // The array has no terminator, so its size less one is the last index. Length 0 is included,
    // which tries the empty string.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), length(0, 24);
    for (int k = 0; k < 3000; ++k) {
        std::string in(length(random), '\0');
        bool ascii = true;
        for (char& c : in) {
            c = static_cast<char>(alphabet[pick(random)]);
            // Stays true only if every byte is below 0x80. Control bytes count as ASCII, so they
            // too must come back unchanged.
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        const std::string text = jsonQuoted(in);
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << k << ": " << text;
        const std::string read = j.get<std::string>();
        if (ascii) {
            EXPECT_EQ(read, in);
        }
        EXPECT_EQ(jsonQuoted(read), nlohmann::json(read).dump()) << k;
    }
}

// A comma belongs before a value only if the same array or object already has one, and not between
// a key and its value. The calls therefore close empty and filled containers and go on in the
// outer one, where the writer must still know that a value came before.
TEST(ViewJsonWriter, PlacesCommasInNestedValues) {
    // Text already in the string must be kept, and must not count as an earlier value that needs a
    // comma.
    std::string out = "data: ";
    JsonWriter w(out);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.endArray();
    w.key("b");
    w.beginObject();
    w.endObject();
    w.key("c");
    w.beginArray();
    w.integer(-7);
    w.beginArray();
    w.boolean(true);
    w.null();
    w.endArray();
    w.beginObject();
    w.key("d");
    w.string("e");
    w.endObject();
    // Comes straight after a closed object, so the comma depends on the state of the outer array
    // and not on the object just left.
    w.number(1.5, 1);
    w.endArray();
    w.endObject();
    EXPECT_EQ(out, R"(data: {"a":[],"b":{},"c":[-7,[true,null],{"d":"e"},1.5]})");
}

// The snapshot's JSON, read back, holds the values it was written from
// (numbers to their places, non-finite as null, strings as given or with
// U+FFFD), every field in its place.
TEST(ViewJsonSnapshot, ReadsBackAsTheSnapshot) {
    ViewSnapshot s = swarm(3);
    s.time = 1766380012.5334;
    s.phase = "halted";
    s.reason = "tracker \"silent\"\n\x01 \xFF";
    s.tracker = "closed";
    s.controllerFreq = kNaN;
    s.patternSize = "big";
    s.robots[0].x = kInf;
    s.robots[0].markY = -kInf;
    s.robots[1].theta = kNaN;
    s.robots[1].dist = 1234.5678;
    s.robots[2].lost = true;
    s.robots[2].arrived = true;
    s.robots[2].battery = 7;
    s.identifyCause = "robot 2003 missed 3 points";
    s.trackerRate = 29.96;
    s.round = 2;
    s.rounds = 7;
    s.spinning = {3001, 3003};
    s.found = {3002};
    s.marks = {{12, 40}, {600, 470}};
    s.cmPerPixel = 0.149253;
    s.robotDiameterPx = 30.15;
    s.arrivalRadiusPx = 55;
    s.arrivalRadiusCm = 8.2089;
    s.safetyDistancePx = 0;
    s.safetyDistanceCm = kNaN;
    s.robots[1].seen = true;
    s.robots[1].blocked = true;
    s.robots[1].headingKnown = true;
    s.robots[1].filtered = true;
    s.robots[1].nearest = 41.256;
    s.robots[1].xCm = 3.917;
    s.robots[1].yCm = 6.64;
    s.robots[1].distCm = 184.26;
    s.robots[1].nearestCm = 6.1575;
    s.robots[2].xCm = kNaN;  // before calibration
    s.elapsed = 83.26;
    s.step = 14;
    s.formedSeconds = kNaN;  // not formed yet
    s.decodeAtEnd = true;
    s.patternSizes = 1;
    s.warnings = {"Points 0 and 1 of the small figure are 20 px apart", "bad \xC3\x28 \"byte\""};
    s.reportWhenEnded = "runs/run \"1\".jsonl.html";

    const nlohmann::json j = nlohmann::json::parse(snapshotJson(s));
    const auto near = [](const nlohmann::json& got, double want, double places) {
        if (!std::isfinite(want)) return got.is_null();
        return got.is_number() && std::fabs(got.get<double>() - want) <= 0.5 * std::pow(10.0, -places) + 1e-9;
    };
    EXPECT_TRUE(near(j["time"], s.time, 3)) << j["time"];
    EXPECT_EQ(j["phase"], "halted");
    EXPECT_EQ(j["reason"], "tracker \"silent\"\n\x01 \xEF\xBF\xBD");
    EXPECT_EQ(j["tracker"], "closed");
    EXPECT_TRUE(j["controllerFreq"].is_null());
    EXPECT_EQ(j["patternSize"], "big");
    EXPECT_EQ(j["pattern"], nlohmann::json({{225, 175}, {425, 175}, {425, 325}, {225, 325}}));
    EXPECT_EQ(j["identifyCause"], s.identifyCause);
    EXPECT_TRUE(near(j["trackerRate"], 30.0, 1)) << j["trackerRate"];  // to 1/10 Hz
    EXPECT_EQ(j["round"], 2);
    EXPECT_EQ(j["rounds"], 7);
    EXPECT_EQ(j["spinning"], nlohmann::json({3001, 3003}));
    EXPECT_EQ(j["found"], nlohmann::json({3002}));
    EXPECT_EQ(j["marks"], nlohmann::json({{12, 40}, {600, 470}}));
    EXPECT_TRUE(near(j["cmPerPixel"], s.cmPerPixel, 5)) << j["cmPerPixel"];
    EXPECT_TRUE(near(j["robotDiameterPx"], s.robotDiameterPx, 2));
    EXPECT_EQ(j["arrivalRadiusPx"], 55);
    EXPECT_TRUE(near(j["arrivalRadiusCm"], 8.21, 2)) << j["arrivalRadiusCm"];
    EXPECT_EQ(j["safetyDistancePx"], 0);
    EXPECT_TRUE(j["safetyDistanceCm"].is_null());
    EXPECT_EQ(j["elapsed"], 83) << j["elapsed"];  // whole seconds
    EXPECT_EQ(j["step"], 14);
    EXPECT_TRUE(j["formedSeconds"].is_null());
    EXPECT_EQ(j["decodeAtEnd"], true);
    EXPECT_EQ(j["patternSizes"], 1);
    EXPECT_EQ(j["warnings"], nlohmann::json({s.warnings[0], "bad \xEF\xBF\xBD( \"byte\""}));
    EXPECT_EQ(j["reportWhenEnded"], s.reportWhenEnded);
    s.formedSeconds = 10.26;
    EXPECT_TRUE(near(nlohmann::json::parse(snapshotJson(s))["formedSeconds"], 10.3, 1));
    ASSERT_EQ(j["robots"].size(), s.robots.size());
    for (std::size_t k = 0; k < s.robots.size(); ++k) {
        SCOPED_TRACE(k);
        const ViewRobot& r = s.robots[k];
        const nlohmann::json& o = j["robots"][k];
        EXPECT_EQ(o.size(), 26u) << o;
        EXPECT_EQ(o["seen"], r.seen);
        EXPECT_EQ(o["headingKnown"], r.headingKnown);
        EXPECT_EQ(o["blocked"], r.blocked);
        EXPECT_EQ(o["filtered"], r.filtered);
        EXPECT_TRUE(near(o["nearest"], r.nearest, 2)) << o["nearest"];
        EXPECT_TRUE(near(o["xCm"], r.xCm, 2)) << o["xCm"];
        EXPECT_TRUE(near(o["yCm"], r.yCm, 2)) << o["yCm"];
        EXPECT_TRUE(near(o["distCm"], r.distCm, 2)) << o["distCm"];
        EXPECT_TRUE(near(o["nearestCm"], r.nearestCm, 2)) << o["nearestCm"];
        EXPECT_EQ(o["address"], r.address);
        EXPECT_EQ(o["particle"], r.particle);
        EXPECT_TRUE(near(o["x"], r.x, 2)) << o["x"];
        EXPECT_TRUE(near(o["y"], r.y, 2)) << o["y"];
        EXPECT_TRUE(near(o["markX"], r.markX, 2)) << o["markX"];
        EXPECT_TRUE(near(o["markY"], r.markY, 2)) << o["markY"];
        EXPECT_TRUE(near(o["theta"], r.theta, 2)) << o["theta"];
        EXPECT_EQ(o["targetX"], r.targetX);
        EXPECT_EQ(o["targetY"], r.targetY);
        EXPECT_TRUE(near(o["dist"], r.dist, 2)) << o["dist"];
        EXPECT_EQ(o["left"], r.left);
        EXPECT_EQ(o["right"], r.right);
        EXPECT_EQ(o["led"], nlohmann::json({r.led[0], r.led[1], r.led[2]}));
        EXPECT_EQ(o["battery"], r.battery);
        EXPECT_EQ(o["arrived"], r.arrived);
        EXPECT_EQ(o["misses"], r.misses);
        EXPECT_EQ(o["lost"], r.lost);
    }
}

}  // namespace
