#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TagMap.h"

namespace {

// Takes a decimal number only if it is the whole text and lies in low..high; otherwise out is left
// as it was.
bool parseLong(const std::string& text, long low, long high, long* out) {
    // Twenty characters hold the longest 64-bit value with its sign. Empty text has to be refused
    // here, as strtol would read it as 0 with nothing left over.
    if (text.empty() || text.size() > 20) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would spoil
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it can't use, so "12x" leaves end at the x. It also
    // skips leading blanks, which is why the first character is tested separately.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) || v < low || v > high) {
        return false;
    }
    *out = v;
    return true;
}

// The same rules for a real number. Exponents such as 1e3 are accepted, since strtod reads them.
bool parseDouble(const std::string& text, double low, double high, double* out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN would pass both range tests, because its
    // comparisons are false, so isfinite has to catch it.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

// Reads addresses separated by commas, without blanks. An address given twice is accepted here;
// parseOptions looks for that later. On failure out holds the items read before the bad one.
bool parseAddressList(const std::string& text, std::vector<int>* out) {
    out->clear();
    std::size_t start = 0;
    // The comparison includes the end of the text: after "2001," start equals the size, the last
    // item is empty, and parseLong refuses it. With a plain less-than the trailing comma would go
    // unnoticed.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v = 0;
        if (!parseLong(item, 1, INT_MAX, &v)) return false;
        out->push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out->empty();
}

// "T:A,B": a time [s] and two different addresses.
bool parseSwap(const std::string& text, Options::MarkSwap* out) {
    // "12.5:2001,2002" splits into the time 12.5 and the pair 2001 and 2002.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::vector<int> pair;
    // The time may already be written to out when the pair turns out to be bad, so out means
    // nothing after a false. Whether the addresses belong to robots is not known yet.
    if (!parseDouble(text.substr(0, colon), 0, 1e7, &out->at) || !parseAddressList(text.substr(colon + 1), &pair) ||
        pair.size() != 2 || pair[0] == pair[1]) {
        return false;
    }
    out->first = pair[0];
    out->second = pair[1];
    return true;
}

// --frame WxH: each side in pixels, no smaller than the 640 x 480 table (it
// must hold kMostRobots) and at most 2560 x 1440.
bool parseFrame(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !parseLong(text.substr(0, x), 640, 2560, &w) ||
        !parseLong(text.substr(x + 1), 480, 1440, &h)) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// ---- the camera's options

// "WxH": each side in pixels, 160x120 up to 3840x2160.
bool parseCameraSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !parseLong(text.substr(0, x), 160, 3840, &w) ||
        !parseLong(text.substr(x + 1), 120, 2160, &h)) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// The options block of the tracker's frame and its tags: the tags handed
// out for --tracker-tags (as the camera's, read with the tags file's checks).
bool applyTagOptions(Options* o, bool tagsGiven, std::string* error) {
    if (!o->trackerTags) return true;
    o->tagOf.assign(o->addresses.size(), -1);
    if (!tagsGiven) {
        if (o->addresses.size() > static_cast<std::size_t>(kMostTagId) + 1) {
            *error = "--tracker-tags without --tags: at most " + std::to_string(kMostTagId + 1) +
                     " robots (tag ids 0 to " + std::to_string(kMostTagId) + ")";
            return false;
        }
        for (std::size_t k = 0; k < o->addresses.size(); ++k) o->tagOf[k] = static_cast<int>(k);
        return true;
    }
    std::vector<TagEntry> entries;
    std::string why;
    if (!readTagMapFile(o->tagsPath, &entries, &why)) {
        *error = "tags file '" + o->tagsPath + "' " + why;
        return false;
    }
    for (const TagEntry& e : entries) {
        const auto at = std::find(o->addresses.begin(), o->addresses.end(), e.address);
        if (at == o->addresses.end()) {
            *error = "tags file '" + o->tagsPath + "' names robot " + std::to_string(e.address) + ", which is not a robot's address";
            return false;
        }
        o->tagOf[static_cast<std::size_t>(at - o->addresses.begin())] = e.tag;
    }
    // A robot without a tag is not reported: the tracker sees no tag on it.
    return true;
}

