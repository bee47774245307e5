// The position controller: identification, calibration, geometry, the
// control cycle, the wheel-speed law and the status output, as free
// functions over module state.
#ifndef POSITION_CONTROLLER_H
#define POSITION_CONTROLLER_H

#include <csignal>
#include <cstdio>
#include <string>

#include "Capacity.h"
#include "MySwisTrackClient.h"
#include "PlatformTypes.h"
#include "TrackerSource.h"

const int kReplyBufferSize = 2000;
// Points of the built-in square; a pattern file may have up to kMaxRobots
// (one capacity for robots, particles and points). Robot i starts on point i.
const unsigned int kPatternPoints = 4;
static_assert(kPatternPoints <= static_cast<unsigned int>(kMaxRobots), "the square fits the tables");
// Proximity readings per robot (0 straight ahead, then clockwise).
const int kProximityReadings = 8;

// --- Tunables [units in the comments] ---
extern double targetDistThr;      // [px] closer than this counts as arrived
extern int maxSpeed;              // [wheel units] top forward speed
extern int baseSpeed;             // [wheel units] lowest forward speed, weight of the heading term
extern double lowSpeedThr;        // [cm, then px after start-up] distance giving baseSpeed
extern double highSpeedThr;       // [cm, then px after start-up] distance giving maxSpeed
extern double kRotInit;           // [wheel units per degree] base turning gain
extern double rotDiffThr;         // [deg] jump rejection margin
extern double lowRotationThr;     // [wheel units] straight-driving test (advanced estimator)
extern double estOrientConfNeed;  // [cycles] straight driving before trusting motion heading
extern double pixelDistSumThr;    // [px] recent travel needed to trust motion heading
extern unsigned int numTargetPoints;
extern unsigned char maxLedPower;

// --- Target patterns [px], clockwise on screen ---
// numTargetPoints entries of each are in use (the built-in square: 4).
extern int patternXSmall[kMaxRobots], patternYSmall[kMaxRobots];
extern int patternXMiddle[kMaxRobots], patternYMiddle[kMaxRobots];
extern int patternXBig[kMaxRobots], patternYBig[kMaxRobots];
// LED colour of each point, red, green, blue; a level above maxLedPower means maxLedPower.
extern unsigned char patternColour[kMaxRobots][3];
// The camera frame the pattern points must lie in [px].
const int kFrameWidth = 640;
const int kFrameHeight = 480;

// Puts the built-in square and its four colours (red, green, blue, yellow) back.
void useBuiltInPattern();
// Reads the target tables from a JSON pattern file (docs/patterns.md). 0, or
// -1 with *error saying what is wrong with it; then the tables are unchanged.
int loadPatternFile(const char* path, std::string* error);
// The same from JSON text already in memory (what loadPatternFile reads, and
// what the fuzzer feeds).
int loadPatternText(const std::string& text, std::string* error);

// --- Per-robot state, indexed by robot index (= particle id after identification) ---
extern int robotAddress[kMaxRobots];
extern int initAddress[kMaxRobots];
extern int targetX[kMaxRobots], targetY[kMaxRobots];
extern unsigned char patternIndex[kMaxRobots];
extern unsigned char targetReached[kMaxRobots];
extern unsigned char targetNotReachedCount[kMaxRobots];
extern double filteredTheta[kMaxRobots];
extern double rotToTarget[kMaxRobots], rotToTargetPrev[kMaxRobots];
extern double distToTarget[kMaxRobots];
extern int lspeed[kMaxRobots], rspeed[kMaxRobots];
extern int redLed[kMaxRobots], greenLed[kMaxRobots], blueLed[kMaxRobots];
extern unsigned int proxValue[kMaxRobots][kProximityReadings];
extern unsigned int batteryLevel[kMaxRobots];
extern int robTheta[kMaxRobots], robThetaPrev[kMaxRobots], robThetaDiff[kMaxRobots];
extern unsigned int estOrientConfCounter[kMaxRobots];

// --- Scalars ---
extern unsigned int numRobotsToControl;
extern MySwisTrackClient swistrackClient;
extern double pixelToCm;        // [cm/px]
extern double robotDiamPixels;  // [px]
extern double speedFactor;      // [wheel units per px]
extern int desiredSpeed;
extern double kRot;
extern double angleToTarget;
extern double controllerFreq;  // [Hz] particle 0 reports per second
extern unsigned char targetReachedCount;
extern unsigned char allRobsReachDestFirstTime;
extern unsigned char identifyRobotParticlesFlag;
extern unsigned char currPatternSize;  // 0 small, 1 middle, 2 big
extern unsigned char patternState;     // 0..3 along the size schedule
extern char server_reply[kReplyBufferSize];
extern int recv_size;
extern unsigned char printToFileFlag;
extern std::FILE* logFile;

// --- Clocks: each a SYSTEMTIME, FILETIME and 64-bit tick triple ---
extern SYSTEMTIME nextStepTime, currTime, controlFreqUpdateTime, changePatternTime;
extern FILETIME nextStepTimeF, currTimeF, controlFreqUpdateTimeF, changePatternTimeF;
extern ULONGLONG nextStepTime64, currTime64, controlFreqUpdateTime64, changePatternTime64;
// The same four on the steady clock (steadyTicks), taken with them: every
// decision (step due, size change, rate) reads these, so setting the wall
// clock moves no timer; the wall-clock stamps are what the screen and log show.
extern ULONGLONG nextStepSteady, currSteady, controlFreqUpdateSteady, changePatternSteady;
// Restamps one clock: its wall-clock triple and its steady twin.
void restampClock(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64, ULONGLONG* steady);
// The step, rate and size clocks all start now (after start-up or identification).
void startControllerClocks();

