#include "PositionController.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <new>
#include <cstring>
#include <string>

#include "NetworkConnection.h"
#include "Utility.h"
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
int patternXSmall[4] = {225, 425, 425, 225}, patternYSmall[4] = {175, 175, 325, 325};
int patternXMiddle[4] = {225, 425, 425, 225}, patternYMiddle[4] = {175, 175, 325, 325};
int patternXBig[4] = {225, 425, 425, 225}, patternYBig[4] = {175, 175, 325, 325};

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
unsigned int proxValue[kMaxRobots][8];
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

char trackerHost[64];
int trackerPort;
const char* logFilePath;
volatile std::sig_atomic_t stopRequested;
ULONGLONG stopDeadline64;
void (*waitingKeyPoll)();
unsigned char trackerHalted;
unsigned char trackerClosed;

namespace {

// [ms] Feed silence after which every robot is stopped.
const ULONGLONG kTrackerSilenceMs = 1000;
// Last time tracker bytes arrived.
ULONGLONG lastTrackerData64;
// The last screen written, so an unchanged screen is not written again.
std::string lastScreen;
// Identification printed over the screen: clear it before the next redraw.
bool screenOverwritten = false;

template <typename T, std::size_t N>
void zero(T (&array)[N]) {
    std::memset(array, 0, sizeof array);
}

// Reads what the tracker has sent into the particle table (one read).
bool readTracker() {
    recv_size = ReceiveTCP(server_reply);
    if (recv_size > 0) {
        swistrackClient.processData(server_reply, recv_size);
        // The feed is alive: the watchdog counts silence from here.
        SYSTEMTIME st;
        FILETIME ft;
        updateTime(&st, &ft, &lastTrackerData64);
        return true;
    }
    if (recv_size == 0) trackerClosed = 1;
    return false;
}

// Waits for tracker bytes for at most 1 ms, so waiting loops do not spin a core.
void idleUntilTrackerBytes() {
    if (sock <= 0 || trackerClosed) {
        usleep(1000);
        return;
    }
    struct pollfd p = {sock, POLLIN, 0};
    poll(&p, 1, 1);
}

// Reads the tracker for ms milliseconds, calling onBytes after each read that
// delivered bytes. False when a stop was requested meanwhile.
template <typename OnBytes>
bool readTrackerFor(ULONGLONG ms, OnBytes onBytes) {
    SYSTEMTIME st;
    FILETIME ft;
    ULONGLONG start = 0, now = 0;
    updateTime(&st, &ft, &start);
    do {
        if (readTracker()) {
            onBytes();
        } else {
            idleUntilTrackerBytes();
        }
        if (abortPending()) return false;
        updateTime(&st, &ft, &now);
    } while (diffTimeMilliseconds(start, now) <= ms);
    return true;
}

bool readTrackerFor(ULONGLONG ms) {
    return readTrackerFor(ms, [] {});
}

void trackExtents(double* lo, double* hi, const double* pos) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        if (lo[i] > pos[i] && pos[i] > 0) lo[i] = pos[i];
        if (pos[i] > hi[i]) hi[i] = pos[i];
    }
}

void stopRobot(int address) {
    setLeftSpeed(address, 0);
    setRightSpeed(address, 0);
    waitForUpdate(address, 100000);
}

void spinRobot(int address) {
    setLeftSpeed(address, -20);
    setRightSpeed(address, 20);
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
    numTargetPoints = 4;
    maxLedPower = 50;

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

    std::snprintf(trackerHost, sizeof trackerHost, "127.0.0.1");
    trackerPort = 3000;
    logFilePath = "logFile.csv";
    stopRequested = 0;
    stopDeadline64 = 0;
    waitingKeyPoll = nullptr;
    trackerHalted = trackerClosed = 0;
    lastTrackerData64 = 0;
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
    if (stopDeadline64 != 0 && !stopRequested) {
        SYSTEMTIME st;
        FILETIME ft;
        ULONGLONG now = 0;
        updateTime(&st, &ft, &now);
        if (now >= stopDeadline64) stopRequested = 1;
    }
    return stopRequested != 0;
}

