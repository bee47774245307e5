// One frame's sentences as tag-tracker writes them, read back by the
// controller's own tracker reader: checksums taken, every field where it
// belongs, the heading printed within 0 to 360.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MySwisTrackClient.h"
#include "SentenceServer.h"

namespace {

TEST(TagSentences, TheControllersReaderTakesEveryParticle) {
    const std::vector<TagPose> poses = {{0, 12.345, 470.5, 90, 31.25}, {42, 639.99, 0.004, 359.97, 40},
                                        {99, 320, 240, 0.04, 28.5}};
    const std::string bytes = frameSentences(1234, poses);
    MySwisTrackClient reader;
    reader.processData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(reader.mFrameNumber, 1234);
    EXPECT_EQ(reader.mParticleMessagesCount, 3);
    for (const TagPose& p : poses) {
        EXPECT_NEAR(reader.xPos[p.id], p.x, 0.005) << p.id;
        EXPECT_NEAR(reader.yPos[p.id], p.y, 0.005) << p.id;
    }
}

TEST(TagSentences, FieldsAsTheWireHasThem) {
    struct Case {
        TagPose pose;
        const char* body;  // between $ and *
    };
    const Case cases[] = {
        {{7, 345.674, 123.456, 87.44, 33.21}, "PARTICLE,7,345.67,123.46,87.4,33.2"},
        // A heading that rounds up to a whole turn is 0, never 360.
        {{7, 10, 20, 359.97, 30}, "PARTICLE,7,10.00,20.00,0.0,30.0"},
        {{7, 10, 20, 359.94, 30}, "PARTICLE,7,10.00,20.00,359.9,30.0"},
        // Nor is a position just below zero printed as -0.00.
        {{7, -0.001, -0.004, 0, 30}, "PARTICLE,7,0.00,0.00,0.0,30.0"},
    };
    for (const Case& c : cases) {
        const std::string bytes = frameSentences(1, {c.pose});
        EXPECT_NE(bytes.find("$" + std::string(c.body) + "*"), std::string::npos) << bytes;
    }
    // The frame's frame: the sentences in order, each checksummed.
    EXPECT_EQ(frameSentences(1234, {}), "$STEP_START*0D\r\n$FRAMENUMBER,1234*76\r\n$STEP_STOP*55\r\n");
}

}  // namespace