// --- Settings of this build (not in the original controller) ---
extern char trackerHost[64];  // dotted IPv4 of the tracker
extern int trackerPort;
extern const char* logFilePath;  // CSV log file, "logFile.csv" unless set
// Raised by a signal handler, Q during start-up, or the end of --duration:
// the controller leaves its retry loops and the program shuts down.
extern volatile std::sig_atomic_t stopRequested;
// When not 0, the run stops once the steady clock reaches it (steadyTicks).
extern ULONGLONG stopDeadline64;
// A descriptor that ends every wait of the controller at once when readable
// (the live view's Stop and Resume make it so); kNoSocket for none. Whoever
// makes it readable drains it, in the waitingKeyPoll.
extern OsSocket wakeDescriptor;
// Called while start-up and identification wait, so keys are seen there too
// (the program polls Q through it); null polls nothing.
extern void (*waitingKeyPoll)();
// The tracker connection, and the watchdogs over it: every robot is halted
// while the tracker is closed or silent or reports none of their positions;
// a robot whose own position is stale is lost and stands while others drive.
extern TrackerSource trackerSource;
extern unsigned char trackerHalted;  // 1 while every robot is stopped by the watchdog
extern unsigned char trackerClosed;  // 1 while the tracker connection is closed
extern unsigned char haltCause;      // one of the kHalt values while trackerHalted
const unsigned char kHaltSilent = 1;       // no tracker byte for a second
const unsigned char kHaltClosed = 2;       // the tracker closed the connection
const unsigned char kHaltNoPositions = 3;  // bytes, but no robot's position for a second
const unsigned char kHaltView = 4;         // Stop pressed on the live view
extern unsigned char robotLost[kMaxRobots];  // 1 while robot i's own position is stale
// Stop pressed on the live view (set by the program from the view's request):
// every robot stands, nothing is identified, until it is cleared.
extern volatile unsigned char viewStopped;
// The live view's address for the help line; null without a view.
extern const char* viewUrl;
// What the run is doing, for the live view: "connecting", "identifying",
// "calibrating" or "driving".
extern const char* runPhase;
// The CSV log failed to write (errno in logErrno); rows are being lost.
extern unsigned char logFailed;
extern int logErrno;

// Puts every variable back to its built-in value (for tests; the program starts so).
void resetPositionController();

// Start-up: connects to the tracker, identifies the robots, calibrates the
// scale, converts thresholds, gives robot i pattern point i, starts the
// clocks. 0 when running; -1 when the tracker cannot be reached or the
// robot count is refused (a message says why); -2 when a stop was requested.
int startPositionController(int* robotAddr, int numRobots);
// Closes the tracker connection.
void stopPositionController();

// Spins each robot in turn and matches it to the particle that swings.
// 0 when every robot index got an address, 1 otherwise (also when the
// tracker was lost meanwhile: the robots are stopped and it says why).
int identifyRobotParticles();
// Identifies in a few rounds: robot j has the code j + 1 and spins in every
// round whose bit is set in its code; the rounds in which a particle swung
// spell its robot's code. About log2(N + 1) rounds for N robots. 0 when
// every robot index got an address, 1 otherwise (saying which robots).
int identifyRobotsBinary();
// How identifyUntilDone identifies: one robot at a time (as the original
// controller does) or in binary rounds.
extern unsigned char identifyMode;
const unsigned char kIdentifySingle = 0;
const unsigned char kIdentifyBinary = 1;
// Identifies until it succeeds, waiting for a lost tracker before each try
// (robots stopped meanwhile). 0 when identified, -2 when a stop was requested.
int identifyUntilDone();
// Waits for the gateway to acknowledge what the robots were told, one wait
// for them all: at most timeoutUs [us] in total, however many robots there are.
void waitForRobots(const int* addresses, unsigned int count, int timeoutUs);
// Zero speeds to every robot in one batch, confirmed by one bounded wait.
void stopEveryRobot(int timeoutUs);
// Returns at once while the tracker is connected and sending; otherwise
// stops every robot, says why, and waits: connects again every second to a
// closed tracker, or waits for a silent one to send. False when a stop was
// requested meanwhile.
bool awaitTracker();
// Spins all robots and takes the first clear mark swing as the diameter;
// returns cm per pixel (0 if a stop was requested or the tracker was lost
// before it succeeded).
double computePixelToCmFactor();

// Geometry of robot i: heading, centre, turn and distance to its target.
void getCenterOfBasic(unsigned int robotIndex);
void getCenterOfAdvanced(unsigned int robotIndex);
void getRotationToTargetOf(unsigned int robotIndex);
void getDistanceToTargetOf(unsigned int robotIndex);

// One pass of the controller; returns at once when no tracker bytes wait.
void positionControlExec();
// The per-robot command block: LEDs, wheel speeds, sensor reads, avoidance.
void commandRobot(unsigned int i);
// Fades robot id's LEDs one level towards its pattern point's colour.
void handleRGBLed(int id);

// Status screen, redrawn in place from the top-left corner.
void printAllOnTerminal();
void printOnTerminal(int id);
// CSV log. enableDebugToFile returns 0, or -1 when the file cannot be opened.
int enableDebugToFile();
// Closes the log: 0, or -1 when any row could not be written (logErrno says why).
int disableDebugToFile();
void printDebugToFile();

struct ViewSnapshot;
// Copies what the live view shows out of the controller's state: one record
// per robot, the phase and why it is halted, the tracker, the pattern.
void fillViewSnapshot(ViewSnapshot* s);

// True when the run should stop: a signal, the deadline, or a key seen by waitingKeyPoll.
bool abortPending();

#endif
