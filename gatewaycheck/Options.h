// gateway-check's command line.
#ifndef GATEWAYCHECK_OPTIONS_H
#define GATEWAYCHECK_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Os.h"

struct CheckOptions {
    OsEndpoint gateway;              // resolved HOST:PORT
    std::string gatewayText;         // as typed
    std::vector<int> addresses;      // robots to test, in the order given
    int speed = 10;                  // wheel speed units of the turn on the spot
    double answerBoundMs = 25;       // [ms] the p99 answer time allowed
    int unknownAddress = 0;          // an address the gateway must not know
    bool dry = false;                // list what would be sent, send nothing
};

// Parses argv; false with the exit code to return (0 for --help) and the
// text already printed.
bool parseCheckOptions(int argc, char** argv, CheckOptions* options, int* exitCode);

#endif
