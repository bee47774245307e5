// gateway-check: tests a robot gateway against the robot link protocol,
// rule by rule, with the robots named turning on the spot at low speed.
#include <cstdio>

#include "Links.h"
#include "Options.h"
#include "Rules.h"
#include "platform/Os.h"

namespace {
void onStop(int) { Links::requestStop(); }
}  // namespace

int main(int argc, char** argv) {
    osKeepStandardStreamsOpen();
    CheckOptions options;
    int exitCode = 0;
    if (!parseCheckOptions(argc, argv, &options, &exitCode)) return exitCode;
    if (options.dry) {
        GatewayCheck::describe(options, stdout);
        return 0;
    }
    osOnStopRequest(onStop);
    Links links;
    std::string error;
    if (!links.open(options.gateway, &error)) {
        std::fprintf(stderr, "gateway-check: %s\n", error.c_str());
        return 3;
    }
    GatewayCheck check(options, links);
    bool interrupted = false;
    try {
        check.run(stdout);
    } catch (const StopRequested&) {
        interrupted = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gateway-check: %s\n", e.what());
        interrupted = true;
    }
    // Every way out passes here: the robots are told to stand before it ends.
    const std::string stopped = check.stopRobots();
    std::printf("stopped: %s\n", stopped.c_str());
    int passed = 0, failed = 0;
    for (const RuleResult& r : check.results()) (r.pass ? passed : failed)++;
    std::printf("%d passed, %d failed%s\n", passed, failed, interrupted ? " (interrupted before the end)" : "");
    std::fflush(stdout);
    if (interrupted) return 130;
    return failed == 0 ? 0 : 1;
}
