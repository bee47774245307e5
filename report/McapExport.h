// A recorded run as MCAP messages, JSON-encoded with Foxglove's schemas, so
// the run opens in Foxglove (docs/recording.md, "MCAP"):
//   /robots   foxglove.SceneUpdate: per robot a body (a 4.5 cm cylinder in
//             its own colour), its heading (an arrow in its LED colour) and
//             its address as a label
//   /targets  foxglove.SceneUpdate: each robot's target as a flat disc, and
//             the pattern's points as small grey ones
//   /tf       foxglove.FrameTransform: the camera's image frame in the world
//   /events   foxglove.Log: the run's events as sentences
// Positions are the recording's pixels times its scale, in metres, in the
// frame "camera" (x right, y down the image, z into the floor), which /tf
// turns over into "world" (z up). Log times are the records' steady times
// [ns], counted from the wall clock when the recording was opened.
#ifndef MCAP_EXPORT_H
#define MCAP_EXPORT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "McapWriter.h"
#include "OutputFiles.h"

class McapExport {
public:
    struct Options {
        // [s] Scenes closer in time than this to the last one kept are left
        // out, so an hour stays a file one can open; 0 keeps every pass.
        double sceneInterval = 0;
        McapWriter::Options writer;
    };

    McapExport();
    explicit McapExport(Options options);
    ~McapExport();
    McapExport(const McapExport&) = delete;
    McapExport& operator=(const McapExport&) = delete;

    // Writes to path through a temporary beside it (OutputFile: path +
    // ".part", moved onto path by Close), path checked against rules. False
    // with *error when it cannot be made.
    bool Open(const std::string& path, const OutputRules& rules, std::string* error);
    // Into bytes instead (tests, benchmarks): every byte is appended there.
    void OpenInMemory(std::string* bytes);
    // One record of the recording, in file order.
    void Add(const nlohmann::json& record);
    // Finishes the file. False with *error when it could not be written whole
    // (then nothing is left under the name).
    bool Close(std::string* error);

    std::uint64_t Messages() const { return mWriter ? mWriter->Messages() : 0; }
    std::uint64_t Scenes() const { return mScenes; }
    std::uint64_t Bytes() const { return mWriter ? mWriter->Bytes() : 0; }
    std::uint32_t Chunks() const { return mWriter ? mWriter->Chunks() : 0; }
    // [s] from the first scene to the last
    double SceneSpan() const { return mScenes ? static_cast<double>(mLastScene - mFirstScene) / 1e9 : 0; }

private:
    void Begin();
    std::uint64_t TimeOf(const nlohmann::json& record);
    void Snapshot(std::uint64_t time, const nlohmann::json& s);
    void Log(std::uint64_t time, int level, const std::string& message);
    void Frame(std::uint64_t time);
    double Scale(const nlohmann::json& s);

    Options mOptions;
    std::unique_ptr<McapWriter> mWriter;
    std::unique_ptr<OutputFile> mFile;
    int mErrno = 0;
    std::uint16_t mRobots = 0, mTargets = 0, mTf = 0, mEvents = 0;

    bool mFirstRecord = true;
    std::uint64_t mAnchor = 0;    // [ns] the wall clock at the recording's start
    std::uint64_t mLastTime = 0;  // [ns] the latest log time written: times never go back
    bool mAnyTime = false;
    double mCalibratedCmPerPx = 0;  // [cm/px] from the calibrate event
    double mHeaderDiameterPx = 0;   // [px] from the header's options
    bool mSaidNoScale = false;
    std::uint64_t mScenes = 0;
    bool mAnyScene = false;
    std::uint64_t mFirstScene = 0, mLastScene = 0, mLastTargets = 0, mLastFrame = 0;  // [ns]
    bool mAnyTargets = false, mAnyFrame = false;
    std::vector<std::pair<int, std::pair<int, int>>> mTargetsShown;  // address, target [px]
    std::vector<std::pair<int, int>> mPatternShown;                  // the pattern's points [px]
    std::string mText;
};

#endif
