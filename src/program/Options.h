// The command line: what the operator asked for, checked, as a value. Nothing
// here changes the program's state; main applies the settings.
#ifndef PROGRAM_OPTIONS_H
#define PROGRAM_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

// How the robots are identified: one at a time, in binary rounds, or by their tags.
enum class IdentifyChoice { Single, Binary, Tags };

// Everything the command line sets, each with the value it has when not given.
struct Settings {
    std::vector<int> addresses;             // robot radio addresses in typed order; empty: ask at the prompts
    std::string trackerHost = "127.0.0.1";  // dotted IPv4 (a host name is resolved while parsing)
    int trackerPort = 3000;
    std::string logPath;                    // CSV log; empty: no log
    double durationSeconds = 0.0;           // [s] the run ends this long after the start; 0: until Q
    std::string patternPath;                // pattern file; empty: the built-in square
    std::string viewHost;                   // live view's IPv4 address; empty: no view
    int viewPort = -1;                      // live view's port; 0: any free one; -1: no view
    IdentifyChoice identify = IdentifyChoice::Single;
    // A pattern file is a swarm run: optimal first points and collision
    // avoidance unless the options say otherwise; the built-in square keeps
    // robot i on point i, unfiltered.
    bool assignOptimal = false;   // --assign optimal (true) or index
    bool avoidCollisions = false;  // --avoid on|off
    double safetyDiameters = 1.3;  // [robot diameters] least centre distance the filter keeps
    bool verbose = false;          // the diagnostic numbers too
    bool skipMissing = false;      // go on with the robots found
    std::string recordPath;        // the run's recording; empty: none
    bool force = false;            // --force: --record may replace an existing file
    std::string tagsPath;          // --tags: the tags file (robot address -> tag id); with --identify tags only
    double tagSizeCm = 0;          // [cm] --tag-size: the printed tags' side; 0: calibration spins
    double markOffsetDiameters = 0.5;  // [robot diameters] the tracked point behind the centre
    int frameWidth = 640, frameHeight = 480;  // [px] the tracker's camera frame
};

// What parseOptions found.
struct ParsedOptions {
    enum class Outcome {
        Run,    // settings holds what to run with
        Help,   // text holds the help, for standard output; exit status 0
        Fault,  // text holds the fault in one line (no program name); exit status 2
    };
    Outcome outcome = Outcome::Run;
    Settings settings;
    std::string text;
    int exitStatus = 0;
};

// Parses and checks the command line (argv[0] is the program). One fault is
// reported, the first in a fixed order whatever order the options came in:
// a missing value, a repeated option, then --help (not a fault: it wins over
// what follows), an unknown option, then the values of --addresses,
// --tracker, --view, --identify, --pattern, --log, --duration, --assign, --avoid,
// --safety, --tags, --tag-size, --mark-offset and --frame, then a --safety
// without the safety filter, --identify tags without --tags and the other
// way round. Numbers may have
// blanks round them. Resolves a tracker host name; nothing else
// is looked at outside (the pattern file is read by whoever applies them).
ParsedOptions parseOptions(int argc, const char* const* argv);

// The two lines a command-line fault is said in, on standard error.
std::string commandLineFaultText(const std::string& fault);
// A pattern file that cannot be used, worded as the command line's faults;
// why follows the file name ("cannot be read (...)").
std::string patternFault(const std::string& path, const std::string& why);
// The fault when more robot addresses are given than the pattern has points;
// empty when they fit.
std::string robotCountFault(std::size_t robots, unsigned int points);

#endif
