// The CSV log of every control pass.
#ifndef CONTROLLER_CSV_LOG_H
#define CONTROLLER_CSV_LOG_H

// One row per robot, flushed at once.
void printDebugToFile();
// The log failed to write (errno in logErrno); rows are being lost.
extern const unsigned char& logFailed;
// Closed, nothing failed.
void resetCsvLog();

#endif
