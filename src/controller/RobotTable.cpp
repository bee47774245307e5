// The robots under control and the commands that make them stand.
#include "RobotTable.h"

#include "PositionController.h"
#include "robotlink.h"

Robot robots[kMaxRobots];
unsigned int numRobotsToControl = 0;
int initAddress[kMaxRobots] = {};
int missingAddress[kMaxRobots] = {};
unsigned int missingCount = 0;
MySwisTrackClient swistrackClient;

namespace {
// [wheel units] The speeds of a spin on the spot.
const signed char kSpinSpeed = 20;
}  // namespace

void resetRobotTable() {
    for (Robot& r : robots) r = Robot();
    for (int& a : initAddress) a = 0;
    numRobotsToControl = 0;
    for (int& a : missingAddress) a = 0;
    missingCount = 0;
    // The particle table as a new one has it (its parser keeps no partial
    // sentence across tests: each feeds whole sentences).
    MySwisTrackClient& c = swistrackClient;
    c.mParticleMessagesCount = 0;
    c.mFrameNumber = 0;
    c.setNumParticles(0);
    c.radiusPixels = 0;
    for (int i = 0; i < kMaxParticles; ++i) {
        c.xPos[i] = c.yPos[i] = c.xPosPrev[i] = c.yPosPrev[i] = 0;
        c.estOrient[i] = c.estOrientPrev[i] = c.xCenter[i] = c.yCenter[i] = 0;
        c.orientSeen[i] = c.headingGiven[i] = false;
        c.tagSidePx[i] = 0;
        c.resetPixelDistances(i);
        c.pixelDistSum[i] = 0;
        c.packetCount[i] = 0;
    }
    c.renumberAsTracker();
    c.pixelDistTemp = 0;
    c.countReportsFrom = 0;
    c.currentParticle = 0;
    c.forgetReportTimes();
    c.setReportTime(0);
}

void reorderRobots(const int* newAddresses) {
    Robot before[kMaxRobots];
    for (unsigned int i = 0; i < numRobotsToControl; ++i) before[i] = robots[i];
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        Robot& r = robots[i];
        const Robot* own = nullptr;
        for (unsigned int k = 0; k < numRobotsToControl && own == nullptr; ++k) {
            if (newAddresses[i] != 0 && before[k].robotAddress == newAddresses[i]) own = &before[k];
        }
        const Robot fresh;
        const Robot& from = own != nullptr ? *own : fresh;
        r.robotAddress = newAddresses[i];
        r.filteredTheta = from.filteredTheta;
        r.rotToTargetPrev = from.rotToTargetPrev;
        r.redLed = from.redLed;
        r.greenLed = from.greenLed;
        r.blueLed = from.blueLed;
        r.lspeed = from.lspeed;
        r.rspeed = from.rspeed;
        for (int k = 0; k < kProximityReadings; ++k) r.proxValue[k] = from.proxValue[k];
        r.batteryLevel = from.batteryLevel;
        r.robTheta = from.robTheta;
        r.robThetaPrev = from.robThetaPrev;
        r.robThetaDiff = from.robThetaDiff;
        r.estOrientConfCounter = from.estOrientConfCounter;
        r.heading = from.heading;
    }
}

void addressesOf(int* out) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) out[i] = robots[i].robotAddress;
}

void standStill(unsigned int i) {
    robots[i].lspeed = robots[i].rspeed = 0;
    setLeftSpeed(robots[i].robotAddress, 0);
    setRightSpeed(robots[i].robotAddress, 0);
}

void haltEveryRobot() {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) standStill(i);
    commitChanges();  // out at once, all together
}

void stopEveryRobot(int timeoutUs) {
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        robots[i].lspeed = robots[i].rspeed = 0;  // what they drive from now, as the record says
        setLeftSpeed(robots[i].robotAddress, 0);
        setRightSpeed(robots[i].robotAddress, 0);
    }
    commitChanges();  // all together, before anyone waits
    int addresses[kMaxRobots];
    addressesOf(addresses);
    waitForRobots(addresses, numRobotsToControl, timeoutUs);
}

void spinRobot(int address) {
    confirmMotion();  // a spin is meant, even after a slow batch of waits
    setLeftSpeed(address, static_cast<signed char>(-kSpinSpeed));
    setRightSpeed(address, kSpinSpeed);
}

unsigned int controlledRobotCount() { return numRobotsToControl; }
