#include "PositionController.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <new>
#include <cstring>
#include <string>

#include "NetworkConnection.h"
#include "Utility.h"
#include "ViewSnapshot.h"
#include "robotlink.h"

// ===================== Controller state, tunables and target patterns =====================

double targetDistThr;
int maxSpeed;
int baseSpeed;
double lowSpeedThr;
double highSpeedThr;
double kRotInit;
double rotDiffThr;
double lowRotationThr;
double estOrientConfNeed;
double pixelDistSumThr;
unsigned int numTargetPoints;
unsigned char maxLedPower;

// The three sizes hold the same square for now; the size schedule still
// switches between them, so other tables change the behaviour without code.
int patternXSmall[kMaxRobots], patternYSmall[kMaxRobots];
int patternXMiddle[kMaxRobots], patternYMiddle[kMaxRobots];
int patternXBig[kMaxRobots], patternYBig[kMaxRobots];
unsigned char patternColour[kMaxRobots][3];

void useBuiltInPattern() {
    static const int kSquareX[kPatternPoints] = {225, 425, 425, 225};
    static const int kSquareY[kPatternPoints] = {175, 175, 325, 325};
    // Red, green, blue, yellow; 255 stands for maxLedPower.
    static const unsigned char kColours[kPatternPoints][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (unsigned int k = 0; k < kPatternPoints; ++k) {
        patternXSmall[k] = patternXMiddle[k] = patternXBig[k] = kSquareX[k];
        patternYSmall[k] = patternYMiddle[k] = patternYBig[k] = kSquareY[k];
        for (int c = 0; c < 3; ++c) patternColour[k][c] = kColours[k][c];
    }
    numTargetPoints = kPatternPoints;
}

int robotAddress[kMaxRobots];
int initAddress[kMaxRobots];
int targetX[kMaxRobots], targetY[kMaxRobots];
unsigned char patternIndex[kMaxRobots];
unsigned char targetReached[kMaxRobots];
unsigned char targetNotReachedCount[kMaxRobots];
double filteredTheta[kMaxRobots];
double rotToTarget[kMaxRobots], rotToTargetPrev[kMaxRobots];
double distToTarget[kMaxRobots];
int lspeed[kMaxRobots], rspeed[kMaxRobots];
int redLed[kMaxRobots], greenLed[kMaxRobots], blueLed[kMaxRobots];
unsigned int proxValue[kMaxRobots][kProximityReadings];
unsigned int batteryLevel[kMaxRobots];
int robTheta[kMaxRobots], robThetaPrev[kMaxRobots], robThetaDiff[kMaxRobots];
unsigned int estOrientConfCounter[kMaxRobots];

unsigned int numRobotsToControl;
MySwisTrackClient swistrackClient;
double pixelToCm;
double robotDiamPixels;
double speedFactor;
int desiredSpeed;
double kRot;
double angleToTarget;
double controllerFreq;
unsigned char targetReachedCount;
unsigned char allRobsReachDestFirstTime;
unsigned char identifyRobotParticlesFlag;
unsigned char currPatternSize;
unsigned char patternState;
char server_reply[kReplyBufferSize];
int recv_size;
unsigned char printToFileFlag;
std::FILE* logFile;

SYSTEMTIME nextStepTime, currTime, controlFreqUpdateTime, changePatternTime;
FILETIME nextStepTimeF, currTimeF, controlFreqUpdateTimeF, changePatternTimeF;
ULONGLONG nextStepTime64, currTime64, controlFreqUpdateTime64, changePatternTime64;
ULONGLONG nextStepSteady, currSteady, controlFreqUpdateSteady, changePatternSteady;
OsSocket wakeDescriptor = kNoSocket;

char trackerHost[64];
int trackerPort;
const char* logFilePath;
volatile std::sig_atomic_t stopRequested;
ULONGLONG stopDeadline64;
void (*waitingKeyPoll)();
TrackerSource trackerSource(swistrackClient);
unsigned char trackerHalted;
unsigned char trackerClosed;
unsigned char haltCause;
unsigned char robotLost[kMaxRobots];
unsigned char logFailed;
int logErrno;
volatile unsigned char viewStopped;
unsigned char identifyMode;
const char* viewUrl;
const char* runPhase;

namespace {

// Wheel speeds of a spin on the spot [wheel units], and the waits of
// identification and calibration [ms].
const signed char kSpinSpeed = 20;
const ULONGLONG kSettleMs = 500;
const ULONGLONG kSpinMs = 1500;
const ULONGLONG kCalibrationSpinMs = 2500;
// [us] How long the robots' acknowledgement of a batch is waited for while
// identifying and calibrating (one wait for all of them).
const int kUpdateWaitUs = 100000;
// [us] ... and of a step's stop: within one tracker frame (33 ms at 30 fps),
// so no pass waits longer than a frame for it.
const int kStepStopWaitUs = 25000;
// The last screen written, so an unchanged screen is not written again.
std::string lastScreen;
// Identification printed over the screen: clear it before the next redraw.
bool screenOverwritten = false;

// Other text goes to the console from here: a status screen still half
// written is finished first (or dropped), and the next one starts afresh.
void textOverScreen() {
    settleScreen();
    screenOverwritten = true;
}

template <typename T, std::size_t N>
void zero(T (&array)[N]) {
    std::memset(array, 0, sizeof array);
}

// Reads a pass may take in while the view holds the robots: 64 × 300 bytes,
// more than 100 robots' frames bring in the 100 ms between such passes, so
// the tracker never gets ahead; and a flood cannot keep the pass reading.
const int kHeldReadsPerPass = 64;

// [ms] The longest a waiting loop waits between looks at the clock, the
// view's Stop and the motion confirmation (500 ms window).
const int kIdleWaitMs = 50;

// Waits for tracker bytes, or a key when keys are polled, for at most ms, so
// waiting loops do not spin a core.
void idleUntilTrackerBytes(int ms) {
    const OsSocket s[2] = {trackerSource.Descriptor(), wakeDescriptor};
    // A closed tracker is skipped: then a key, a wake-up or the time-out ends the wait.
    osWait(s, 2, nullptr, ms, waitingKeyPoll != nullptr && !keyboardAtEnd());
}

// How a wait on the tracker ended: done, a stop of the run, the tracker
// lost, or Stop pressed on the live view.
enum WaitEnd { kWaitDone, kWaitStopped, kWaitTrackerLost, kWaitHeld };

// A tracker came back while the view held the robots: identify on Resume.
bool identifyWhenResumed = false;

// Reads the tracker for ms milliseconds, calling onBytes after each read that
// delivered bytes. Ends early on a stop request, or when the tracker closes
// or falls silent: then nothing that is measured can be trusted.
template <typename OnBytes>
WaitEnd readTrackerFor(ULONGLONG ms, OnBytes onBytes) {
    const ULONGLONG start = steadyTicks();
    ULONGLONG now = start;
    do {
        confirmMotion();
        recv_size = trackerSource.ReadAndFeed(server_reply);
        if (recv_size > 0) {
            onBytes();
        } else {
            // Till the next bytes, or the end of the period (rounded up).
            const ULONGLONG spent = diffTimeMilliseconds(start, now);
            idleUntilTrackerBytes(spent >= ms ? 1 : static_cast<int>(std::min<ULONGLONG>(ms - spent + 1, kIdleWaitMs)));
        }
        if (abortPending()) return kWaitStopped;
        if (viewStopped) return kWaitHeld;
        now = steadyTicks();
        if (trackerSource.State(now) != TrackerSource::cState_Ok) return kWaitTrackerLost;
    } while (diffTimeMilliseconds(start, now) <= ms);
    return kWaitDone;
}

WaitEnd readTrackerFor(ULONGLONG ms) {
    return readTrackerFor(ms, [] {});
}

// "closed the connection" or "fell silent", for the operator.
const char* trackerLossText() {
    return trackerSource.State(steadyTicks()) == TrackerSource::cState_Closed ? "the tracker closed the connection"
                                                                            : "the tracker fell silent";
}

// The run's phase while this lives; the one before on every way out.
struct PhaseDuring {
    const char* before;
    explicit PhaseDuring(const char* phase) : before(runPhase) { runPhase = phase; }
    ~PhaseDuring() { runPhase = before; }
    PhaseDuring(const PhaseDuring&) = delete;
    PhaseDuring& operator=(const PhaseDuring&) = delete;
};

void trackExtents(double* lo, double* hi, const double* pos) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (lo[i] > pos[i] && pos[i] > 0) lo[i] = pos[i];
        if (pos[i] > hi[i]) hi[i] = pos[i];
    }
}

