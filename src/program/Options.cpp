#include "program/Options.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include <CLI/CLI.hpp>

#include "MySwisTrackClient.h"  // printableCut: typed text is shown escaped and cut
#include "platform/Os.h"
#include "program/Address.h"

namespace {

// Each check below returns the fault in the program's words, or "" when the
// text is good (then the value goes to the out parameters).

// A port 1 to 65535, written as parseAddress takes it.
bool parsePort(const std::string& text, int* port) {
    static const CLI::Range kPorts(1, 65535);
    int p = 0;
    // parseAddress judges the form of the number and kPorts its upper end, so "70000" fails here
    // although it is a whole number. CLI11's Range answers with an empty string when the value
    // fits. On failure *port keeps its old value.
    if (!parseAddress(text, &p) || !kPorts(text).empty()) return false;
    *port = p;
    return true;
}

// A comma list of addresses. A repeat is said, but a bad item after it
// speaks instead (the last fault found wins, the first bad item ends the look).
std::string addressListFault(const std::string& text, std::vector<int>* addresses) {
    // Holds a repeat found so far while the scan goes on: "3,3,5,5" ends with the fault for 5, and
    // "3,3,x" returns at once with the one for x.
    std::string fault;
    addresses->clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For "3,5" the first comma is at 1, giving item "3" and start 2; then no comma is found
        // and the item is the rest, "5". After a trailing comma start equals the text's length,
        // which substr allows, and the item is empty.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int a = 0;
        if (!parseAddress(item, &a)) return "bad robot address '" + printableCut(item) + "' (a whole number above 0)";
        for (int b : *addresses) {
            if (b == a) fault = "robot address " + printableCut(item) + " is listed twice";
        }
        addresses->push_back(a);
        if (comma == std::string::npos) return fault;
        start = comma + 1;
    }
}

// HOST:PORT, the host a name or a dotted IPv4 address, resolved to the latter.
std::string trackerFault(const std::string& text, std::string* host, int* port) {
    // The last colon splits the text, so an earlier one stays in the host part: "a:b:3000" gives
    // host "a:b" and port 3000.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return "--tracker wants HOST:PORT, not '" + printableCut(text) + "'";
    // The port is checked before the host is looked up, so a bad port costs no name lookup. When
    // the host then fails, *port has already been written but *host has not.
    if (!parsePort(text.substr(colon + 1), port)) return "bad tracker port in '" + printableCut(text) + "'";
    const std::string name = text.substr(0, colon);
    std::uint32_t address = 0;
    std::string why;
    if (!osResolveIPv4(name.c_str(), &address, &why)) return "unknown tracker host '" + printableCut(name) + "'";
    *host = osFormatIPv4(address);
    return "";
}

// [HOST:]PORT, HOST a dotted IPv4 address (127.0.0.1 when left out), PORT 0 for any free one.
std::string viewFault(const std::string& text, std::string* host, int* port) {
    const std::size_t colon = text.rfind(':');
    const std::string name = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    int p = 0;
    std::uint32_t parsed = 0;
    // The text "0" has to go round parsePort, whose range starts at 1; p then keeps its 0. Both
    // outputs are written after both checks, so a fault leaves them as they were.
    if (number != "0" && !parsePort(number, &p)) {
        return "bad view port in '" + printableCut(text) + "' (--view PORT or --view HOST:PORT)";
    }
    // This parses the dotted form and asks for no name lookup, unlike --tracker. The parsed number
    // serves the check alone; the host is handed on as typed.
    if (name.empty() || !osParseIPv4(name.c_str(), &parsed)) {
        return "bad view host in '" + printableCut(text) + "' (an IPv4 address such as 127.0.0.1)";
    }
    *host = name;
    *port = p;
    return "";
}

std::string identifyFault(const std::string& text, IdentifyChoice* choice) {
    if (text == "single") {
        *choice = IdentifyChoice::Single;
    } else if (text == "binary") {
        *choice = IdentifyChoice::Binary;
    } else if (text == "tags") {
        *choice = IdentifyChoice::Tags;
    } else {
        return "--identify takes single, binary or tags, not '" + printableCut(text) + "'";
    }
    return "";
}

