#include "McapExport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstring>

#include "FoxgloveSchemas.h"
#include "RecordFields.h"

using nlohmann::json;
namespace rf = record_fields;

namespace {

const double kRobotDiameterCm = 4.5;          // every robot is this wide
const double kBodyHeight = 0.02;              // [m] the drawn body's height
const double kFallbackCmPerPx = 0.1;          // [cm/px] without any scale: 1 px drawn as 1 mm
const std::uint64_t kSecond = 1000000000ull;  // [ns]
const char kFrame[] = "camera";
const double kPi = 3.14159265358979323846;
const double kFarM = 1000;  // [m] a centre farther from the image's corner is damage: not drawn

// v to decimals places, without trailing zeros ("0" for -0 and for what is not finite).
void appendFixed(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) v = 0;
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) {
        out += '0';
        return;
    }
    if (std::memchr(buffer, '.', static_cast<std::size_t>(n)) != nullptr) {
        while (n > 0 && buffer[n - 1] == '0') --n;
        if (n > 0 && buffer[n - 1] == '.') --n;
    }
    if ((n == 2 && buffer[0] == '-' && buffer[1] == '0') || n == 0) {
        out += '0';
        return;
    }
    out.append(buffer, static_cast<std::size_t>(n));
}

void appendTime(std::string& out, std::uint64_t ns) {
    out += "{\"sec\":";
    out += std::to_string(ns / kSecond);
    out += ",\"nsec\":";
    out += std::to_string(ns % kSecond);
    out += '}';
}

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

void appendColor(std::string& out, const Rgba& c) {
    out += "{\"r\":";
    appendFixed(out, c.r, 3);
    out += ",\"g\":";
    appendFixed(out, c.g, 3);
    out += ",\"b\":";
    appendFixed(out, c.b, 3);
    out += ",\"a\":";
    appendFixed(out, c.a, 3);
    out += '}';
}

// The live view's colour of a robot (view/web/draw.js, robotColour): hues a
// golden angle apart by address, saturation 72 %, three lightnesses.
Rgba robotColour(int address) {
    const long a = std::labs(static_cast<long>(address));
    const double hue = std::fmod(std::round(std::fmod(static_cast<double>(a) * 137.508, 360.0)), 360.0);
    static const double kLight[] = {0.38, 0.50, 0.30};
    const double l = kLight[a % 3], s = 0.72;
    const double c = (1 - std::fabs(2 * l - 1)) * s;
    const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
    const double m = l - c / 2;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue / 60.0)) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    return {r + m, g + m, b + m, 1};
}

// The LED levels (0..50 each) as a colour; a dark LED as dark grey.
Rgba ledColour(const json& led) {
    if (!led.is_array() || led.size() != 3) return {0.25, 0.25, 0.25, 1};
    double v[3];
    for (std::size_t k = 0; k < 3; ++k)
        v[k] = led[k].is_number() ? std::max(0.0, std::min(led[k].get<double>(), 50.0)) / 50 : 0;
    if (v[0] + v[1] + v[2] == 0) return {0.25, 0.25, 0.25, 1};
    return {v[0], v[1], v[2], 1};
}

// A pose at (x, y, z) [m] turned by angle [rad] about the frame's z.
void appendPose(std::string& out, double x, double y, double z, double angle) {
    out += "{\"position\":{\"x\":";
    appendFixed(out, x, 4);
    out += ",\"y\":";
    appendFixed(out, y, 4);
    out += ",\"z\":";
    appendFixed(out, z, 4);
    out += "},\"orientation\":{\"x\":0,\"y\":0,\"z\":";
    appendFixed(out, std::sin(angle / 2), 4);
    out += ",\"w\":";
    appendFixed(out, std::cos(angle / 2), 4);
    out += "}}";
}

void appendJsonString(std::string& out, const std::string& s) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// An entity's opening fields, up to its primitives.
void beginEntity(std::string& out, std::uint64_t time, const std::string& id) {
    out += "{\"timestamp\":";
    appendTime(out, time);
    out += ",\"frame_id\":\"";
    out += kFrame;
    out += "\",\"id\":\"";
    out += id;  // made here of letters and digits only
    out += "\",\"lifetime\":{\"sec\":0,\"nsec\":0},\"frame_locked\":false,\"metadata\":[]";
}

