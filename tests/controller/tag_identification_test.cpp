// Identification by tags and the scale from their size, against a loopback
// tracker that sends tag frames while the controller waits.
#include <gtest/gtest.h>

#include <algorithm>

#include "Calibration.h"
#include "TagIdentification.h"
#include "spinning_tracker.h"

namespace {

// A PARTICLE with the tracker's heading and tag side.
std::string tagParticle(int id, double x, double y, double heading, double side) {
    char body[128];
    std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f,%.2f,%.2f", id, x, y, heading, side);
    return sentence(body);
}

class TagIdentification : public SpinningTracker {
protected:
    // The tracker's first frame once identification has begun (the robots
    // stood and lit), then only keep-alive bytes: a live tracker, one frame.
    std::string firstFrame;
    int framesSent = 0;

    void SetUp() override {
        SpinningTracker::SetUp();
        framesSent = 0;
        fakeLink.onConfirm = [this] {
            if (framesSent == 0 && !firstFrame.empty()) {
                ++framesSent;
                ASSERT_TRUE(server.send(firstFrame));
            } else {
                server.send("\r\n");
            }
        };
    }
    void useTags(const std::vector<std::pair<int, int>>& tags, bool skipMissing = false) {
        RunSettings s = runSettings();
        s.identifyMode = kIdentifyTags;
        s.skipMissing = skipMissing;
        s.tagAddress.clear();
        s.tagIdOf.clear();
        for (const auto& t : tags) {
            s.tagAddress.push_back(t.first);
            s.tagIdOf.push_back(t.second);
        }
        setRunSettings(s);
    }
    // The frame of the tags ids, in this order, at x = 100 + 10 * id.
    static std::string frameOf(const std::vector<int>& ids) {
        std::string bytes = "$STEP_START\r\n";
        for (int id : ids) bytes += tagParticle(id, 100 + 10 * id, 240, 90, 20);
        return bytes + "$STEP_STOP\r\n";
    }
    // Whether any robot was told to drive (identification by tags spins none).
    static bool anyWheelTurned() {
        for (const std::string& c : fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"})) {
            if (c.compare(c.size() - 2, 2, " 0") != 0) return true;
        }
        return false;
    }
};

TEST_F(TagIdentification, EveryRobotIsItsTagsParticleFromOneFrame) {
    struct Case {
        const char* name;
        std::vector<int> frame;  // the tag ids in the frame, in the tracker's order
        std::vector<int> order;  // the robots' addresses by index afterwards
    };
    // Robots 11, 22, 33 carry tags 7, 3 and 50.
    const Case cases[] = {
        {"in id order", {3, 7, 50}, {22, 11, 33}},
        {"in any order", {50, 3, 7}, {22, 11, 33}},
        {"with a tag that is no robot's", {9, 50, 7, 3}, {22, 11, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakeLink();
        SetUp();
        useTags({{11, 7}, {22, 3}, {33, 50}});
        firstFrame = frameOf(c.frame);
        start({11, 22, 33});
        captureScreen();
        const int result = identifyRobotsByTags();
        const std::string out = capturedScreen();
        ASSERT_EQ(result, 0) << out;
        EXPECT_EQ(framesSent, 1);
        ASSERT_EQ(numRobotsToControl, 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(robots[i].robotAddress, c.order[i]) << i;
            EXPECT_EQ(swistrackClient.particleIn(static_cast<int>(i)), tagOfRobot(c.order[i])) << i;
            // The tag's heading and position came with its particle to the robot's slot.
            EXPECT_TRUE(swistrackClient.headingGiven[i]);
            EXPECT_DOUBLE_EQ(swistrackClient.xPos[i], 100 + 10 * tagOfRobot(c.order[i]));
        }
        EXPECT_EQ(fakeLink.lastAddressList, c.order);
        EXPECT_FALSE(anyWheelTurned());
        EXPECT_NE(out.find("Robot 22 is particle 3\nRobot 11 is particle 7\nRobot 33 is particle 50\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find("identified 3 robots in"), std::string::npos) << out;
        trackerSource.Close();
    }
}

// A tag not in the frame (or seen only before identification began) names
// its robot with the tag; with --skip-missing the others go on.
TEST_F(TagIdentification, ARobotNotSeenIsNamedWithItsTag) {
    struct Case {
        const char* name;
        bool staleReport;  // robot 33's tag reported once, before identification
        bool skip;
    };
    const Case cases[] = {
        {"never seen", false, false},
        {"seen only before", true, false},
        {"never seen, --skip-missing", false, true},
        {"seen only before, --skip-missing", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakeLink();
        SetUp();
        useTags({{11, 7}, {22, 3}, {33, 50}}, c.skip);
        restX.clear();
        if (c.staleReport) restX = {{50, 600.0}};
        start({11, 22, 33});
        if (c.staleReport) {
            ASSERT_EQ(readTrackerFor(0), kWaitDone);  // read, and stamped, before identification begins
            ASSERT_DOUBLE_EQ(swistrackClient.xPos[50], 600.0);
        }
        firstFrame = frameOf({3, 7});
        captureScreen();
        const int result = identifyRobotsByTags();
        const std::string out = capturedScreen();
        EXPECT_NE(out.find("identification: robot 33 (tag 50) was not seen within 0.5 s"), std::string::npos) << out;
        EXPECT_EQ(out.find("robot 11 (tag"), std::string::npos) << out;
        EXPECT_EQ(out.find("robot 22 (tag"), std::string::npos) << out;
        EXPECT_FALSE(anyWheelTurned());
        if (c.skip) {
            ASSERT_EQ(result, 0) << out;
            EXPECT_NE(out.find("Going on with 2 of 3 robots (--skip-missing); not found: 33\n"), std::string::npos)
                << out;
            ASSERT_EQ(numRobotsToControl, 2u);
            EXPECT_EQ(robots[0].robotAddress, 22);
            EXPECT_EQ(robots[1].robotAddress, 11);
            EXPECT_EQ(fakeLink.lastAddressList, (std::vector<int>{22, 11}));
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_NE(out.find("identification failed; trying again (not found: 33; start with --skip-missing"),
                      std::string::npos) << out;
        }
        trackerSource.Close();
    }
}

TEST_F(TagIdentification, TheScaleIsTheMedianTagSideAgainstItsPrintedSize) {
    struct Case {
        const char* name;
        std::vector<double> sides;  // [px] per robot index; 0: none reported
        double medianPx;            // 0: none, the robots spin instead
    };
    const Case cases[] = {
        {"odd count", {20, 40, 22}, 22},
        {"even count", {20, 30, 0}, 25},  // the third robot's tracker gives no side
        {"one", {0, 24, 0}, 24},
        {"none", {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakeLink();
        SetUp();
        RunSettings s = runSettings();
        s.tagSizeCm = 3.0;
        setRunSettings(s);
        start({101, 102, 103});
        for (unsigned int i = 0; i < 3; ++i) swistrackClient.tagSidePx[i] = c.sides[i];
        // What the spin would show, should the robots spin.
        swingOf[101] = {{0, {300, 330}}};
        captureScreen();
        double diameter = 0;
        const double factor = computePixelToCmFactor(&diameter);
        const std::string out = capturedScreen();
        if (c.medianPx > 0) {
            EXPECT_DOUBLE_EQ(factor, 3.0 / c.medianPx);
            EXPECT_DOUBLE_EQ(diameter, 4.5 / (3.0 / c.medianPx));
            EXPECT_FALSE(anyWheelTurned());
            EXPECT_NE(out.find("Calibrated from the tags: "), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("calibration: the tracker gives no tag side with the robots' positions; the robots "
                               "spin for the scale instead"),
                      std::string::npos) << out;
            EXPECT_DOUBLE_EQ(diameter, 30.0);  // from the spin
            EXPECT_DOUBLE_EQ(factor, 4.5 / 30.0);
        }
        trackerSource.Close();
    }
}

TEST(TagMedian, OfSortedAndUnsortedValues) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const Case cases[] = {{{}, 0}, {{5}, 5}, {{9, 1}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 1, 100, 7}, 7}};
    for (Case c : cases) {
        EXPECT_DOUBLE_EQ(medianOf(c.values.data(), static_cast<unsigned int>(c.values.size())), c.median);
    }
}

}  // namespace
