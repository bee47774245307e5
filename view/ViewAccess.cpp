// Who the live view answers: this run's token and the Host rule against rebinding pages.
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LiveView.h"

std::string newViewToken() {
    std::random_device entropy;  // the system's source (/dev/urandom here)
    std::string token;
    for (int k = 0; k < 4; ++k) {
        char part[9];
        // Zero padding keeps every part at 8 digits (0x1f becomes 0000001f), so four parts give
        // 32; part has one more byte for the terminator.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned int>(entropy()));
        token += part;
    }
    return token;
}

namespace {

// 1..3 digits, at most 255.
bool octet(const std::string& s) {
    // The length check comes before stoi, which would throw on an empty string or on a number too
    // large for int.
    if (s.empty() || s.size() > 3) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(s) <= 255;
}

bool loopbackV4(const std::string& name) {
    // Starting with one empty part makes n dots give n + 1 parts. "127..1" has three and is
    // refused by the count, "127.0..1" has four and is refused by octet for its empty one.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 4) return false;
    for (const std::string& p : parts) {
        if (!octet(p)) return false;
    }
    return parts[0] == "127";
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7f can have, hence the
    // cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool viewHostAllowed(const std::string& hostHeader, const std::string& boundHost, int boundPort,
                     const std::string& publicHost) {
    const std::string host = lower(hostHeader);
    std::string name, port;
    // The colons inside brackets belong to the IPv6 address, so a port is looked for only after
    // the closing one.
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(0, close + 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            // A second colon means an IPv6 address without brackets: "::1" would split into an
            // empty name and port ":1", and is refused here.
            if (port.empty() || port.find(':') != std::string::npos) return false;
        }
    }
    if (!port.empty()) {
        // At most five digits, so stoi stays within 99999 and cannot throw.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(port) != boundPort) return false;
    }
    if (name.empty()) return false;
    const std::string bound = lower(boundHost);
    // A bound IPv6 address without brackets gets them here, because name keeps its own: "::1" is
    // compared as "[::1]".
    const std::string boundName = bound.find(':') != std::string::npos ? "[" + bound + "]" : bound;
    if (!publicHost.empty() && name == lower(publicHost)) return true;
    return name == boundName || name == "localhost" || name == "[::1]" || loopbackV4(name);
}

std::string viewQueryToken(const std::string& target) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) return std::string();
    std::size_t at = query + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        if (target.compare(at, 6, "token=") == 0 && end >= at + 6) return target.substr(at + 6, end - at - 6);
        at = end + 1;
    }
    return std::string();
}

bool LiveView::TokenMatches(const std::string& candidate) const {
    // Equal lengths are required before the loop, which indexes candidate by the token's size.
    if (candidate.size() != mToken.size()) return false;
    unsigned char differ = 0;
    for (std::size_t k = 0; k < mToken.size(); ++k) {
        // XOR leaves a bit set wherever two characters differ and OR keeps it, so the loop runs to
        // the end with no early exit.
        differ = static_cast<unsigned char>(differ | (candidate[k] ^ mToken[k]));
    }
    return differ == 0;
}
