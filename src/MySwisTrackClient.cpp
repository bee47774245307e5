#include "MySwisTrackClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {
bool validId(int id) { return id >= 0 && id < kMaxParticles; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading white space as stream extraction skips it; the end of it.
const char* skipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
    return p;
}

// A field that is a number with no finite value: "nan", "-inf", "infinity",
// "1e999" (the whole field, as strtod reads it). Such a coordinate is a
// position nowhere, counted as outside the frame.
bool isNonFiniteNumber(const std::string& text) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    return end == begin + text.size() && end != begin && !std::isfinite(v);
}

}  // namespace

bool parseWholeInt(const std::string& text, int* value) {
    const char* p = skipSpace(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    if (p == end) return false;  // no digit at all
    long long magnitude = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p)) return false;  // "2abc", "2.5", "0x2": not an id
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > 2147483648LL) return false;  // cannot fit an int
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > 2147483647LL) return false;
    *value = static_cast<int>(signedValue);
    return true;
}

bool parseWholeDouble(const std::string& text, double* value) {
    const char* end = text.data() + text.size();
    const char* p = skipSpace(text.data(), end);
    const char* first = p;  // where from_chars starts: it takes a '-' but no '+'
    if (p < end && (*p == '+' || *p == '-')) {
        if (*p == '+') first = p + 1;
        ++p;
    }
    // digits [. digits] or . digits, then an optional exponent with digits:
    // what stream extraction reads as a decimal, and no "nan", "inf" or hex.
    const char* intStart = p;
    while (p < end && isDigit(*p)) ++p;
    bool sawDigit = (p != intStart);
    if (p < end && *p == '.') {
        ++p;
        const char* fraction = p;
        while (p < end && isDigit(*p)) ++p;
        sawDigit = sawDigit || (p != fraction);
    }
    if (!sawDigit) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && isDigit(*p)) ++p;
        if (p == exponent) return false;  // "1e", "1e+"
    }
    if (p != end) return false;  // text after the number
    double parsed = 0.0;
    const std::from_chars_result r = std::from_chars(first, end, parsed);
    // Out of range ("1e999") is refused; the value is correctly rounded, as
    // the stream's is.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

namespace {
int frameW = kFrameWidth;  // [px]
int frameH = kFrameHeight;
}  // namespace

int frameWidth() { return frameW; }
int frameHeight() { return frameH; }

bool setFrameSize(int width, int height) {
    if (width < kLeastFrameSide || width > kMostFrameSide || height < kLeastFrameSide || height > kMostFrameSide) {
        return false;
    }
    frameW = width;
    frameH = height;
    return true;
}

double frameMarginX() { return frameW / 4.0; }
double frameMarginY() { return frameH / 4.0; }

bool inFrameWithMargin(double x, double y) {
    // Written so that NaN fails every comparison and is refused.
    return x >= -frameMarginX() && x <= frameW + frameMarginX() && y >= -frameMarginY() &&
           y <= frameH + frameMarginY();
}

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

std::string printableCut(const std::string& text, std::size_t maxChars) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::string piece = printableCommand(std::string(1, text[k]));
        if (out.size() + piece.size() > maxChars) {
            return out + "...";  // never half an escape
        }
        out += piece;
    }
    return out;
}

MySwisTrackClient::MySwisTrackClient()
    : CommunicationNMEAInterface(), mParticleMessagesCount(0), mFrameNumber(0), radiusPixels(0.0) {
    for (int id = 0; id < kMaxParticles; ++id) mSlotOf[id] = mParticleIn[id] = id;
}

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
        framesBegun += 1;
        mFrameNumber = 0;
        mParticleMessagesCount = 0;
    } else if (command == "FRAMENUMBER") {
        mFrameNumber = m->PopInt(0);
    } else if (command == "STEP_STOP") {
        framesEnded += 1;
    } else {
        std::cout << "Unknown message '" << printableCommand(command) << "' received!" << std::endl;
    }
}