std::string assignFault(const std::string& text, bool* optimal) {
    // Once the text is known to be one of the two words, a single comparison gives the flag:
    // "index" is not "optimal", so it stores false.
    if (text == "optimal" || text == "index") {
        *optimal = text == "optimal";
        return "";
    }
    return "--assign takes optimal or index, not '" + printableCut(text) + "'";
}

std::string avoidFault(const std::string& text, bool* on) {
    if (text == "on" || text == "off") {
        *on = text == "on";
        return "";
    }
    return "--avoid takes on or off, not '" + printableCut(text) + "'";
}

// A number in [low, high] as CLI11 reads one, blanks round it ignored (so
// ' 1.3' and '1.3 ' agree); the trimmed text goes to *value. NaN, which
// CLI11's range lets through, is no number here.
bool numberIn(const std::string& text, double low, double high, double* value) {
    std::string trimmed = CLI::detail::trim_copy(text);
    double v = 0;
    if (!CLI::Range(low, high)(trimmed).empty() || !CLI::detail::lexical_cast(trimmed, v) || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

// [robot diameters] 1 to 5: below one the robots touch; beyond five a figure
// with robots a few diameters apart could not be driven at all.
std::string safetyFault(const std::string& text, double* diameters) {
    if (!numberIn(text, 1.0, 5.0, diameters)) {
        return "bad safety distance '" + printableCut(text) + "' (robot diameters, 1 to 5)";
    }
    return "";
}

// [s] above 0, at most 1e7 (about 116 days).
std::string durationFault(const std::string& text, double* seconds) {
    double s = 0;
    if (!numberIn(text, 0.0, 1e7, &s) || !(s > 0)) return "bad duration '" + printableCut(text) + "' (seconds above 0)";
    *seconds = s;
    return "";
}

// [cm] A printed tag's side: 0.5 (smaller would not fit a 4.5 cm robot's
// detail) to 4.5, the robot's diameter.
std::string tagSizeFault(const std::string& text, double* cm) {
    if (!numberIn(text, 0.5, 4.5, cm)) return "bad tag size '" + printableCut(text) + "' (cm, 0.5 to 4.5)";
    return "";
}

// [robot diameters] -0.5 to 0.5: the tracked point lies on the robot.
std::string markOffsetFault(const std::string& text, double* diameters) {
    if (!numberIn(text, -0.5, 0.5, diameters)) {
        return "bad mark offset '" + printableCut(text) + "' (robot diameters behind the centre, -0.5 to 0.5)";
    }
    return "";
}

// WIDTHxHEIGHT in pixels, each kLeastFrameSide to kMostFrameSide.
std::string frameFault(const std::string& text, int* width, int* height) {
    const std::string bounds = " (WIDTHxHEIGHT in pixels, each " + std::to_string(kLeastFrameSide) + " to " +
                               std::to_string(kMostFrameSide) + ", as 1280x720)";
    const std::size_t x = text.find('x');
    int w = 0, h = 0;
    if (x == std::string::npos || !parseAddress(text.substr(0, x), &w) || !parseAddress(text.substr(x + 1), &h) ||
        w < kLeastFrameSide || w > kMostFrameSide || h < kLeastFrameSide || h > kMostFrameSide) {
        return "bad frame '" + printableCut(text) + "'" + bounds;
    }
    *width = w;
    *height = h;
    return "";
}

// A validator saying a check's fault; no description, so the help shows
// only each option's own type name.
CLI::Validator checkedBy(std::function<std::string(const std::string&)> check) {
    // CLI11 takes an empty string from a validator as success and other text as the failure. The
    // lambda receives a text it could change, but check sees it as const, so validators made here
    // never rewrite the value.
    return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

// A CLI11 error in the words this program uses for it.
std::string commandLineFault(const CLI::ParseError& e, const CLI::App& app) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const std::vector<std::string> extra = app.remaining();
        return "unknown option '" + printableCut(extra.empty() ? std::string("?") : extra.front()) + "'";
    }
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.find(':') != std::string::npos) {
        // CLI11 says both a missing value and a second one as a count mismatch.
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* o = app.get_option_no_throw(name);
        return name + (o != nullptr && o->count() > 1 ? " given twice" : " needs a value");
    }
    return what;
}

