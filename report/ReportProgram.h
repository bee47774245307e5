// run-report FILE [-o report.html] [--csv FILE] [--mcap FILE] [--force]: the
// recording's report page and, if asked, its CSV and its MCAP file. The
// program's whole work, callable from tests.
#ifndef REPORT_PROGRAM_H
#define REPORT_PROGRAM_H

#include <csignal>
#include <ostream>

// 0 when written; 1 when the recording or an output cannot be read or
// written (a recording of no record, or one past a reading limit, too); 2
// for a bad command line; 128 + N when *stop turned N (a signal) while the
// recording was read. Messages go to err, the outcome to out.
int runReport(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
              const volatile std::sig_atomic_t* stop = nullptr);

#endif
