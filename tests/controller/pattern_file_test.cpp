// Pattern files: good ones fill the tables, each bad one is refused with a
// message naming its fault and leaves the tables as they were; the cycle,
// the LEDs and the screen work on N points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "SpeedLaw.h"
#include "controller_fixture.h"
#include "test_net.h"

namespace {

// The point of the built-in square that a refused file must leave in place.
void expectSquareStillThere() {
    EXPECT_EQ(numTargetPoints, 4u);
    EXPECT_EQ(patternXSmall[1], 425);
}

class PatternFile : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        resetPatterns();
        resetRobotTable();
        resetStatusScreen();
        resetFakeLink();
        path = testTempFile("pattern");
    }
    void TearDown() override {
        std::remove(path.c_str());
        resetPatterns();
    }
    int load(const std::string& text, std::string* error) {
        std::ofstream(path, std::ios::binary) << text;
        return loadPatternFile(path.c_str(), error);
    }
    // Each file is refused with a message that says what it must, and the
    // tables keep the square.
    struct Refused { const char* name; std::string text; const char* says; };
    void expectRefused(const std::vector<Refused>& cases) {
        for (const Refused& c : cases) {
            SCOPED_TRACE(c.name);
            std::string error;
            EXPECT_EQ(load(c.text, &error), -1);
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            expectSquareStillThere();
        }
    }
};

TEST_F(PatternFile, BadFilesAreRefusedAndSayWhy) {
    std::string hundredAndOne = "[";
    for (int k = 0; k < 101; ++k) hundredAndOne += std::string(k ? "," : "") + "[1,1]";
    hundredAndOne += "]";
    expectRefused({
        {"not JSON", "{\"small\": [[1, 2]", "is not valid JSON: line 1, column 18: "},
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
        // The units are pixels or centimetres, said in so many letters.
        {"units in mm", "{\"units\": \"mm\", \"small\": [[1, 2]]}", "\"units\" must be \"px\" or \"cm\", not \"mm\""},
        {"units in capitals", "{\"units\": \"CM\", \"small\": [[1, 2]]}", "must be \"px\" or \"cm\", not \"CM\""},
        {"units a number", "{\"units\": 1, \"small\": [[1, 2]]}", "must be \"px\" or \"cm\", not 1"},
        {"units null", "{\"units\": null, \"small\": [[1, 2]]}", "must be \"px\" or \"cm\", not null"},
        {"units a list", "{\"units\": [\"cm\"], \"small\": [[1, 2]]}", "must be \"px\" or \"cm\", not [\"cm\"]"},
        {"units escaped", "{\"units\": \"\\u001b[2J\", \"small\": [[1, 2]]}", "not \"\\x1B[2J\""},
        {"crowded as text", "{\"crowded\": \"yes\", \"small\": [[1, 2]]}", "\"crowded\" must be true or false"},
        // Centimetres: from the top-left corner, inside the widest frame any
        // calibration can find (5 px a robot: 576 x 432 cm).
        {"cm left of the frame", "{\"units\": \"cm\", \"small\": [[-0.5, 2]]}",
         "\"small\" point 0 lies off the camera frame at any scale (0 <= x < 576.0 cm, 0 <= y < 432.0 cm"},
        {"cm below any frame", "{\"units\": \"cm\", \"small\": [[10, 10], [1, 432]]}", "\"small\" point 1 lies off"},
        {"cm beyond all", "{\"units\": \"cm\", \"small\": [[1e300, 10]]}", "point 0 lies off the camera frame"},
        // Centimetres need no scale to be compared with a robot (4.5 cm).
        {"cm points closer than a robot", "{\"units\": \"cm\", \"small\": [[10, 10], [20, 10], [20, 14]]}",
         "points 1 and 2 of the small figure are 4.0 cm apart, closer than a robot (4.5 cm)"},
        {"cm close in the big figure", "{\"units\": \"cm\", \"small\": [[10, 10], [20, 10]], \"big\": [[10, 10], [10, 12]]}",
         "points 0 and 1 of the big figure are 2.0 cm apart"},
    });
    std::string error;
    EXPECT_EQ(loadPatternFile("/nonexistent-folder/p.json", &error), -1);
    EXPECT_EQ(error.rfind("cannot be read (", 0), 0u) << error;
}