void spinRobot(int address) {
    confirmMotion();  // a spin is meant, even after a slow batch of waits
    setLeftSpeed(address, static_cast<signed char>(-kSpinSpeed));
    setRightSpeed(address, kSpinSpeed);
}

// Robot i is told to stand, and the record says so (the batch is the caller's to end).
void standStill(unsigned int i) {
    lspeed[i] = rspeed[i] = 0;
    setLeftSpeed(robotAddress[i], 0);
    setRightSpeed(robotAddress[i], 0);
}

// Zero speeds to every robot, without waiting for them.
void haltEveryRobot() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) standStill(i);
    commitChanges();  // out at once, all together
}

// A closed tracker answers again.
void announceReconnected() {
    std::printf("Connected to the tracker at %s:%d again\n", trackerHost, trackerPort);
    std::fflush(stdout);
    trackerClosed = 0;
}

}  // namespace

void resetPositionController() {
    targetDistThr = 55.0;
    maxSpeed = 50;
    baseSpeed = 20;
    lowSpeedThr = 0.0;
    highSpeedThr = 100.0;
    kRotInit = 0.1;
    rotDiffThr = 50.0;
    lowRotationThr = 20.0;
    estOrientConfNeed = 5.0;
    pixelDistSumThr = 10.0;
    maxLedPower = 50;
    useBuiltInPattern();

    zero(robotAddress);
    zero(initAddress);
    zero(targetX);
    zero(targetY);
    zero(patternIndex);
    zero(targetReached);
    zero(targetNotReachedCount);
    zero(filteredTheta);
    zero(rotToTarget);
    zero(rotToTargetPrev);
    zero(distToTarget);
    zero(lspeed);
    zero(rspeed);
    zero(redLed);
    zero(greenLed);
    zero(blueLed);
    zero(proxValue);
    zero(batteryLevel);
    zero(robTheta);
    zero(robThetaPrev);
    zero(robThetaDiff);
    zero(estOrientConfCounter);

    numRobotsToControl = 0;
    swistrackClient.~MySwisTrackClient();
    new (&swistrackClient) MySwisTrackClient();
    pixelToCm = robotDiamPixels = speedFactor = 0.0;
    desiredSpeed = 0;
    kRot = angleToTarget = controllerFreq = 0.0;
    targetReachedCount = allRobsReachDestFirstTime = identifyRobotParticlesFlag = 0;
    currPatternSize = patternState = 0;
    zero(server_reply);
    recv_size = 0;
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    printToFileFlag = 0;
    nextStepTime = currTime = controlFreqUpdateTime = changePatternTime = SYSTEMTIME();
    nextStepTimeF = currTimeF = controlFreqUpdateTimeF = changePatternTimeF = FILETIME();
    nextStepTime64 = currTime64 = controlFreqUpdateTime64 = changePatternTime64 = 0;
    nextStepSteady = currSteady = controlFreqUpdateSteady = changePatternSteady = 0;
    wakeDescriptor = kNoSocket;

    std::snprintf(trackerHost, sizeof trackerHost, "127.0.0.1");
    trackerPort = 3000;
    logFilePath = "logFile.csv";
    stopRequested = 0;
    stopDeadline64 = 0;
    waitingKeyPoll = nullptr;
    trackerSource.Reset();
    trackerHalted = trackerClosed = haltCause = 0;
    zero(robotLost);
    logFailed = 0;
    logErrno = 0;
    viewStopped = 0;
    identifyMode = kIdentifySingle;
    viewUrl = nullptr;
    runPhase = "connecting";
    identifyWhenResumed = false;
    lastScreen.clear();
    screenOverwritten = false;
}

namespace {
// The program starts with the built-in values.
struct InitialState {
    InitialState() { resetPositionController(); }
} initialState;
}  // namespace

bool abortPending() {
    if (waitingKeyPoll) waitingKeyPoll();
    if (stopDeadline64 != 0 && !stopRequested && steadyTicks() >= stopDeadline64) stopRequested = 1;
    return stopRequested != 0;
}

// ===================== Start-up and shutdown =====================

