#include "MySwisTrackClient.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {
bool validId(int id) { return id >= 0 && id < kMaxParticles; }
}  // namespace

std::string printableCommand(const std::string& command) {
    std::string out;
    out.reserve(command.size());
    for (char c : command) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        }
    }
    return out;
}

MySwisTrackClient::MySwisTrackClient()
    : CommunicationNMEAInterface(), mParticleMessagesCount(0), mFrameNumber(0), radiusPixels(0.0) {}

// $STEP_START*0D
// $FRAMENUMBER,1234*76
// $PARTICLE,2,345.67,123.45*08
// $STEP_STOP*55
void MySwisTrackClient::OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) {
    (void)withchecksum;  // sentences with and without checksum count alike
    const std::string& command = m->mCommand;
    if (command == "PARTICLE") {
        updateParticle(m);
    } else if (command == "STEP_START") {
        mFrameNumber = 0;
        mParticleMessagesCount = 0;
    } else if (command == "FRAMENUMBER") {
        mFrameNumber = m->PopInt(0);
    } else if (command == "STEP_STOP") {
        // end of a frame: nothing to do
    } else {
        std::cout << "Unknown message '" << printableCommand(command) << "' received!" << std::endl;
    }
}

void MySwisTrackClient::updateParticle(CommunicationMessage* m) {
    mParticleMessagesCount += 1;  // counts messages, also those with an id out of range
    // An id that is no number or overflows an int ("abc", "", "2147483648")
    // names no particle; read as 0 it would move robot 0.
    int id = 0;
    if (!m->mParameters.empty() && !tryParseIntLikeStream(m->mParameters[0], &id)) {
        return;
    }
    if (!validId(id)) {
        return;  // no slot for it: nothing is touched
    }
    currentParticle = static_cast<unsigned int>(id);
    const unsigned int p = currentParticle;
    xPos[p] = m->GetDouble(1, 0.0);
    yPos[p] = m->GetDouble(2, 0.0);
    packetCount[p] += 1;
    lastReportTime64[p] = mReportTime;

    const double dx = xPos[p] - xPosPrev[p];
    const double dy = yPos[p] - yPosPrev[p];
    pixelDistTemp = std::sqrt(dx * dx + dy * dy);
    if (pixelDistTemp >= kHeadingStepPixels) {
        estOrientPrev[p] = estOrient[p];
        estOrient[p] = std::atan2(-dy, dx) * 180.0 / M_PI;  // y turned upright
        if (estOrient[p] < 0) {
            estOrient[p] += 360.0;
        }
        pixelDist[p][pixelDistIndex[p]] = pixelDistTemp;
        pixelDistIndex[p] = (pixelDistIndex[p] > 3) ? 0 : static_cast<unsigned char>(pixelDistIndex[p] + 1);
        xPosPrev[p] = xPos[p];
        yPosPrev[p] = yPos[p];
    }
}

void MySwisTrackClient::OnNMEAProcessMessageChecksumError(CommunicationMessage* m) { (void)m; }

void MySwisTrackClient::OnNMEAProcessUnrecognizedChar(char c) { (void)c; }

void MySwisTrackClient::OnNMEASend(const std::string& str) { std::cout << str; }

void MySwisTrackClient::processData(const char* buff, int len) { NMEAProcessData(buff, len); }

void MySwisTrackClient::setNumParticles(int num) { numOfParticles = static_cast<unsigned int>(num); }

void MySwisTrackClient::setRadiusPixels(double p) { radiusPixels = p; }

void MySwisTrackClient::resetPixelDistances(int id) {
    if (!validId(id)) return;
    for (double& d : pixelDist[id]) d = 0.0;
    pixelDistIndex[id] = 0;
}

void MySwisTrackClient::sumPixelDistances(int id) {
    if (!validId(id)) return;
    double sum = 0.0;
    for (double d : pixelDist[id]) sum += d;
    pixelDistSum[id] = sum;
}

unsigned int MySwisTrackClient::getPacketCount(int id) { return validId(id) ? packetCount[id] : 0; }

void MySwisTrackClient::resetPacketCount(int id) {
    if (validId(id)) packetCount[id] = 0;
}

void MySwisTrackClient::setReportTime(ULONGLONG time64) { mReportTime = time64; }

void MySwisTrackClient::forgetReportTimes() {
    for (ULONGLONG& t : lastReportTime64) t = 0;
}
