// Pattern files: the target tables of the controller read from JSON.
//   {"small": [[x, y], ...], "middle": [...], "big": [...], "colours": [[r, g, b], ...]}
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PositionController.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// One table: a list of [x, y] inside the camera frame. False with *error.
bool readPoints(const nlohmann::json& file, const char* name, Points* points, std::string* error) {
    // at() throws when the key is missing, so the caller checks contains() first.
    const nlohmann::json& table = file.at(name);
    if (!table.is_array() || table.empty()) {
        *error = std::string("\"") + name + "\" must be a list of [x, y] points";
        return false;
    }
    // The pattern arrays hold kMaxRobots entries, so this limit keeps the copy at the end of
    // loadPatternFile in bounds.
    if (table.size() > static_cast<std::size_t>(kMaxRobots)) {
        *error = std::string("\"") + name + "\" has " + std::to_string(table.size()) + " points; at most " +
                 std::to_string(kMaxRobots);
        return false;
    }
    for (std::size_t k = 0; k < table.size(); ++k) {
        const nlohmann::json& p = table[k];
        const std::string where = std::string("\"") + name + "\" point " + std::to_string(k);
        // The array and size tests come first because p[0] and p[1] may only be read once both
        // elements are known to exist.
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
            *error = where + " is not [x, y]";
            return false;
        }
        const double x = p[0].get<double>(), y = p[1].get<double>();
        // Tested before the cast to int, so the conversion cannot overflow and a value such as
        // -0.5 is refused instead of being cut to 0. Fractions inside the frame are dropped: 225.9
        // becomes 225.
        if (!(x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight)) {
            *error = where + " lies outside the camera frame (0 <= x < " + std::to_string(kFrameWidth) +
                     ", 0 <= y < " + std::to_string(kFrameHeight) + ")";
            return false;
        }
        points->emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    return true;
}

}  // namespace

// Returns 0 on success, or -1 with the reason in *error. Everything is read into local tables
// first, so a rejected file leaves the current pattern as it was.
int loadPatternFile(const char* path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot be read";
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception.
    nlohmann::json file = nlohmann::json::parse(text.str(), nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        *error = "is not a JSON object";
        return -1;
    }
    // Unknown keys are errors, so a misspelt "colors" is reported rather than silently replaced by
    // the built-in colours.
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (it.key() != "small" && it.key() != "middle" && it.key() != "big" && it.key() != "colours") {
            *error = "has an unknown entry \"" + it.key() + "\" (small, middle, big, colours)";
            return -1;
        }
    }
    if (!file.contains("small")) {
        *error = "has no \"small\" table";
        return -1;
    }
    Points sizes[3];
    const char* names[3] = {"small", "middle", "big"};
    // "small" must be handled first: sizes[0] is both the default for a table left out and the
    // length the others are compared with. If "small" has 6 points, a "big" with 5 is refused.
    for (int k = 0; k < 3; ++k) {
        if (!file.contains(names[k])) {
            sizes[k] = sizes[0];  // middle and big default to small
            continue;
        }
        if (!readPoints(file, names[k], &sizes[k], error)) return -1;
        if (sizes[k].size() != sizes[0].size()) {
            *error = std::string("\"") + names[k] + "\" has " + std::to_string(sizes[k].size()) +
                     " points, \"small\" " + std::to_string(sizes[0].size()) + ": every table needs the same number";
            return -1;
        }
    }
    // From here n lies between 1 and kMaxRobots, since readPoints refuses empty and oversized
    // tables.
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
            // Testing ok in the loop condition keeps c[i] from being read when c is not a
            // three-element array, and stops at the first bad level. With maxLedPower at 50, a
            // level of 255 is refused.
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
    unsigned char builtIn[kPatternPoints][3];
    for (unsigned int k = 0; k < kPatternPoints; ++k) {
        for (int c = 0; c < 3; ++c) builtIn[k][c] = patternColour[k][c];
    }
    // Indexed like names above: 0 small, 1 middle, 2 big.
    int* xs[3] = {patternXSmall, patternXMiddle, patternXBig};
    int* ys[3] = {patternYSmall, patternYMiddle, patternYBig};
    for (std::size_t k = 0; k < n; ++k) {
        for (int size = 0; size < 3; ++size) {
            xs[size][k] = sizes[size][k].first;
            ys[size][k] = sizes[size][k].second;
        }
        for (int c = 0; c < 3; ++c) {
            // Without a "colours" list the four built-in colours repeat: of six points, point 4
            // takes colour 0 (red) and point 5 colour 1 (green). Their 255 levels are capped to
            // maxLedPower later, in handleRGBLed.
            patternColour[k][c] = colours.empty() ? builtIn[k % kPatternPoints][c]
                                                  : static_cast<unsigned char>(colours[k][static_cast<std::size_t>(c)]);
        }
    }
    // Replaces the count that useBuiltInPattern set. Entries from n on keep their earlier
    // contents, so readers must stay below this count; it also limits how many robots
    // startPositionController accepts.
    numTargetPoints = static_cast<unsigned int>(n);
    return 0;
}
