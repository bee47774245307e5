// parseOptions over good and bad command lines: the settings each good one
// gives, the exact fault each bad one is refused with.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/Options.h"

namespace {

// Puts a program name in front of args, because parseOptions takes argc and argv as main gets
// them, where the first entry is no option: parse({"--log"}) passes a count of 2. The pointers
// lead into the strings of args, which outlive the call, and the count is the only bound, as no
// null pointer follows the last argument.
ParsedOptions parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"position-controller"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// Makes one line of the arguments for failure messages, with a blank between them. An empty
// argument still leaves its blank: {"--log", ""} reads "--log " with a trailing blank, and
// {"--log="} has none, which tells those two cases apart.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(ParseOptions, GoodCommandLinesGiveTheirSettings) {
    struct Case {
        std::vector<std::string> args;
        Settings want;
    };
    auto with = [](void (*set)(Settings*)) {
        Settings s;
        set(&s);
        return s;
    };
    const Case cases[] = {
        {{}, Settings{}},
        {{"--addresses", "5,3,2147483647"}, with([](Settings* s) { s->addresses = {5, 3, 2147483647}; })},
        {{"--addresses=7"}, with([](Settings* s) { s->addresses = {7}; })},
        {{"--tracker", "10.1.2.3:65535"}, with([](Settings* s) { s->trackerHost = "10.1.2.3"; s->trackerPort = 65535; })},
        {{"--tracker", "localhost:3100"}, with([](Settings* s) { s->trackerPort = 3100; })},
        {{"--view", "0"}, with([](Settings* s) { s->viewHost = "127.0.0.1"; s->viewPort = 0; })},
        {{"--view", "192.168.0.9:8080"}, with([](Settings* s) { s->viewHost = "192.168.0.9"; s->viewPort = 8080; })},
        {{"--duration", "2.5"}, with([](Settings* s) { s->durationSeconds = 2.5; })},
        {{"--duration", "1e7"}, with([](Settings* s) { s->durationSeconds = 1e7; })},
        {{"--identify", "binary"}, with([](Settings* s) { s->identify = IdentifyChoice::Binary; })},
        {{"--identify", "single"}, Settings{}},
        {{"--log", "run.csv", "--pattern", "no-such-file.json"}, with([](Settings* s) {
             s->logPath = "run.csv";
             s->patternPath = "no-such-file.json";
             s->assignOptimal = s->avoidCollisions = true;  // a pattern file is a swarm run
         })},
        {{"--pattern", "p.json", "--assign", "index", "--avoid", "off"},
         with([](Settings* s) { s->patternPath = "p.json"; })},
        {{"--pattern", "p.json", "--avoid", "off"}, with([](Settings* s) {
             s->patternPath = "p.json";
             s->assignOptimal = true;
         })},
        {{"--assign", "optimal", "--avoid", "on", "--safety", "1.5"}, with([](Settings* s) {
             s->assignOptimal = s->avoidCollisions = true;
             s->safetyDiameters = 1.5;
         })},
        {{"--avoid", "on", "--safety", "1"}, with([](Settings* s) {
             s->avoidCollisions = true;
             s->safetyDiameters = 1.0;
         })},
        // Blanks round a number are the same number, before it or after it.
        {{"--pattern", "p.json", "--safety", " 1.3"}, with([](Settings* s) {
             s->patternPath = "p.json";
             s->assignOptimal = s->avoidCollisions = true;
         })},
        {{"--pattern", "p.json", "--safety", "1.5 "}, with([](Settings* s) {
             s->patternPath = "p.json";
             s->assignOptimal = s->avoidCollisions = true;
             s->safetyDiameters = 1.5;
         })},
        {{"--duration", " 2"}, with([](Settings* s) { s->durationSeconds = 2; })},
        {{"--duration", "2\t"}, with([](Settings* s) { s->durationSeconds = 2; })},
        {{"--verbose", "--skip-missing"}, with([](Settings* s) { s->verbose = s->skipMissing = true; })},
        {{"--record", "runs/a.jsonl.zst"}, with([](Settings* s) { s->recordPath = "runs/a.jsonl.zst"; })},
        {{"--avoid", "on", "--safety", "5"}, with([](Settings* s) {
             s->avoidCollisions = true;
             s->safetyDiameters = 5.0;
         })},
        // Not checked against the built-in square here: the pattern may have more points.
        {{"--addresses", "1,2,3,4,5,6"}, with([](Settings* s) { s->addresses = {1, 2, 3, 4, 5, 6}; })},
        // Tags: the file is read when the settings are applied, not here.
        {{"--identify", "tags", "--tags", "tags.json"}, with([](Settings* s) {
             s->identify = IdentifyChoice::Tags;
             s->tagsPath = "tags.json";
         })},
        {{"--tag-size", "3", "--mark-offset", "0"}, with([](Settings* s) {
             s->tagSizeCm = 3;
             s->markOffsetDiameters = 0;
         })},
        {{"--tag-size", "0.5", "--mark-offset", "-0.5"}, with([](Settings* s) {
             s->tagSizeCm = 0.5;
             s->markOffsetDiameters = -0.5;
         })},
        {{"--tag-size", "4.5", "--mark-offset", " 0.25"}, with([](Settings* s) {
             s->tagSizeCm = 4.5;
             s->markOffsetDiameters = 0.25;
         })},
        {{"--frame", "1280x720"}, with([](Settings* s) { s->frameWidth = 1280, s->frameHeight = 720; })},
        {{"--frame", "64x8192"}, with([](Settings* s) { s->frameWidth = 64, s->frameHeight = 8192; })},
        {{"--frame=640x480"}, Settings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParsedOptions p = parse(c.args);
        ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Run) << p.text;
        EXPECT_EQ(p.exitStatus, 0);
        EXPECT_EQ(p.settings.addresses, c.want.addresses);
        EXPECT_EQ(p.settings.trackerHost, c.want.trackerHost);
        EXPECT_EQ(p.settings.trackerPort, c.want.trackerPort);
        EXPECT_EQ(p.settings.logPath, c.want.logPath);
        EXPECT_EQ(p.settings.durationSeconds, c.want.durationSeconds);
        EXPECT_EQ(p.settings.patternPath, c.want.patternPath);
        EXPECT_EQ(p.settings.viewHost, c.want.viewHost);
        EXPECT_EQ(p.settings.viewPort, c.want.viewPort);
        EXPECT_EQ(p.settings.identify, c.want.identify);
        EXPECT_EQ(p.settings.assignOptimal, c.want.assignOptimal);
        EXPECT_EQ(p.settings.avoidCollisions, c.want.avoidCollisions);
        EXPECT_EQ(p.settings.safetyDiameters, c.want.safetyDiameters);
        EXPECT_EQ(p.settings.verbose, c.want.verbose);
        EXPECT_EQ(p.settings.skipMissing, c.want.skipMissing);
        EXPECT_EQ(p.settings.recordPath, c.want.recordPath);
        EXPECT_EQ(p.settings.tagsPath, c.want.tagsPath);
        EXPECT_EQ(p.settings.tagSizeCm, c.want.tagSizeCm);
        EXPECT_EQ(p.settings.markOffsetDiameters, c.want.markOffsetDiameters);
        EXPECT_EQ(p.settings.frameWidth, c.want.frameWidth);
        EXPECT_EQ(p.settings.frameHeight, c.want.frameHeight);
    }
}