int startPositionController(int* robotAddr, int numRobots) {
    if (numRobots < 1 || numRobots > kMaxRobots || static_cast<unsigned int>(numRobots) > numTargetPoints) {
        std::printf("Cannot control %d robots: the pattern has %u points, one per robot.\n", numRobots,
                    numTargetPoints);
        return -1;
    }
    if (!trackerSource.Connect(trackerHost, trackerPort, steadyTicks())) {
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot connect to the tracker at %s:%d: %s\n", trackerHost, trackerPort,
                     lastTCPError());
        return -1;
    }
    numRobotsToControl = static_cast<unsigned int>(numRobots);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotAddress[i] = initAddress[i] = robotAddr[i];
    }
    runPhase = "connecting";
    // A tracker lost while calibrating may come back numbering its particles
    // anew: identify again before the next try.
    for (;;) {
        if (identifyUntilDone() != 0) return -2;
        pixelToCm = computePixelToCmFactor();
        if (pixelToCm > 0.0) break;
        if (abortPending()) return -2;
    }

    swistrackClient.setNumParticles(numRobots);
    swistrackClient.setRadiusPixels(robotDiamPixels / 2);
    std::printf("radius=%f\n", swistrackClient.radiusPixels);
    lowSpeedThr = lowSpeedThr / pixelToCm;
    highSpeedThr = highSpeedThr / pixelToCm;
    std::printf("low speed thr=%f\n", lowSpeedThr);
    std::printf("high speed thr=%f\n", highSpeedThr);
    speedFactor = static_cast<double>(maxSpeed - baseSpeed) / (highSpeedThr - lowSpeedThr);
    std::printf("speed factor = %f\n", speedFactor);

    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        targetReached[i] = 0;
        patternIndex[i] = static_cast<unsigned char>(i);
        targetX[i] = patternXSmall[patternIndex[i]];
        targetY[i] = patternYSmall[patternIndex[i]];
    }
    startControllerClocks();
    runPhase = "driving";
    std::fflush(stdout);
    clearTerminal();
    return 0;
}

void stopPositionController() { trackerSource.Close(); }

void restampClock(SYSTEMTIME* time, FILETIME* timeF, ULONGLONG* time64, ULONGLONG* steady) {
    updateTime(time, timeF, time64);
    *steady = steadyTicks();
}

void startControllerClocks() {
    restampClock(&nextStepTime, &nextStepTimeF, &nextStepTime64, &nextStepSteady);
    restampClock(&controlFreqUpdateTime, &controlFreqUpdateTimeF, &controlFreqUpdateTime64, &controlFreqUpdateSteady);
    restampClock(&changePatternTime, &changePatternTimeF, &changePatternTime64, &changePatternSteady);
}

void waitForRobots(const int* addresses, unsigned int count, int timeoutUs) {
    // One deadline for all: once it has passed, each remaining robot is only
    // looked at (a wait of 0), so a silent gateway costs timeoutUs, not one
    // timeout per robot.
    const ULONGLONG deadline = steadyTicks() + static_cast<ULONGLONG>(timeoutUs > 0 ? timeoutUs : 0) * 10ULL;
    for (unsigned int i = 0; i < count; ++i) {
        const ULONGLONG now = steadyTicks();
        const int leftUs = now >= deadline ? 0 : static_cast<int>(diffTimeMicroSeconds(now, deadline));
        waitForUpdate(addresses[i], leftUs);
    }
}

void stopEveryRobot(int timeoutUs) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        setLeftSpeed(robotAddress[i], 0);
        setRightSpeed(robotAddress[i], 0);
    }
    commitChanges();  // all together, before anyone waits
    waitForRobots(robotAddress, numRobotsToControl, timeoutUs);
}

// ===================== Scale calibration =====================

double computePixelToCmFactor() {
    double xMin[kMaxRobots], xMax[kMaxRobots], yMin[kMaxRobots], yMax[kMaxRobots];
    PhaseDuring calibrating("calibrating");
    for (;;) {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            xMin[i] = yMin[i] = 2000.0;
            xMax[i] = yMax[i] = 0.0;
            spinRobot(robotAddress[i]);
            turnOnBackIR(robotAddress[i]);
        }
        commitChanges();
        waitForRobots(robotAddress, numRobotsToControl, kUpdateWaitUs);
        const WaitEnd end = readTrackerFor(kCalibrationSpinMs, [&] {
            trackExtents(xMin, xMax, swistrackClient.xPos);
            trackExtents(yMin, yMax, swistrackClient.yPos);
        });
        stopEveryRobot(kUpdateWaitUs);
        if (end == kWaitTrackerLost || end == kWaitHeld) {
            std::printf("calibration: %s; robots stopped\n", end == kWaitHeld ? "stopped from the view" : trackerLossText());
            std::fflush(stdout);
            return 0.0;
        }
        if (end == kWaitStopped) return 0.0;

        // The lowest index that swung clearly; its swing is the diameter.
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (xMax[i] - xMin[i] > 5.0) {
                std::printf("delta x = %f\n", xMax[i] - xMin[i]);
                std::printf("delta y = %f\n", yMax[i] - yMin[i]);
                robotDiamPixels = xMax[i] - xMin[i];
                std::printf("pixel to cm factor = %f\n", 4.5 / robotDiamPixels);
                return 4.5 / robotDiamPixels;
            }
        }
        std::printf("calibration: no robot's mark swung more than 5 px; trying again\n");
        std::fflush(stdout);
        if (abortPending()) return 0.0;
    }
}

// ===================== Robot identification =====================

namespace {

// [px] A mark that swings more than this while its robot spins is that robot's.
const double kSwingPixels = 15.0;

// When the current identification run began [ticks].
ULONGLONG identificationStart64 = 0;

// Both ways of identifying start alike: every robot of the typed list
// reachable, standing with its mark on and avoidance off.
void prepareIdentification() {
    textOverScreen();
    identificationStart64 = steadyTicks();
    // Robots dropped from the link's list by an earlier failed run must be
    // reachable again before they can be spun.
    setRobotAddresses(initAddress, static_cast<int>(numRobotsToControl));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotAddress[i] = initAddress[i];
        turnOnBackIR(robotAddress[i]);
        disableObstacleAvoidance(robotAddress[i]);
        setLeftSpeed(robotAddress[i], 0);
        setRightSpeed(robotAddress[i], 0);
    }
    commitChanges();
    waitForRobots(robotAddress, numRobotsToControl, kUpdateWaitUs);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        std::printf("robot addr=%d, particle id=%u\n", robotAddress[i], i);
    }
}

// Ends a run when the tracker is lost, the view holds the robots or a stop
// is requested: every robot stands, and nothing measured so far counts.
bool gaveUp(WaitEnd end) {
    if (end == kWaitDone) return false;
    stopEveryRobot(kUpdateWaitUs);
    if (end == kWaitTrackerLost || end == kWaitHeld) {
        std::printf("identification: %s; robots stopped\n", end == kWaitHeld ? "stopped from the view" : trackerLossText());
        std::fflush(stdout);
    }
    return true;
}