TEST_F(PatternFile, DuplicateKeysAreRefusedAtAnyDepth) {
    expectRefused({
        {"top level", "{\"small\": [[1, 2]], \"small\": [[3, 4]]}", "has the key \"small\" twice in one object"},
        {"optional table", "{\"small\": [[1, 2]], \"big\": [[1, 2]], \"big\": [[1, 2]]}", "key \"big\" twice"},
        {"nested", "{\"small\": [[1, 2]], \"colours\": [{\"r\": 1, \"r\": 2}]}", "key \"r\" twice"},
        {"deep", "{\"small\": [[1, 2]], \"x\": {\"y\": [{\"z\": 1, \"w\": {}, \"z\": 2}]}}", "key \"z\" twice"},
        {"escaped the same", "{\"small\": [[1, 2]], \"sm\\u0061ll\": [[1, 2]]}", "key \"small\" twice"},
        // The same key in two objects is no duplicate: the file fails on its shape.
        {"two objects", "{\"small\": [{\"a\": 1}, {\"a\": 1}]}", "\"small\" point 0 is not [x, y]"},
    });
}

TEST_F(PatternFile, SyntaxErrorsSayTheirLineAndColumn) {
    struct Case { std::string text; const char* at; const char* says; };
    const Case cases[] = {
        {"", "line 1, column 1: ", "unexpected end of input"},
        {"{\"small\": [[1, 2]]", "line 1, column 19: ", "unexpected end of input"},
        {"{\n  \"small\": [[1, 2]],\n  \"big\" [[1, 2]]\n}\n", "line 3, column 9: ", "expected ':'"},
        {"{\"small\": [[1, 2]]}\n\n   x", "line 3, column 4: ", "expected end of input"},
        {"\r\n{\"small\": [[1, 2,]]}", "line 2, column 18: ", "unexpected ']'"},
        {"{\"small\": [[1e400, 2]]}", "line 1, column 17: ", "number overflow"},
        {"{\"sm\x1b[2Jall\": 1}", "line 1, column 5: ", "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printableCommand(c.text));
        std::string error;
        EXPECT_EQ(load(c.text, &error), -1);
        EXPECT_EQ(error.rfind(std::string("is not valid JSON: ") + c.at, 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
        expectSquareStillThere();
    }
    // 500000 digits overflow a double: the message names the number, cut short.
    std::string error;
    EXPECT_EQ(loadPatternText("{\"small\": [[1, 2]], \"a\": " + std::string(500000, '7') + "x}", &error), -1);
    EXPECT_EQ(error.rfind("is not valid JSON: line 1, column 500025: ", 0), 0u) << error.substr(0, 100);
    EXPECT_LT(error.size(), 300u);
}

TEST_F(PatternFile, KeysInMessagesAreEscapedAndCut) {
    struct Case { const char* name; std::string key; std::string shown; };
    const Case cases[] = {
        {"an escape sequence", "\\u001b[2J\\u001b]0;owned\\u0007", "\\x1B[2J\\x1B]0;owned\\x07"},
        {"text after the escape", "red\\u001b[31m", "red\\x1B[31m"},
        {"80 plain characters", std::string(80, 'k'), std::string(80, 'k')},
        {"81 plain characters", std::string(81, 'k'), std::string(80, 'k') + "..."},
        {"10 MB", std::string(10 * 1000 * 1000, 'k'), std::string(80, 'k') + "..."},
        // An escape is never cut in half: 78 characters and no room for "\x1B".
        {"an escape at the cut", std::string(78, 'k') + "\\u001b", std::string(78, 'k') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(loadPatternText("{\"small\": [[1, 2]], \"" + c.key + "\": 1}", &error), -1);
        EXPECT_EQ(error, "has an unknown entry \"" + c.shown + "\" (small, middle, big, colours, units, crowded)");
        error.clear();
        EXPECT_EQ(loadPatternText("{\"" + c.key + "\": 1, \"" + c.key + "\": 2}", &error), -1);
        EXPECT_EQ(error, "has the key \"" + c.shown + "\" twice in one object");
        expectSquareStillThere();
    }
    // Read from a file the same way.
    std::string error;
    EXPECT_EQ(load("{\"small\": [[1, 2]], \"\\u001b[2J\": 1}", &error), -1);
    EXPECT_EQ(error, "has an unknown entry \"\\x1B[2J\" (small, middle, big, colours, units, crowded)");
}

TEST_F(PatternFile, OnlyRegularFilesUpToOneMebibyteAreRead) {
    // Exactly 1 MiB of a good file (padded with spaces) loads; one byte more does not.
    const std::string good = "{\"small\": [[1, 2], [3, 4]]}";
    const std::string mebibyte = good + std::string(1024 * 1024 - good.size(), ' ');
    std::string error;
    ASSERT_EQ(load(mebibyte, &error), 0) << error;
    EXPECT_EQ(numTargetPoints, 2u);
    resetPatterns();

    EXPECT_EQ(load(mebibyte + " ", &error), -1);
    EXPECT_EQ(error, "is 1048577 bytes, more than 1048576");
    expectSquareStillThere();
    EXPECT_EQ(load("{\"small\": [[1, 2]], \"" + std::string(10 * 1000 * 1000, 'k') + "\": 1}", &error), -1);
    EXPECT_EQ(error, "is 10000026 bytes, more than 1048576");

    const std::string folder = path + ".d";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_EQ(loadPatternFile(folder.c_str(), &error), -1);
    EXPECT_NE(error.find("directory, not a regular file"), std::string::npos) << error;
    std::filesystem::remove(folder);
    expectSquareStillThere();
}

TEST_F(PatternFile, DevicesAndFifosAreRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs, /dev/zero or symbolic links for a test to make on Windows";
#else
    std::string error;
    // /dev/zero never ends: read, it would fill the memory.
    EXPECT_EQ(loadPatternFile("/dev/zero", &error), -1);
    EXPECT_EQ(error, "is a character device, not a regular file");

    // Opened for reading, a FIFO waits for a writer that never comes.
    const std::string fifo = path + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto call = std::async(std::launch::async, [&fifo] {
        std::string fault;
        const int rc = loadPatternFile(fifo.c_str(), &fault);
        return std::make_pair(rc, fault);
    });
    const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Free the waiting open so the test can end: a writer comes and goes.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    const auto result = call.get();
    EXPECT_TRUE(returned) << "loadPatternFile waited on a FIFO";
    EXPECT_EQ(result.first, -1);
    EXPECT_EQ(result.second, "is a FIFO, not a regular file");
    std::remove(fifo.c_str());

    // A symbolic link to a good file is read as the file.
    std::ofstream(path) << "{\"small\": [[5, 6]]}";
    const std::string link = path + ".link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(loadPatternFile(link.c_str(), &error), 0) << error;
    EXPECT_EQ(numTargetPoints, 1u);
    std::remove(link.c_str());
#endif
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

// Every file shipped in patterns/ loads and fits the simulated table's scale
// (0.15 cm per pixel, robots 30 px across).
TEST_F(PatternFile, EveryShippedPatternLoadsAndFitsTheTable) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PATTERNS_DIR)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    bool someInCm = false;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        resetPatterns();
        std::string error;
        EXPECT_EQ(loadPatternFile((std::string(PATTERNS_DIR) + "/" + name).c_str(), &error), 0) << error;
        someInCm = someInCm || writablePatternTables().inCm;
        EXPECT_EQ(fitPatternToScale(0.15, 30, &error), 0) << error;
    }
    EXPECT_TRUE(someInCm) << "no example in centimetres";
}

// A pattern in centimetres is turned into pixels with the calibrated scale:
// the same file lands elsewhere on a camera that sees the table larger.
TEST_F(PatternFile, CentimetresAreTurnedIntoPixelsWithTheCalibratedScale) {
    const std::string file = R"({"units": "cm", "small": [[30, 15], [60.6, 45], [0, 0]],
                                 "big": [[30, 15], [75, 45], [95.4, 71.8]]})";
    struct Case {
        double cmPerPx;
        int small1[2];  // [px] "small" point 1
        int big2[2];    // [px] "big" point 2
        int middle0[2]; // [px] "middle" point 0: "small" point 0
    };
    const Case cases[] = {
        {0.15, {404, 300}, {636, 479}, {200, 100}},  // the simulated table
        {0.2, {303, 225}, {477, 359}, {150, 75}},    // a camera higher up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmPerPx);
        resetPatterns();
        std::string error;
        ASSERT_EQ(loadPatternText(file, &error), 0) << error;
        ASSERT_EQ(fitPatternToScale(c.cmPerPx, 4.5 / c.cmPerPx, &error), 0) << error;
        EXPECT_EQ(numTargetPoints, 3u);
        EXPECT_EQ(patternXSmall[1], c.small1[0]);
        EXPECT_EQ(patternYSmall[1], c.small1[1]);
        EXPECT_EQ(patternXBig[2], c.big2[0]);
        EXPECT_EQ(patternYBig[2], c.big2[1]);
        EXPECT_EQ(patternXMiddle[0], c.middle0[0]);
        EXPECT_EQ(patternYMiddle[0], c.middle0[1]);
        EXPECT_EQ(patternXSmall[2], 0);
    }
    // Its points are centimetres even where pixels would be too close: 4.5 cm
    // at 0.15 cm per pixel are 30 px, a robot.
    std::string error;
    ASSERT_EQ(loadPatternText(R"({"units": "cm", "small": [[10, 10], [14.5, 10]]})", &error), 0) << error;
    EXPECT_EQ(fitPatternToScale(0.15, 30, &error), 0) << error;
    EXPECT_EQ(patternXSmall[1] - patternXSmall[0], 30);
}

