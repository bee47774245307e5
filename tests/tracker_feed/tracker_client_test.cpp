#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "MySwisTrackClient.h"
#include "recording_parser.h"

namespace {

// The framework builds a new fixture for each test, so a test starts with a fresh client: no
// particle has been seen and the anchors are at (0, 0).
class TrackerClient : public ::testing::Test {
protected:
    std::unique_ptr<MySwisTrackClient> client = std::make_unique<MySwisTrackClient>();

    void feed(const std::string& bytes) { client->processData(bytes.data(), static_cast<int>(bytes.size())); }
    void particle(int id, double x, double y) {
        char body[96];
        std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f", id, x, y);
        feed(withChecksum(body) + "\r\n");
    }
};

TEST_F(TrackerClient, HeadingFollowsStepsOfAtLeastFivePixels) {
    particle(7, 100, 100);  // first report: measured from the (0, 0) anchor
    // Image y grows downwards, so the step (100, 100) points right and down: 360 - 45 = 315
    // degrees.
    EXPECT_DOUBLE_EQ(client->estOrient[7], 315.0);
    EXPECT_DOUBLE_EQ(client->pixelDistTemp, std::sqrt(2.0) * 100);

    // The position moves to 103 but the anchor xPosPrev stays at 100. The next step is therefore
    // measured from 100 and counts as 6 px; measured from the last report it would be 3 px, and
    // the heading of a slow robot would not change.
    particle(7, 103, 100);  // 3 px: heading and anchor stay
    EXPECT_DOUBLE_EQ(client->estOrient[7], 315.0);
    EXPECT_DOUBLE_EQ(client->xPosPrev[7], 100.0);
    EXPECT_DOUBLE_EQ(client->xPos[7], 103.0);
    EXPECT_DOUBLE_EQ(client->pixelDistTemp, 3.0);

    particle(7, 106, 100);  // 6 px from the anchor
    EXPECT_EQ(client->estOrient[7], 0.0);
    EXPECT_TRUE(std::signbit(client->estOrient[7]));  // the negated zero step stays -0.0
    EXPECT_DOUBLE_EQ(client->estOrientPrev[7], 315.0);
    EXPECT_DOUBLE_EQ(client->xPosPrev[7], 106.0);
    EXPECT_DOUBLE_EQ(client->yPosPrev[7], 100.0);
    EXPECT_EQ(client->packetCount[7], 3u);
    EXPECT_EQ(client->currentParticle, 7u);
}

TEST_F(TrackerClient, HeadingIsCounterClockwiseWithYUp) {
    struct Step { double dx, dy, heading; };
    // A y step of -10 goes up in the image and gives 90. The step (5, 0) is exactly 5 px long and
    // still counts, so the threshold is inclusive.
    const Step steps[] = {
        {0, -10, 90},  {-10, 0, 180}, {0, 10, 270}, {10, 10, 315}, {-5, -5, 135}, {5, 0, 0},
    };
    double x = 300, y = 300;
    particle(1, x, y);
    for (const Step& s : steps) {
        x += s.dx;
        y += s.dy;
        particle(1, x, y);
        EXPECT_NEAR(client->estOrient[1], s.heading, 1e-9) << "step " << s.dx << "," << s.dy;
        EXPECT_GE(client->estOrient[1], 0.0);
        EXPECT_LT(client->estOrient[1], 360.0);
    }
}

TEST_F(TrackerClient, StepRingKeepsTheLastFiveAndWraps) {
    particle(2, 0, 0);  // no step from the (0, 0) anchor
    EXPECT_EQ(client->pixelDistIndex[2], 0);
    // Each length is at least 5 px, so each report takes one slot of the ring. After five steps
    // the index is back at 0, and the sixth length, 10, replaces the 5 there; the sum is 10 + 6 +
    // 7 + 8 + 9 = 40.
    const double lengths[] = {5, 6, 7, 8, 9, 10};
    double x = 0;
    for (int k = 0; k < 6; ++k) {
        x += lengths[k];
        particle(2, x, 0);
        EXPECT_EQ(client->pixelDistIndex[2], (k + 1) % 5);
    }
    EXPECT_DOUBLE_EQ(client->pixelDist[2][0], 10.0);  // the sixth overwrote slot 0
    EXPECT_DOUBLE_EQ(client->pixelDist[2][4], 9.0);
    client->sumPixelDistances(2);
    EXPECT_DOUBLE_EQ(client->pixelDistSum[2], 10 + 6 + 7 + 8 + 9);
    client->resetPixelDistances(2);
    // Summed again after the reset, so the zero shows that the ring itself was emptied.
    client->sumPixelDistances(2);
    EXPECT_EQ(client->pixelDistSum[2], 0.0);
    EXPECT_EQ(client->pixelDistIndex[2], 0);
}

TEST_F(TrackerClient, FrameMessagesResetOnlyTheFrameCounters) {
    feed(withChecksum("STEP_START") + "\r\n" + withChecksum("FRAMENUMBER,1234") + "\r\n");
    EXPECT_EQ(client->mFrameNumber, 1234);
    particle(0, 50, 60);
    particle(3, 70, 80);
    // STEP_STOP leaves both counters as they are; it is the next STEP_START that sets them to 0.
    feed(withChecksum("STEP_STOP") + "\r\n");
    EXPECT_EQ(client->mParticleMessagesCount, 2);
    EXPECT_EQ(client->mFrameNumber, 1234);

    feed("$STEP_START\r\n");  // without checksum: treated alike
    EXPECT_EQ(client->mFrameNumber, 0);
    EXPECT_EQ(client->mParticleMessagesCount, 0);
    EXPECT_DOUBLE_EQ(client->xPos[3], 70.0);
    // packetCount runs per particle across frames and goes back to 0 by resetPacketCount, one
    // particle at a time.
    EXPECT_EQ(client->packetCount[0], 1u);
    EXPECT_EQ(client->getPacketCount(3), 1u);
    client->resetPacketCount(3);
    EXPECT_EQ(client->getPacketCount(3), 0u);
    EXPECT_EQ(client->getPacketCount(0), 1u);

    // Every sentence is read from its own first field, however many came before.
    feed(withChecksum("FRAMENUMBER,1235") + "\r\n" + withChecksum("FRAMENUMBER,1236") + "\r\n");
    EXPECT_EQ(client->mFrameNumber, 1236);
}

TEST_F(TrackerClient, SentencesWithBadChecksumChangeNothing) {
    // The XOR of this text is 0x0C, so the checksum 00 is wrong. The sentence is not even counted
    // as a particle message, unlike one that is framed well but has malformed fields.
    feed("$PARTICLE,4,100.00,100.00*00\r\n");
    EXPECT_EQ(client->mParticleMessagesCount, 0);
    EXPECT_EQ(client->packetCount[4], 0u);
    EXPECT_EQ(client->xPos[4], 0.0);
}

// Everything a sentence could change in the particle table, compared bit for
// bit (so -0.0 against 0.0 counts as a change).
struct ParticleState {
    unsigned int numOfParticles, currentParticle;
    double xPos[kMaxParticles], yPos[kMaxParticles], xPosPrev[kMaxParticles], yPosPrev[kMaxParticles];
    double estOrient[kMaxParticles], estOrientPrev[kMaxParticles], xCenter[kMaxParticles], yCenter[kMaxParticles];
    double radiusPixels, pixelDist[kMaxParticles][5], pixelDistSum[kMaxParticles], pixelDistTemp;
    unsigned char pixelDistIndex[kMaxParticles];
    unsigned int packetCount[kMaxParticles];
    ULONGLONG lastReportTime64[kMaxParticles];
    bool headingGiven[kMaxParticles];
    double tagSidePx[kMaxParticles];
    int frameNumber;

