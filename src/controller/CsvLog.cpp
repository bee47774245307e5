// The CSV log: a header, then one row per robot and control pass.
#include "CsvLog.h"

#include <cerrno>
#include <cstdio>

#include "PositionController.h"
#include "RobotTable.h"

namespace {
std::FILE* logFile = nullptr;
unsigned char flag = 0;    // 1 while the log is open
unsigned char failed = 0;  // a row or the close failed
int errnoOfFailure = 0;

void noteLogFailure() {
    if (!failed) errnoOfFailure = errno != 0 ? errno : EIO;
    failed = 1;
}
}  // namespace

const unsigned char& printToFileFlag = flag;
const unsigned char& logFailed = failed;
const int& logErrno = errnoOfFailure;

void resetCsvLog() {
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    flag = 0;
    failed = 0;
    errnoOfFailure = 0;
}

int enableDebugToFile() {
    disableDebugToFile();
    failed = 0;
    errnoOfFailure = 0;
    logFile = std::fopen(runSettings().logFilePath.c_str(), "wb");  // the same bytes on every system: lines end in \n
    if (logFile == nullptr) return -1;
    std::fputs("id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n", logFile);
    flag = 1;
    return 0;
}

int disableDebugToFile() {
    flag = 0;
    if (logFile) {
        errno = 0;
        if (std::fflush(logFile) != 0 || std::ferror(logFile)) noteLogFailure();
        errno = 0;
        if (std::fclose(logFile) != 0) noteLogFailure();
    }
    logFile = nullptr;
    return failed ? -1 : 0;
}

void printDebugToFile() {
    if (logFile == nullptr) return;
    errno = 0;
    for (unsigned int id = 0; id < numRobotsToControl; ++id) {
        const Robot& r = robots[id];
        std::fprintf(logFile, "%d,%6.2f,%6.2f,%6.2f,%4d,%4d,%7.2f,%6.2f,%+3d,%+3d\n", static_cast<int>(id),
                     swistrackClient.xCenter[id], swistrackClient.yCenter[id], swistrackClient.estOrient[id],
                     r.targetX, r.targetY, r.distToTarget, r.rotToTarget, r.lspeed, r.rspeed);
    }
    // Each pass's rows reach the file now, so a full disk shows at once.
    if (std::fflush(logFile) != 0 || std::ferror(logFile)) noteLogFailure();
}