void MySwisTrackClient::updateParticle(CommunicationMessage* m) {
    mParticleMessagesCount += 1;  // counts sentences, also those that touch nothing
    // The id and both coordinates must each be a number over the whole field.
    // A field read as far as it looks like a number would make positions up:
    // "$PARTICLE" alone would be particle 0 at (0, 0), and a sentence cut
    // short runs into the next one ("345.6$PARTICLE") with wrong coordinates.
    // Such a sentence changes nothing: no position, count, time or heading.
    int id = 0;
    double x = 0.0, y = 0.0;
    if (m->mParameters.size() < 3 || !parseWholeInt(m->mParameters[0], &id)) return;
    const bool xRead = parseWholeDouble(m->mParameters[1], &x);
    const bool yRead = parseWholeDouble(m->mParameters[2], &y);
    const bool xNowhere = !xRead && isNonFiniteNumber(m->mParameters[1]);
    const bool yNowhere = !yRead && isNonFiniteNumber(m->mParameters[2]);
    if (!(xRead || xNowhere) || !(yRead || yNowhere)) return;  // not a number at all
    // The tracker's own heading and tag side, each optional (absent or an
    // empty field); present, it must be a number in range, or the sentence
    // is as bad as one with a bad coordinate.
    double heading = 0.0, side = 0.0;
    const bool headingIn = m->mParameters.size() > 3 && !m->mParameters[3].empty();
    const bool sideIn = m->mParameters.size() > 4 && !m->mParameters[4].empty();
    if (headingIn && !(parseWholeDouble(m->mParameters[3], &heading) && std::fabs(heading) <= kMostHeadingFieldDeg)) {
        return;
    }
    if (sideIn && !(parseWholeDouble(m->mParameters[4], &side) && side > 0 &&
                    side <= static_cast<double>(frameW > frameH ? frameW : frameH))) {
        return;
    }
    if (!validId(id)) {
        return;  // no slot for it: nothing is touched
    }
    if (xNowhere || yNowhere || !inFrameWithMargin(x, y)) {
        // No camera reports there: a broken or hostile tracker. Taken, it
        // would steer the robot towards it and spread the centre grid.
        outOfFrameCount += 1;
        return;
    }
    currentParticle = static_cast<unsigned int>(mSlotOf[id]);
    const unsigned int p = currentParticle;
    xPos[p] = x;
    yPos[p] = y;
    if (mReportTime >= countReportsFrom) packetCount[p] += 1;
    lastReportTime64[p] = mReportTime;
    lastReportFrame[p] = framesBegun;

    const double dx = xPos[p] - xPosPrev[p];
    const double dy = yPos[p] - yPosPrev[p];
    pixelDistTemp = std::sqrt(dx * dx + dy * dy);
    if (pixelDistTemp >= kHeadingStepPixels) {
        estOrientPrev[p] = estOrient[p];
        estOrient[p] = std::atan2(-dy, dx) * 180.0 / M_PI;  // y turned upright
        if (estOrient[p] < 0) {
            estOrient[p] += 360.0;
        }
        orientSeen[p] = true;
        pixelDist[p][pixelDistIndex[p]] = pixelDistTemp;
        pixelDistIndex[p] = (pixelDistIndex[p] > 3) ? 0 : static_cast<unsigned char>(pixelDistIndex[p] + 1);
        xPosPrev[p] = xPos[p];
        yPosPrev[p] = yPos[p];
    }
    headingGiven[p] = headingIn;
    tagSidePx[p] = sideIn ? side : 0.0;
    if (headingIn) {
        // What the tag says wins over the motion: it holds at once and at rest.
        const double wrapped = std::fmod(heading, 360.0);
        estOrient[p] = wrapped < 0 ? wrapped + 360.0 : wrapped + 0.0;  // + 0.0: no -0
        orientSeen[p] = true;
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

namespace {
// What slot `from` held goes to slot `to` in every array of the table.
// (Plain numbers and rows of them: copied as bytes.)
template <typename T, std::size_t N>
void moveSlots(T (&table)[N], const int* toOfFrom) {
    T before[N];
    std::memcpy(before, table, sizeof table);
    for (std::size_t from = 0; from < N; ++from) {
        std::memcpy(&table[toOfFrom[from]], &before[from], sizeof(T));
    }
}
}  // namespace

bool MySwisTrackClient::renumber(const int* newSlotOf) {
    bool taken[kMaxParticles] = {};
    for (int id = 0; id < kMaxParticles; ++id) {
        if (!validId(newSlotOf[id]) || taken[newSlotOf[id]]) return false;
        taken[newSlotOf[id]] = true;
    }
    int toOfFrom[kMaxParticles];
    for (int id = 0; id < kMaxParticles; ++id) toOfFrom[mSlotOf[id]] = newSlotOf[id];
    moveSlots(xPos, toOfFrom);
    moveSlots(yPos, toOfFrom);
    moveSlots(xPosPrev, toOfFrom);
    moveSlots(yPosPrev, toOfFrom);
    moveSlots(estOrient, toOfFrom);
    moveSlots(estOrientPrev, toOfFrom);
    moveSlots(orientSeen, toOfFrom);
    moveSlots(headingGiven, toOfFrom);
    moveSlots(tagSidePx, toOfFrom);
    moveSlots(xCenter, toOfFrom);
    moveSlots(yCenter, toOfFrom);
    moveSlots(pixelDist, toOfFrom);
    moveSlots(pixelDistIndex, toOfFrom);
    moveSlots(pixelDistSum, toOfFrom);
    moveSlots(packetCount, toOfFrom);
    moveSlots(lastReportTime64, toOfFrom);
    moveSlots(lastReportFrame, toOfFrom);
    for (int id = 0; id < kMaxParticles; ++id) {
        mSlotOf[id] = newSlotOf[id];
        mParticleIn[newSlotOf[id]] = id;
    }
    return true;
}

void MySwisTrackClient::renumberAsTracker() {
    int own[kMaxParticles];
    for (int id = 0; id < kMaxParticles; ++id) own[id] = id;
    renumber(own);
}
