// Pattern files: good ones fill the tables, each bad one is refused with a
// message naming its fault and leaves the tables as they were; the cycle,
// the LEDs and the screen work on N points.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "controller_fixture.h"
#include "test_net.h"

namespace {

class PatternFile : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        resetPositionController();
        resetFakeLink();
        path = testTempFile("pattern");
    }
    void TearDown() override {
        std::remove(path.c_str());
        resetPositionController();
    }
    int load(const std::string& text, std::string* error) {
        std::ofstream(path) << text;
        return loadPatternFile(path.c_str(), error);
    }
};

TEST_F(PatternFile, BadFilesAreRefusedAndSayWhy) {
    std::string hundredAndOne = "[";
    for (int k = 0; k < 101; ++k) hundredAndOne += std::string(k ? "," : "") + "[1,1]";
    hundredAndOne += "]";
    struct Case { const char* name; std::string text; const char* says; };
    const Case cases[] = {
        {"not JSON", "{\"small\": [[1, 2]", "is not a JSON object"},
        {"not an object", "[[1, 2]]", "is not a JSON object"},
        {"no small table", "{\"big\": [[1, 2]]}", "has no \"small\" table"},
        {"empty table", "{\"small\": []}", "\"small\" must be a list of [x, y] points"},
        {"uneven tables", "{\"small\": [[1, 2], [3, 4]], \"big\": [[1, 2]]}", "\"big\" has 1 points, \"small\" 2"},
        {"a point is no pair", "{\"small\": [[1, 2], [3]]}", "\"small\" point 1 is not [x, y]"},
        {"a point is text", "{\"small\": [[\"1\", 2]]}", "\"small\" point 0 is not [x, y]"},
        {"outside the frame", "{\"small\": [[640, 2]]}", "\"small\" point 0 lies outside the camera frame"},
        {"negative", "{\"small\": [[10, -1]]}", "lies outside the camera frame"},
        {"more than 100 points", "{\"small\": " + hundredAndOne + "}", "\"small\" has 101 points; at most 100"},
        {"colour out of range", "{\"small\": [[1, 2]], \"colours\": [[51, 0, 0]]}", "colour 0 is not [r, g, b]"},
        {"a colour too few", "{\"small\": [[1, 2], [3, 4]], \"colours\": [[1, 0, 0]]}", "one [r, g, b] per point (2)"},
        {"misspelt table", "{\"small\": [[1, 2]], \"midle\": [[1, 2]]}", "unknown entry \"midle\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(load(c.text, &error), -1);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(numTargetPoints, 4u);  // the square is still there
        EXPECT_EQ(patternXSmall[1], 425);
    }
    std::string error;
    EXPECT_EQ(loadPatternFile("/nonexistent-folder/p.json", &error), -1);
    EXPECT_EQ(error, "cannot be read");
}

TEST_F(PatternFile, GoodFilesFillEveryTable) {
    std::string error;
    ASSERT_EQ(load("{\"small\": [[10, 20], [30, 40], [50, 60], [70, 80], [90, 100], [110, 120]],"
                   " \"big\": [[11, 21], [31, 41], [51, 61], [71, 81], [91, 101], [111, 121]]}",
                   &error),
              0)
        << error;
    EXPECT_EQ(numTargetPoints, 6u);
    EXPECT_EQ(patternXSmall[5], 110);
    EXPECT_EQ(patternYMiddle[5], 120);  // middle defaults to small
    EXPECT_EQ(patternXBig[2], 51);
    // Without colours, the built-in four repeat: point 4 is red like point 0.
    EXPECT_EQ(patternColour[4][0], patternColour[0][0]);
    EXPECT_EQ(patternColour[5][1], patternColour[1][1]);

    ASSERT_EQ(load("{\"small\": [[1, 2], [3, 4]], \"colours\": [[5, 6, 7], [0, 50, 0]]}", &error), 0) << error;
    EXPECT_EQ(numTargetPoints, 2u);
    EXPECT_EQ(patternColour[0][2], 7);
}

TEST_F(PatternFile, ShippedPatternsLoad) {
    for (const char* name : {"square.json", "loop12.json", "circle.json"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(loadPatternFile((std::string(PATTERNS_DIR) + "/" + name).c_str(), &error), 0) << error;
    }
    EXPECT_EQ(numTargetPoints, 16u);  // the circle, last
}

// Twelve points: the LEDs fade to each point's own colour.
TEST_F(PatternFile, LedsFadeToThePointsColour) {
    std::string error;
    ASSERT_EQ(loadPatternFile((std::string(PATTERNS_DIR) + "/loop12.json").c_str(), &error), 0) << error;
    numRobotsToControl = 1;
    robotAddress[0] = 7;
    patternIndex[0] = 11;
    for (int k = 0; k < 60; ++k) handleRGBLed(0);
    EXPECT_EQ(redLed[0], patternColour[11][0]);
    EXPECT_EQ(greenLed[0], patternColour[11][1]);
    EXPECT_EQ(blueLed[0], patternColour[11][2]);
}

TEST_F(PatternFile, ManyRobotsGetOneLineEach) {
    numRobotsToControl = 12;
    for (int i = 0; i < 12; ++i) robotAddress[i] = 3000 + i;
    robotLost[3] = 1;
    captureScreen();
    printAllOnTerminal();
    std::string s = capturedScreen();
    int lines = 0;
    for (std::size_t at = 0; (at = s.find("addr=", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 12);
    EXPECT_EQ(s.find("Target:"), std::string::npos);
    std::size_t third = s.find("addr= 3003");
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(s.substr(third, s.find('\n', third) - third).find("lost"), std::string::npos);
}

}  // namespace
