// Pattern files: the target tables of the controller read from JSON.
//   {"units": "px" | "cm", "crowded": false,
//    "small": [[x, y], ...], "middle": [...], "big": [...], "colours": [[r, g, b], ...]}
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Calibration.h"
#include "MySwisTrackClient.h"
#include "Patterns.h"
#include "platform/Os.h"

namespace {

using Points = std::vector<std::pair<double, double>>;  // [px] or [cm], as the file is

const char* const kSizeNames[3] = {"small", "middle", "big"};

// [cm/px] The scale a centimetre pattern is shown at until calibration: a
// robot 30 px across, as on the simulated table.
const double kNominalCmPerPx = kRobotDiameterCm / 30.0;

// [cm] The largest frame calibration can measure: a robot more than
// kLeastDiameterPx across makes a pixel at most kRobotDiameterCm /
// kLeastDiameterPx cm.
double widestFrameCm() { return frameWidth() * kRobotDiameterCm / kLeastDiameterPx; }
double tallestFrameCm() { return frameHeight() * kRobotDiameterCm / kLeastDiameterPx; }

// v with digits decimals (the numbers of messages are bounded: no huge text).
std::string decimals(double v, int digits = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// One table: a list of [x, y], inside the camera frame in pixels, or in
// centimetres inside the largest frame calibration can find (the frame
// itself is known only then). False with *error.
bool readPoints(const nlohmann::json& file, const char* name, bool inCm, Points* points, std::string* error) {
    const nlohmann::json& table = file.at(name);
    if (!table.is_array() || table.empty()) {
        *error = std::string("\"") + name + "\" must be a list of [x, y] points";
        return false;
    }
    if (table.size() > static_cast<std::size_t>(kMaxRobots)) {
        *error = std::string("\"") + name + "\" has " + std::to_string(table.size()) + " points; at most " +
                 std::to_string(kMaxRobots);
        return false;
    }
    for (std::size_t k = 0; k < table.size(); ++k) {
        const nlohmann::json& p = table[k];
        const std::string where = std::string("\"") + name + "\" point " + std::to_string(k);
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
            *error = where + " is not [x, y]";
            return false;
        }
        const double x = p[0].get<double>(), y = p[1].get<double>();
        if (inCm && !(x >= 0 && x < widestFrameCm() && y >= 0 && y < tallestFrameCm())) {
            *error = where + " lies off the camera frame at any scale (0 <= x < " + decimals(widestFrameCm()) +
                     " cm, 0 <= y < " + decimals(tallestFrameCm()) + " cm for a robot " +
                     decimals(kLeastDiameterPx) + " px across)";
            return false;
        }
        if (!inCm && !(x >= 0 && x < frameWidth() && y >= 0 && y < frameHeight())) {
            *error = where + " lies outside the camera frame (0 <= x < " + std::to_string(frameWidth()) +
                     ", 0 <= y < " + std::to_string(frameHeight()) + ")";
            return false;
        }
        points->emplace_back(x, y);
    }
    return true;
}

// The first two points of one size closer than least (robots have all the
// points of a size as targets at once), "points A and B of the SIZE figure
// are D UNIT apart": "" when there are none.
template <typename PointAt>
std::string closePair(unsigned int n, double least, const char* unit, PointAt at) {
    for (int size = 0; size < 3; ++size) {
        for (unsigned int a = 0; a < n; ++a) {
            for (unsigned int b = a + 1; b < n; ++b) {
                const std::pair<double, double> p = at(size, a), q = at(size, b);
                const double d = std::hypot(p.first - q.first, p.second - q.second);
                if (d >= least) continue;
                return "points " + std::to_string(a) + " and " + std::to_string(b) + " of the " + kSizeNames[size] +
                       " figure are " + decimals(d) + " " + unit + " apart";
            }
        }
    }
    return "";
}

// The usual cause of pixel points too close together.
const char* const kCentimetreHint = "; if the pattern is in centimetres, add \"units\": \"cm\"";

// [bytes] The largest pattern file read: a hundred points in three sizes
// with colours take under 10 KiB.
const std::size_t kMaxPatternBytes = 1024 * 1024;

// Line and column (1-based, columns in bytes) of the byte the JSON parser
// stopped at: it counts bytes read, the last one being the offending one.
std::string lineAndColumn(const std::string& text, std::size_t bytesRead) {
    std::size_t at = bytesRead > 0 ? bytesRead - 1 : 0;
    if (at > text.size()) at = text.size();  // the end of the input
    std::size_t line = 1, lineStart = 0;
    for (std::size_t k = 0; k < at; ++k) {
        if (text[k] == '\n') {
            ++line;
            lineStart = k + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// Checks the JSON syntax and that no object has a key twice (the parser
// would keep the later one without a word); parses nothing into memory.
class SyntaxCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit SyntaxCheck(const std::string& text) : mText(text) {}
    std::string mError;  // empty while all is well

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        mKeys.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!mKeys.back().insert(name).second) {
            mError = "has the key \"" + printableCut(name) + "\" twice in one object";
            return false;  // stops the parse
        }
        return true;
    }
    bool end_object() override {
        mKeys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 18:
        // syntax error ... last read: 'TOKEN' ...": the kind of fault, with
        // our own position and the token made safe and short.
        std::string what = ex.what();
        std::size_t cut = what.find("] ");
        if (cut != std::string::npos) what.erase(0, cut + 2);
        if (what.compare(0, 15, "parse error at ") == 0 && (cut = what.find(": ")) != std::string::npos) {
            what.erase(0, cut + 2);
        }
        const std::string quoted = "'" + lastToken + "'";
        if (!lastToken.empty() && (cut = what.find(quoted)) != std::string::npos) {
            what.replace(cut, quoted.size(), "'" + printableCut(lastToken) + "'");
        }
        mError = "is not valid JSON: " + lineAndColumn(mText, position) + ": " + printableCut(what, 200);
        return false;
    }

private:
    const std::string& mText;
    std::vector<std::set<std::string>> mKeys;  // one per object being read
};

}  // namespace

