// The lines of a run recording (docs/recording.md): one JSON object per
// line, built here for the recorder's thread and shared with the reader.
#ifndef RECORD_LINES_H
#define RECORD_LINES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "RobotCommand.h"

struct ViewSnapshot;

// The format's version in the header line; a reader refuses none but says it.
const int kRecordingVersion = 1;

// Standard base64 (RFC 4648, with padding) of size bytes, appended to out.
void appendBase64(std::string& out, const char* data, std::size_t size);
// Decodes standard base64 with padding; false (out unspecified) on any
// character outside the alphabet, a bad length or misplaced padding.
bool decodeBase64(const std::string& text, std::string* out);

// A number as JSON: the shortest text that reads back as the same double;
// null when it is not finite.
void appendJsonDouble(std::string& out, double v);

// Each appends one whole line, ending in '\n', to out.
// Tracker bytes that are all printable ASCII, tabs and line ends (the
// tracker's sentences) go as a JSON string ("text"), any others as base64.
void appendTrackerLine(std::string& out, double t, const char* data, std::size_t size);
void appendCommandsLine(std::string& out, double t, const std::vector<RobotCommand>& commands);
void appendEventLine(std::string& out, double t, const std::string& name, const nlohmann::json& data);
// snapshotText is one JSON object (the live view's snapshot); anything else
// is kept as a string field instead, so the line stays readable.
void appendSnapshotLine(std::string& out, double t, const std::string& snapshotText);
// The same for the view's own JSON of a snapshot (snapshotJson), taken as it is.
void appendViewSnapshotLine(std::string& out, double t, const std::string& snapshotJson);
// A snapshot of the recorder's numbered chain written whole: "seq" and "s",
// lean (without the fields the reader works out: restoreDerivedFields), and
// "fields", the names of a row's values in the deltas that follow it.
void appendSnapshotFullLine(std::string& out, double t, const ViewSnapshot& s, unsigned long long seq);

// The robot fields a snapshot row can carry, in their order: those of the
// view's JSON but the address (each row's first value) and the derived ones.
const std::vector<const char*>& snapshotRowFields();

// Writes a snapshot of the recorder's chain as the change from the one
// before: a "d" object with seq, base = seq - 1, the snapshot's changed
// fields as the view's delta writes them, the robots that changed as
// "rows", each [address, mask, values...] where bit n of mask says the
// row holds the value of snapshotRowFields()[n] (a new robot: every one),
// in that order, and the addresses gone as "removed". New robots come after
// the others. Keeps its matching scratch from call to call; from is to of
// the call before when seq follows its seq (the recorder's chain).
class SnapshotRows {
public:
    // False, out as it was, when no delta can say it: an address twice, or
    // robots in another order (then the snapshot goes whole).
    bool appendDeltaLine(std::string& out, double t, const ViewSnapshot& from, const ViewSnapshot& to,
                         unsigned long long seq);

private:
    bool match(const ViewSnapshot& from, const ViewSnapshot& to, unsigned long long seq);
    std::vector<std::pair<int, int>> mFromByAddress;  // (address, index in from), sorted
    std::vector<int> mAdded;                          // addresses new in to
    std::vector<int> mMatch;                          // per robot of to: its index in from, -1 new
    std::vector<char> mMatched;                       // per robot of from: still in to
    // The seq of the snapshot matched last, whose addresses all differ; 0: none.
    unsigned long long mDistinctSeq = 0;
};

// steadyStart [s]: the steady clock at t = 0; left out when not finite.
void appendHeaderLine(std::string& out, double t, double wallStart, const nlohmann::json& options,
                      const nlohmann::json& pattern, const nlohmann::json& identification,
                      double steadyStart = std::nan(""));
// Puts into a snapshot object (the view's JSON) the fields a lean line left
// out, worked out as the program works them out: each centimetre figure from
// its pixels and cmPerPixel (null while that is 0), to 1/100 cm. A field
// already there is kept, so whole snapshots of older files stay as written.
void restoreDerivedFields(nlohmann::json& snapshot);
// The fields restoreDerivedFields works out: each centimetre field and the
// pixel field it comes from (in each robot, and in the snapshot itself).
struct DerivedField {
    const char* cm;
    const char* px;
};
const std::size_t kRobotDerivedCount = 4, kSnapshotDerivedCount = 2;
extern const DerivedField kRobotDerivedFields[kRobotDerivedCount];
extern const DerivedField kSnapshotDerivedFields[kSnapshotDerivedCount];
// [cm/px] The scale restoreDerivedFields works from; false when snapshot is
// not the view's (no cmPerPixel that is a number or null): nothing is derived.
bool derivationScale(const nlohmann::json& snapshot, double* cmPerPx);
// Sets object[field.cm] from object[field.px] as restoreDerivedFields does,
// or erases it when there is no pixel figure (nor null) to work it out from;
// true when the field is there after.
bool deriveField(nlohmann::json& object, const DerivedField& field, double cmPerPx);
// records dropped so far; final on the last line Close writes.
void appendDroppedLine(std::string& out, double t, unsigned long long records, bool final);

#endif
