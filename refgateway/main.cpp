// reference-gateway: the robot link's gateway, with the protocol's rules kept
// in one place and the radio left to a backend (Backend.h).
#include <csignal>
#include <cstdio>
#include <memory>

#include "Gateway.h"
#include "Options.h"
#include "SerialBackend.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;  // the signal that asked, 0 until one did
void requestStop(int signal) { stopRequested = signal; }
}  // namespace

int main(int argc, char** argv) {
    osKeepStandardStreamsOpen();
    refgateway::Options options;
    std::string error;
    if (!refgateway::parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "reference-gateway: %s\nTry 'reference-gateway --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(options.helpText.c_str(), stdout);
        return 0;
    }
    osOnStopRequest(requestStop);

    std::unique_ptr<refgateway::Backend> backend;
    if (options.backend == "serial") {
        auto serial = std::make_unique<refgateway::SerialBackend>();
        if (!serial->open(options.device, options.baud, &error)) {
            std::fprintf(stderr, "reference-gateway: %s\n", error.c_str());
            return 1;
        }
        backend = std::move(serial);
    } else {
        backend = std::make_unique<refgateway::PrintBackend>(stdout);
    }

    refgateway::ReferenceGateway gateway(options.addresses, *backend);
    OsEndpoint at;
    osParseIPv4(options.bind.c_str(), &at.address);
    at.port = static_cast<std::uint16_t>(options.port);
    if (!gateway.listen(at, &error)) {
        std::fprintf(stderr, "reference-gateway: %s\n", error.c_str());
        return 1;
    }
    const std::vector<int>& a = options.addresses;
    std::fprintf(stderr, "reference-gateway: listening on %s:%d for %zu robot%s (%s), backend %s\n",
                 options.bind.c_str(), gateway.port(), a.size(), a.size() == 1 ? "" : "s",
                 refgateway::addressList(a).c_str(), backend->describe().c_str());
    if (!backend->reportsBack())
        std::fprintf(stderr, "reference-gateway: the robots report nothing back: STATEs carry no obstacles, a "
                             "full battery and the heading of the commanded speeds\n");
    const bool ok = gateway.serve(&stopRequested, &error);
    if (!ok) std::fprintf(stderr, "reference-gateway: %s\n", error.c_str());
    std::fprintf(stderr, "reference-gateway: every robot told to stop and darken\n");
    osShutdownDone();
    if (!ok) return 1;
    return stopRequested != 0 ? 128 + static_cast<int>(stopRequested) : 0;
}
