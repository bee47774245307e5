#include "TagMap.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "MySwisTrackClient.h"  // printableCut
#include "platform/Os.h"

namespace {

// [bytes] A hundred entries take under 2 KiB.
const std::size_t kMostTagFileBytes = 1024 * 1024;

// A JSON key that is a robot address: decimal digits only, above 0, fits an int.
bool addressKey(const std::string& key, int* address) {
    if (key.empty() || key.size() > 10) return false;
    long long v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 2147483647LL) return false;
    *address = static_cast<int>(v);
    return true;
}

}  // namespace

bool parseTagMap(const std::string& text, std::vector<TagEntry>* entries, std::string* error) {
    entries->clear();
    // Keys seen at the top level: a repeated one would silently keep the later.
    std::set<std::string> keys;
    std::string repeated;
    const nlohmann::json::parser_callback_t watch = [&](int d, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& value) {
        if (event == nlohmann::json::parse_event_t::key && d == 1 && value.is_string() &&
            !keys.insert(value.get<std::string>()).second && repeated.empty()) {
            repeated = value.get<std::string>();
        }
        return true;
    };
    const nlohmann::json file = nlohmann::json::parse(text, watch, false);
    if (file.is_discarded()) {
        *error = "is not valid JSON";
        return false;
    }
    if (!file.is_object()) {
        *error = "is not a JSON object of robot addresses to tag ids ({\"2001\": 1, ...})";
        return false;
    }
    if (!repeated.empty()) {
        *error = "lists robot " + printableCut(repeated) + " twice";
        return false;
    }
    if (file.empty()) {
        *error = "lists no robot";
        return false;
    }
    std::map<int, int> addressOfTag;
    for (auto it = file.begin(); it != file.end(); ++it) {
        TagEntry e;
        if (!addressKey(it.key(), &e.address)) {
            *error = "has \"" + printableCut(it.key()) + "\", which is no robot address (a whole number above 0)";
            return false;
        }
        const nlohmann::json& v = it.value();
        const bool whole = v.is_number_integer() || v.is_number_unsigned();
        if (!whole || v.get<long long>() < 0 || v.get<long long>() > kMostTagId) {
            *error = "gives robot " + std::to_string(e.address) + " the tag " + printableCut(v.dump()) +
                     " (tag ids are whole numbers 0 to " + std::to_string(kMostTagId) + ")";
            return false;
        }
        e.tag = v.get<int>();
        const auto taken = addressOfTag.find(e.tag);
        if (taken != addressOfTag.end()) {
            *error = "gives tag " + std::to_string(e.tag) + " to robots " + std::to_string(taken->second) + " and " +
                     std::to_string(e.address) + " (each robot needs a tag of its own)";
            return false;
        }
        addressOfTag[e.tag] = e.address;
        entries->push_back(e);
    }
    std::sort(entries->begin(), entries->end(), [](const TagEntry& a, const TagEntry& b) { return a.address < b.address; });
    return true;
}

bool readTagMapFile(const std::string& path, std::vector<TagEntry>* entries, std::string* error) {
    std::string text;
    if (!osReadRegularFile(path.c_str(), kMostTagFileBytes, &text, error)) return false;
    return parseTagMap(text, entries, error);
}

std::string tagMapRobotsFault(const std::vector<TagEntry>& entries, const int* addresses, unsigned int count) {
    for (unsigned int k = 0; k < count; ++k) {
        bool found = false;
        for (const TagEntry& e : entries) found = found || e.address == addresses[k];
        if (!found) return "gives robot " + std::to_string(addresses[k]) + " no tag";
    }
    for (const TagEntry& e : entries) {
        bool typed = false;
        for (unsigned int k = 0; k < count; ++k) typed = typed || e.address == addresses[k];
        if (!typed) {
            return "names robot " + std::to_string(e.address) + ", which is not one of the robots given";
        }
    }
    return "";
}