TEST(ParseOptions, BadCommandLinesAreRefusedInTheProgramsWords) {
    struct Case {
        std::vector<std::string> args;
        const char* fault;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"extra"}, "unknown option 'extra'"},
        {{"--addresses", "1", "2"}, "unknown option '2'"},
        {{"--addresses"}, "--addresses needs a value"},
        {{"--log"}, "--log needs a value"},
        {{"--identify"}, "--identify needs a value"},
        {{"--addresses", "1,2,x"}, "bad robot address 'x' (a whole number above 0)"},
        {{"--addresses", "1,,2"}, "bad robot address '' (a whole number above 0)"},
        {{"--addresses", ""}, "bad robot address '' (a whole number above 0)"},
        {{"--addresses", "0"}, "bad robot address '0' (a whole number above 0)"},
        {{"--addresses", "-3"}, "bad robot address '-3' (a whole number above 0)"},
        {{"--addresses", "2147483648"}, "bad robot address '2147483648' (a whole number above 0)"},
        {{"--addresses", "1,1"}, "robot address 1 is listed twice"},
        {{"--addresses", "1,2,1,2"}, "robot address 2 is listed twice"},
        {{"--addresses", "1,1,x"}, "bad robot address 'x' (a whole number above 0)"},
        {{"--addresses", "\x01\x02"}, "bad robot address '\\x01\\x02' (a whole number above 0)"},
        {{"--tracker", "127.0.0.1"}, "--tracker wants HOST:PORT, not '127.0.0.1'"},
        {{"--tracker", ":80"}, "--tracker wants HOST:PORT, not ':80'"},
        {{"--tracker", "\x1b[31m"}, "--tracker wants HOST:PORT, not '\\x1B[31m'"},
        {{"--tracker", "127.0.0.1:99999"}, "bad tracker port in '127.0.0.1:99999'"},
        {{"--tracker", "127.0.0.1:65536"}, "bad tracker port in '127.0.0.1:65536'"},
        {{"--tracker", "127.0.0.1:0"}, "bad tracker port in '127.0.0.1:0'"},
        {{"--tracker", "127.0.0.1:"}, "bad tracker port in '127.0.0.1:'"},
        {{"--tracker", "no-such-host.invalid:3000"}, "unknown tracker host 'no-such-host.invalid'"},
        {{"--view", "99999"}, "bad view port in '99999' (--view PORT or --view HOST:PORT)"},
        {{"--view", "00"}, "bad view port in '00' (--view PORT or --view HOST:PORT)"},
        {{"--view", "127.0.0.1:"}, "bad view port in '127.0.0.1:' (--view PORT or --view HOST:PORT)"},
        {{"--view", ":80"}, "bad view host in ':80' (an IPv4 address such as 127.0.0.1)"},
        {{"--view", "localhost:80"}, "bad view host in 'localhost:80' (an IPv4 address such as 127.0.0.1)"},
        {{"--view", "a\tb:1"}, "bad view host in 'a\\x09b:1' (an IPv4 address such as 127.0.0.1)"},
        {{"--identify", "triple"}, "--identify takes single, binary or tags, not 'triple'"},
        {{"--pattern", ""}, "--pattern needs a file name"},
        {{"--assign", "greedy"}, "--assign takes optimal or index, not 'greedy'"},
        {{"--avoid", "yes"}, "--avoid takes on or off, not 'yes'"},
        {{"--record", ""}, "--record needs a file name"},
        {{"--avoid"}, "--avoid needs a value"},
        {{"--safety", "0.9"}, "bad safety distance '0.9' (robot diameters, 1 to 5)"},
        {{"--safety", "5.1"}, "bad safety distance '5.1' (robot diameters, 1 to 5)"},
        {{"--safety", "nan"}, "bad safety distance 'nan' (robot diameters, 1 to 5)"},
        {{"--safety", "1.3cm"}, "bad safety distance '1.3cm' (robot diameters, 1 to 5)"},
        {{"--log", ""}, "--log needs a file name"},
        {{"--log="}, "--log needs a value"},
        {{"--duration", "-1"}, "bad duration '-1' (seconds above 0)"},
        {{"--duration", "0"}, "bad duration '0' (seconds above 0)"},
        {{"--duration", "abc"}, "bad duration 'abc' (seconds above 0)"},
        {{"--duration", "5s"}, "bad duration '5s' (seconds above 0)"},
        {{"--duration", "1.1e7"}, "bad duration '1.1e7' (seconds above 0)"},
        {{"--duration", "nan"}, "bad duration 'nan' (seconds above 0)"},
        {{"--duration", "inf"}, "bad duration 'inf' (seconds above 0)"},
        {{"--duration", "1e-400"}, "bad duration '1e-400' (seconds above 0)"},
        // Several faults: the same one is said whatever their order.
        {{"--duration", "-1", "--view", "99999"}, "bad view port in '99999' (--view PORT or --view HOST:PORT)"},
        {{"--identify", "x", "--view", "99999", "--tracker", "a", "--addresses", "y"},
         "bad robot address 'y' (a whole number above 0)"},
        {{"--identify", "x", "--view", "99999", "--tracker", "a"}, "--tracker wants HOST:PORT, not 'a'"},
        {{"--duration", "-1", "--log", ""}, "--log needs a file name"},
        {{"--pattern", "", "--identify", "x"}, "--identify takes single, binary or tags, not 'x'"},
        {{"--duration", "-1", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frobnicate", "--addresses", "x"}, "unknown option '--frobnicate'"},
        {{"--addresses", "1,1", "--frobnicate"}, "unknown option '--frobnicate'"},
        // A repeated option, good values or bad, is said as such.
        {{"--duration", "5", "--duration", "6", "--help"}, "--duration given twice"},
        {{"--help", "--log"}, "--log needs a value"},
        {{"--duration", "5", "--duration", "-1"}, "--duration given twice"},
        {{"--addresses", "1", "--addresses", "2,2"}, "--addresses given twice"},
        {{"--addresses", "1", "--addresses", "2"}, "--addresses given twice"},
        {{"--tracker", "127.0.0.1:1", "--tracker", "bad"}, "--tracker given twice"},
        {{"--view", "0", "--view=8080"}, "--view given twice"},
        {{"--record", "a", "--record", "b"}, "--record given twice"},
        {{"--addresses", "x", "--identify", "a", "--identify", "b"}, "--identify given twice"},
        // Blanks inside or alone are not a number.
        {{"--safety", " "}, "bad safety distance ' ' (robot diameters, 1 to 5)"},
        {{"--safety", "1 .3"}, "bad safety distance '1 .3' (robot diameters, 1 to 5)"},
        {{"--duration", "\t"}, "bad duration '\\x09' (seconds above 0)"},
        // A safety distance without the filter that keeps it would do nothing.
        {{"--safety", "2", "--avoid", "off"}, "--safety has no effect without the safety filter (--avoid on, or a --pattern)"},
        {{"--safety", "2"}, "--safety has no effect without the safety filter (--avoid on, or a --pattern)"},
        {{"--pattern", "p.json", "--avoid", "off", "--safety", "2"}, "--safety has no effect with --avoid off"},
        // Tags: the mode and its file go together; sizes, offsets and frames in their bounds.
        {{"--identify", "tags"}, "--identify tags needs --tags FILE (which robot carries which tag)"},
        {{"--tags", "t.json"}, "--tags goes with --identify tags"},
        {{"--tags", "t.json", "--identify", "binary"}, "--tags goes with --identify tags"},
        {{"--identify", "tags", "--tags", ""}, "--tags needs a file name"},
        {{"--tag-size", "0.49"}, "bad tag size '0.49' (cm, 0.5 to 4.5)"},
        {{"--tag-size", "4.6"}, "bad tag size '4.6' (cm, 0.5 to 4.5)"},
        {{"--tag-size", "nan"}, "bad tag size 'nan' (cm, 0.5 to 4.5)"},
        {{"--tag-size", "3cm"}, "bad tag size '3cm' (cm, 0.5 to 4.5)"},
        {{"--mark-offset", "0.51"}, "bad mark offset '0.51' (robot diameters behind the centre, -0.5 to 0.5)"},
        {{"--mark-offset", "inf"}, "bad mark offset 'inf' (robot diameters behind the centre, -0.5 to 0.5)"},
        {{"--frame", "1280"}, "bad frame '1280' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "1280x"}, "bad frame '1280x' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "63x480"}, "bad frame '63x480' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "640x8193"}, "bad frame '640x8193' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "640X480"}, "bad frame '640X480' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "640x480x3"}, "bad frame '640x480x3' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "-640x480"}, "bad frame '-640x480' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", " 640x480"}, "bad frame ' 640x480' (WIDTHxHEIGHT in pixels, each 64 to 8192, as 1280x720)"},
        {{"--frame", "1280x720", "--frame", "640x480"}, "--frame given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParsedOptions p = parse(c.args);
        EXPECT_EQ(p.outcome, ParsedOptions::Outcome::Fault);
        EXPECT_EQ(p.exitStatus, 2);
        EXPECT_EQ(p.text, c.fault);
    }
}

