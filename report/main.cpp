// run-report: the report page of a recorded run (ReportProgram.h).
#include <csignal>
#include <iostream>

#include "ReportProgram.h"

namespace {
volatile std::sig_atomic_t stopSignal = 0;
void requestStop(int signal) { stopSignal = signal; }
}  // namespace

int main(int argc, char** argv) {
    // A long read ends at the next block of the file, with a message, no page written.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    return runReport(argc, argv, std::cout, std::cerr, &stopSignal);
}