// settings keeps its defaults in a fault result; the caller has to look at outcome before using
// it.
ParsedOptions faultResult(std::string text) {
    ParsedOptions p;
    p.outcome = ParsedOptions::Outcome::Fault;
    p.text = std::move(text);
    p.exitStatus = 2;
    return p;
}

}  // namespace

ParsedOptions parseOptions(int argc, const char* const* argv) {
    CLI::App app("Steers the robots round the points of a pattern seen by the camera tracker.\n"
                 "Without options it asks for one robot address per pattern point (four for the square).",
                 "position-controller");
    app.footer("Keys while running: q quits, space identifies the robots again.\n"
               "The robot gateway is 127.0.0.1:3001 unless ROBOTLINK_GATEWAY=host:port is set.");
    std::string addresses, tracker = "127.0.0.1:3000", log, duration, view, pattern, identify = "single";
    std::string assign, avoid, safety, tags, tagSize, markOffset, frame = "640x480";

    // The checks, each of which may rewrite what it checked (the tracker
    // becomes its dotted address, so the host is resolved once).
    const CLI::Validator addressCheck = checkedBy([](const std::string& text) {
        std::vector<int> list;
        return addressListFault(text, &list);
    });
    const CLI::Validator trackerCheck([](std::string& text) {
        std::string host;
        int port = 0;
        std::string why = trackerFault(text, &host, &port);
        if (why.empty()) text = host + ":" + std::to_string(port);
        return why;
    }, "");
    const CLI::Validator viewCheck = checkedBy([](const std::string& text) {
        std::string host;
        int port = 0;
        return viewFault(text, &host, &port);
    });
    const CLI::Validator identifyCheck = checkedBy([](const std::string& text) {
        IdentifyChoice choice = IdentifyChoice::Single;
        return identifyFault(text, &choice);
    });
    const CLI::Validator assignCheck = checkedBy([](const std::string& text) {
        bool optimal = false;
        return assignFault(text, &optimal);
    });
    const CLI::Validator avoidCheck = checkedBy([](const std::string& text) {
        bool on = false;
        return avoidFault(text, &on);
    });
    const CLI::Validator safetyCheck = checkedBy([](const std::string& text) {
        double diameters = 0;
        return safetyFault(text, &diameters);
    });
    const CLI::Validator tagsCheck =
        checkedBy([](const std::string& text) { return text.empty() ? "--tags needs a file name" : ""; });
    const CLI::Validator tagSizeCheck = checkedBy([](const std::string& text) {
        double cm = 0;
        return tagSizeFault(text, &cm);
    });
    const CLI::Validator markOffsetCheck = checkedBy([](const std::string& text) {
        double diameters = 0;
        return markOffsetFault(text, &diameters);
    });
    const CLI::Validator frameCheck = checkedBy([](const std::string& text) {
        int w = 0, h = 0;
        return frameFault(text, &w, &h);
    });
    const CLI::Validator patternCheck =
        checkedBy([](const std::string& text) { return text.empty() ? "--pattern needs a file name" : ""; });
    const CLI::Validator logCheck =
        checkedBy([](const std::string& text) { return text.empty() ? "--log needs a file name" : ""; });
    const CLI::Validator durationCheck = checkedBy([](const std::string& text) {
        double seconds = 0;
        return durationFault(text, &seconds);
    });

    // Added in the order the help lists them.
    CLI::Option* addressesOption =
        app.add_option("--addresses", addresses, "robot radio addresses (1 to one per pattern point); skips the prompts")
            ->type_name("A,B,C,D")
            ->check(addressCheck);
    CLI::Option* trackerOption = app.add_option("--tracker", tracker, "the tracker")
                                     ->type_name("HOST:PORT")
                                     ->capture_default_str()
                                     ->check(trackerCheck);
    CLI::Option* logOption =
        app.add_option("--log", log, "write the CSV log of every control pass to FILE (default: no log)")
            ->type_name("FILE")
            ->check(logCheck);
    CLI::Option* durationOption =
        app.add_option("--duration", duration, "end the run this long after the start, as Q would (default: run until Q)")
            ->type_name("SECONDS")
            ->check(durationCheck);
    CLI::Option* viewOption =
        app.add_option("--view", view,
                       "serve a live view over HTTP (HOST 127.0.0.1 unless given; PORT 0: any free one; default: none)")
            ->type_name("[HOST:]PORT")
            ->check(viewCheck);
    CLI::Option* patternOption =
        app.add_option("--pattern", pattern, "the target points from a JSON pattern file (default: the built-in square)")
            ->type_name("FILE")
            ->check(patternCheck);
    CLI::Option* identifyOption =
        app.add_option("--identify", identify,
                       "single: spin one robot at a time; binary: a few rounds for many robots; tags: by the "
                       "printed tags' ids the tracker reports (with --tags), no spinning")
            ->type_name("MODE")
            ->capture_default_str()
            ->check(identifyCheck);
    CLI::Option* assignOption =
        app.add_option("--assign", assign,
                       "optimal: first points with the least squared travel; index: robot i on point i "
                       "(default: optimal with --pattern, else index)")
            ->type_name("MODE")
            ->check(assignCheck);
    CLI::Option* avoidOption =
        app.add_option("--avoid", avoid,
                       "keep robots apart by filtering their wheel speeds (default: on with --pattern, else off)")
            ->type_name("on|off")
            ->check(avoidCheck);
    CLI::Option* safetyOption =
        app.add_option("--safety", safety, "least centre distance --avoid keeps, in robot diameters (default: 1.3)")
            ->type_name("DIAMETERS")
            ->check(safetyCheck);

    CLI::Option* tagsOption =
        app.add_option("--tags", tags, "the tags file for --identify tags: JSON {\"ADDRESS\": TAG_ID, ...}, "
                                       "one tag id 0 to 99 per robot")
            ->type_name("FILE")
            ->check(tagsCheck);
    CLI::Option* tagSizeOption =
        app.add_option("--tag-size", tagSize,
                       "the printed tags' side: calibration takes the scale from the sides the tracker reports "
                       "instead of spinning the robots (default: spin)")
            ->type_name("CM")
            ->check(tagSizeCheck);
    CLI::Option* markOffsetOption =
        app.add_option("--mark-offset", markOffset,
                       "how far behind the robot's centre the tracked point lies: 0.5 for the rear infrared mark, "
                       "0 for a tag on the centre (default: 0.5)")
            ->type_name("DIAMETERS")
            ->check(markOffsetCheck);
    CLI::Option* frameOption = app.add_option("--frame", frame, "the tracker's camera frame, in pixels")
                                   ->type_name("WIDTHxHEIGHT")
                                   ->capture_default_str()
                                   ->check(frameCheck);

    bool verbose = false, skipMissing = false, force = false;
    std::string record;
    const CLI::Validator recordCheck =
        checkedBy([](const std::string& text) { return text.empty() ? "--record needs a file name" : ""; });
    CLI::Option* recordOption =
        app.add_option("--record", record,
                       "record the run into FILE (JSON Lines, zstd-compressed when FILE ends in .zst; see run-report)")
            ->type_name("FILE")
            ->check(recordCheck);
    app.add_flag("--force", force, "let --record replace an existing file (never a link, a FIFO or a device)");
    app.add_flag("--verbose", verbose, "also print the diagnostic numbers of identification and calibration");
    app.add_flag("--skip-missing", skipMissing,
                 "go on with the robots identification found instead of trying again until every one is seen; "
                 "the others are named as missing and their marks, if seen, kept clear of");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        ParsedOptions p;
        p.outcome = ParsedOptions::Outcome::Help;
        p.text = app.help();
        return p;
    } catch (const CLI::ValidationError&) {
        // CLI11 stops at the first bad value in the help's order, before it
        // looks for repeats of later options, --help and unknown options;
        // the program's order is the one parseOptions documents.
        const CLI::Option* const helpOrder[] = {addressesOption, trackerOption, logOption,    durationOption,
                                                viewOption,      patternOption, identifyOption, assignOption,
                                                avoidOption,     safetyOption,  tagsOption,     tagSizeOption,
                                                markOffsetOption, frameOption,  recordOption};
        for (const CLI::Option* o : helpOrder) {
            if (o->count() > 1) return faultResult(o->get_name() + " given twice");
        }
        if (app.get_help_ptr()->count() > 0) {
            ParsedOptions p;
            p.outcome = ParsedOptions::Outcome::Help;
            p.text = app.help();
            return p;
        }
        if (!app.remaining().empty()) return faultResult("unknown option '" + printableCut(app.remaining().front()) + "'");
        const std::pair<const CLI::Option*, const CLI::Validator*> faultOrder[] = {
            {addressesOption, &addressCheck}, {trackerOption, &trackerCheck}, {viewOption, &viewCheck},
            {identifyOption, &identifyCheck}, {patternOption, &patternCheck}, {logOption, &logCheck},
            {durationOption, &durationCheck}, {assignOption, &assignCheck},   {avoidOption, &avoidCheck},
            {safetyOption, &safetyCheck},     {tagsOption, &tagsCheck},       {tagSizeOption, &tagSizeCheck},
            {markOffsetOption, &markOffsetCheck}, {frameOption, &frameCheck}, {recordOption, &recordCheck}};
        for (const auto& check : faultOrder) {
            for (const std::string& given : check.first->results()) {
                std::string text = given;
                const std::string why = (*check.second)(text);
                if (!why.empty()) return faultResult(why);
            }
        }
        return faultResult("a value on the command line is not valid");  // not reached: one check failed
    } catch (const CLI::ParseError& e) {
        return faultResult(commandLineFault(e, app));
    }

    // Every given value passed its check: read them out.
    ParsedOptions p;
    Settings& s = p.settings;
    if (addressesOption->count() > 0) addressListFault(addresses, &s.addresses);
    trackerFault(tracker, &s.trackerHost, &s.trackerPort);
    if (viewOption->count() > 0) viewFault(view, &s.viewHost, &s.viewPort);
    identifyFault(identify, &s.identify);
    if (patternOption->count() > 0) s.patternPath = pattern;
    if (logOption->count() > 0) s.logPath = log;
    if (durationOption->count() > 0) durationFault(duration, &s.durationSeconds);
    const bool swarm = !s.patternPath.empty();
    s.assignOptimal = swarm;
    s.avoidCollisions = swarm;
    if (assignOption->count() > 0) assignFault(assign, &s.assignOptimal);
    if (avoidOption->count() > 0) avoidFault(avoid, &s.avoidCollisions);
    if (safetyOption->count() > 0) safetyFault(safety, &s.safetyDiameters);
    // The distance is the filter's: without it the option would do nothing.
    if (safetyOption->count() > 0 && !s.avoidCollisions) {
        return faultResult(swarm ? "--safety has no effect with --avoid off"
                                 : "--safety has no effect without the safety filter (--avoid on, or a --pattern)");
    }
    if (tagsOption->count() > 0) s.tagsPath = tags;
    if (s.identify == IdentifyChoice::Tags && s.tagsPath.empty()) {
        return faultResult("--identify tags needs --tags FILE (which robot carries which tag)");
    }
    if (!s.tagsPath.empty() && s.identify != IdentifyChoice::Tags) return faultResult("--tags goes with --identify tags");
    if (tagSizeOption->count() > 0) tagSizeFault(tagSize, &s.tagSizeCm);
    if (markOffsetOption->count() > 0) markOffsetFault(markOffset, &s.markOffsetDiameters);
    frameFault(frame, &s.frameWidth, &s.frameHeight);
    s.verbose = verbose;
    if (recordOption->count() > 0) s.recordPath = record;
    s.force = force;
    s.skipMissing = skipMissing;
    return p;
}

std::string commandLineFaultText(const std::string& fault) {
    return "position-controller: " + fault + "\nTry 'position-controller --help'.\n";
}

std::string patternFault(const std::string& path, const std::string& why) {
    return "pattern '" + printableCut(path) + "' " + why;
}

// Fewer robots than points is accepted. Five robots on four points give "at most 4 robots: the
// pattern has 4 points, one per robot".
std::string robotCountFault(std::size_t robots, unsigned int points) {
    if (robots <= points) return "";
    return "at most " + std::to_string(points) + " robots: the pattern has " + std::to_string(points) +
           " points, one per robot";
}