int loadPatternFile(const char* path, std::string* error) {
    std::string text;
    if (!osReadRegularFile(path, kMaxPatternBytes, &text, error)) {
        return -1;
    }
    return loadPatternText(text, error);
}

int loadPatternText(const std::string& text, std::string* error) {
    SyntaxCheck check(text);
    if (!nlohmann::json::sax_parse(text, &check)) {
        *error = check.mError.empty() ? "is not valid JSON" : check.mError;
        return -1;
    }
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        *error = "is not a JSON object";
        return -1;
    }
    for (auto it = file.begin(); it != file.end(); ++it) {
        const std::string& key = it.key();
        if (key != "small" && key != "middle" && key != "big" && key != "colours" && key != "units" &&
            key != "crowded") {
            *error = "has an unknown entry \"" + printableCut(key) +
                     "\" (small, middle, big, colours, units, crowded)";
            return -1;
        }
    }
    bool inCm = false;
    if (file.contains("units")) {
        const nlohmann::json& units = file["units"];
        if (!units.is_string() || (units != "px" && units != "cm")) {
            *error = "\"units\" must be \"px\" or \"cm\", not " +
                     (units.is_string() ? "\"" + printableCut(units.get<std::string>()) + "\"" : printableCut(units.dump()));
            return -1;
        }
        inCm = units == "cm";
    }
    bool crowded = false;
    if (file.contains("crowded")) {
        if (!file["crowded"].is_boolean()) {
            *error = "\"crowded\" must be true or false";
            return -1;
        }
        crowded = file["crowded"].get<bool>();
    }
    if (!file.contains("small")) {
        *error = "has no \"small\" table";
        return -1;
    }
    Points sizes[3];
    for (int k = 0; k < 3; ++k) {
        if (!file.contains(kSizeNames[k])) {
            sizes[k] = sizes[0];  // middle and big default to small
            continue;
        }
        if (!readPoints(file, kSizeNames[k], inCm, &sizes[k], error)) return -1;
        if (sizes[k].size() != sizes[0].size()) {
            *error = std::string("\"") + kSizeNames[k] + "\" has " + std::to_string(sizes[k].size()) +
                     " points, \"small\" " + std::to_string(sizes[0].size()) + ": every table needs the same number";
            return -1;
        }
    }
    // Centimetres need no scale to be compared with a robot; pixels are
    // compared with one once calibration has measured it (fitPatternToScale).
    if (inCm && !crowded) {
        const std::string close = closePair(static_cast<unsigned int>(sizes[0].size()), kRobotDiameterCm, "cm",
                                            [&](int size, unsigned int k) { return sizes[size][k]; });
        if (!close.empty()) {
            *error = close + ", closer than a robot (" + decimals(kRobotDiameterCm) + " cm)";
            return -1;
        }
    }
    const std::size_t n = sizes[0].size();
    std::vector<std::vector<int>> colours;
    if (file.contains("colours")) {
        const nlohmann::json& list = file["colours"];
        if (!list.is_array() || list.size() != n) {
            *error = "\"colours\" must hold one [r, g, b] per point (" + std::to_string(n) + ")";
            return -1;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const nlohmann::json& c = list[k];
            bool ok = c.is_array() && c.size() == 3;
            for (std::size_t i = 0; ok && i < 3; ++i) {
                ok = c[i].is_number_integer() && c[i].get<long long>() >= 0 && c[i].get<long long>() <= maxLedPower;
            }
            if (!ok) {
                *error = "colour " + std::to_string(k) + " is not [r, g, b] with levels 0 to " +
                         std::to_string(maxLedPower);
                return -1;
            }
            colours.push_back({c[0].get<int>(), c[1].get<int>(), c[2].get<int>()});
        }
    }

    // All checked: the tables change only now.
    useBuiltInPattern();  // its four colours, repeated, unless the file gives them
    PatternTables& t = writablePatternTables();
    unsigned char builtIn[kPatternPoints][3];
    for (unsigned int k = 0; k < kPatternPoints; ++k) {
        for (int c = 0; c < 3; ++c) builtIn[k][c] = t.patternColour[k][c];
    }
    int* xs[3] = {t.patternXSmall, t.patternXMiddle, t.patternXBig};
    int* ys[3] = {t.patternYSmall, t.patternYMiddle, t.patternYBig};
    t.inCm = inCm;
    t.crowded = crowded;
    for (std::size_t k = 0; k < n; ++k) {
        for (int size = 0; size < 3; ++size) {
            double x = sizes[size][k].first, y = sizes[size][k].second;
            if (inCm) {
                t.cmX[size][k] = x;
                t.cmY[size][k] = y;
                // Shown at the nominal scale, inside the frame, until calibrated.
                x = std::fmin(std::round(x / kNominalCmPerPx), frameWidth() - 1);
                y = std::fmin(std::round(y / kNominalCmPerPx), frameHeight() - 1);
            }
            xs[size][k] = static_cast<int>(x);
            ys[size][k] = static_cast<int>(y);
        }
        for (int c = 0; c < 3; ++c) {
            t.patternColour[k][c] = colours.empty() ? builtIn[k % kPatternPoints][c]
                                                    : static_cast<unsigned char>(colours[k][static_cast<std::size_t>(c)]);
        }
    }
    t.numTargetPoints = static_cast<unsigned int>(n);
    return 0;
}