    explicit ParticleState(const MySwisTrackClient& c) {
        std::memset(this, 0, sizeof *this);  // padding too, for memcmp
        numOfParticles = c.numOfParticles;
        currentParticle = c.currentParticle;
        std::memcpy(xPos, c.xPos, sizeof xPos);
        std::memcpy(yPos, c.yPos, sizeof yPos);
        std::memcpy(xPosPrev, c.xPosPrev, sizeof xPosPrev);
        std::memcpy(yPosPrev, c.yPosPrev, sizeof yPosPrev);
        std::memcpy(estOrient, c.estOrient, sizeof estOrient);
        std::memcpy(estOrientPrev, c.estOrientPrev, sizeof estOrientPrev);
        std::memcpy(xCenter, c.xCenter, sizeof xCenter);
        std::memcpy(yCenter, c.yCenter, sizeof yCenter);
        radiusPixels = c.radiusPixels;
        std::memcpy(pixelDist, c.pixelDist, sizeof pixelDist);
        std::memcpy(pixelDistSum, c.pixelDistSum, sizeof pixelDistSum);
        pixelDistTemp = c.pixelDistTemp;
        std::memcpy(pixelDistIndex, c.pixelDistIndex, sizeof pixelDistIndex);
        std::memcpy(packetCount, c.packetCount, sizeof packetCount);
        std::memcpy(lastReportTime64, c.lastReportTime64, sizeof lastReportTime64);
        std::memcpy(headingGiven, c.headingGiven, sizeof headingGiven);
        std::memcpy(tagSidePx, c.tagSidePx, sizeof tagSidePx);
        frameNumber = c.mFrameNumber;
    }
    bool operator==(const ParticleState& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

TEST_F(TrackerClient, MalformedParticlesTouchNothing) {
    // Particles 0, 2 and 7 known at tick 1000, 7 the current one; the bad
    // sentences come at tick 5000, so a report time written would show.
    client->setReportTime(1000);
    particle(0, 10, 20);
    particle(2, 30, 40);
    particle(7, 50, 60);
    client->setReportTime(5000);
    const std::string bodies[] = {
        "PARTICLE",  // no fields: was particle 0 at (0, 0)
        "PARTICLE,",
        "PARTICLE,2",
        "PARTICLE,2,300",
        "PARTICLE,2,300,",
        "PARTICLE,2,,300",
        "PARTICLE,,300,300",
        "PARTICLE,2abc,300,300",
        "PARTICLE, 7abc,300,300",
        "PARTICLE,2.5,300,300",
        "PARTICLE,2.0,300,300",
        "PARTICLE,1e0,300,300",
        "PARTICLE,0x2,300,300",
        "PARTICLE,2 ,300,300",
        "PARTICLE,2,12abc,300",
        "PARTICLE,2,300,1.5$PARTICLE",
        "PARTICLE,2,0x1A,300",
        "PARTICLE,2,0x1p3,300",
        "PARTICLE,2,1e,300",
        "PARTICLE,2,1e+,300",
        "PARTICLE,2,+,300",
        "PARTICLE,2,-,300",
        "PARTICLE,2,.,300",
        "PARTICLE,2,.e1,300",
        "PARTICLE,2,1.2.3,300",
        "PARTICLE,2,--1,300",
        "PARTICLE,2,+-1,300",
        "PARTICLE,2,300 ,300",
        "PARTICLE,2,3 00,300",
        "PARTICLE,2,- 3,300",
        "PARTICLE,2,300,300e",
        "PARTICLE,2,\x01" "300,300",
    };
    // Each alone, without and with a checksum.
    for (const std::string& body : bodies) {
        for (const std::string& line : {"$" + body + "\r\n", withChecksum(body) + "\r\n"}) {
            SCOPED_TRACE(printableCommand(line));
            const ParticleState before(*client);
            const int messagesBefore = client->mParticleMessagesCount;
            feed(line);
            EXPECT_TRUE(ParticleState(*client) == before);
            EXPECT_EQ(client->mParticleMessagesCount, messagesBefore + 1);  // it was a PARTICLE sentence
        }
    }
    // A sentence cut short runs into the next one: the framing joins them
    // into one sentence, wherever the cut fell, and none of it is a position.
    const std::string next = "$PARTICLE,0,100.00,200.00\r\n";
    for (const char* cut : {"$PARTICLE,2,345.6", "$PARTICLE,2,345.67,", "$PARTICLE,2,345.67,12",
                                   "$PARTICLE,2,", "$PARTICLE,2", "$PARTICLE,", "$PARTICLE,2,345.67,123.45"}) {
        SCOPED_TRACE(cut);
        const ParticleState before(*client);
        feed(cut);
        feed(next);
        EXPECT_TRUE(ParticleState(*client) == before);
    }
    EXPECT_EQ(client->currentParticle, 7u);
    EXPECT_DOUBLE_EQ(client->xPos[2], 30.0);
    EXPECT_EQ(client->packetCount[0], 1u);
    EXPECT_EQ(client->lastReportTime64[0], 1000u);
    // The sentence after a merged one is read as sent.
    feed(next);
    EXPECT_DOUBLE_EQ(client->xPos[0], 100.0);
    EXPECT_DOUBLE_EQ(client->yPos[0], 200.0);
    EXPECT_EQ(client->lastReportTime64[0], 5000u);
}

TEST_F(TrackerClient, WellFormedParticlesStillReadAsBefore) {
    struct Case { std::string id, x, y; unsigned int slot; double xValue, yValue; };
    const Case cases[] = {
        {"2", "345.67", "123.45", 2, 345.67, 123.45},
        {"3", "-3", "+5", 3, -3.0, 5.0},
        {"4", "1e2", "2.5E-1", 4, 100.0, 0.25},
        {"5", "1.", ".5", 5, 1.0, 0.5},
        {"6", "-.5", "007", 6, -0.5, 7.0},
        {"07", " 12.5", "\t40", 7, 12.5, 40.0},  // leading white space, as the stream skips it
        {"+8", "0", "-0", 8, 0.0, -0.0},
        {" 9", "639.99", "479.99", 9, 639.99, 479.99},
        {"-0", "1e-2", "1E+2", 0, 0.01, 100.0},
        {"99", "789.125", "0.000001", 99, 789.125, 0.000001},
    };
    ULONGLONG tick = 100;
    for (const Case& c : cases) {
        const std::string body = "PARTICLE," + c.id + "," + c.x + "," + c.y;
        for (const std::string& line : {"$" + body + "\r\n", withChecksum(body) + "\r\n"}) {
            SCOPED_TRACE(line);
            const unsigned int packets = client->packetCount[c.slot];
            client->setReportTime(++tick);
            feed(line);
            EXPECT_EQ(client->currentParticle, c.slot);
            EXPECT_DOUBLE_EQ(client->xPos[c.slot], c.xValue);
            EXPECT_DOUBLE_EQ(client->yPos[c.slot], c.yValue);
            EXPECT_EQ(std::signbit(client->yPos[c.slot]), std::signbit(c.yValue));
            EXPECT_EQ(client->packetCount[c.slot], packets + 1);
            EXPECT_EQ(client->lastReportTime64[c.slot], tick);
        }
    }
    // Fields after the fifth (the heading and the tag side) are left alone.
    feed("$PARTICLE,6,12.5,40,,,extra,fields\r\n");
    EXPECT_DOUBLE_EQ(client->xPos[6], 12.5);
    EXPECT_DOUBLE_EQ(client->yPos[6], 40.0);
    EXPECT_EQ(client->currentParticle, 6u);
}

TEST_F(TrackerClient, PositionsOutsideTheFrameAndItsMarginAreCountedButTouchNothing) {
    // Particle 2 known at tick 1000, current; the far sentences at tick 5000.
    client->setReportTime(1000);
    particle(2, 300, 200);
    particle(2, 310, 200);  // a heading of 0 deg and a step in the ring
    client->setReportTime(5000);
    const char* const outside[][2] = {
        {"1e308", "240"}, {"-1e308", "240"}, {"1e308", "1e308"}, {"300", "-1.7976931348623157e308"},
        {"800.01", "240"}, {"-160.01", "240"}, {"300", "600.01"}, {"300", "-120.01"}, {"1e6", "1e6"},
        // Numbers with no finite value: a position nowhere, counted alike.
        {"nan", "240"}, {"NaN", "240"}, {"300", "inf"}, {"-inf", "240"}, {"infinity", "240"},
        {"1e999", "240"}, {"300", "-1e999"},
    };
    unsigned long long counted = client->outOfFrameCount;
    for (const auto& xy : outside) {
        const std::string body = std::string("PARTICLE,2,") + xy[0] + "," + xy[1];
        for (const std::string& line : {"$" + body + "\r\n", withChecksum(body) + "\r\n"}) {
            SCOPED_TRACE(line);
            const ParticleState before(*client);
            feed(line);
            EXPECT_TRUE(ParticleState(*client) == before);  // position, time, heading, step ring, count
            EXPECT_EQ(client->outOfFrameCount, ++counted);
        }
    }
    EXPECT_DOUBLE_EQ(client->xPos[2], 310.0);
    EXPECT_EQ(client->lastReportTime64[2], 1000u);
    EXPECT_EQ(client->estOrient[2], 0.0);
    // The frame and its margin itself, edges included, are taken, and counted nowhere.
    const double inside[][2] = {{-160, -120}, {800, 600}, {0, 0}, {639.99, 479.99}, {-160, 600}};
    for (const auto& xy : inside) {
        SCOPED_TRACE(testing::Message() << xy[0] << "," << xy[1]);
        particle(2, xy[0], xy[1]);
        EXPECT_DOUBLE_EQ(client->xPos[2], xy[0]);
        EXPECT_DOUBLE_EQ(client->yPos[2], xy[1]);
        EXPECT_EQ(client->lastReportTime64[2], 5000u);
    }
    EXPECT_EQ(client->outOfFrameCount, counted);
    // Malformed sentences and ids without a slot are no position: not counted as one.
    for (const char* body : {"PARTICLE,2,1e308", "PARTICLE,2,abc,1e308", "PARTICLE,100,1e308,0", "PARTICLE,x,1e308,0"}) {
        feed(withChecksum(body) + "\r\n");
    }
    EXPECT_EQ(client->outOfFrameCount, counted);
}

// The fourth field is the tracker's heading of the robot, the fifth its
// tag's side: each optional, each refused whole when present and bad.
TEST_F(TrackerClient, HeadingAndTagSideFieldsAreOptionalAndChecked) {
    struct Case {
        const char* tail;  // after "PARTICLE,3,100,200"
        bool taken;
        bool headingGiven;
        double heading;  // [deg] estOrient after it, when given
        double side;     // [px] 0: none
    };
    const Case cases[] = {
        {"", true, false, 0, 0},
        {",90", true, true, 90, 0},
        {",90,24.5", true, true, 90, 24.5},
        {",,24.5", true, false, 0, 24.5},
        {",90,", true, true, 90, 0},
        {",,", true, false, 0, 0},
        {",-90,20", true, true, 270, 20},
        {",360,20", true, true, 0, 20},
        {",-360", true, true, 0, 0},
        {",359.99,1e1", true, true, 359.99, 10},
        {", 45.5,\t640", true, true, 45.5, 640},  // blanks before, the frame's longer side
        {",12.5,20,extra,fields", true, true, 12.5, 20},
        {",360.01", false, false, 0, 0},
        {",-360.5,20", false, false, 0, 0},
        {",725", false, false, 0, 0},
        {",nan,20", false, false, 0, 0},
        {",inf", false, false, 0, 0},
        {",1e999", false, false, 0, 0},
        {",abc,20", false, false, 0, 0},
        {",90deg,20", false, false, 0, 0},
        {",0x10", false, false, 0, 0},
        {",90 ,20", false, false, 0, 0},
        {",90,0", false, false, 0, 0},
        {",90,-3", false, false, 0, 0},
        {",90,640.01", false, false, 0, 0},
        {",90,nan", false, false, 0, 0},
        {",90,20px", false, false, 0, 0},
        {",,1e999", false, false, 0, 0},
    };
    ULONGLONG tick = 1000;
    for (const Case& c : cases) {
        const std::string body = std::string("PARTICLE,3,100,200") + c.tail;
        for (const std::string& line : {"$" + body + "\r\n", withChecksum(body) + "\r\n"}) {
            SCOPED_TRACE(printableCommand(line));
            // Particle 3 known at (50, 50), heading 45 from the tracker, side 7.
            client->setReportTime(++tick);
            feed(withChecksum("PARTICLE,3,50,50,45,7") + "\r\n");
            const ParticleState before(*client);
            client->setReportTime(++tick);
            feed(line);
            if (!c.taken) {
                EXPECT_TRUE(ParticleState(*client) == before);
                continue;
            }
            EXPECT_DOUBLE_EQ(client->xPos[3], 100.0);
            EXPECT_EQ(client->lastReportTime64[3], tick);  // with the position's stamp
            EXPECT_EQ(client->headingGiven[3], c.headingGiven);
            EXPECT_DOUBLE_EQ(client->tagSidePx[3], c.side);
            EXPECT_TRUE(client->orientSeen[3]);
            // Given, the heading is the tracker's; else the motion's, from (50, 50) to (100, 200).
            const double motion = std::atan2(-150.0, 50.0) * 180 / M_PI + 360;
            EXPECT_NEAR(client->estOrient[3], c.headingGiven ? c.heading : motion, 1e-9);
            EXPECT_FALSE(std::signbit(client->estOrient[3]));
        }
    }
}

TEST_F(TrackerClient, AGivenHeadingHoldsAtRestAndMovesWithItsSlot) {
    client->setReportTime(10);
    feed(withChecksum("PARTICLE,4,300,200,123.5,22") + "\r\n");  // first report: no hop needed
    EXPECT_TRUE(client->headingGiven[4]);
    EXPECT_TRUE(client->orientSeen[4]);
    EXPECT_DOUBLE_EQ(client->estOrient[4], 123.5);
    feed(withChecksum("PARTICLE,4,301,200,130,22") + "\r\n");  // a 1 px step: the tag's heading still
    EXPECT_DOUBLE_EQ(client->estOrient[4], 130.0);
    feed(withChecksum("PARTICLE,4,302,200") + "\r\n");  // three fields: no tag any more, no hop either
    EXPECT_FALSE(client->headingGiven[4]);
    EXPECT_DOUBLE_EQ(client->tagSidePx[4], 0.0);
    EXPECT_DOUBLE_EQ(client->estOrient[4], 130.0);
    feed(withChecksum("PARTICLE,4,302,190,10,21") + "\r\n");
    int slots[kMaxParticles];
    for (int id = 0; id < kMaxParticles; ++id) slots[id] = id;
    std::swap(slots[4], slots[0]);
    ASSERT_TRUE(client->renumber(slots));
    EXPECT_TRUE(client->headingGiven[0]);
    EXPECT_DOUBLE_EQ(client->tagSidePx[0], 21.0);
    EXPECT_DOUBLE_EQ(client->estOrient[0], 10.0);
    EXPECT_FALSE(client->headingGiven[4]);
    EXPECT_DOUBLE_EQ(client->tagSidePx[4], 0.0);
}

// The frame the program sets: positions, margins and tag sides are judged against it.
TEST_F(TrackerClient, AnotherFrameMovesTheBounds) {
    struct FrameBack {
        ~FrameBack() { setFrameSize(kFrameWidth, kFrameHeight); }
    } back;
    ASSERT_TRUE(setFrameSize(1280, 720));
    EXPECT_TRUE(inFrameWithMargin(1600, 900));
    EXPECT_TRUE(inFrameWithMargin(-320, -180));
    EXPECT_FALSE(inFrameWithMargin(std::nextafter(1600.0, 1e9), 0));
    EXPECT_FALSE(inFrameWithMargin(0, std::nextafter(900.0, 1e9)));
    feed(withChecksum("PARTICLE,5,1200,700,0,1280") + "\r\n");  // taken here, off a 640 x 480 frame
    EXPECT_DOUBLE_EQ(client->xPos[5], 1200.0);
    EXPECT_DOUBLE_EQ(client->tagSidePx[5], 1280.0);
    feed(withChecksum("PARTICLE,5,1000,500,0,1280.5") + "\r\n");
    EXPECT_DOUBLE_EQ(client->xPos[5], 1200.0);
    // Sizes out of bounds change nothing.
    const int bad[][2] = {{kLeastFrameSide - 1, 480}, {640, kLeastFrameSide - 1}, {kMostFrameSide + 1, 480},
                          {640, kMostFrameSide + 1}, {0, 0}, {-640, 480}};
    for (const auto& wh : bad) {
        EXPECT_FALSE(setFrameSize(wh[0], wh[1])) << wh[0] << "x" << wh[1];
        EXPECT_EQ(frameWidth(), 1280);
        EXPECT_EQ(frameHeight(), 720);
    }
    EXPECT_TRUE(setFrameSize(kLeastFrameSide, kMostFrameSide));
}

TEST(TrackerFrame, MarginIsAQuarterOfTheFrameAndRefusesNonFinite) {
    EXPECT_TRUE(inFrameWithMargin(-160, -120));
    EXPECT_TRUE(inFrameWithMargin(800, 600));
    EXPECT_FALSE(inFrameWithMargin(std::nextafter(-160.0, -1e9), 0));
    EXPECT_FALSE(inFrameWithMargin(0, std::nextafter(600.0, 1e9)));
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (const double v : {nan, inf, -inf}) {
        EXPECT_FALSE(inFrameWithMargin(v, 0));
        EXPECT_FALSE(inFrameWithMargin(0, v));
    }
}

TEST(TrackerFields, ParsersReadWholeFieldsOnly) {
    struct IntCase { const char* text; bool ok; int value; };
    const IntCase ints[] = {
        {"0", true, 0}, {"-2147483648", true, INT_MIN}, {"2147483647", true, INT_MAX}, {" +12", true, 12},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
        {"", false, 0}, {" ", false, 0}, {"-", false, 0}, {"12 ", false, 0}, {"1,2", false, 0}, {"١", false, 0},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        // -77 is the result of no row, so it shows whether a refused text wrote to the output.
        int value = -77;
        EXPECT_EQ(parseWholeInt(c.text, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -77);  // unchanged on refusal
    }
    // A NUL inside the field is text after the number.
    int value = -77;
    // The length is given because a C string would end at the NUL: 1, 2, NUL and 3 make 4
    // characters. The literal is split since "\03" would be read as one octal escape.
    EXPECT_FALSE(parseWholeInt(std::string("12\0" "3", 4), &value));
    double d = -77.0;
    EXPECT_FALSE(parseWholeDouble(std::string("1.5\0" "3", 5), &d));
    EXPECT_FALSE(parseWholeDouble("1e-400", &d));  // out of range like "1e999"
    EXPECT_EQ(d, -77.0);
    EXPECT_TRUE(parseWholeDouble("1.7976931348623157e308", &d));
    EXPECT_EQ(d, 1.7976931348623157e308);
}

TEST_F(TrackerClient, IdsOutsideTheTableAreCountedButTouchNothing) {
    // Id 99 is the last slot of the table and becomes the current particle, so a wrong write to
    // currentParticle would show below.
    particle(99, 10, 20);
    EXPECT_EQ(client->packetCount[99], 1u);
    // Also ids that are no number or overflow an int: read as 0 they would move robot 0.
    for (const char* id : {"-1", "100", "1000", "-2147483648", "2147483648", "99999999999", "abc", "", " ", "+"}) {
        SCOPED_TRACE(id);
        int countBefore = client->mParticleMessagesCount;
        unsigned int packetsBefore[kMaxParticles];
        std::memcpy(packetsBefore, client->packetCount, sizeof packetsBefore);
        double xBefore[kMaxParticles];
        std::memcpy(xBefore, client->xPos, sizeof xBefore);
        feed(std::string("$PARTICLE,") + id + ",300,300\r\n");
        EXPECT_EQ(client->mParticleMessagesCount, countBefore + 1);
        EXPECT_EQ(std::memcmp(packetsBefore, client->packetCount, sizeof packetsBefore), 0);
        EXPECT_EQ(std::memcmp(xBefore, client->xPos, sizeof xBefore), 0);
        EXPECT_EQ(client->currentParticle, 99u);
    }
    EXPECT_EQ(client->packetCount[0], 0u);
}

TEST_F(TrackerClient, HelpersIgnoreIdsOutsideTheTable) {
    for (int id : {-1, 100, 5000}) {
        client->resetPixelDistances(id);
        client->sumPixelDistances(id);
        client->resetPacketCount(id);
        EXPECT_EQ(client->getPacketCount(id), 0u);
    }
    client->setNumParticles(4);
    client->setRadiusPixels(15.0);
    EXPECT_EQ(client->numOfParticles, 4u);
    EXPECT_DOUBLE_EQ(client->radiusPixels, 15.0);
}

TEST_F(TrackerClient, UnknownCommandsAreReportedExactly) {
    struct Case { std::string input, output; };
    // Command names are case-sensitive, and the name is printed with control and high-bit bytes
    // written as \xHH, so the ESC in the fourth row reaches the output as plain text. "\x9b" and
    // "31m" are separate literals because 3 and 1 would otherwise belong to the hex escape.
    const Case cases[] = {
        {"$particle,1,2,3\r\n", "Unknown message 'particle' received!\n"},
        {"$\r\n", "Unknown message '' received!\n"},
        {withChecksum("HELLO,1") + "\r\n", "Unknown message 'HELLO' received!\n"},
        {"$A\x1b[2Jb\r\n", "Unknown message 'A\\x1B[2Jb' received!\n"},
        {"$\x9b" "31m\r\n", "Unknown message '\\x9B31m' received!\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        feed(c.input);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
    EXPECT_EQ(client->packetCount[1], 0u);
}

TEST_F(TrackerClient, SendWritesTheLineUnchanged) {
    CommunicationMessage m("PING", nullptr);
    m.AddInt(3);
    testing::internal::CaptureStdout();
    client->NMEASendMessage(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), withChecksum("PING,3") + "\r");
}

TEST(TrackerClientStorage, StartsZeroedWithoutStaticStorage) {
    alignas(MySwisTrackClient) unsigned char raw[sizeof(MySwisTrackClient)];
    // Static storage starts as zeros and fresh memory often does, which would hide a member that
    // the constructor leaves unset. Over bytes of 0xAB such a member reads as something else.
    std::memset(raw, 0xAB, sizeof raw);
    MySwisTrackClient* c = new (raw) MySwisTrackClient();
    for (int i = 0; i < kMaxParticles; ++i) {
        EXPECT_EQ(c->xPos[i], 0.0);
        EXPECT_EQ(c->yPosPrev[i], 0.0);
        EXPECT_EQ(c->estOrient[i], 0.0);
        EXPECT_EQ(c->xCenter[i], 0.0);
        EXPECT_EQ(c->pixelDist[i][4], 0.0);
        EXPECT_EQ(c->pixelDistIndex[i], 0);
        EXPECT_EQ(c->packetCount[i], 0u);
    }
    EXPECT_EQ(c->mParticleMessagesCount, 0);
    EXPECT_EQ(c->mFrameNumber, 0);
    EXPECT_EQ(c->radiusPixels, 0.0);
    EXPECT_EQ(c->currentParticle, 0u);
    // Placement new took no memory, so the object is destroyed by hand and not with delete.
    c->~MySwisTrackClient();
}

}  // namespace
