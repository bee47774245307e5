// The particle table: what the tracker reports about every tracked blob.
#ifndef MY_SWISTRACK_CLIENT_H
#define MY_SWISTRACK_CLIENT_H

#include <string>

#include "Capacity.h"
#include "CommunicationNMEAInterface.h"
#include "PlatformTypes.h"

// Capacity of every per-particle array, ids 0..99: the robot capacity, since
// a robot's index is the slot its particle is filed under.
const int kMaxParticles = kMaxRobots;

// Least step, in pixels, that updates a particle's motion heading.
const double kHeadingStepPixels = 5.0;

// The camera frame the tracker's coordinates lie in [px]: kFrameWidth x
// kFrameHeight unless the program sets another (--frame).
const int kFrameWidth = 640;
const int kFrameHeight = 480;
// [px] The frame sizes setFrameSize takes, each way: from a small webcam's
// image to an 8K sensor's.
const int kLeastFrameSide = 64;
const int kMostFrameSide = 8192;
// The frame in use [px].
int frameWidth();
int frameHeight();
// Sets the frame; false (and nothing changed) outside the bounds above.
bool setFrameSize(int width, int height);
// How far outside the frame a reported position may lie and still be taken
// [px]: a quarter of the frame each way, room for a mark the tracker places
// just past an edge, while a coordinate beyond it can only be a fault.
double frameMarginX();
double frameMarginY();
// Whether (x, y) [px] lies in the frame grown by its margin; false for a
// coordinate that is not finite.
bool inFrameWithMargin(double x, double y);
// [deg] The tracker's heading field is taken from -360 to 360 (wrapped into
// [0, 360)); [px] its tag side field above 0 and at most the frame's longer side.
const double kMostHeadingFieldDeg = 360.0;

// Keeps, per particle id, the last position, a heading from the particle's
// own motion, a ring of the last five step lengths and a report count.
class MySwisTrackClient : public CommunicationNMEAInterface {
public:
    MySwisTrackClient();

    void OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) override;
    void OnNMEAProcessMessageChecksumError(CommunicationMessage* m) override;
    void OnNMEAProcessUnrecognizedChar(char c) override;
    void OnNMEASend(const std::string& str) override;

    // Feeds tracker bytes to the parser.
    void processData(const char* buff, int len);
    void setNumParticles(int num);
    void setRadiusPixels(double p);
    // Zeroes the step-length ring of id and rewinds it.
    void resetPixelDistances(int id);
    // pixelDistSum[id] = sum of the ring of id.
    void sumPixelDistances(int id);
    unsigned int getPacketCount(int id);
    void resetPacketCount(int id);
    // The time stamp (ticks, as updateTime) that reports from the next bytes
    // fed are filed under; the tracker source sets it once per read.
    void setReportTime(ULONGLONG time64);
    // Forgets when every particle was last reported (a new tracker connection
    // may number its particles anew).
    void forgetReportTimes();
    // Files tracker particle id p under slot newSlotOf[p] from now on, and
    // moves what the table holds to the new slots: the controller numbers
    // the robots it found 0.. whatever ids the tracker gave their marks.
    // newSlotOf must be a permutation of 0..kMaxParticles-1; false (and
    // nothing changed) when it is not.
    bool renumber(const int* newSlotOf);
    // Back to every id under its own slot.
    void renumberAsTracker();
    // The slot id is filed under, and the tracker's id of what slot holds.
    int slotOf(int id) const { return mSlotOf[id]; }
    int particleIn(int slot) const { return mParticleIn[slot]; }

    // Every per-particle array below is indexed by slot: the tracker's id as
    // renumber maps it (the id itself until renumbered).
    int mParticleMessagesCount;  // "PARTICLE" messages since the last "STEP_START"
    int mFrameNumber;            // from the last "FRAMENUMBER", 0 after "STEP_START"
    unsigned int numOfParticles = 0;
    double xPos[kMaxParticles] = {};  // [px], y grows downwards
    double yPos[kMaxParticles] = {};
    double xPosPrev[kMaxParticles] = {};  // where the heading was last updated [px]
    double yPosPrev[kMaxParticles] = {};
    double estOrient[kMaxParticles] = {};  // [deg] in [0, 360), counter-clockwise, y up
    double estOrientPrev[kMaxParticles] = {};
    // estOrient came from the mark's own motion, or the tracker's heading, at
    // least once (else it is 0, no heading).
    bool orientSeen[kMaxParticles] = {};
    // The latest report carried the tracker's own heading (a tag's), in
    // estOrient then; and the tag's mean side [px] when it carried one (0: not).
    bool headingGiven[kMaxParticles] = {};
    double tagSidePx[kMaxParticles] = {};
    double xCenter[kMaxParticles] = {};  // robot centre [px], written by the controller
    double yCenter[kMaxParticles] = {};
    double radiusPixels;
    double pixelDist[kMaxParticles][5] = {};  // last five step lengths [px]
    unsigned char pixelDistIndex[kMaxParticles] = {};
    double pixelDistSum[kMaxParticles] = {};
    double pixelDistTemp = 0.0;  // step length of the latest report [px]
    unsigned int currentParticle = 0;
    unsigned int packetCount[kMaxParticles] = {};
    // [ticks] Reports that arrived before this are not counted in
    // packetCount: the rate of a phase counts only the phase's own reports,
    // not those that waited from before it (identification, a backlog).
    ULONGLONG countReportsFrom = 0;
    // When each particle was last reported [ticks]; 0 for never.
    ULONGLONG lastReportTime64[kMaxParticles] = {};
    // Well-formed "PARTICLE" sentences whose position lay outside the frame
    // and its margin (inFrameWithMargin): taken for nothing, only counted.
    unsigned long long outOfFrameCount = 0;
    // "STEP_START" sentences taken so far (the frames begun), and the value it
    // had at each particle's last report: how many frames behind the newest a
    // report is.
    unsigned long framesBegun = 0;
    // "STEP_STOP" sentences taken so far: every report of a frame ended is in
    // the table (a read may end part way through a frame).
    unsigned long framesEnded = 0;
    unsigned long lastReportFrame[kMaxParticles] = {};

private:
    void updateParticle(CommunicationMessage* m);

    ULONGLONG mReportTime = 0;
    int mSlotOf[kMaxParticles];
    int mParticleIn[kMaxParticles];
};

// A tracker field read as a number over its whole length: leading white space
// (as stream extraction skips it), then the number, then nothing. False for
// "", "12abc", "1.5$PARTICLE", "0x1A", "nan", "inf", "1e", "12 " and values
// that do not fit; *value is then unchanged.
// The id form: an optional sign and decimal digits only ("02", "-3", "+4").
bool parseWholeInt(const std::string& text, int* value);
// The coordinate form: [sign] digits [. digits] or [sign] . digits, with an
// optional exponent ("345.67", "-3", "1e2", ".5"); finite only.
bool parseWholeDouble(const std::string& text, double* value);

// The command text made safe to print: bytes that are not printable ASCII
// appear as \xHH, so tracker bytes cannot drive the operator's terminal.
std::string printableCommand(const std::string& command);
// printableCommand of text cut to at most maxChars characters, "..." added
// when cut: for names from outside (file names, keys) that a message repeats,
// whatever their length.
std::string printableCut(const std::string& text, std::size_t maxChars = 80);

#endif
