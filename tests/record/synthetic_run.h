// A short made-up run of three robots written through RunRecorder, whose
// figures are known: identification (2 rounds, 2 s), three steps (every robot
// arrives in the first and the last), one contact (11 and 12, 15 px apart
// at 4.5 s), a silent tracker (8.0 to 8.5 s), a Stop from the view (9.0 to
// 9.4 s), frames at 30 Hz, frame-to-command latency 5 ms (40 ms for every
// 50th frame), a robot lost for 0.6 s. Shared by the report's tests.
#ifndef SYNTHETIC_RUN_H
#define SYNTHETIC_RUN_H

#include <string>
#include <vector>

struct SyntheticRun {
    std::vector<int> addresses;  // 11, 12, 13
    int frames = 0;              // tracker frames written
    int snapshots = 0;           // snapshot records written
    double lastTime = 0;         // [s] the last record's time
};

// Writes the run to path (compressed when it ends in .zst). False with
// *error when the file could not be written whole.
bool writeSyntheticRun(const std::string& path, SyntheticRun* run, std::string* error);

#endif
