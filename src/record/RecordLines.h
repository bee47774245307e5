// The lines of a run recording (docs/recording.md): one JSON object per
// line, built here for the recorder's thread and shared with the reader.
#ifndef RECORD_LINES_H
#define RECORD_LINES_H

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RobotCommand.h"

class ViewDelta;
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
void appendTrackerLine(std::string& out, double t, const char* data, std::size_t size);
void appendCommandsLine(std::string& out, double t, const std::vector<RobotCommand>& commands);
void appendEventLine(std::string& out, double t, const std::string& name, const nlohmann::json& data);
// snapshotText is one JSON object (the live view's snapshot); anything else
// is kept as a string field instead, so the line stays readable.
void appendSnapshotLine(std::string& out, double t, const std::string& snapshotText);
// The same for the view's own JSON of a snapshot (snapshotJson), taken as it is.
void appendViewSnapshotLine(std::string& out, double t, const std::string& snapshotJson);
// A snapshot of the recorder's numbered chain written whole: "seq" and "s",
// lean (without the fields the reader works out: restoreDerivedFields).
void appendSnapshotFullLine(std::string& out, double t, const ViewSnapshot& s, unsigned long long seq);
// The same as the change from the chain's snapshot before ("d", the view's
// delta object with seq and base = seq - 1). False, out as it was, when no
// delta can say it (ViewDelta::append); then it goes whole.
bool appendSnapshotDeltaLine(std::string& out, double t, ViewDelta& delta, const ViewSnapshot& from,
                             const ViewSnapshot& to, unsigned long long seq);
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