// ... and end alike: the new order (0 where no robot was matched) to the
// link, marks on, miss counts cleared. 0 when every index got a robot.
int finishIdentification(const int* tempAddress) {
    int error = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotAddress[i] = tempAddress[i];
        std::printf("robot addr=%d, particle id=%u\n", robotAddress[i], i);
        if (robotAddress[i] == 0) error = 1;
    }
    setRobotAddresses(robotAddress, static_cast<int>(numRobotsToControl));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) turnOnBackIR(robotAddress[i]);
    commitChanges();
    waitForRobots(robotAddress, numRobotsToControl, kUpdateWaitUs);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        targetNotReachedCount[i] = 0;
        allRobsReachDestFirstTime = 0;
    }
    if (error) {
        std::printf("identification failed; trying again\n");
    } else {
        std::printf("identified %u robots in %.1f s\n", numRobotsToControl,
                    static_cast<double>(diffTimeMilliseconds(identificationStart64, steadyTicks())) / 1000.0);
    }
    std::fflush(stdout);
    return error;
}

// Rounds the binary identification needs for n robots: the bits of code n.
unsigned int binaryRounds(unsigned int n) {
    unsigned int rounds = 0;
    while ((n >> rounds) != 0) ++rounds;
    return rounds;
}

}  // namespace

int identifyRobotParticles() {
    double xMin[kMaxRobots], xMax[kMaxRobots];
    int particleOfRobot[kMaxRobots];
    int tempAddress[kMaxRobots];

    PhaseDuring identifying("identifying");
    prepareIdentification();
    std::fill_n(xMin, numRobotsToControl, 2000.0);
    std::fill_n(xMax, numRobotsToControl, 0.0);
    std::fill_n(particleOfRobot, numRobotsToControl, -1);
    std::fill_n(tempAddress, numRobotsToControl, 0);
    if (gaveUp(readTrackerFor(kSettleMs))) return 1;

    for (unsigned int j = 0; j < numRobotsToControl; ++j) {
        std::printf("robot %u\n", j);
        std::fflush(stdout);
        spinRobot(robotAddress[j]);
        waitForUpdate(robotAddress[j], kUpdateWaitUs);
        WaitEnd end = readTrackerFor(kSpinMs, [&] { trackExtents(xMin, xMax, swistrackClient.xPos); });
        setLeftSpeed(robotAddress[j], 0);
        setRightSpeed(robotAddress[j], 0);
        waitForUpdate(robotAddress[j], kUpdateWaitUs);
        if (end == kWaitDone) end = readTrackerFor(kSettleMs);
        if (gaveUp(end)) return 1;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (xMax[i] - xMin[i] > kSwingPixels) {
                std::printf("particle of robot %u = %u (diff=%f)\n", j, i, xMax[i] - xMin[i]);
                particleOfRobot[j] = static_cast<int>(i);  // the highest swinging id wins
            }
            xMax[i] = 0.0;
            xMin[i] = 2000.0;
        }
    }

    for (unsigned int j = 0; j < numRobotsToControl; ++j) {
        if (particleOfRobot[j] >= 0) tempAddress[particleOfRobot[j]] = robotAddress[j];
    }
    for (unsigned int j = 0; j < numRobotsToControl; ++j) {
        if (particleOfRobot[j] < 0) {
            std::printf("identification: robot %u (address %d) was not seen moving\n", j, robotAddress[j]);
        } else if (tempAddress[particleOfRobot[j]] != robotAddress[j]) {
            std::printf("identification: robot %u (address %d) moved the same particle %d as a later robot\n", j,
                        robotAddress[j], particleOfRobot[j]);
        }
    }
    return finishIdentification(tempAddress);
}

int identifyRobotsBinary() {
    double xMin[kMaxRobots], xMax[kMaxRobots];
    unsigned int codeOf[kMaxRobots];  // per particle: the rounds in which it swung
    int tempAddress[kMaxRobots];

    PhaseDuring identifying("identifying");
    prepareIdentification();
    std::fill_n(xMin, numRobotsToControl, 2000.0);
    std::fill_n(xMax, numRobotsToControl, 0.0);
    std::fill_n(codeOf, numRobotsToControl, 0u);
    std::fill_n(tempAddress, numRobotsToControl, 0);
    if (gaveUp(readTrackerFor(kSettleMs))) return 1;

    // Robot j has code j + 1 and spins in every round k whose bit is set in it.
    const unsigned int rounds = binaryRounds(numRobotsToControl);
    for (unsigned int k = 0; k < rounds; ++k) {
        std::printf("round %u:", k);
        for (unsigned int j = 0; j < numRobotsToControl; ++j) {
            if (((j + 1) >> k) & 1u) std::printf(" %u", j);
        }
        std::printf("\n");
        std::fflush(stdout);
        for (unsigned int j = 0; j < numRobotsToControl; ++j) {
            if (((j + 1) >> k) & 1u) spinRobot(robotAddress[j]);
        }
        commitChanges();
        waitForRobots(robotAddress, numRobotsToControl, kUpdateWaitUs);
        WaitEnd end = readTrackerFor(kSpinMs, [&] { trackExtents(xMin, xMax, swistrackClient.xPos); });
        stopEveryRobot(kUpdateWaitUs);
        if (end == kWaitDone) end = readTrackerFor(kSettleMs);
        if (gaveUp(end)) return 1;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (xMax[i] - xMin[i] > kSwingPixels) codeOf[i] |= 1u << k;
            xMax[i] = 0.0;
            xMin[i] = 2000.0;
        }
    }

    // A particle's code names its robot. A code that names no robot, a robot
    // no particle names, or two particles naming one robot fail the run.
    int particleOfRobot[kMaxRobots];
    for (unsigned int j = 0; j < numRobotsToControl; ++j) particleOfRobot[j] = -1;
    bool ambiguous = false;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const unsigned int code = codeOf[i];
        if (code == 0) continue;  // did not move: no robot, or a robot not seen
        if (code > numRobotsToControl) {
            std::printf("identification: particle %u swung in rounds that name no robot (code %u)\n", i, code);
            ambiguous = true;
            continue;
        }
        const unsigned int j = code - 1;
        if (particleOfRobot[j] >= 0) {
            std::printf("identification: particles %d and %u both show robot %u (address %d)\n", particleOfRobot[j], i,
                        j, robotAddress[j]);
            ambiguous = true;
            continue;
        }
        particleOfRobot[j] = static_cast<int>(i);
        std::printf("particle of robot %u = %u (code %u)\n", j, i, code);
    }
    for (unsigned int j = 0; j < numRobotsToControl; ++j) {
        if (particleOfRobot[j] < 0) {
            std::printf("identification: robot %u (address %d) was not seen in its rounds\n", j, robotAddress[j]);
        } else if (!ambiguous) {
            tempAddress[particleOfRobot[j]] = robotAddress[j];
        }
    }
    return finishIdentification(tempAddress);
}

int identifyUntilDone() {
    for (;;) {
        if (!awaitTracker()) return -2;
        if ((identifyMode == kIdentifyBinary ? identifyRobotsBinary() : identifyRobotParticles()) == 0) {
            // The robots get a whole step period from here: the time spent
            // identifying is not a target missed.
            restampClock(&nextStepTime, &nextStepTimeF, &nextStepTime64, &nextStepSteady);
            return 0;
        }
        if (abortPending()) return -2;
    }
}