// Help beats a bad value or an unknown option, before or after it as the lines below show. It does
// not beat an option with its value missing or given twice: {"--help", "--log"} is among the
// faults above.
TEST(ParseOptions, HelpWinsOverBadValuesAndListsEveryOptionWithItsDefault) {
    const std::vector<std::string> lines[] = {
        {"--help"}, {"-h"}, {"--help", "--duration", "-1"}, {"--duration", "-1", "--help"}, {"--help", "--frobnicate"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(joined(args));
        const ParsedOptions p = parse(args);
        // A fault's text holds none of the strings looked for below, so going on would only add a
        // failure for each of them.
        ASSERT_EQ(p.outcome, ParsedOptions::Outcome::Help);
        EXPECT_EQ(p.exitStatus, 0);
        // With position 0, rfind can match only at the very start, so this is a test for a prefix
        // and not a search through the text.
        EXPECT_EQ(p.text.rfind("Steers the robots round the points of a pattern", 0), 0u) << p.text;
        for (const char* shown : {"--addresses A,B,C,D ", "--tracker HOST:PORT=127.0.0.1:3000\n", "--log FILE ",
                                  "--duration SECONDS ", "--view [HOST:]PORT ", "--pattern FILE ",
                                  "--identify MODE=single ", "-h,--help ", "unless ROBOTLINK_GATEWAY=host:port is set."}) {
            EXPECT_NE(p.text.find(shown), std::string::npos) << shown << "\n" << p.text;
        }
    }
}

// Covers the functions that only build text, called directly with no command line parsed.
TEST(CommandLineFaults, AreWordedAsTheProgramSaysThem) {
    // The result is ready to print: the program's name in front, then the hint on a line of its
    // own, with a newline at the end.
    EXPECT_EQ(commandLineFaultText("bad duration '-1' (seconds above 0)"),
              "position-controller: bad duration '-1' (seconds above 0)\nTry 'position-controller --help'.\n");
    EXPECT_EQ(patternFault("/dev/null", "is a character device, not a regular file"),
              "pattern '/dev/null' is a character device, not a regular file");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the b of b.json would become part of the escape. The name comes back with the ESC byte
    // written as \x1B.
    EXPECT_EQ(patternFault("a\x1b" "b.json", "cannot be read (No such file or directory)"),
              "pattern 'a\\x1Bb.json' cannot be read (No such file or directory)");
    struct Count { std::size_t robots; unsigned int points; const char* fault; };
    // As many robots as points is allowed, and so is no robot at all; one more than the points is
    // refused, as 5 for 4. The wording does not change for the singular, hence "1 robots" and "1
    // points".
    const Count counts[] = {
        {0, 4, ""}, {4, 4, ""}, {1, 1, ""}, {100, 100, ""},
        {5, 4, "at most 4 robots: the pattern has 4 points, one per robot"},
        {13, 12, "at most 12 robots: the pattern has 12 points, one per robot"},
        {2, 1, "at most 1 robots: the pattern has 1 points, one per robot"},
    };
    for (const Count& c : counts) {
        // An empty text means no fault, so one comparison serves both the accepted and the refused
        // counts.
        EXPECT_EQ(robotCountFault(c.robots, c.points), c.fault) << c.robots << " robots, " << c.points << " points";
    }
}

}  // namespace