// A point off the frame at the calibrated scale is refused, naming the
// point and the frame's size in centimetres; the tables stay as they were.
TEST_F(PatternFile, CentimetrePointsOffTheCalibratedFrameAreRefused) {
    struct Case {
        const char* file;
        double cmPerPx;
        const char* says;  // "" when it fits
    };
    const Case cases[] = {
        {R"({"units": "cm", "small": [[10, 10], [95, 70]]})", 0.15, ""},
        {R"({"units": "cm", "small": [[10, 10], [95, 70]]})", 0.12,
         "\"small\" point 1 (95.0, 70.0 cm) lies off the camera frame, 76.8 x 57.6 cm at the calibrated 0.120 cm per pixel"},
        {R"({"units": "cm", "small": [[10, 10], [50, 20]], "middle": [[10, 10], [50, 58]]})", 0.12,
         "\"middle\" point 1 (50.0, 58.0 cm) lies off the camera frame, 76.8 x 57.6 cm"},
        // 95.97 cm are 639.8 px: the nearest pixel, 640, is off the frame.
        {R"({"units": "cm", "small": [[95.97, 10]]})", 0.15, "\"small\" point 0 (96.0, 10.0 cm) lies off"},
        {R"({"units": "cm", "small": [[95.92, 10]]})", 0.15, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.cmPerPx));
        resetPatterns();
        std::string error;
        ASSERT_EQ(loadPatternText(c.file, &error), 0) << error;
        const int before[2] = {patternXSmall[1], patternYMiddle[1]};
        const int rc = fitPatternToScale(c.cmPerPx, 4.5 / c.cmPerPx, &error);
        if (*c.says == 0) {
            EXPECT_EQ(rc, 0) << error;
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_EQ(patternXSmall[1], before[0]);
        EXPECT_EQ(patternYMiddle[1], before[1]);
    }
}