namespace {
// Connected, sending, and not held from the view.
bool trackerReady() {
    return trackerSource.State(steadyTicks()) == TrackerSource::cState_Ok && trackerSource.HasBytes() && !viewStopped;
}
}  // namespace

bool awaitTracker() {
    // A connection just made shows nothing until its first bytes: they are
    // waited for quietly while it is not yet silent, so robots never spin
    // for a tracker that stalled (it would be closed and made again).
    while (trackerSource.State(steadyTicks()) == TrackerSource::cState_Ok && !trackerSource.HasBytes() &&
           !viewStopped) {
        confirmMotion();
        if (abortPending()) return false;
        if (trackerSource.ReadAndFeed(server_reply) <= 0) idleUntilTrackerBytes(kIdleWaitMs);
    }
    TrackerSource::eState state = trackerSource.State(steadyTicks());
    if (trackerReady()) return true;
    haltEveryRobot();
    textOverScreen();
    if (viewStopped) {
        std::printf("Stopped from the view: robots stopped until Resume\n");
    } else if (state == TrackerSource::cState_Closed) {
        std::printf("The tracker at %s:%d closed the connection: robots stopped; connecting again every second "
                    "(q quits)\n", trackerHost, trackerPort);
    } else {
        std::printf("The tracker at %s:%d is silent: robots stopped; waiting for its data (q quits)\n", trackerHost,
                    trackerPort);
    }
    std::fflush(stdout);
    for (;;) {
        confirmMotion();
        if (abortPending()) return false;
        const ULONGLONG now = steadyTicks();
        if (trackerSource.State(now) == TrackerSource::cState_Closed) {
            if (trackerSource.Reconnect(now)) {
                announceReconnected();
            } else {
                idleUntilTrackerBytes(kIdleWaitMs);  // keys and signals end it at once
            }
        } else if (trackerSource.ReadAndFeed(server_reply) <= 0) {
            idleUntilTrackerBytes(kIdleWaitMs);
        }
        if (trackerReady()) return true;
    }
}

// ===================== Pose and target geometry =====================

void getCenterOfBasic(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    const double r = robotDiamPixels / 2;
    filteredTheta[i] = swistrackClient.estOrient[i];
    swistrackClient.xCenter[i] = swistrackClient.xPos[i] + std::cos(filteredTheta[i] / 180 * M_PI) * r;
    swistrackClient.yCenter[i] = swistrackClient.yPos[i] + std::sin(filteredTheta[i] / 180 * (-M_PI)) * r;
}

void getCenterOfAdvanced(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    const double r = robotDiamPixels / 2;
    robThetaDiff[i] = robTheta[i] - robThetaPrev[i];
    if (lowRotationThr > std::abs(rspeed[i] - lspeed[i]) && (rspeed[i] != 0 || lspeed[i] != 0)) {
        if (estOrientConfNeed > estOrientConfCounter[i]) {
            estOrientConfCounter[i] += 1;
        } else {
            estOrientConfCounter[i] = static_cast<unsigned int>(estOrientConfNeed);
        }
    } else {
        estOrientConfCounter[i] = 0;
        swistrackClient.resetPixelDistances(static_cast<int>(i));
    }
    swistrackClient.sumPixelDistances(static_cast<int>(i));
    if (estOrientConfCounter[i] >= estOrientConfNeed && swistrackClient.pixelDistSum[i] >= pixelDistSumThr &&
        rspeed[i] != 0 && lspeed[i] != 0) {
        filteredTheta[i] = swistrackClient.estOrient[i];
    } else {
        filteredTheta[i] += robThetaDiff[i];
        filteredTheta[i] = static_cast<double>(static_cast<long long>(filteredTheta[i]) % 360);
        if (filteredTheta[i] < 0) filteredTheta[i] += 360;
    }
    swistrackClient.xCenter[i] = swistrackClient.xPos[i] + std::cos(filteredTheta[i] / 180 * M_PI) * r;
    swistrackClient.yCenter[i] = swistrackClient.yPos[i] + std::sin(filteredTheta[i] / 180 * (-M_PI)) * r;
}

void getRotationToTargetOf(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    angleToTarget = std::atan2(-(targetY[i] - swistrackClient.yCenter[i]), targetX[i] - swistrackClient.xCenter[i]) *
                    180 / M_PI;
    if (angleToTarget < 0) angleToTarget += 360;
    rotToTarget[i] = angleToTarget - filteredTheta[i];
    if (rotToTarget[i] > 180) rotToTarget[i] -= 360;
    if (rotToTarget[i] < -180) rotToTarget[i] += 360;
    // A jump of almost a full turn is the wrap between +180 and -180 with the
    // target nearly behind: keep turning the way we were.
    const long long change = static_cast<long long>(rotToTarget[i] - rotToTargetPrev[i]);
    if (static_cast<double>(std::llabs(change)) > 360 - rotDiffThr) {
        rotToTarget[i] = rotToTargetPrev[i];
    } else {
        rotToTargetPrev[i] = rotToTarget[i];
    }
}

void getDistanceToTargetOf(unsigned int robotIndex) {
    const unsigned int i = robotIndex;
    const double dy = targetY[i] - swistrackClient.yCenter[i];
    const double dx = targetX[i] - swistrackClient.xCenter[i];
    distToTarget[i] = std::sqrt(dy * dy + dx * dx);
}

// ===================== Control cycle and target scheduling =====================

namespace {

// Every robot stops, once per cause, rather than drive blind.
void haltAll(unsigned char cause) {
    if (!trackerHalted || haltCause != cause) haltEveryRobot();
    trackerHalted = 1;
    haltCause = cause;
    trackerClosed = cause == kHaltClosed ? 1 : 0;
}

bool anyRobotFresh(ULONGLONG now) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (trackerSource.Fresh(i, now)) return true;
    }
    return false;
}

// A robot whose own position went stale stands (once told), while the others drive.
void holdLostRobots(ULONGLONG now) {
    bool stopped = false;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (trackerSource.Fresh(i, now)) continue;
        if (!robotLost[i]) {
            standStill(i);
            stopped = true;
        }
        robotLost[i] = 1;
    }
    if (stopped) commitChanges();
}