// ===================== Start-up and shutdown =====================

int startPositionController(int* robotAddr, int numRobots) {
    if (numRobots < 1 || numRobots > kMaxRobots || static_cast<unsigned int>(numRobots) > numTargetPoints) {
        std::printf("Cannot control %d robots: the pattern has %u points, one per robot.\n", numRobots,
                    numTargetPoints);
        return -1;
    }
    if (OpenTCPConnection(trackerPort, trackerHost) != 0) {
        std::printf("Cannot connect to the tracker at %s:%d: %s\n", trackerHost, trackerPort, lastTCPError());
        return -1;
    }
    numRobotsToControl = static_cast<unsigned int>(numRobots);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotAddress[i] = initAddress[i] = robotAddr[i];
    }
    while (identifyRobotParticles() != 0) {
        if (abortPending()) return -2;
        if (trackerClosed) {
            std::printf("The tracker at %s:%d closed the connection during start-up.\n", trackerHost, trackerPort);
            return -1;
        }
    }
    if (abortPending()) return -2;
    pixelToCm = computePixelToCmFactor();
    if (pixelToCm <= 0.0) return -2;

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
    updateTime(&nextStepTime, &nextStepTimeF, &nextStepTime64);
    updateTime(&controlFreqUpdateTime, &controlFreqUpdateTimeF, &controlFreqUpdateTime64);
    updateTime(&changePatternTime, &changePatternTimeF, &changePatternTime64);
    lastTrackerData64 = changePatternTime64;
    std::fflush(stdout);
    clearTerminal();
    return 0;
}

void stopPositionController() { CloseTCPConnection(); }

// ===================== Scale calibration =====================

double computePixelToCmFactor() {
    double xMin[kMaxRobots], xMax[kMaxRobots], yMin[kMaxRobots], yMax[kMaxRobots];
    for (;;) {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            xMin[i] = yMin[i] = 2000.0;
            xMax[i] = yMax[i] = 0.0;
            spinRobot(robotAddress[i]);
            turnOnBackIR(robotAddress[i]);
            waitForUpdate(robotAddress[i], 100000);
        }
        bool completed = readTrackerFor(2500, [&] {
            trackExtents(xMin, xMax, swistrackClient.xPos);
            trackExtents(yMin, yMax, swistrackClient.yPos);
        });
        for (unsigned int i = 0; i < numRobotsToControl; ++i) stopRobot(robotAddress[i]);
        if (!completed) return 0.0;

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

int identifyRobotParticles() {
    double xMin[kMaxRobots], xMax[kMaxRobots];
    int particleOfRobot[kMaxRobots];
    int tempAddress[kMaxRobots];
    int error = 0;

    // Robots dropped from the link's list by an earlier failed run must be
    // reachable again before they can be spun.
    setRobotAddresses(initAddress, static_cast<int>(numRobotsToControl));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        xMin[i] = 2000.0;
        xMax[i] = 0.0;
        particleOfRobot[i] = -1;
        tempAddress[i] = 0;
        robotAddress[i] = initAddress[i];
        turnOnBackIR(robotAddress[i]);
        disableObstacleAvoidance(robotAddress[i]);
        setLeftSpeed(robotAddress[i], 0);
        setRightSpeed(robotAddress[i], 0);
        waitForUpdate(robotAddress[i], 100000);
        std::printf("robot addr=%d, particle id=%u\n", robotAddress[i], i);
    }
    if (!readTrackerFor(500)) return 1;

    for (unsigned int j = 0; j < numRobotsToControl; ++j) {
        std::printf("robot %u\n", j);
        std::fflush(stdout);
        spinRobot(robotAddress[j]);
        waitForUpdate(robotAddress[j], 100000);
        bool completed = readTrackerFor(1500, [&] { trackExtents(xMin, xMax, swistrackClient.xPos); });
        stopRobot(robotAddress[j]);
        if (!completed || !readTrackerFor(500)) return 1;
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            if (xMax[i] - xMin[i] > 15.0) {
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
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robotAddress[i] = tempAddress[i];
        std::printf("robot addr=%d, particle id=%u\n", robotAddress[i], i);
        if (robotAddress[i] == 0) error = 1;
    }
    setRobotAddresses(robotAddress, static_cast<int>(numRobotsToControl));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        turnOnBackIR(robotAddress[i]);
        waitForUpdate(robotAddress[i], 100000);
        targetNotReachedCount[i] = 0;
        allRobsReachDestFirstTime = 0;
    }
    if (error) std::printf("identification failed; trying again\n");
    std::fflush(stdout);
    screenOverwritten = true;
    return error;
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

// No bytes this pass: after a second of silence, or once the tracker has
// closed, stop every robot rather than let it drive blind.
void watchTrackerSilence() {
    if (trackerHalted || numRobotsToControl == 0) return;
    if (!trackerClosed) {
        SYSTEMTIME st;
        FILETIME ft;
        ULONGLONG now = 0;
        updateTime(&st, &ft, &now);
        if (lastTrackerData64 == 0) lastTrackerData64 = now;  // the watch starts now
        if (diffTimeMilliseconds(lastTrackerData64, now) < kTrackerSilenceMs) return;
    }
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        lspeed[i] = rspeed[i] = 0;
        setLeftSpeed(robotAddress[i], 0);
        setRightSpeed(robotAddress[i], 0);
    }
    trackerHalted = 1;
}

