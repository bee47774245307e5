// The CSV log of every control pass.
#ifndef CONTROLLER_CSV_LOG_H
#define CONTROLLER_CSV_LOG_H

#include <cstddef>

// One row per robot into the log's queue (the numbers; the writer formats
// them); returns at once, whatever the disk does. When the queue is full
// the pass's rows are dropped whole and counted (csvLogHealth().rowsLost).
void printDebugToFile();

struct CsvLogLimits {
    std::size_t queueRows = 16384;  // [rows] waiting, 64 bytes each: some 5 s of 100 robots at 30 passes/s
    double writeSeconds = 0.2;      // [s] between the writer's wake-ups; half a queue wakes it at once
    double closeSeconds = 0.5;      // [s] longest the close waits for the disk
};
// For the next enableDebugToFile.
void setCsvLogLimits(const CsvLogLimits& limits);
// Closed, nothing failed, the limits as built.
void resetCsvLog();

#endif