// A scene that replaces everything on its topic.
void beginScene(std::string& out, std::uint64_t time) {
    out.clear();
    out += "{\"deletions\":[{\"timestamp\":";
    appendTime(out, time);
    out += ",\"type\":1,\"id\":\"\"}],\"entities\":[";
}

// The sentence of one event (docs/recording.md lists them) and its level.
std::string eventSentence(const std::string& name, const json& data, int* level) {
    *level = 2;  // INFO
    const std::string reason = rf::text(data, "reason");
    auto numberText = [&](const char* key, int decimals) {
        std::string out;
        appendFixed(out, rf::number(data, key), decimals);
        return out;
    };
    if (name == "phase") {
        std::string s = "phase " + rf::text(data, "phase");
        if (!rf::text(data, "from").empty()) s += " (from " + rf::text(data, "from") + ")";
        if (!reason.empty()) s += ": " + reason;
        return s;
    }
    if (name == "halt") {
        *level = 3;
        return "robots halted: " + (reason.empty() ? std::string("no reason given") : reason);
    }
    if (name == "halt-end") return "halt ended" + (reason.empty() ? std::string() : " (" + reason + ")");
    if (name == "stop") return "Stop from the view";
    if (name == "resume") return "Resume from the view";
    if (name == "identify") {
        const auto ok = data.find("ok");
        const bool failed = ok != data.end() && ok->is_boolean() && !ok->get<bool>();
        if (failed) *level = 3;
        std::string s = failed ? "identification failed" : "robots identified";
        s += " (" + (rf::text(data, "mode").empty() ? std::string("?") : rf::text(data, "mode")) + ", " +
             numberText("seconds", 1) + " s";
        int rounds = 0;
        if (rf::integer(data, "rounds", &rounds)) s += ", " + std::to_string(rounds) + " rounds";
        return s + ")";
    }
    if (name == "identify-again") return "identifying again: " + rf::text(data, "cause");
    if (name == "calibrate") {
        return "calibrated: a robot " + numberText("robotDiameterPx", 1) + " px across, " +
               numberText("cmPerPx", 4) + " cm/px, safety distance " + numberText("safetyDistancePx", 1) +
               " px";
    }
    if (name == "step") {
        int step = 0;
        // The event ends its step (the terminal's count) as the next begins.
        return rf::integer(data, "step", &step) && step < std::numeric_limits<int>::max()
                   ? "step " + std::to_string(step) + " done, step " + std::to_string(step + 1) + " began"
                   : "a step done";
    }
    if (name == "formed") return "formed " + numberText("seconds", 1) + " s after driving began";
    if (name == "tracker" || name == "reconnect") {
        const std::string state = rf::text(data, "state");
        if (state != "ok") *level = 3;
        return "tracker " + state +
               (rf::text(data, "was").empty() ? std::string() : " (was " + rf::text(data, "was") + ")");
    }
    if (name == "end") return "run ended: " + rf::text(data, "why");
    return data.is_null() ? name : name + " " + data.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

McapExport::McapExport() : McapExport(Options()) {}

McapExport::McapExport(Options options) : mOptions(std::move(options)) {
    if (mOptions.writer.library.empty()) mOptions.writer.library = "run-report";
}

McapExport::~McapExport() = default;

bool McapExport::Open(const std::string& path, const OutputRules& rules, std::string* error) {
    mFile = std::make_unique<OutputFile>();
    if (!mFile->Open(path, rules, "the MCAP file", error)) {
        mFile.reset();
        return false;
    }
    std::FILE* file = mFile->File();
    mWriter = std::make_unique<McapWriter>(
        [this, file](const char* data, std::size_t size) {
            errno = 0;
            if (std::fwrite(data, 1, size, file) == size) return true;
            mErrno = errno;
            return false;
        },
        mOptions.writer);
    Begin();
    return true;
}

void McapExport::OpenInMemory(std::string* bytes) {
    mWriter = std::make_unique<McapWriter>(
        [bytes](const char* data, std::size_t size) {
            bytes->append(data, size);
            return true;
        },
        mOptions.writer);
    Begin();
}

void McapExport::Begin() {
    mWriter->Start();
    const std::uint16_t scene = mWriter->AddSchema("foxglove.SceneUpdate", "jsonschema", sceneUpdateSchema());
    const std::uint16_t frame =
        mWriter->AddSchema("foxglove.FrameTransform", "jsonschema", frameTransformSchema());
    const std::uint16_t log = mWriter->AddSchema("foxglove.Log", "jsonschema", logSchema());
    mRobots = mWriter->AddChannel(scene, "/robots", "json");
    mTargets = mWriter->AddChannel(scene, "/targets", "json");
    mTf = mWriter->AddChannel(frame, "/tf", "json");
    mEvents = mWriter->AddChannel(log, "/events", "json");
}

bool McapExport::Close(std::string* error) {
    if (mWriter == nullptr) return true;
    const bool written = mWriter->Finish();
    if (mFile == nullptr) {
        if (!written) *error = "cannot make the MCAP data";
        return written;
    }
    const bool ok = mFile->Commit(!written, mErrno, error);
    mFile.reset();
    return ok;
}

std::uint64_t McapExport::TimeOf(const json& record) {
    const double t = rf::number(record, "t");
    // [s] beyond a century of run the time is taken for damage
    if (std::isfinite(t) && t >= 0 && t < 3.2e9) {
        const std::uint64_t ns = mAnchor + static_cast<std::uint64_t>(std::llround(t * 1e9));
        if (!mAnyTime || ns > mLastTime) mLastTime = ns;
        mAnyTime = true;
    }
    return mLastTime;
}

void McapExport::Add(const json& record) {
    if (mWriter == nullptr || mWriter->Failed() || !record.is_object()) return;
    const std::string kind = rf::text(record, "k");
    if (mFirstRecord && kind == "header") {
        // Anchored at the wall clock of the file's start, if it is a sane one (1970..2100).
        const double wall = rf::number(record, "wallStart");
        if (std::isfinite(wall) && wall > 0 && wall < 4.1e9) {
            // Whole seconds and the fraction apart: wall * 1e9 is past a double's exact integers.
            const double whole = std::floor(wall);
            mAnchor = static_cast<std::uint64_t>(whole) * kSecond +
                      static_cast<std::uint64_t>(std::llround((wall - whole) * 1e9));
        }
    }
    mFirstRecord = false;
    const std::uint64_t time = TimeOf(record);
    if (kind == "header") {
        const auto options = record.find("options");
        if (options != record.end() && options->is_object()) {
            const double d = rf::number(*options, "robotDiameterPx");
            if (std::isfinite(d) && d > 0) mHeaderDiameterPx = d;
        }
    } else if (kind == "event") {
        const std::string name = rf::text(record, "name");
        const auto data = record.find("data");
        const json& fields = data != record.end() ? *data : json();
        if (name == "calibrate" && fields.is_object()) {
            const double scale = rf::number(fields, "cmPerPx");
            if (std::isfinite(scale) && scale > 0) mCalibratedCmPerPx = scale;
        }
        int level = 2;
        const std::string sentence = eventSentence(name, fields, &level);
        Log(time, level, sentence);
    } else if (kind == "snapshot") {
        const auto s = record.find("s");
        if (s != record.end() && s->is_object()) Snapshot(time, *s);
    } else if (kind == "dropped") {
        const double records = rf::number(record, "records");
        if (std::isfinite(records) && records > 0) {
            char count[32];  // %.15g: a count as its digits, an absurd one as 1e+300
            std::snprintf(count, sizeof count, "%.15g", records);
            Log(time, 3, std::string("the recorder dropped ") + count + " records so far");
        }
    }
}

void McapExport::Log(std::uint64_t time, int level, const std::string& message) {
    mText.clear();
    mText += "{\"timestamp\":";
    appendTime(mText, time);
    mText += ",\"level\":";
    mText += std::to_string(level);
    mText += ",\"message\":";
    appendJsonString(mText, message);
    mText += ",\"name\":\"position-controller\",\"file\":\"\",\"line\":0}";
    mWriter->Write(mEvents, time, mText);
}

void McapExport::Frame(std::uint64_t time) {
    // The image's axes (y down) turned half a turn about x: y up, z up in "world".
    mText.clear();
    mText += "{\"timestamp\":";
    appendTime(mText, time);
    mText += ",\"parent_frame_id\":\"world\",\"child_frame_id\":\"";
    mText += kFrame;
    mText += "\",\"translation\":{\"x\":0,\"y\":0,\"z\":0},\"rotation\":{\"x\":1,\"y\":0,\"z\":0,\"w\":0}}";
    mWriter->Write(mTf, time, mText);
    mLastFrame = time;
    mAnyFrame = true;
}

double McapExport::Scale(const json& s) {
    const double own = rf::number(s, "cmPerPixel");
    if (std::isfinite(own) && own > 0) return own;
    if (mCalibratedCmPerPx > 0) return mCalibratedCmPerPx;
    const double d = rf::number(s, "robotDiameterPx");
    if (std::isfinite(d) && d > 0) return kRobotDiameterCm / d;
    if (mHeaderDiameterPx > 0) return kRobotDiameterCm / mHeaderDiameterPx;
    return 0;
}

void McapExport::Snapshot(std::uint64_t time, const json& s) {
    const auto robots = s.find("robots");
    if (robots == s.end() || !robots->is_array()) return;
    if (mAnyScene &&
        time - mLastScene < static_cast<std::uint64_t>(std::max(0.0, mOptions.sceneInterval) * 1e9))
        return;
    double cmPerPx = Scale(s);
    if (cmPerPx <= 0) {
        cmPerPx = kFallbackCmPerPx;
        if (!mSaidNoScale) Log(time, 3, "the recording has no scale yet: 1 px is drawn as 1 mm");
        mSaidNoScale = true;
    }
    const double m = cmPerPx / 100;  // [m/px]
    if (!mAnyFrame || time - mLastFrame >= kSecond) Frame(time);

    beginScene(mText, time);
    bool first = true;
    std::vector<std::pair<int, std::pair<int, int>>> targets;
    for (const json& r : *robots) {
        int address = 0;
        if (!r.is_object() || !rf::integer(r, "address", &address)) continue;
        int tx = 0, ty = 0;
        if (rf::integer(r, "targetX", &tx) && rf::integer(r, "targetY", &ty) && (tx != 0 || ty != 0) &&
            std::fabs(tx * m) <= kFarM && std::fabs(ty * m) <= kFarM) {
            targets.push_back({address, {tx, ty}});
        }
        const double x = rf::number(r, "x"), y = rf::number(r, "y");
        if (!rf::flag(r, "seen") || !std::isfinite(x) || !std::isfinite(y)) continue;
        double theta = rf::number(r, "theta");
        if (!std::isfinite(theta)) theta = 0;
        // Counter-clockwise with y up is clockwise in the image's frame (y down).
        const double angle = -theta * kPi / 180;
        const std::string id = std::to_string(address);
        Rgba body = robotColour(address);
        if (rf::flag(r, "lost")) body.a = 0.35;
        const double px = x * m, py = y * m, radius = kRobotDiameterCm / 200;
        if (std::fabs(px) > kFarM || std::fabs(py) > kFarM) continue;
        if (!first) mText += ',';
        first = false;
        beginEntity(mText, time, "robot-" + id);
        // z grows into the floor: above it is negative.
        mText += ",\"arrows\":[{\"pose\":";
        appendPose(mText, px, py, -kBodyHeight - 0.001, angle);
        mText +=
            ",\"shaft_length\":0.025,\"shaft_diameter\":0.006,\"head_length\":0.012,\"head_diameter\":0.014,"
            "\"color\":";
        appendColor(mText, ledColour(r.contains("led") ? r["led"] : json()));
        mText += "}],\"cubes\":[],\"spheres\":[],\"cylinders\":[{\"pose\":";
        appendPose(mText, px, py, -kBodyHeight / 2, 0);
        mText += ",\"size\":{\"x\":";
        appendFixed(mText, 2 * radius, 4);
        mText += ",\"y\":";
        appendFixed(mText, 2 * radius, 4);
        mText += ",\"z\":";
        appendFixed(mText, kBodyHeight, 4);
        mText += "},\"bottom_scale\":1,\"top_scale\":1,\"color\":";
        appendColor(mText, body);
        mText += "}],\"lines\":[],\"triangles\":[],\"texts\":[{\"pose\":";
        appendPose(mText, px, py, -2.5 * kBodyHeight, 0);
        mText +=
            ",\"billboard\":true,\"font_size\":12,\"scale_invariant\":true,\"color\":{\"r\":1,\"g\":1,\"b\":"
            "1,\"a\":1},\"text\":\"";
        mText += id;
        mText += "\"}],\"models\":[]}";
    }
    mText += "]}";
    mWriter->Write(mRobots, time, mText);
    if (!mAnyScene) mFirstScene = time;
    ++mScenes;
    mAnyScene = true;
    mLastScene = time;

    // The pattern's points [px] (the current size's), as far as they are sane.
    std::vector<std::pair<int, int>> pattern;
    const auto points = s.find("pattern");
    if (points != s.end() && points->is_array()) {
        for (const json& p : *points) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
                continue;
            const long long x = p[0].get<long long>(), y = p[1].get<long long>();
            if (std::fabs(static_cast<double>(x) * m) <= kFarM &&
                std::fabs(static_cast<double>(y) * m) <= kFarM) {
                pattern.emplace_back(static_cast<int>(x), static_cast<int>(y));
            }
        }
    }

    // The targets and the pattern when they change, and once a second for a
    // player that starts in the middle.
    if (mAnyTargets && targets == mTargetsShown && pattern == mPatternShown &&
        time - mLastTargets < kSecond) {
        return;
    }
    mTargetsShown = std::move(targets);
    mPatternShown = std::move(pattern);
    mLastTargets = time;
    mAnyTargets = true;
    beginScene(mText, time);
    first = true;
    if (!mPatternShown.empty()) {
        // One entity: a small grey disc on each point.
        beginEntity(mText, time, "pattern");
        mText += ",\"arrows\":[],\"cubes\":[],\"spheres\":[],\"cylinders\":[";
        for (std::size_t k = 0; k < mPatternShown.size(); ++k) {
            if (k > 0) mText += ',';
            mText += "{\"pose\":";
            appendPose(mText, mPatternShown[k].first * m, mPatternShown[k].second * m, -0.0003, 0);
            mText +=
                ",\"size\":{\"x\":0.01,\"y\":0.01,\"z\":0.0005},\"bottom_scale\":1,\"top_scale\":1,"
                "\"color\":{\"r\":0.5,\"g\":0.5,\"b\":0.5,\"a\":0.6}}";
        }
        mText += "],\"lines\":[],\"triangles\":[],\"texts\":[],\"models\":[]}";
        first = false;
    }
    for (const auto& target : mTargetsShown) {
        if (!first) mText += ',';
        first = false;
        beginEntity(mText, time, "target-" + std::to_string(target.first));
        Rgba colour = robotColour(target.first);
        colour.a = 0.4;
        mText += ",\"arrows\":[],\"cubes\":[],\"spheres\":[],\"cylinders\":[{\"pose\":";
        appendPose(mText, target.second.first * m, target.second.second * m, -0.0005, 0);
        mText += ",\"size\":{\"x\":";
        appendFixed(mText, kRobotDiameterCm / 100, 4);
        mText += ",\"y\":";
        appendFixed(mText, kRobotDiameterCm / 100, 4);
        mText += ",\"z\":0.001},\"bottom_scale\":1,\"top_scale\":1,\"color\":";
        appendColor(mText, colour);
        mText += "}],\"lines\":[],\"triangles\":[],\"texts\":[],\"models\":[]}";
    }
    mText += "]}";
    mWriter->Write(mTargets, time, mText);
}