const int* patternX(unsigned char size) {
    return size == 0 ? patternXSmall : size == 1 ? patternXMiddle : patternXBig;
}
const int* patternY(unsigned char size) {
    return size == 0 ? patternYSmall : size == 1 ? patternYMiddle : patternYBig;
}

}  // namespace

void positionControlExec() {
    recv_size = ReceiveTCP(server_reply);
    if (recv_size < 1) {
        if (recv_size == 0) trackerClosed = 1;
        watchTrackerSilence();
        return;
    }
    updateTime(&currTime, &currTimeF, &currTime64);
    lastTrackerData64 = currTime64;
    trackerHalted = 0;

    if (diffTimeSeconds(controlFreqUpdateTime64, currTime64) != 0) {
        const double ms = static_cast<double>(diffTimeMilliseconds(controlFreqUpdateTime64, currTime64));
        const unsigned int reports = swistrackClient.getPacketCount(0);
        controllerFreq = reports == 0 ? 0.0 : 1000.0 / (ms / reports);
        swistrackClient.resetPacketCount(0);
        updateTime(&controlFreqUpdateTime, &controlFreqUpdateTimeF, &controlFreqUpdateTime64);
    }

    swistrackClient.processData(server_reply, recv_size);

    targetReachedCount = 0;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) targetReachedCount += targetReached[i];
    if (targetReachedCount == numRobotsToControl) allRobsReachDestFirstTime = 1;

    const bool stepDue = diffTimeSeconds(nextStepTime64, currTime64) > 3 ||
                         (targetReachedCount >= numRobotsToControl && allRobsReachDestFirstTime);
    if (stepDue) {
        for (unsigned int i = 0; i < numRobotsToControl; ++i) stopRobot(robotAddress[i]);
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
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
            while (identifyRobotParticles() != 0) {
                if (abortPending()) break;
            }
            return;
        }
        for (unsigned int i = 0; i < numRobotsToControl; ++i) {
            const unsigned int next = patternIndex[i] + 1u;
            patternIndex[i] = static_cast<unsigned char>(next < numTargetPoints ? next : 0);
            targetX[i] = patternX(currPatternSize)[patternIndex[i]];
            targetY[i] = patternY(currPatternSize)[patternIndex[i]];
            targetReached[i] = 0;
        }
        updateTime(&nextStepTime, &nextStepTimeF, &nextStepTime64);
    }

    if (diffTimeSeconds(changePatternTime64, currTime64) > 5) {
        static const unsigned char kSizeAfter[4] = {1, 2, 1, 0};
        currPatternSize = kSizeAfter[patternState];
        patternState = static_cast<unsigned char>((patternState + 1) % 4);
        updateTime(&changePatternTime, &changePatternTimeF, &changePatternTime64);
    }

    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        getCenterOfBasic(i);
        getRotationToTargetOf(i);
        getDistanceToTargetOf(i);
    }
    for (unsigned int i = 0; i < numRobotsToControl; ++i) commandRobot(i);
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
    // Up or down per channel for each pattern point: red, green, blue, yellow.
    static const bool kUp[4][3] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, false}};
    int* channels[3] = {&redLed[id], &greenLed[id], &blueLed[id]};
    const unsigned int point = patternIndex[id] < 4 ? patternIndex[id] : 0;
    for (int c = 0; c < 3; ++c) {
        int& level = *channels[c];
        if (kUp[point][c]) {
            if (level < maxLedPower) level += 1;
        } else {
            if (level > 0) level -= 1;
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

void robotLine(std::string& out, int id) {
    appendf(out, "Robot: id=%4d, address=%4d, x=%6.2f, y=%6.2f, theta=%6.2f, batt=%3d%%, l=%+3d, r=%+3d\r\n", id,
            robotAddress[id], swistrackClient.xCenter[id], swistrackClient.yCenter[id], swistrackClient.estOrient[id],
            static_cast<int>(batteryLevel[id]), lspeed[id], rspeed[id]);
}

void trackerLine(std::string& out);
void showScreen(std::string screen);

// The key help and the tracker state end every screen; then it is shown.
void finishScreen(std::string& screen) {
    screen += "q=quit, space=reinit\r\n";
    trackerLine(screen);
    showScreen(screen);
}

void trackerLine(std::string& out) {
    if (trackerClosed) {
        out += "Tracker closed the connection: robots stopped\r\n";
    } else if (trackerHalted) {
        out += "Tracker silent: robots stopped until data flows again\r\n";
    }
    out += "\x1b[J";  // clear what an earlier, longer screen left below
}

// Writes the screen in one call, unless it is what is already shown.
void showScreen(std::string screen) {
    if (screenOverwritten) {
        screen.insert(0, "\x1b[2J");
        screenOverwritten = false;
        lastScreen.clear();
    }
    if (screen == lastScreen) return;
    lastScreen = screen;
    // Each line also erases what a longer value left at its end.
    for (std::size_t at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", at + 5)) {
        screen.insert(at, "\x1b[K");
    }
    std::fflush(stdout);
    std::size_t done = 0;
    while (done < screen.size()) {
        ssize_t n = write(STDOUT_FILENO, screen.data() + done, screen.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void printAllOnTerminal() {
    std::string screen = "\x1b[1;1H";  // the top-left corner, as curPos(0, 0)
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        robotLine(screen, static_cast<int>(id));
        appendf(screen, "Target: x=%4d, y=%4d, dist=%7.2f, rotToTarget=%6.2f\r\n\n", targetX[id], targetY[id],
                distToTarget[id], rotToTarget[id]);
    }
    appendf(screen, "Controller freq=%3.0f\r\n", controllerFreq);
    finishScreen(screen);
}

void printOnTerminal(int id) {
    if (id < 0 || id >= kMaxRobots) return;
    std::string screen = "\x1b[1;1H";
    robotLine(screen, id);
    appendf(screen, "Target: x=%4d, y=%4d, dist=%7.2f, rotToTarget=%6.2f\r\n", targetX[id], targetY[id],
            distToTarget[id], rotToTarget[id]);
    appendf(screen, "Controller freq =%3.0f Hz\r\n", controllerFreq);
    finishScreen(screen);
}

int enableDebugToFile() {
    disableDebugToFile();
    logFile = std::fopen(logFilePath, "w");
    if (logFile == nullptr) return -1;
    std::fputs("id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n", logFile);
    printToFileFlag = 1;
    return 0;
}

void disableDebugToFile() {
    printToFileFlag = 0;
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
}

void printDebugToFile() {
    if (logFile == nullptr) return;
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        std::fprintf(logFile, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n", static_cast<int>(id),
                     swistrackClient.xCenter[id], swistrackClient.yCenter[id], swistrackClient.estOrient[id],
                     targetX[id], targetY[id], distToTarget[id], rotToTarget[id], lspeed[id], rspeed[id]);
    }
}
