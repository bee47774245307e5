// The run's recording (--record FILE): the tracker's bytes as read, every
// batch the robot link sent, the run's events and the live view's snapshot
// of every pass, into one file (docs/recording.md). Written by a thread of
// its own: nothing here waits for the disk.
#ifndef PROGRAM_RECORDING_H
#define PROGRAM_RECORDING_H

#include <string>

struct Settings;

// Opens path and writes the header (the options, the pattern); from here the
// tracker's reads and the link's batches are recorded as they happen. False
// with *error (worded to follow "position-controller: ") when the file
// cannot be made; then nothing is recorded.
bool startRecording(const std::string& path, const Settings& settings, std::string* error);
// After a pass (passRan: on tracker bytes) or a wait's poll: the events
// (phase, halts and why, Stop and Resume, steps, identifications and their
// cause, the tracker's state, the formation) and, after a pass, the snapshot.
void recordPass(bool passRan);
// Starts making the report of the recording so far on a thread of its own
// (nothing when one is being made); false without a recording.
bool startReportSoFar();
// The page the last start made, once, into *page; false while none is new.
bool takeReportSoFar(std::string* page);
// Closes the file (waiting at most 2 s for its disk); a line on standard
// error if records were dropped or the recording stopped (a full disk);
// writes the report beside it, waiting at most 5 s for it: past that a line
// names the recording and the run-report command that makes the page. The
// report page's file when it was written, else empty (also without a
// recording). Called after the robots are stopped. why, when given, is the
// end record's reason (the view's words for the end).
std::string endRecording(const std::string& why = std::string());
// The program's exit status, returned from main; when a report was given
// up while still being made, the program ends here at once with it.
int leaveProgram(int status);

#endif
