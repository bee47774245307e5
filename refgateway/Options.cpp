#include "Options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "SerialBackend.h"

namespace refgateway {
namespace {

// A whole decimal number 1..INT_MAX, nothing else (no sign, no blanks).
bool parsePositive(const std::string& text, long long limit, long long* out) {
    if (text.empty() || text.size() > 10) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < 1 || v > limit) return false;
    *out = v;
    return true;
}

}  // namespace

bool parseAddressText(const std::string& text, std::vector<int>* out, std::string* error) {
    const std::size_t dash = text.find('-');
    long long first = 0, last = 0;
    const bool ok = dash == std::string::npos
                        ? parsePositive(text, INT_MAX, &first) && ((last = first), true)
                        : parsePositive(text.substr(0, dash), INT_MAX, &first) &&
                              parsePositive(text.substr(dash + 1), INT_MAX, &last);
    if (!ok) {
        *error = text + ": not a robot address (a whole number from 1, or a range such as 2001-2010)";
        return false;
    }
    if (last < first) {
        *error = text + ": the range ends before it begins";
        return false;
    }
    if (last - first + 1 + static_cast<long long>(out->size()) > kMostRobots) {
        *error = text + ": more than " + std::to_string(kMostRobots) + " robots in all";
        return false;
    }
    for (long long a = first; a <= last; ++a) out->push_back(static_cast<int>(a));
    return true;
}

bool parseBackendText(const std::string& text, Options* options, std::string* error) {
    if (text == "print") {
        options->backend = "print";
        return true;
    }
    const std::string prefix = "serial:";
    if (text.compare(0, prefix.size(), prefix) != 0) {
        *error = text + ": expected print or serial:DEVICE[:BAUD]";
        return false;
    }
    std::string device = text.substr(prefix.size());
    int baud = 115200;
    // A last part of digits alone is the baud rate; anything else belongs to
    // the device's name (/dev/serial/by-path names hold colons).
    const std::size_t colon = device.rfind(':');
    const std::string last = colon == std::string::npos ? std::string() : device.substr(colon + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) {
        long long b = 0;
        if (!parsePositive(last, INT_MAX, &b) || !serialBaudSupported(static_cast<int>(b))) {
            *error = text + ": the baud rate must be one of 9600, 19200, 38400, 57600, 115200, "
                                           "230400, 460800, 921600";
            return false;
        }
        baud = static_cast<int>(b);
        device.erase(colon);
    }
    if (device.empty()) {
        *error = text + ": no device (serial:/dev/ttyUSB0, say)";
        return false;
    }
    options->backend = "serial";
    options->device = device;
    options->baud = baud;
    return true;
}

std::string addressList(const std::vector<int>& addresses) {
    std::string out;
    for (std::size_t k = 0; k < addresses.size();) {
        std::size_t end = k;
        while (end + 1 < addresses.size() && addresses[end + 1] == addresses[end] + 1) ++end;
        if (!out.empty()) out += ", ";
        out += std::to_string(addresses[k]);
        if (end > k) out += "-" + std::to_string(addresses[end]);
        k = end + 1;
    }
    return out;
}

bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    CLI::App app(
        "Reference robot gateway: serves the robot link protocol on a UDP port and hands each applied\n"
        "command to a backend (one text line per command on standard output, or to a serial port).\n"
        "Messages go to standard error; SIGINT or SIGTERM stops every robot, then it ends.",
        "reference-gateway");
    app.set_help_flag("-h,--help", "print this help and exit");
    std::vector<std::string> addressTexts;
    std::string backendText = "print";
    app.add_option("--bind", options->bind, "the IPv4 address to listen on (0.0.0.0: every address)")
        ->capture_default_str()
        ->check(CLI::ValidIPV4);
    app.add_option("--port", options->port, "the UDP port to listen on (0: any free one, named at start-up)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--address", addressTexts,
                   "a robot's radio address, or a range such as 2001-2010; repeat for more robots")
        ->required()
        ->take_all()
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                std::vector<int> ignored;
                std::string why;
                return parseAddressText(text, &ignored, &why) ? std::string() : why;
            },
            "ADDRESS|FIRST-LAST"));
    app.add_option("--backend", backendText, "print, or serial:DEVICE[:BAUD] (BAUD 115200 unless given)")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
                Options ignored;
                std::string why;
                return parseBackendText(text, &ignored, &why) ? std::string() : why;
            },
            "print|serial:DEVICE[:BAUD]"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        options->help = true;
        options->helpText = app.help();
        return true;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    options->addresses.clear();
    for (const std::string& text : addressTexts) {
        if (!parseAddressText(text, &options->addresses, error)) {
            *error = "--address: " + *error;
            return false;
        }
    }
    std::set<int> seen;
    for (int a : options->addresses) {
        if (!seen.insert(a).second) {
            *error = "--address: robot " + std::to_string(a) + " given twice";
            return false;
        }
    }
    if (!parseBackendText(backendText, options, error)) {
        *error = "--backend: " + *error;
        return false;
    }
    return true;
}

}  // namespace refgateway