// The camera frame the program sets (--frame) is the one points are judged
// against, in pixels and in centimetres.
TEST_F(PatternFile, PointsAreJudgedAgainstTheFrameInUse) {
    struct FrameBack {
        ~FrameBack() { setFrameSize(kFrameWidth, kFrameHeight); }
    } back;
    struct Case {
        int width, height;
        const char* file;
        bool loads, fits;  // fits: at 0.15 cm per pixel
        const char* says;
    };
    const Case cases[] = {
        {640, 480, R"({"small": [[1000, 600], [100, 100]]})", false, false,
         "\"small\" point 0 lies outside the camera frame (0 <= x < 640, 0 <= y < 480)"},
        {1280, 720, R"({"small": [[1000, 600], [100, 100]]})", true, true, ""},
        {1280, 720, R"({"small": [[1279, 719], [100, 100]]})", true, true, ""},
        {1280, 720, R"({"small": [[1280, 100], [100, 100]]})", false, false,
         "\"small\" point 0 lies outside the camera frame (0 <= x < 1280, 0 <= y < 720)"},
        {1280, 720, R"({"small": [[100, 720], [100, 100]]})", false, false, "lies outside the camera frame"},
        {1280, 720, R"({"units": "cm", "small": [[150, 100], [10, 10]]})", true, true, ""},
        {640, 480, R"({"units": "cm", "small": [[150, 100], [10, 10]]})", true, false,
         "\"small\" point 0 (150.0, 100.0 cm) lies off the camera frame, 96.0 x 72.0 cm"},
        {1280, 720, R"({"units": "cm", "small": [[200, 100], [10, 10]]})", true, false,
         "\"small\" point 0 (200.0, 100.0 cm) lies off the camera frame, 192.0 x 108.0 cm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.file);
        resetPatterns();
        ASSERT_TRUE(setFrameSize(c.width, c.height));
        std::string error;
        const int loaded = loadPatternText(c.file, &error);
        if (!c.loads) {
            EXPECT_EQ(loaded, -1);
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(loaded, 0) << error;
        const int rc = fitPatternToScale(0.15, 30, &error);
        EXPECT_EQ(rc, c.fits ? 0 : -1) << error;
        if (!c.fits) {
            EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        }
    }
}

// Pixel points that robots would have as targets at once, closer than the
// calibrated robot, are refused with a hint at centimetres; a file that says
// it is crowded is taken.
TEST_F(PatternFile, PixelPointsCloserThanARobotAreRefusedWithTheCentimetreHint) {
    struct Case {
        const char* name;
        const char* file;
        double diameterPx;
        const char* says;  // "" when taken
    };
    const char* const cmHint = "; if the pattern is in centimetres, add \"units\": \"cm\"";
    const Case cases[] = {
        {"a figure in cm taken as px", R"({"small": [[66, 36], [60, 48], [48, 54], [35, 48], [33, 48]]})", 31,
         "points 0 and 1 of the small figure are 13.4 px apart, closer than a robot (31 px)"},
        {"the first close pair", R"({"small": [[100, 100], [200, 100], [300, 100], [400, 100], [402, 100]]})", 31,
         "points 3 and 4 of the small figure are 2.0 px apart, closer than a robot (31 px)"},
        {"close only in the big size", R"({"small": [[100, 100], [200, 100]], "big": [[100, 100], [120, 100]]})", 30,
         "points 0 and 1 of the big figure are 20.0 px apart, closer than a robot (30 px)"},
        {"a robot apart exactly", R"({"small": [[100, 100], [130, 100]]})", 30, ""},
        {"a smaller robot", R"({"small": [[100, 100], [120, 100]]})", 19.5, ""},
        {"said to be crowded", R"({"crowded": true, "small": [[320, 240], [320, 240]]})", 30, ""},
        {"not crowded", R"({"crowded": false, "small": [[320, 240], [320, 240]]})", 30,
         "points 0 and 1 of the small figure are 0.0 px apart"},
        {"said to be pixels", R"({"units": "px", "small": [[320, 240], [321, 240]]})", 30,
         "points 0 and 1 of the small figure are 1.0 px apart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPatterns();
        std::string error;
        ASSERT_EQ(loadPatternText(c.file, &error), 0) << error;
        const int rc = fitPatternToScale(4.5 / c.diameterPx, c.diameterPx, &error);
        if (*c.says == 0) {
            EXPECT_EQ(rc, 0) << error;
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_NE(error.find(cmHint), std::string::npos) << error;
    }
    // The built-in square fits any robot up to its side, 150 px.
    resetPatterns();
    std::string error;
    EXPECT_EQ(fitPatternToScale(0.03, 150, &error), 0) << error;
    EXPECT_EQ(fitPatternToScale(0.02, 225, &error), -1);
}

// The figures for many robots, and the benchmark's, load and leave room to
// pass: in every size no two points nearer than 1.5 diameters (45 px), every
// point a diameter (30 px) in from the frame's edges, and each step of the
// closed path (last to first too) no longer than the figure asks for.
TEST_F(PatternFile, ShippedFiguresForManyRobotsKeepTheirPointsApart) {
    struct Figure {
        const char* name;
        unsigned int points;
        double longestStep;  // [px]
    };
    // The benchmark's figures cross the table on purpose: their steps are
    // as long as the figure makes them (scripts/make_pattern.py).
    const Figure figures[] = {
        {"ring30.json", 30, 53},       {"grid100.json", 100, 62},    {"star12.json", 12, 368},
        {"star30.json", 30, 547},      {"swap12.json", 13, 378},     {"swap30.json", 31, 563},
        {"shift100_1.json", 100, 62},  {"shift100_2.json", 100, 124}, {"shift100_3.json", 100, 186},
        {"gridring100.json", 100, 213},
    };
    for (const Figure& f : figures) {
        SCOPED_TRACE(f.name);
        std::string error;
        ASSERT_EQ(loadPatternFile((std::string(PATTERNS_DIR) + "/" + f.name).c_str(), &error), 0) << error;
        ASSERT_EQ(numTargetPoints, f.points);
        const int* sizes[3][2] = {{patternXSmall, patternYSmall}, {patternXMiddle, patternYMiddle},
                                  {patternXBig, patternYBig}};
        for (const auto& size : sizes) {
            const int* x = size[0];
            const int* y = size[1];
            double least = 1e9, longestStep = 0;
            for (unsigned int i = 0; i < f.points; ++i) {
                EXPECT_GE(std::min(x[i], y[i]), 30) << "point " << i;
                EXPECT_LE(x[i], kFrameWidth - 1 - 30) << "point " << i;
                EXPECT_LE(y[i], kFrameHeight - 1 - 30) << "point " << i;
                for (unsigned int j = i + 1; j < f.points; ++j) {
                    least = std::min(least, std::hypot(x[i] - x[j], y[i] - y[j]));
                }
                const unsigned int next = (i + 1) % f.points;
                longestStep = std::max(longestStep, std::hypot(x[i] - x[next], y[i] - y[next]));
            }
            EXPECT_GE(least, 45.0);
            EXPECT_LE(longestStep, f.longestStep);
        }
        for (unsigned int i = 0; i < f.points; ++i) {  // lit: no point's colour is dark
            EXPECT_GT(patternColour[i][0] + patternColour[i][1] + patternColour[i][2], 0) << "colour " << i;
        }
    }
}

// Twelve points: the LEDs fade to each point's own colour.
TEST_F(PatternFile, LedsFadeToThePointsColour) {
    std::string error;
    ASSERT_EQ(loadPatternFile((std::string(PATTERNS_DIR) + "/loop12.json").c_str(), &error), 0) << error;
    numRobotsToControl = 1;
    robots[0].robotAddress = 7;
    robots[0].patternIndex = 11;
    for (int k = 0; k < 60; ++k) handleRGBLed(0);
    EXPECT_EQ(robots[0].redLed, patternColour[11][0]);
    EXPECT_EQ(robots[0].greenLed, patternColour[11][1]);
    EXPECT_EQ(robots[0].blueLed, patternColour[11][2]);
}

TEST_F(PatternFile, ManyRobotsGetOneLineEach) {
    numRobotsToControl = 12;
    for (int i = 0; i < 12; ++i) robots[i].robotAddress = 3000 + i;
    robots[3].robotLost = 1;
    captureScreen();
    printAllOnTerminal();
    std::string s = capturedScreen();
    int lines = 0;
    for (int i = 0; i < 12; ++i) lines += s.find(std::string(Int(i, 3).text) + "  " + std::to_string(3000 + i) + " ") != std::string::npos;
    EXPECT_EQ(lines, 12) << s;
    EXPECT_EQ(s.find("Target:"), std::string::npos);
    std::size_t third = s.find("  3  3003 ");
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(s.substr(third, s.find('\n', third) - third).find("lost"), std::string::npos);
}

}  // namespace