// A pass without bytes: the watchdogs. A closed tracker is tried again every
// second, and once back the robots are identified again, since a restarted
// tracker may number its particles anew.
void watchTracker() {
    if (numRobotsToControl == 0) return;
    const ULONGLONG now = steadyTicks();
    switch (trackerSource.State(now)) {
    case TrackerSource::cState_Closed:
        haltAll(kHaltClosed);
        if (trackerSource.Reconnect(now)) {
            textOverScreen();
            announceReconnected();
            haltCause = kHaltNoPositions;  // halted until positions flow again
            if (viewStopped) {
                identifyWhenResumed = true;  // the robots stay where the view holds them
            } else {
                identifyUntilDone();
            }
        }
        return;
    case TrackerSource::cState_Silent:
        haltAll(kHaltSilent);
        return;
    case TrackerSource::cState_Ok:
        break;
    }
    if (viewStopped) {
        haltAll(kHaltView);
    } else if (!anyRobotFresh(now)) {
        haltAll(kHaltNoPositions);
    } else {
        holdLostRobots(now);
    }
}

// Bytes alone prove nothing (frames without marks, keep-alives, garbage):
// only fresh positions are driven on. Marks each robot lost or not at now;
// false, with every robot halted, when none is fresh.
bool judgeFreshness(ULONGLONG now) {
    unsigned int seen = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotLost[i] = trackerSource.Fresh(i, now) ? 0 : 1;
        seen += 1u - robotLost[i];
    }
    if (seen == 0) haltAll(kHaltNoPositions);
    return seen != 0;
}

const int* patternX(unsigned char size) {
    return size == 0 ? patternXSmall : size == 1 ? patternXMiddle : patternXBig;
}
const int* patternY(unsigned char size) {
    return size == 0 ? patternYSmall : size == 1 ? patternYMiddle : patternYBig;
}

}  // namespace

void positionControlExec() {
    recv_size = trackerSource.Receive(server_reply);
    if (recv_size < 1) {
        watchTracker();
        return;
    }
    restampClock(&currTime, &currTimeF, &currTime64, &currSteady);

    // A clock that went back counts as no time passed (the steady clock never does).
    if (currSteady > controlFreqUpdateSteady && diffTimeSeconds(controlFreqUpdateSteady, currSteady) != 0) {
        const double ms = static_cast<double>(diffTimeMilliseconds(controlFreqUpdateSteady, currSteady));
        const unsigned int reports = swistrackClient.getPacketCount(0);
        controllerFreq = reports == 0 ? 0.0 : 1000.0 / (ms / reports);
        swistrackClient.resetPacketCount(0);
        restampClock(&controlFreqUpdateTime, &controlFreqUpdateTimeF, &controlFreqUpdateTime64, &controlFreqUpdateSteady);
    }

    trackerSource.Feed(server_reply, recv_size, currSteady);
    if (viewStopped) {
        haltAll(kHaltView);  // held until Resume; the table stays fresh meanwhile
        // Held, the loop does not wake for every frame (see waitForInput):
        // what came meanwhile is read now, a bounded amount at a time.
        for (int k = 0; k < kHeldReadsPerPass; ++k) {
            const int n = trackerSource.Receive(server_reply);
            if (n < 1) break;
            trackerSource.Feed(server_reply, n, currSteady);
        }
        std::memset(server_reply, 0, kReceiveChunk);
        return;
    }
    if (identifyWhenResumed) {
        identifyWhenResumed = false;
        identifyUntilDone();
        return;
    }
    if (!judgeFreshness(currSteady)) {
        std::memset(server_reply, 0, kReceiveChunk);
        return;
    }
    if (trackerHalted) {
        // Driving again: the robots get a whole step period from here, so the
        // halt is not counted as missed targets.
        trackerHalted = trackerClosed = haltCause = 0;
        restampClock(&nextStepTime, &nextStepTimeF, &nextStepTime64, &nextStepSteady);
    }

    targetReachedCount = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) targetReachedCount += targetReached[i];
    if (targetReachedCount == numRobotsToControl) allRobsReachDestFirstTime = 1;

    const bool stepDue = elapsedMs(nextStepSteady, currSteady) / 1000 > 3 ||
                         (targetReachedCount >= numRobotsToControl && allRobsReachDestFirstTime);
    if (stepDue) {
        // One batch and one wait within a frame for all, not a wait for each.
        stopEveryRobot(kStepStopWaitUs);
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            // A lost robot's frozen position never arrives: it misses, as a
            // robot that does not move would, and leads to a new identification.
            if (targetReached[i] == 1) {
                targetNotReachedCount[i] = 0;
            } else {
                targetNotReachedCount[i] += 1;
                if (targetNotReachedCount[i] > 4) {  // a fifth step in a row without arriving
                    identifyRobotParticlesFlag = 1;
                    break;
                }
            }
        }
        if (identifyRobotParticlesFlag == 1) {
            identifyRobotParticlesFlag = 0;
            identifyUntilDone();
            return;
        }
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            const unsigned int next = patternIndex[i] + 1u;
            patternIndex[i] = static_cast<unsigned char>(next < numTargetPoints ? next : 0);
            targetX[i] = patternX(currPatternSize)[patternIndex[i]];
            targetY[i] = patternY(currPatternSize)[patternIndex[i]];
            targetReached[i] = 0;
        }
        restampClock(&nextStepTime, &nextStepTimeF, &nextStepTime64, &nextStepSteady);
        // The wait may have outlasted a position: judged again before any robot moves.
        if (!judgeFreshness(steadyTicks())) {
            std::memset(server_reply, 0, kReceiveChunk);
            return;
        }
    }

    if (elapsedMs(changePatternSteady, currSteady) / 1000 > 5) {
        // small, middle, big, middle, and round again
        static const unsigned char kSizeAfter[] = {1, 2, 1, 0};
        const unsigned int kSizeStates = sizeof kSizeAfter;
        currPatternSize = kSizeAfter[patternState % kSizeStates];
        patternState = static_cast<unsigned char>((patternState + 1) % kSizeStates);
        restampClock(&changePatternTime, &changePatternTimeF, &changePatternTime64, &changePatternSteady);
    }

    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        getCenterOfBasic(i);
        getRotationToTargetOf(i);
        getDistanceToTargetOf(i);
    }
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (robotLost[i]) {
            standStill(i);  // where it was last seen; its position cannot reach a target
        } else {
            commandRobot(i);
        }
    }
    // The whole pass goes out now, each robot's part in one datagram.
    commitChanges();
    if (printToFileFlag == 1) printDebugToFile();
    std::memset(server_reply, 0, kReceiveChunk);
}

// ===================== Wheel-speed law and per-robot commands =====================

