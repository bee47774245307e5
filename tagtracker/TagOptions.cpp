#include "TagOptions.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include <CLI/CLI.hpp>

#include "platform/Os.h"

namespace {

// Typed text shown in a message: printable ASCII, at most 60 characters.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 60) return out + "...";
        out += (c >= 32 && c < 127) ? c : '?';
    }
    return out;
}

// Whole numbers split at sep, each over its whole length.
bool wholeNumbers(const std::string& text, char sep, std::size_t count, std::vector<long>* out) {
    out->clear();
    std::size_t start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t end = k + 1 < count ? text.find(sep, start) : text.size();
        if (end == std::string::npos) return false;
        const std::string item = text.substr(start, end - start);
        if (item.empty() || item.size() > 6 || item.find_first_not_of("0123456789") != std::string::npos) return false;
        out->push_back(std::strtol(item.c_str(), nullptr, 10));
        start = end + 1;
    }
    return true;
}

std::string sizeFault(const std::string& text, int* w, int* h) {
    std::vector<long> v;
    if (!wholeNumbers(text, 'x', 2, &v) || v[0] < 16 || v[1] < 16 || v[0] > 8192 || v[1] > 8192) {
        return "--size wants WIDTHxHEIGHT in pixels, 16 to 8192 each, not '" + shown(text) + "'";
    }
    *w = static_cast<int>(v[0]);
    *h = static_cast<int>(v[1]);
    return "";
}

