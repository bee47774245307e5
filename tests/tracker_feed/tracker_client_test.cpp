#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "MySwisTrackClient.h"
#include "recording_parser.h"

namespace {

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
    EXPECT_DOUBLE_EQ(client->estOrient[7], 315.0);
    EXPECT_DOUBLE_EQ(client->pixelDistTemp, std::sqrt(2.0) * 100);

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
    client->sumPixelDistances(2);
    EXPECT_EQ(client->pixelDistSum[2], 0.0);
    EXPECT_EQ(client->pixelDistIndex[2], 0);
}

TEST_F(TrackerClient, FrameMessagesResetOnlyTheFrameCounters) {
    feed(withChecksum("STEP_START") + "\r\n" + withChecksum("FRAMENUMBER,1234") + "\r\n");
    EXPECT_EQ(client->mFrameNumber, 1234);
    particle(0, 50, 60);
    particle(3, 70, 80);
    feed(withChecksum("STEP_STOP") + "\r\n");
    EXPECT_EQ(client->mParticleMessagesCount, 2);
    EXPECT_EQ(client->mFrameNumber, 1234);

    feed("$STEP_START\r\n");  // without checksum: treated alike
    EXPECT_EQ(client->mFrameNumber, 0);
    EXPECT_EQ(client->mParticleMessagesCount, 0);
    EXPECT_DOUBLE_EQ(client->xPos[3], 70.0);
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
    feed("$PARTICLE,4,100.00,100.00*00\r\n");
    EXPECT_EQ(client->mParticleMessagesCount, 0);
    EXPECT_EQ(client->packetCount[4], 0u);
    EXPECT_EQ(client->xPos[4], 0.0);
}

TEST_F(TrackerClient, MissingOrNonNumericFieldsReadAsZero) {
    feed("$PARTICLE\r\n");
    EXPECT_EQ(client->packetCount[0], 1u);
    EXPECT_EQ(client->mParticleMessagesCount, 1);
    EXPECT_EQ(client->xPos[0], 0.0);

    feed("$PARTICLE,5,abc\r\n");
    EXPECT_EQ(client->packetCount[5], 1u);
    EXPECT_EQ(client->xPos[5], 0.0);
    EXPECT_EQ(client->yPos[5], 0.0);

    feed("$PARTICLE,6,12.5,40,extra,fields\r\n");
    EXPECT_DOUBLE_EQ(client->xPos[6], 12.5);
    EXPECT_DOUBLE_EQ(client->yPos[6], 40.0);
}

TEST_F(TrackerClient, IdsOutsideTheTableAreCountedButTouchNothing) {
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
    // What stream extraction reads as a number still names its particle.
    feed("$PARTICLE, 7abc,300,300\r\n");
    EXPECT_EQ(client->packetCount[7], 1u);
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
    c->~MySwisTrackClient();
}

}  // namespace