int fitPatternToScale(double cmPerPx, double diameterPx, std::string* error) {
    PatternTables& t = writablePatternTables();
    const unsigned int n = t.numTargetPoints;
    int* xs[3] = {t.patternXSmall, t.patternXMiddle, t.patternXBig};
    int* ys[3] = {t.patternYSmall, t.patternYMiddle, t.patternYBig};
    if (!(cmPerPx > 0) || !(diameterPx > 0)) {
        *error = "has no scale to be fitted to";
        return -1;
    }
    if (t.inCm) {
        int fitted[3][2][kMaxRobots];
        for (int size = 0; size < 3; ++size) {
            for (unsigned int k = 0; k < n; ++k) {
                const double x = std::round(t.cmX[size][k] / cmPerPx), y = std::round(t.cmY[size][k] / cmPerPx);
                if (!(x < frameWidth() && y < frameHeight())) {
                    *error = std::string("\"") + kSizeNames[size] + "\" point " + std::to_string(k) + " (" +
                             decimals(t.cmX[size][k]) + ", " + decimals(t.cmY[size][k]) +
                             " cm) lies off the camera frame, " + decimals(frameWidth() * cmPerPx) + " x " +
                             decimals(frameHeight() * cmPerPx) + " cm at the calibrated " +
                             decimals(cmPerPx, 3) + " cm per pixel";
                    return -1;
                }
                fitted[size][0][k] = static_cast<int>(x);
                fitted[size][1][k] = static_cast<int>(y);
            }
        }
        for (int size = 0; size < 3; ++size) {
            for (unsigned int k = 0; k < n; ++k) {
                xs[size][k] = fitted[size][0][k];
                ys[size][k] = fitted[size][1][k];
            }
        }
        return 0;
    }
    if (t.crowded) return 0;
    const std::string close = closePair(n, diameterPx, "px", [&](int size, unsigned int k) {
        return std::make_pair(static_cast<double>(xs[size][k]), static_cast<double>(ys[size][k]));
    });
    if (close.empty()) return 0;
    *error = close + ", closer than a robot (" + decimals(diameterPx, 0) + " px)" + kCentimetreHint;
    return -1;
}