#ifdef ARENA_SIM_CAMERA
// Reads --tags FILE, {"ADDRESS": TAG_ID, ...}, into o->tagOf; false with a message.
bool readTagsFile(Options* o, std::string* error) {
    const std::string where = "tags file '" + o->tagsPath + "'";
    std::ifstream in(o->tagsPath, std::ios::binary);
    if (!in) {
        *error = "cannot read the " + where + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *error = where + " is not a JSON object {\"ADDRESS\": TAG_ID, ...}";
        return false;
    }
    o->tagOf.assign(o->addresses.size(), -1);
    std::vector<int> owner(kMostTagId + 1, 0);  // the address that carries each tag id, 0: none yet
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        long address = 0;
        if (!parseLong(it.key(), 1, INT_MAX, &address)) {
            *error = where + ": '" + it.key() + "' is not a robot address";
            return false;
        }
        const auto at = std::find(o->addresses.begin(), o->addresses.end(), static_cast<int>(address));
        if (at == o->addresses.end()) {
            *error = where + " names robot " + it.key() + ", which is not a robot's address";
            return false;
        }
        if (!it.value().is_number_integer() || it.value().get<long long>() < 0 ||
            it.value().get<long long>() > kMostTagId) {
            *error = where + ": robot " + it.key() + "'s tag must be a whole number 0 to " + std::to_string(kMostTagId);
            return false;
        }
        const int tag = it.value().get<int>();
        if (owner[static_cast<std::size_t>(tag)] != 0) {
            *error = where + ": tag " + std::to_string(tag) + " is on robots " +
                     std::to_string(owner[static_cast<std::size_t>(tag)]) + " and " + it.key();
            return false;
        }
        owner[static_cast<std::size_t>(tag)] = static_cast<int>(address);
        o->tagOf[static_cast<std::size_t>(at - o->addresses.begin())] = tag;
    }
    return true;
}
#endif

