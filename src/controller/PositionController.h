// The position controller's one face for the program, the live view and the
// fuzzer: start-up and shutdown, the control pass, the status screen and the
// CSV log, the pattern tables, and the run's settings. Each concern's own
// header is in src/controller/internal, on the include path of the
// controller and of its white-box tests (controller_internals) only.
#ifndef POSITION_CONTROLLER_H
#define POSITION_CONTROLLER_H

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Capacity.h"
#include "PlatformTypes.h"
#include "TrackerSource.h"
#include "platform/Os.h"

// Points of the built-in square; a pattern file may have up to kMaxRobots
// (one capacity for robots, particles and points). Robot i starts on point i.
const unsigned int kPatternPoints = 4;
static_assert(kPatternPoints <= static_cast<unsigned int>(kMaxRobots), "the square fits the tables");
// The camera frame the pattern points must lie in [px]: frameWidth() and
// frameHeight(), from the particle table (MySwisTrackClient.h).

// --- Target patterns [px], clockwise on screen (read-only views of the pattern's tables) ---
// numTargetPoints entries of each are in use (the built-in square: 4).
extern const unsigned int& numTargetPoints;
extern const int (&patternXSmall)[kMaxRobots];
extern const int (&patternYSmall)[kMaxRobots];
extern const int (&patternXMiddle)[kMaxRobots];
extern const int (&patternYMiddle)[kMaxRobots];
extern const int (&patternXBig)[kMaxRobots];
extern const int (&patternYBig)[kMaxRobots];
// LED colour of each point, red, green, blue; a level above maxLedPower means maxLedPower.
extern const unsigned char (&patternColour)[kMaxRobots][3];
// [LED level] the brightest an LED is driven.
extern const unsigned char& maxLedPower;

// Puts the built-in square and its four colours (red, green, blue, yellow) back.
void useBuiltInPattern();
// Reads the target tables from a JSON pattern file (docs/patterns.md). 0, or
// -1 with *error saying what is wrong with it; then the tables are unchanged.
int loadPatternFile(const char* path, std::string* error);
// The same from JSON text already in memory (what loadPatternFile reads, and
// what the fuzzer feeds).
int loadPatternText(const std::string& text, std::string* error);

// --- Settings of the run, given by the program before start-up ---
const unsigned char kIdentifySingle = 0;
const unsigned char kIdentifyBinary = 1;
const unsigned char kIdentifyTags = 2;
struct RunSettings {
    std::string trackerHost = "127.0.0.1";  // dotted IPv4 of the tracker
    int trackerPort = 3000;
    std::string logFilePath = "logFile.csv";  // the CSV log file
    std::string patternName;  // the pattern file, for messages; empty for the built-in square
    // How identifyUntilDone identifies: one robot at a time (as the original
    // controller does) or in binary rounds.
    unsigned char identifyMode = kIdentifySingle;
    // When not 0, the run stops once the steady clock reaches it (steadyTicks).
    ULONGLONG stopDeadline64 = 0;
    std::string viewUrl;  // the live view's address for the help line; empty without a view
    std::string reportPage;  // the report page the recording's end writes (FILE.html); empty without one
    // Each robot's first point: the least sum of squared distances (after
    // every identification), or robot i on point i.
    bool assignOptimal = false;
    // The safety filter over every pass's wheel speeds keeps robot centres
    // safetyDiameters robot diameters apart; misses then bring a new
    // identification only when a robot's motion disagrees with its commands.
    bool avoidCollisions = false;
    double safetyDiameters = 1.3;
    // Also the diagnostic numbers of identification and calibration (swings,
    // extents, thresholds) besides what happens, in words.
    bool verbose = false;
    // Identification goes on with the robots found once a round of it has
    // found some, instead of trying again until every robot is seen.
    bool skipMissing = false;
    // [robot diameters] How far behind the robot's centre the tracked point
    // lies: 0.5 for the rear infrared mark, 0 for a tag on the centre.
    double markOffsetDiameters = 0.5;
    // With kIdentifyTags: each robot's tag id (the tracker's particle id),
    // tagIdOf[k] for the k-th typed address tagAddress[k].
    std::vector<int> tagAddress, tagIdOf;
    // [cm] The printed tags' side: calibration takes the scale from the
    // sides the tracker reports; 0: it spins the robots.
    double tagSizeCm = 0;
};
// The run's settings, as the program gave them (the built-in ones until then).
const RunSettings& runSettings();
void setRunSettings(const RunSettings& settings);
// Raised by a signal handler, Q during start-up, or the end of --duration:
// the controller leaves its retry loops and the program shuts down.
extern volatile std::sig_atomic_t stopRequested;
// A descriptor that ends every wait of the controller at once when readable
// (the live view's Stop and Resume make it so); kNoSocket for none. Whoever
// makes it readable drains it, in the waitingKeyPoll.
extern OsSocket wakeDescriptor;
// Called while start-up and identification wait, so keys are seen there too
// (the program polls Q through it); null polls nothing.
extern void (*waitingKeyPoll)();
// Stop pressed on the live view (set by the program from the view's request):
// every robot stands, nothing is identified, until it is cleared.
extern volatile unsigned char viewStopped;

