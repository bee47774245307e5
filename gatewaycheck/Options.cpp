#include "Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

namespace {

// "HOST:PORT" with a port 1..65535; the host is resolved after parsing.
bool splitHostPort(const std::string& text, std::string* host, int* port, std::string* why) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        *why = "'" + text + "' is not HOST:PORT";
        return false;
    }
    *host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        *why = "port '" + digits + "' is not a number 1..65535";
        return false;
    }
    *port = std::stoi(digits);
    if (*port < 1 || *port > 65535) {
        *why = "port " + digits + " is not in 1..65535";
        return false;
    }
    return true;
}

}  // namespace

bool parseCheckOptions(int argc, char** argv, CheckOptions* o, int* exitCode) {
    CLI::App app(
        "Tests a robot gateway against the robot link protocol (docs/robot-link-protocol.md), rule by rule.\n"
        "The robots named turn on the spot at low speed while it runs (about 10 s); every exit stops them.\n"
        "Prints PASS or FAIL per rule with what was seen, then 'N passed, M failed'; exits 1 on any failure.");
    std::string gateway;
    std::vector<long long> addresses;
    long long unknown = LLONG_MIN;
    app.add_option("gateway", gateway, "the gateway's UDP endpoint")->type_name("HOST:PORT")->required()->check(
        [](const std::string& text) {
            std::string host, why;
            int port = 0;
            return splitHostPort(text, &host, &port, &why) ? std::string() : why;
        });
    app.add_option("--address", addresses, "a robot's radio address (repeatable; at least one)")
        ->type_name("A")
        ->required()
        ->check(CLI::Range(static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    app.add_option("--speed", o->speed, "wheel speed of the turn on the spot, 5..20 (1 unit is about 0.3 cm/s)")
        ->type_name("S")
        ->capture_default_str()
        ->check(CLI::Range(5, 20));
    app.add_option("--answer-bound", o->answerBoundMs, "[ms] the 99th percentile of answer times allowed, 1..500")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 500.0));
    app.add_option("--unknown-address", unknown,
                   "an address the gateway knows no robot by (default: the largest given + 10000)")
        ->type_name("A")
        ->check(CLI::Range(static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    app.add_flag("--dry", o->dry, "list what would be sent, rule by rule, and send nothing");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help is no error; any other is a bad command line (2), as arena-sim says.
        *exitCode = app.exit(e) == 0 ? 0 : 2;
        return false;
    }
    std::set<long long> seen;
    for (long long a : addresses) {
        if (!seen.insert(a).second) {
            std::fprintf(stderr, "gateway-check: --address %lld is given twice\n", a);
            *exitCode = 2;
            return false;
        }
        o->addresses.push_back(static_cast<int>(a));
    }
    if (unknown == LLONG_MIN) {
        const long long largest = *std::max_element(addresses.begin(), addresses.end());
        const long long smallest = *std::min_element(addresses.begin(), addresses.end());
        if (largest <= INT_MAX - 10000) {
            unknown = largest + 10000;
        } else if (smallest >= static_cast<long long>(INT_MIN) + 10000) {
            unknown = smallest - 10000;
        } else {
            for (unknown = 0; seen.count(unknown) != 0; ++unknown) {
            }
        }
    }
    if (seen.count(unknown) != 0) {
        std::fprintf(stderr, "gateway-check: --unknown-address %lld is one of the robots tested\n", unknown);
        *exitCode = 2;
        return false;
    }
    o->unknownAddress = static_cast<int>(unknown);
    std::string host, why;
    int port = 0;
    splitHostPort(gateway, &host, &port, &why);
    std::string error;
    if (!osResolveIPv4(host.c_str(), &o->gateway.address, &error)) {
        std::fprintf(stderr, "gateway-check: gateway host '%s': %s\n", host.c_str(), error.c_str());
        *exitCode = 2;
        return false;
    }
    o->gateway.port = static_cast<std::uint16_t>(port);
    o->gatewayText = gateway;
    return true;
}