void commandRobot(unsigned int i) {
    const int a = robotAddress[i];
    handleRGBLed(static_cast<int>(i));

    // Bounded before the conversion, so an absurd tracker position cannot
    // overflow it; for every finite value this equals truncating, then clamping.
    const double speed = baseSpeed + (distToTarget[i] - lowSpeedThr) * speedFactor;
    if (speed > maxSpeed) {
        desiredSpeed = maxSpeed;
    } else if (!(speed >= baseSpeed)) {
        desiredSpeed = baseSpeed;
    } else {
        desiredSpeed = static_cast<int>(speed);
    }

    if (distToTarget[i] <= targetDistThr) {
        targetReached[i] = 1;
        lspeed[i] = 0;
        rspeed[i] = 0;
    } else {
        kRot = static_cast<double>(desiredSpeed - baseSpeed) / static_cast<double>(maxSpeed - baseSpeed) * kRotInit +
               kRotInit;
        const double c = desiredSpeed + baseSpeed * std::cos(rotToTarget[i] / 180 * M_PI);
        const int t = static_cast<int>(rotToTarget[i] * kRot);
        lspeed[i] = static_cast<int>(c - t);
        rspeed[i] = static_cast<int>(c + t);
        if (lspeed[i] > 100) lspeed[i] = 100;
        if (lspeed[i] < -100) lspeed[i] = -100;
        if (rspeed[i] > 100) rspeed[i] = 100;
        if (rspeed[i] < -100) rspeed[i] = -100;
    }
    setLeftSpeed(a, static_cast<signed char>(lspeed[i]));
    setRightSpeed(a, static_cast<signed char>(rspeed[i]));
    getAllProximity(a, proxValue[i]);
    batteryLevel[i] = getBatteryPercent(a);
    robThetaPrev[i] = robTheta[i];
    robTheta[i] = getOdomTheta(a);
    if (proxValue[i][0] > 799 || proxValue[i][1] > 799 || proxValue[i][7] > 799) {
        enableObstacleAvoidance(a);
    } else {
        disableObstacleAvoidance(a);
    }
}

void handleRGBLed(int id) {
    // One level per call towards the colour of the robot's pattern point.
    int* channels[3] = {&redLed[id], &greenLed[id], &blueLed[id]};
    const unsigned int point = patternIndex[id] < numTargetPoints ? patternIndex[id] : 0;
    for (int c = 0; c < 3; ++c) {
        int& level = *channels[c];
        const int wanted = std::min<int>(patternColour[point][c], maxLedPower);
        if (level < wanted) {
            level += 1;
        } else if (level > wanted) {
            level -= 1;
        }
    }
    setRed(robotAddress[id], static_cast<unsigned char>(redLed[id]));
    setGreen(robotAddress[id], static_cast<unsigned char>(greenLed[id]));
    setBlue(robotAddress[id], static_cast<unsigned char>(blueLed[id]));
}

// ===================== Status display and CSV log =====================

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

// The characters from..end into text (24 bytes), right-aligned in width as
// printf pads a number, and ended.
void padLeft(char (&text)[24], const char* from, const char* end, int width) {
    const int n = static_cast<int>(end - from);
    const int pad = std::max(0, std::min(width, static_cast<int>(sizeof text) - 1) - n);
    std::memset(text, ' ', static_cast<std::size_t>(pad));
    std::memcpy(text + pad, from, static_cast<std::size_t>(n));
    text[pad + n] = '\0';
}

// v as "%width.precisionf" would print it, while that stays short; an absurd
// value from the tracker (1e308, inf) is shown in exponent form instead, so
// it cannot push the screen's layout apart.
struct Fixed {
    char text[24];
    Fixed(double v, int width, int precision) {
        if (std::isfinite(v) && std::fabs(v) < 1e6) {
            // The same digits as printf, without its cost on every pass.
            char digits[sizeof text];
            const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits - 1, v, std::chars_format::fixed, precision);
            padLeft(text, digits, r.ptr, width);
        } else {
            std::snprintf(text, sizeof text, "%*.0e", width, v);
        }
    }
};

// v as "%[+]widthd" would print it ("+" with sign), without printf's cost.
struct Int {
    char text[24];
    Int(long long v, int width, bool sign = false) {
        char digits[sizeof text];
        char* at = digits;
        if (sign && v >= 0) *at++ = '+';
        const std::to_chars_result r = std::to_chars(at, digits + sizeof digits - 1, v);
        padLeft(text, digits, r.ptr, width);
    }
};

// The screen's lines are built from pieces: a pass formats no printf string.
template <typename... Pieces>
void appendAll(std::string& out, const Pieces&... pieces) {
    (out.append(pieces), ...);
}

void robotLine(std::string& out, int id) {
    appendAll(out, "Robot: id=", Int(id, 4).text, ", address=", Int(robotAddress[id], 4).text,
              ", x=", Fixed(swistrackClient.xCenter[id], 6, 2).text, ", y=", Fixed(swistrackClient.yCenter[id], 6, 2).text,
              ", theta=", Fixed(swistrackClient.estOrient[id], 6, 2).text, ", batt=", Int(static_cast<int>(batteryLevel[id]), 3).text,
              "%, l=", Int(lspeed[id], 3, true).text, ", r=", Int(rspeed[id], 3, true).text,
              robotLost[id] && !trackerHalted ? ", lost: no position for a second, stopped\r\n" : "\r\n");
}

void targetLine(std::string& out, int id, const char* end) {
    appendAll(out, "Target: x=", Int(targetX[id], 4).text, ", y=", Int(targetY[id], 4).text,
              ", dist=", Fixed(distToTarget[id], 7, 2).text, ", rotToTarget=", Fixed(rotToTarget[id], 6, 2).text, end);
}

// What stops the robots or may not reach them, below the key help.
void stateLines(std::string& out) {
    if (trackerHalted && haltCause == kHaltClosed) {
        out += "Tracker closed the connection: robots stopped; connecting again every second\r\n";
    } else if (trackerHalted && haltCause == kHaltSilent) {
        out += "Tracker silent: robots stopped until data flows again\r\n";
    } else if (trackerHalted && haltCause == kHaltNoPositions) {
        out += "Tracker sends no positions: robots stopped until positions come back\r\n";
    } else if (trackerHalted && haltCause == kHaltView) {
        out += "Robots stopped from the view: Resume on the page hands control back\r\n";
    }
    const unsigned long replyAge = robotLinkMsSinceReply();
    if (replyAge >= 1000) {
        appendf(out, "Robot gateway not answering for %lu s: commands may not reach the robots\r\n", replyAge / 1000);
    }
    if (logFailed) {
        appendf(out, "Log '%.100s' cannot be written (%s): rows are being lost\r\n", logFilePath,
                std::strerror(logErrno));
    }
    out += "\x1b[J";  // clear what an earlier, longer screen left below
}