// Checks the camera's options together and hands out the tags: from the
// tags file, else the k-th robot carries tag k-1.
bool applyCameraOptions(Options* o, const std::vector<std::string>& givenCameraOptions, bool tagsGiven,
                        std::string* error) {
    if (o->cameraPort < 0) {
        if (!givenCameraOptions.empty()) {
            *error = givenCameraOptions.front() + " goes with --camera";
            return false;
        }
        return true;
    }
#ifndef ARENA_SIM_CAMERA
    (void)tagsGiven;
    *error = "--camera: this arena-sim was built without OpenCV, so it cannot render a camera";
    return false;
#else
    if (tagsGiven) return readTagsFile(o, error);
    if (o->addresses.size() > static_cast<std::size_t>(kMostTagId) + 1) {
        *error = "--camera without --tags: " + std::to_string(o->addresses.size()) +
                 " robots, but robot k carries tag k-1 and the tags go from 0 to " + std::to_string(kMostTagId) +
                 " (give --tags FILE)";
        return false;
    }
    o->tagOf.clear();
    for (std::size_t k = 0; k < o->addresses.size(); ++k) o->tagOf.push_back(static_cast<int>(k));
    return true;
#endif
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* o, std::string* error) {
    CLI::App app("Simulates a table of robots seen by an overhead camera: a tracker that\n"
                 "streams NMEA sentences over TCP and a robot gateway on UDP.",
                 "arena-sim");
    app.footer("The first line on standard output, once both servers listen:\n"
               "  arena-sim: robots A,B,...; tracker 127.0.0.1:PORT; link 127.0.0.1:PORT\n"
               "The trace (--trace FILE) has a row per robot per frame:\n"
               "  time_s,frame,address,particle,center_x,center_y,heading_deg,mark_x,mark_y,\n"
               "  left,right,red,green,blue,back_ir,avoidance,battery,\n"
               "  nearest_cm,nearest_address,least_cm,contacts\n"
               "centres and rear marks in pixels (y down), heading in degrees (counter-clockwise),\n"
               "the wheel speeds executed, LED levels, battery in percent; nearest_cm is the centre\n"
               "distance in cm to the nearest other robot (-1: none), nearest_address its address,\n"
               "least_cm the least such distance at any 10 ms world step since the robot's previous\n"
               "row, contacts the contacts the robot has been in so far (a contact: two centres\n"
               "closer than 4.51 cm, one diameter and 0.1 mm, for as long as they stay so).\n"
               "At exit, on standard error:\n"
               "  arena-sim: contacts: N (longest S s, S s in all); least centre distance D cm\n"
               "  (robots A and B at T s)\n"
               "and after SIGUSR1 (driving has begun; said at once as 'arena-sim: driving from T s')\n"
               "the same two lines more, 'contacts (start-up):' and 'contacts (driving):', each over its\n"
               "own stretch of the run.\n"
               "With --camera PORT (docs/sim-camera.md) the first line ends\n"
               "  ; camera http://127.0.0.1:PORT/camera.mjpg\n"
               "each part of the stream carries 'X-Frame: N', the trace's frame of the poses it shows,\n"
               "and at exit a line says how many frames were drawn and what one cost.\n"
               "With --replay FILE (docs/recording.md) the first line is\n"
               "  arena-sim: robots A,B,...; replay 'FILE' (N tracker reads over S s); tracker ...; link ...\n"
               "and at exit a line says how much was replayed.\n"
               "Exit status: 0 done, 1 a port could not be opened or the recording read, 2 bad command line.");
    // Every value is taken as text and checked here, so a bad one gets the same message everywhere.
    struct Value {
        const char* name;
        const char* type;
        const char* help;
        std::string text;
        const char* group;
    };
    const std::string robotsHelp = "number of robots, 1.." + std::to_string(kMostRobots) + " (as many as the table holds)";
    std::vector<Value> values = {
        {"--robots", "N", robotsHelp.c_str(), "4", "Arena"},
        {"--addresses", "A,B,...", "radio addresses, one per robot (default 2001, 2002, ...)", "", "Arena"},
        {"--seed", "S", "random seed for start poses, particle ids, noise and faults", "1", "Arena"},
        {"--fps", "F", "camera frames per second, 1..240", "30", "Arena"},
        {"--tracker-port", "P", "TCP port of the tracker on 127.0.0.1 (0: any free one)", "3000", "Arena"},
        {"--link-port", "P", "UDP port of the robot gateway on 127.0.0.1 (0: any free one)", "3001", "Arena"},
        {"--noise", "PX", "standard deviation of the mark position noise in pixels", "0.3", "Arena"},
        {"--trace", "FILE", "CSV of every robot at every frame, columns below (default: none)", "", "Arena"},
        {"--duration", "SECONDS", "stop after this long (default: run until SIGINT or SIGTERM)", "", "Arena"},
        {"--drop-rate", "P", "leave out each sentence with probability P", "0", "Fault injection (reproducible under --seed)"},
        {"--garbage-rate", "P", "put random bytes (never '$') between sentences with probability P", "0",
         "Fault injection (reproducible under --seed)"},
        {"--bad-checksum-rate", "P", "send a sentence with a wrong checksum with probability P", "0",
         "Fault injection (reproducible under --seed)"},
        {"--stall-at", "S", "send no frames from time S (with --stall-for; default: never)", "",
         "Fault injection (reproducible under --seed)"},
        {"--stall-for", "S", "... for S seconds", "", "Fault injection (reproducible under --seed)"},
        {"--close-at", "S", "close every tracker client at time S (default: never)", "",
         "Fault injection (reproducible under --seed)"},
        {"--step-cost", "MS", "make each 10 ms world step take at least MS ms of wall time, 0..1000, as a slow machine "
                              "would: the world then falls behind and skips ahead (default: 0)", "",
         "Measurement"},
        {"--replay", "FILE", "serve the tracker bytes of a recording (position-controller --record) with their "
                             "recorded timing, from when the first tracker client connects, instead of simulating; "
                             "the gateway answers every command (battery as recorded, nothing near); at the "
                             "recording's end the tracker stays open, silent", "", "Replay"},
        {"--replay-speed", "X", "the replay's speed, 0.01..100 (2: twice as fast)", "1", "Replay"},
        {"--frame", "WIDTHxHEIGHT", "the camera frame the tracker's coordinates lie in, 640x480 to 2560x1440; the "
                                    "table is its shape, 0.15 cm per pixel", "640x480", "Camera frame and tags"},
        {"--camera", "PORT", "render the table top-down at the tracker's rate, each robot with its tag, and serve "
                             "it as an MJPEG stream at http://127.0.0.1:PORT/camera.mjpg, as a network camera "
                             "does (0: any free port; default: no camera)", "", "Camera"},
        {"--camera-size", "WxH", "the camera image in pixels, 160x120..3840x2160; the table fills it as the "
                                 "tracker's frame, scaled alike in x and y and centred", "1280x720", "Camera"},
        {"--tags", "FILE", "which tag each robot carries, for --camera and --tracker-tags, JSON {\"ADDRESS\": "
                           "TAG_ID, ...}, ids 0..99 of ArUco's 4x4 dictionary of 100 (default: the k-th robot tag "
                           "k-1); robots not named carry none (and --tracker-tags does not report them)", "",
         "Camera"},
        {"--tag-size", "CM", "the printed tag's side, black border included, 1..6 cm (the camera's, and --tracker-headings' fifth field); centred on the robot, its top "
                             "edge towards the robot's front", "3", "Camera"},
        {"--camera-noise", "SIGMA", "standard deviation of the image's pixel noise in grey levels, 0..64", "0",
         "Camera"},
        {"--camera-blur", "PX", "standard deviation of a Gaussian defocus in image pixels, 0..10", "0", "Camera"},
        {"--camera-distortion", "K1", "radial lens distortion k1, -0.3..0.3 (negative: barrel), about the image "
                                      "centre with a focal length of the image's width in pixels", "0", "Camera"},
        {"--camera-quality", "Q", "JPEG quality, 1..100", "90", "Camera"},
    };
    for (Value& v : values) {
        CLI::Option* option = app.add_option(v.name, v.text, v.help)->type_name(v.type)->group(v.group);
        if (!v.text.empty()) option->capture_default_str();
    }
    std::vector<std::string> hide, mute, lit, swap;
    const char* faults = "Fault injection (reproducible under --seed)";
    app.add_flag("--fragment", o->fragment, "cut every write into random small chunks")->group(faults);
    app.add_option("--hide", hide, "that robot's mark is never seen (repeatable; default: none)")
        ->type_name("ADDR")->expected(1)->take_all()->group(faults);
    app.add_option("--mute", mute, "that robot ignores the radio (repeatable; default: none)")
        ->type_name("ADDR")->expected(1)->take_all()->group(faults);
    app.add_option("--lit", lit,
                   "that robot's back IR is on from the start, so its mark is seen whatever the radio brings "
                   "(with --mute: a robot that lost its radio after its mark was lit; repeatable; default: none)")
        ->type_name("ADDR")->expected(1)->take_all()->group(faults);
    app.add_option("--swap-marks", swap,
                   "at time T [s] robots A and B trade particle numbers, so each one's mark is reported as the "
                   "other's (repeatable; default: never)")
        ->type_name("T:A,B")->expected(1)->take_all()->group(faults);
    app.add_flag("--latency-report", o->latencyReport,
                 "at exit, print on standard error how long robots took from a frame being written "
                 "to new wheel speeds arriving (at the gateway's socket, by the system's receive stamp where it has one); after SIGUSR1 (driving has begun) start-up and driving apart, "
                 "and from SIGUSR2 (driving paused, as for an identification) to the next SIGUSR1 no samples")
        ->group("Measurement");
    const char* tagBlock = "Camera frame and tags";
    app.add_flag("--tracker-tags", o->trackerTags,
                 "number each robot's particle by its tag id and report it whatever its IR mark, the particles "
                 "of a frame in a random order, as a tag tracker does")
        ->group(tagBlock);
    app.add_flag("--tracker-headings", o->trackerHeadings,
                 "add each robot's heading (degrees, counter-clockwise with y up) and its tag's side in pixels (--tag-size) "
                 "to its PARTICLE sentence, from the true pose with the tracker's noise")
        ->group(tagBlock);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o->help = true;
        o->helpText = app.help();
        return true;
    } catch (const CLI::ParseError& e) {
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !app.remaining().empty()) {
            *error = "unknown option '" + app.remaining().front() + "'";
        } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
                   std::string(e.what()).find(':') != std::string::npos) {
            // CLI11 says both a missing value and a second one as a count mismatch.
            const std::string what = e.what();
            const std::string name = what.substr(0, what.find(':'));
            const CLI::Option* option = app.get_option_no_throw(name);
            *error = name + (option != nullptr && option->count() > 1 ? " given twice" : " needs a value");
        } else {
            *error = e.what();
        }
        return false;
    }

    auto given = [&](const char* name) { return app.count(name) > 0; };
    for (const Value& v : values) {
        const std::string name = v.name;
        if (!given(v.name)) continue;
        const std::string& value = v.text;
        long l = 0;
        bool ok = true;
        if (name == "--robots") {
            ok = parseLong(value, 1, kMostRobots, &l);
            o->robots = static_cast<int>(l);
            if (!ok && parseLong(value, kMostRobots + 1, LONG_MAX, &l)) {
                *error = "--robots " + value + ": the table holds at most " + std::to_string(kMostRobots) + " robots";
                return false;
            }
        } else if (name == "--addresses") {
            ok = parseAddressList(value, &o->addresses);
        } else if (name == "--seed") {
            ok = parseLong(value, 0, LONG_MAX, &l);
            o->seed = static_cast<unsigned long>(l);
        } else if (name == "--fps") {
            ok = parseDouble(value, 1, 240, &o->fps);
        } else if (name == "--tracker-port" || name == "--link-port") {
            ok = parseLong(value, 0, 65535, &l);
            (name == "--tracker-port" ? o->trackerPort : o->linkPort) = static_cast<int>(l);
        } else if (name == "--noise") {
            ok = parseDouble(value, 0, 50, &o->noisePixels);
        } else if (name == "--trace") {
            ok = !value.empty();
            o->tracePath = value;
        } else if (name == "--duration") {
            ok = parseDouble(value, 0.001, 1e7, &o->duration);
        } else if (name == "--drop-rate") {
            ok = parseDouble(value, 0, 1, &o->dropRate);
        } else if (name == "--garbage-rate") {
            ok = parseDouble(value, 0, 1, &o->garbageRate);
        } else if (name == "--bad-checksum-rate") {
            ok = parseDouble(value, 0, 1, &o->badChecksumRate);
        } else if (name == "--stall-at") {
            ok = parseDouble(value, 0, 1e7, &o->stallAt);
        } else if (name == "--stall-for") {
            ok = parseDouble(value, 0.001, 1e7, &o->stallFor);
        } else if (name == "--close-at") {
            ok = parseDouble(value, 0, 1e7, &o->closeAt);
        } else if (name == "--step-cost") {
            ok = parseDouble(value, 0, 1000, &o->stepCostMs);
        } else if (name == "--replay") {
            ok = !value.empty();
            o->replayPath = value;
        } else if (name == "--replay-speed") {
            ok = parseDouble(value, 0.01, 100, &o->replaySpeed);
        } else if (name == "--frame") {
            ok = parseFrame(value, &o->frameWidth, &o->frameHeight);
        } else if (name == "--tags") {
            ok = !value.empty();
            o->tagsPath = value;
        } else if (name == "--camera") {
            ok = parseLong(value, 0, 65535, &l);
            o->cameraPort = static_cast<int>(l);
        } else if (name == "--camera-size") {
            ok = parseCameraSize(value, &o->cameraWidth, &o->cameraHeight);
        } else if (name == "--tag-size") {
            ok = parseDouble(value, 1, 6, &o->tagSizeCm);
        } else if (name == "--camera-noise") {
            ok = parseDouble(value, 0, 64, &o->cameraNoise);
        } else if (name == "--camera-blur") {
            ok = parseDouble(value, 0, 10, &o->cameraBlur);
        } else if (name == "--camera-distortion") {
            ok = parseDouble(value, -0.3, 0.3, &o->cameraDistortion);
        } else if (name == "--camera-quality") {
            ok = parseLong(value, 1, 100, &l);
            o->cameraQuality = static_cast<int>(l);
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + name;
            return false;
        }
    }
    for (auto* list : {&hide, &mute, &lit}) {
        const char* name = list == &hide ? "--hide" : list == &mute ? "--mute" : "--lit";
        for (const std::string& value : *list) {
            long l = 0;
            if (!parseLong(value, 1, INT_MAX, &l)) {
                *error = "bad value '" + value + "' for " + name;
                return false;
            }
            (list == &hide ? o->hidden : list == &mute ? o->muted : o->lit).push_back(static_cast<int>(l));
        }
    }
    if (given("--replay-speed") && !given("--replay")) {
        *error = "--replay-speed goes with --replay";
        return false;
    }
    if (given("--replay")) {
        // What a replay serves is in the recording: an option that would change it is a mistake.
        for (const char* name : {"--robots", "--addresses", "--fps", "--noise", "--trace", "--drop-rate",
                                 "--garbage-rate", "--bad-checksum-rate", "--stall-at", "--stall-for", "--close-at",
                                 "--hide", "--mute", "--lit", "--step-cost", "--latency-report", "--swap-marks",
                                 "--frame", "--tags", "--tracker-tags", "--tracker-headings",
                                 "--camera"}) {
            if (given(name)) {
                *error = std::string(name) + " has no effect with --replay (the recording says what is served)";
                return false;
            }
        }
    }
    for (const std::string& value : swap) {
        Options::MarkSwap s;
        if (!parseSwap(value, &s)) {
            *error = "bad value '" + value + "' for --swap-marks (T:A,B: seconds, then two different addresses)";
            return false;
        }
        o->swaps.push_back(s);
    }
    const bool robotsGiven = given("--robots");
    if (given("--stall-at") != given("--stall-for")) {
        *error = "--stall-at and --stall-for go together";
        return false;
    }
    if (o->addresses.empty()) {
        for (int i = 0; i < o->robots; ++i) o->addresses.push_back(2001 + i);
    } else if (!robotsGiven) {
        if (o->addresses.size() > static_cast<std::size_t>(kMostRobots)) {
            *error = "--addresses lists " + std::to_string(o->addresses.size()) + " addresses: the table holds at most " +
                     std::to_string(kMostRobots) + " robots";
            return false;
        }
        o->robots = static_cast<int>(o->addresses.size());
    } else if (static_cast<int>(o->addresses.size()) != o->robots) {
        *error = "--addresses lists " + std::to_string(o->addresses.size()) + " addresses for " +
                 std::to_string(o->robots) + " robots";
        return false;
    }
    std::vector<int> sorted = o->addresses;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        *error = "--addresses lists an address twice";
        return false;
    }
    for (const std::vector<int>* list : {&o->hidden, &o->muted, &o->lit}) {
        for (int a : *list) {
            if (!std::binary_search(sorted.begin(), sorted.end(), a)) {
                *error = "--hide/--mute/--lit names " + std::to_string(a) + ", which is not a robot's address";
                return false;
            }
        }
    }
    for (const Options::MarkSwap& s : o->swaps) {
        for (int a : {s.first, s.second}) {
            if (!std::binary_search(sorted.begin(), sorted.end(), a)) {
                *error = "--swap-marks names " + std::to_string(a) + ", which is not a robot's address";
                return false;
            }
        }
    }
    if (given("--tags") && o->cameraPort < 0 && !o->trackerTags) {
        *error = "--tags goes with --camera or --tracker-tags";
        return false;
    }
    std::vector<std::string> cameraOptions;  // --tag-size is the tracker's too, with --tracker-headings
    for (const char* name : {"--camera-size", "--tag-size", "--camera-noise", "--camera-blur", "--camera-distortion",
                             "--camera-quality"}) {
        if (given(name) && !(o->trackerHeadings && std::string(name) == "--tag-size")) cameraOptions.push_back(name);
    }
    return applyCameraOptions(o, cameraOptions, given("--tags") && o->cameraPort >= 0, error) &&
           applyTagOptions(o, given("--tags"), error);
}