bool decimal(const std::string& text, double low, double high, double* value) {
    const std::string t = CLI::detail::trim_copy(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *value = v;
    return true;
}

std::string fpsFault(const std::string& text, double* fps) {
    if (!decimal(text, 1, 240, fps)) return "--fps wants frames per second, 1 to 240, not '" + shown(text) + "'";
    return "";
}

std::string ignoreFault(const std::string& text, cv::Rect* r) {
    std::vector<long> v;
    if (!wholeNumbers(text, ',', 4, &v) || v[2] < 1 || v[3] < 1 || v[0] + v[2] > 8192 || v[1] + v[3] > 8192) {
        return "--ignore wants X,Y,W,H in camera pixels (W and H at least 1), not '" + shown(text) + "'";
    }
    *r = cv::Rect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    return "";
}

// [tag sides] -10..10 each: further than that no tag sits on a robot.
std::string offsetFault(const std::string& text, TagOffset* offset) {
    const std::size_t comma = text.find(',');
    double dx = 0, dy = 0;
    if (comma == std::string::npos || !decimal(text.substr(0, comma), -10, 10, &dx) ||
        !decimal(text.substr(comma + 1), -10, 10, &dy)) {
        return "--tag-offset wants DX,DY in tag sides, -10 to 10 each, not '" + shown(text) + "'";
    }
    offset->dx = dx;
    offset->dy = dy;
    return "";
}

std::string portFault(const std::string& text, int* port) {
    std::vector<long> v;
    if (!wholeNumbers(text, ',', 1, &v) || v[0] > 65535) {
        return "--port wants 0 to 65535 (0: any free one), not '" + shown(text) + "'";
    }
    *port = static_cast<int>(v[0]);
    return "";
}

std::string threadsFault(const std::string& text, int* threads) {
    std::vector<long> v;
    if (!wholeNumbers(text, ',', 1, &v) || v[0] < 1 || v[0] > 64) {
        return "--threads wants 1 to 64, not '" + shown(text) + "'";
    }
    *threads = static_cast<int>(v[0]);
    return "";
}

std::string bindFault(const std::string& text) {
    std::uint32_t a = 0;
    if (!osParseIPv4(text.c_str(), &a)) return "--bind wants an IPv4 address such as 0.0.0.0, not '" + shown(text) + "'";
    return "";
}

std::string familyFault(const std::string& text, TagFamily* family) {
    if (!parseTagFamily(text, family)) {
        return "--family takes aruco4x4_100 or apriltag36h11, not '" + shown(text) + "'";
    }
    return "";
}

// A validator saying a check's fault, without a description in the help.
CLI::Validator checkedBy(std::function<std::string(const std::string&)> check) {
    return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

TagParse fault(const std::string& text) {
    TagParse p;
    p.outcome = TagParse::Outcome::Fault;
    p.text = text;
    return p;
}

}  // namespace

TagParse parseTagOptions(int argc, const char* const* argv) {
    CLI::App app("Finds printed tags in a camera's frames and serves their ids, positions and headings\n"
                 "as the tracker's sentences over TCP, for position-controller --tracker.",
                 "tag-tracker");
    std::string camera, family = "aruco4x4_100", bind = "127.0.0.1", port = "3000", size, fps, offset, calibration,
                                 table, threads = "2";
    std::vector<std::string> ignore;
    TagOptions o;
    TagFamily scratchFamily;
    int scratch = 0;
    double scratchD = 0;
    cv::Rect scratchR;
    TagOffset scratchO;

    app.add_option("--camera", camera, "a V4L2 camera (/dev/video0), a video file, or an MJPEG stream (http://HOST:PORT/PATH)")
        ->type_name("SOURCE")
        ->required()
        ->check(checkedBy([](const std::string& t) { return t.empty() ? "--camera needs a source" : ""; }));
    app.add_option("--family", family, "tag family: aruco4x4_100 (OpenCV's 4x4 dictionary of 100) or apriltag36h11")
        ->type_name("NAME")
        ->capture_default_str()
        ->check(checkedBy([&](const std::string& t) { return familyFault(t, &scratchFamily); }));
    app.add_option("--port", port, "serve the sentences on this TCP port (0: any free one, printed)")
        ->type_name("PORT")
        ->capture_default_str()
        ->check(checkedBy([&](const std::string& t) { return portFault(t, &scratch); }));
    app.add_option("--bind", bind, "the address to serve on (0.0.0.0: every one, for a controller on another computer)")
        ->type_name("ADDRESS")
        ->capture_default_str()
        ->check(checkedBy(bindFault));
    app.add_option("--size", size, "frame size to ask of a camera (default: the camera's own)")
        ->type_name("WxH")
        ->check(checkedBy([&](const std::string& t) {
            int w = 0, h = 0;
            return sizeFault(t, &w, &h);
        }));
    app.add_option("--fps", fps, "frame rate to ask of a camera, or to play a video file at (default: its own)")
        ->type_name("RATE")
        ->check(checkedBy([&](const std::string& t) { return fpsFault(t, &scratchD); }));
    app.add_option("--ignore", ignore, "a region of the camera image where no tag is looked for (may be repeated)")
        ->type_name("X,Y,W,H")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(checkedBy([&](const std::string& t) { return ignoreFault(t, &scratchR); }));
    app.add_option("--tag-offset", offset,
                   "where the tag's centre sits from the robot's, in tag sides: DX to the robot's right, DY ahead "
                   "(default 0,0: the tag on the robot's centre)")
        ->type_name("DX,DY")
        ->check(checkedBy([&](const std::string& t) { return offsetFault(t, &scratchO); }));
    app.add_option("--calibration", calibration,
                   "the camera's OpenCV calibration (camera_matrix, distortion_coefficients; yml or xml): "
                   "tag corners are undistorted")
        ->type_name("FILE")
        ->check(checkedBy([](const std::string& t) { return t.empty() ? "--calibration needs a file name" : ""; }));
    app.add_option("--table", table,
                   "four corner tags and their places in a top-down table frame (JSON); positions are served in it")
        ->type_name("FILE")
        ->check(checkedBy([](const std::string& t) { return t.empty() ? "--table needs a file name" : ""; }));
    app.add_option("--threads", threads, "detector worker threads")
        ->type_name("N")
        ->capture_default_str()
        ->check(checkedBy([&](const std::string& t) { return threadsFault(t, &scratch); }));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        TagParse p;
        p.outcome = TagParse::Outcome::Help;
        p.text = app.help();
        return p;
    } catch (const CLI::RequiredError&) {
        return fault("--camera is needed (a V4L2 device, a video file or an http:// MJPEG stream)");
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> extra = app.remaining();
        return fault("unknown option '" + shown(extra.empty() ? std::string("?") : extra.front()) + "'");
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 says both a missing value and a second one as a count mismatch.
        const std::string what = e.what();
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr) return fault(what);
        return fault(name + (option->count() > 1 ? " given twice" : " needs a value"));
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // CLI11 prefixes a validator's words with the option's name and its text.
        const std::size_t dashes = what.rfind("--");
        const std::size_t colon = what.find(": ");
        if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && dashes != std::string::npos &&
            dashes > colon) {
            what = what.substr(dashes);
        }
        return fault(what);
    }

    o.camera = camera;
    familyFault(family, &o.family);
    portFault(port, &o.port);
    o.bind = bind;
    if (!size.empty()) sizeFault(size, &o.width, &o.height);
    if (!fps.empty()) fpsFault(fps, &o.fps);
    for (const std::string& r : ignore) {
        cv::Rect rect;
        ignoreFault(r, &rect);
        o.ignore.push_back(rect);
    }
    if (!offset.empty()) offsetFault(offset, &o.offset);
    o.calibration = calibration;
    o.table = table;
    threadsFault(threads, &o.threads);
    TagParse p;
    p.options = o;
    return p;
}