// --- What the program reads back ---
// The tracker connection, and the watchdogs over it: every robot is halted
// while the tracker is closed or silent or reports none of their positions;
// a robot whose own position is stale is lost and stands while others drive.
extern TrackerSource trackerSource;
extern const unsigned char& trackerHalted;  // 1 while every robot is stopped by the watchdog
// How many robots the run controls (0 before start-up).
unsigned int controlledRobotCount();
// Bytes the last control pass read from the tracker (0: none came).
extern const int& recv_size;
extern const unsigned char& printToFileFlag;  // 1 while the CSV log is open

// Start-up: connects to the tracker, identifies the robots, calibrates the
// scale, converts thresholds, gives robot i pattern point i, starts the
// clocks. 0 when running; -1 when the tracker cannot be reached or the
// robot count is refused (a message says why); -2 when a stop was requested;
// -3 when the pattern does not fit the calibrated scale (fitPatternToScale;
// a message names the points), before any robot drove.
int startPositionController(int* robotAddr, int numRobots);
// Why start-up returned -3: "pattern 'FILE' ..." naming the points; "" otherwise.
const std::string& patternRefusal();
// Closes the tracker connection.
void stopPositionController();
// Identifies until it succeeds, waiting for a lost tracker before each try
// (robots stopped meanwhile). 0 when identified, -2 when a stop was requested.
int identifyUntilDone();
// The same during a run, saying first why (which robot and what it did, a
// key, the tracker); the screen and the view show the cause.
int identifyBecause(const std::string& cause);
// Waits for the gateway to acknowledge what the robots were told, one wait
// for them all: at most timeoutUs [us] in total, however many robots there are.
void waitForRobots(const int* addresses, unsigned int count, int timeoutUs);
// One pass of the controller; returns at once when no tracker bytes wait.
void positionControlExec();
// [ms] How long the loop may wait for input before the next pass, at most
// ms: in a swarm run while robots drive, no longer than until the first of
// them has a position too old to drive on (the pass without bytes then
// stands it).
int passWaitMs(int ms);
// True when the run should stop: a signal, the deadline, or a key seen by waitingKeyPoll.
bool abortPending();

// What the run came to, for the line said at its end.
struct RunFigures {
    unsigned int steps = 0;              // steps taken while driving
    unsigned int stepsAllArrived = 0;    // of them, those at which every robot had arrived
    unsigned int reidentifications = 0;  // identifications after the start
    double formedSeconds = -1;           // [s] the first formation took; -1: none was waited for, or not yet
    // [cm] The straight lines the figure asked for: from each robot's place
    // to every first point it was given, then from point to point at each step.
    double idealPathCm = 0;
    // Steps timed until every robot had arrived at once, each over its
    // straight-line bound (the slowest robot's line at the top forward speed).
    unsigned int timedSteps = 0;
    double makespanMedian = 0, makespanWorst = 0;
    double longestHeldSeconds = 0;  // [s] the longest a robot was held back in a row, off its point
};
RunFigures runFigures();
// The scale found at calibration (0 before it) and the distance the safety filter keeps.
struct RunScale {
    double robotDiameterPx = 0;   // [px]
    double cmPerPx = 0;           // [cm/px]
    double safetyDistancePx = 0;  // [px] least centre distance kept with --avoid on
};
RunScale runScale();
// Why the robots were last identified during the run; "" when they were not.
const std::string& identificationCause();

// Status screen, redrawn in place from the top-left corner.
void printAllOnTerminal();
void printOnTerminal(int id);
// CSV log, written by a thread of its own: the pass never waits for the
// disk. enableDebugToFile returns 0, or -1 when the file cannot be opened.
int enableDebugToFile();
// Closes the log, waiting at most CsvLogLimits::closeSeconds for the disk:
// 0, or -1 when rows were lost or the close gave up (csvLogHealth says which).
int disableDebugToFile();
// How the open log (or the last one closed) fares.
struct CsvLogHealth {
    bool failed = false;             // a write failed; rows are being lost
    int error = 0;                   // its errno
    unsigned long long rowsLost = 0; // rows never written: the disk was behind by a whole queue, or failed
    bool notClosed = false;          // the close gave up on a disk that took no write
};
CsvLogHealth csvLogHealth();

struct ViewSnapshot;
// Copies what the live view shows out of the controller's state: one record
// per robot, the phase and why it is halted, the tracker, the pattern.
void fillViewSnapshot(ViewSnapshot* s);
// Only the phase, its reason, the tracker's state and the identification's
// round and rounds, as fillViewSnapshot fills them: what the recording tells
// its events from between frames, at a small part of the whole's cost.
void fillViewPhase(ViewSnapshot* s);

#endif