// Hands the screen to the terminal without waiting, unless it is what is
// already shown; a screen the terminal cannot take yet is replaced by the next.
void showScreen(std::string& screen) {
    if (screenOverwritten) {
        screen.insert(0, "\x1b[2J");
        screenOverwritten = false;
        lastScreen.clear();
    }
    if (screen == lastScreen) {
        flushScreen();
        return;
    }
    // Each line also erases what a longer value left at its end.
    static std::string shown;  // kept: no allocation on every pass
    shown.clear();
    std::size_t from = 0;
    for (std::size_t at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", from)) {
        shown.append(screen, from, at - from).append("\x1b[K\r\n");
        from = at + 2;
    }
    shown.append(screen, from, std::string::npos);
    lastScreen.swap(screen);
    std::fflush(stdout);
    writeScreen(shown);
}

// The key help and the state lines end every screen; then it is shown.
void finishScreen(std::string& screen) {
    screen += "q=quit, space=reinit";
    if (viewUrl) {
        screen += "; view: ";
        screen += viewUrl;
    }
    screen += "\r\n";
    stateLines(screen);
    showScreen(screen);
}

// More robots than the square has corners: one line each, so they fit.
void compactRobotLine(std::string& out, int id) {
    appendAll(out, Int(id, 3).text, " addr=", Int(robotAddress[id], 5).text,
              " x=", Fixed(swistrackClient.xCenter[id], 7, 1).text, " y=", Fixed(swistrackClient.yCenter[id], 7, 1).text,
              " th=", Fixed(swistrackClient.estOrient[id], 5, 1).text, " batt=", Int(static_cast<int>(batteryLevel[id]), 3).text,
              "% l=", Int(lspeed[id], 4, true).text, " r=", Int(rspeed[id], 4, true).text,
              " -> ", Int(targetX[id], 4).text, ",", Int(targetY[id], 4).text,
              " dist=", Fixed(distToTarget[id], 6, 1).text, robotLost[id] && !trackerHalted ? " lost\r\n" : "\r\n");
}

}  // namespace

void printAllOnTerminal() {
    // Kept from pass to pass (it trades buffers with the last screen), so a
    // pass allocates nothing for its screen.
    static std::string screen;
    screen.assign("\x1b[1;1H");  // the top-left corner, as curPos(0, 0)
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        if (numRobotsToControl > kPatternPoints) {
            compactRobotLine(screen, static_cast<int>(id));
            continue;
        }
        robotLine(screen, static_cast<int>(id));
        targetLine(screen, static_cast<int>(id), "\r\n\n");
    }
    appendAll(screen, "Controller freq=", Fixed(controllerFreq, 3, 0).text, "\r\n");
    finishScreen(screen);
}

void printOnTerminal(int id) {
    if (id < 0 || id >= kMaxRobots) return;
    static std::string screen;  // as above
    screen.assign("\x1b[1;1H");
    robotLine(screen, id);
    targetLine(screen, id, "\r\n");
    appendAll(screen, "Controller freq =", Fixed(controllerFreq, 3, 0).text, " Hz\r\n");
    finishScreen(screen);
}

namespace {
void noteLogFailure() {
    if (!logFailed) logErrno = errno != 0 ? errno : EIO;
    logFailed = 1;
}
}  // namespace

int enableDebugToFile() {
    disableDebugToFile();
    logFailed = 0;
    logErrno = 0;
    logFile = std::fopen(logFilePath, "wb");  // the same bytes on every system: lines end in \n
    if (logFile == nullptr) return -1;
    std::fputs("id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n", logFile);
    printToFileFlag = 1;
    return 0;
}

int disableDebugToFile() {
    printToFileFlag = 0;
    if (logFile) {
        errno = 0;
        if (std::fflush(logFile) != 0 || std::ferror(logFile)) noteLogFailure();
        errno = 0;
        if (std::fclose(logFile) != 0) noteLogFailure();
    }
    logFile = nullptr;
    return logFailed ? -1 : 0;
}

void printDebugToFile() {
    if (logFile == nullptr) return;
    errno = 0;
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        std::fprintf(logFile, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n", static_cast<int>(id),
                     swistrackClient.xCenter[id], swistrackClient.yCenter[id], swistrackClient.estOrient[id],
                     targetX[id], targetY[id], distToTarget[id], rotToTarget[id], lspeed[id], rspeed[id]);
    }
    // Each pass's rows reach the file now, so a full disk shows at once.
    if (std::fflush(logFile) != 0 || std::ferror(logFile)) noteLogFailure();
}

// ===================== Live view snapshot =====================

namespace {
const char* haltReason() {
    switch (haltCause) {
    case kHaltSilent: return "tracker silent";
    case kHaltClosed: return "tracker closed the connection";
    case kHaltNoPositions: return "tracker sends no positions";
    case kHaltView: return "stopped from the view";
    default: return "";
    }
}
}  // namespace

void fillViewSnapshot(ViewSnapshot* s) {
    s->time = static_cast<double>(clockTicks() - kUnixEpochTicks) / 1e7;  // shown: the wall clock
    const ULONGLONG now = steadyTicks();
    const bool halted = trackerHalted || (viewStopped && std::strcmp(runPhase, "driving") == 0);
    s->phase = halted ? "halted" : runPhase;
    s->reason = !halted ? "" : viewStopped ? "stopped from the view" : haltReason();
    switch (trackerSource.State(now)) {
    case TrackerSource::cState_Ok: s->tracker = "ok"; break;
    case TrackerSource::cState_Silent: s->tracker = "silent"; break;
    case TrackerSource::cState_Closed: s->tracker = "closed"; break;
    }
    s->controllerFreq = controllerFreq;
    static const char* const kSizes[] = {"small", "middle", "big"};
    s->patternSize = kSizes[currPatternSize < 3 ? currPatternSize : 0];
    s->pattern.clear();
    for (unsigned int k = 0; k < numTargetPoints && k < static_cast<unsigned int>(kMaxRobots); ++k) {
        s->pattern.emplace_back(patternX(currPatternSize)[k], patternY(currPatternSize)[k]);
    }
    s->robots.resize(numRobotsToControl);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        ViewRobot& r = s->robots[i];
        r.address = robotAddress[i];
        r.particle = static_cast<int>(i);
        r.x = swistrackClient.xCenter[i];
        r.y = swistrackClient.yCenter[i];
        r.markX = swistrackClient.xPos[i];
        r.markY = swistrackClient.yPos[i];
        r.theta = swistrackClient.estOrient[i];
        r.targetX = targetX[i];
        r.targetY = targetY[i];
        r.dist = distToTarget[i];
        r.left = lspeed[i];
        r.right = rspeed[i];
        r.led[0] = redLed[i];
        r.led[1] = greenLed[i];
        r.led[2] = blueLed[i];
        r.battery = batteryLevel[i];
        r.arrived = targetReached[i] != 0;
        r.misses = targetNotReachedCount[i];
        r.lost = !trackerSource.Fresh(i, now);
    }
}
