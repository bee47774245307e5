// tag-tracker's command line: what it takes, and a clear line for what not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagOptions.h"

namespace {

TagParse parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tag-tracker");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseTagOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(TagOptions, TakesEveryOption) {
    const TagParse p = parse({"--camera", "/dev/video2", "--family", "apriltag36h11", "--port", "3100", "--bind",
                              "0.0.0.0", "--size", "1280x720", "--fps", "60", "--ignore", "0,0,100,50", "--ignore",
                              "600,400,40,80", "--tag-offset", "0.25,-0.5", "--calibration", "cam.yml", "--table",
                              "table.json", "--threads", "3"});
    ASSERT_EQ(p.outcome, TagParse::Outcome::Run) << p.text;
    const TagOptions& o = p.options;
    EXPECT_EQ(o.camera, "/dev/video2");
    EXPECT_EQ(o.family, TagFamily::April36h11);
    EXPECT_EQ(o.port, 3100);
    EXPECT_EQ(o.bind, "0.0.0.0");
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_DOUBLE_EQ(o.fps, 60);
    ASSERT_EQ(o.ignore.size(), 2u);
    EXPECT_EQ(o.ignore[0], cv::Rect(0, 0, 100, 50));
    EXPECT_EQ(o.ignore[1], cv::Rect(600, 400, 40, 80));
    EXPECT_DOUBLE_EQ(o.offset.dx, 0.25);
    EXPECT_DOUBLE_EQ(o.offset.dy, -0.5);
    EXPECT_EQ(o.calibration, "cam.yml");
    EXPECT_EQ(o.table, "table.json");
    EXPECT_EQ(o.threads, 3);
}

TEST(TagOptions, DefaultsServeArucoOnPort3000) {
    const TagParse p = parse({"--camera", "clip.avi"});
    ASSERT_EQ(p.outcome, TagParse::Outcome::Run) << p.text;
    EXPECT_EQ(p.options.family, TagFamily::Aruco4x4_100);
    EXPECT_EQ(p.options.port, 3000);
    EXPECT_EQ(p.options.bind, "127.0.0.1");
    EXPECT_EQ(p.options.width, 0);
    EXPECT_EQ(p.options.threads, 2);
    EXPECT_TRUE(p.options.ignore.empty());
    EXPECT_DOUBLE_EQ(p.options.offset.dx, 0);
    EXPECT_DOUBLE_EQ(p.options.offset.dy, 0);
}

TEST(TagOptions, SaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "--camera is needed"},
        {{"--camera", "a.avi", "--family", "aruco6x6"}, "--family takes aruco4x4_100 or apriltag36h11, not 'aruco6x6'"},
        {{"--camera", "a.avi", "--port", "70000"}, "--port wants 0 to 65535"},
        {{"--camera", "a.avi", "--port", "-1"}, "--port wants"},
        {{"--camera", "a.avi", "--bind", "localhost"}, "--bind wants an IPv4 address"},
        {{"--camera", "a.avi", "--size", "1280"}, "--size wants WIDTHxHEIGHT"},
        {{"--camera", "a.avi", "--size", "1280x8"}, "16 to 8192"},
        {{"--camera", "a.avi", "--size", "12x80x9"}, "--size wants"},
        {{"--camera", "a.avi", "--fps", "0"}, "--fps wants frames per second, 1 to 240"},
        {{"--camera", "a.avi", "--fps", "nan"}, "--fps wants"},
        {{"--camera", "a.avi", "--ignore", "1,2,3"}, "--ignore wants X,Y,W,H"},
        {{"--camera", "a.avi", "--ignore", "1,2,0,4"}, "W and H at least 1"},
        {{"--camera", "a.avi", "--tag-offset", "0.5"}, "--tag-offset wants DX,DY"},
        {{"--camera", "a.avi", "--tag-offset", "0,11"}, "-10 to 10"},
        {{"--camera", "a.avi", "--threads", "0"}, "--threads wants 1 to 64"},
        {{"--camera", "a.avi", "--calibration", ""}, "--calibration needs a file name"},
        {{"--camera", "a.avi", "--zoom", "2"}, "unknown option '--zoom'"},
        {{"--camera", "a.avi", "stray"}, "unknown option 'stray'"},
        {{"--camera", "a.avi", "--port", "1", "--port", "2"}, "--port given twice"},
        {{"--camera", "a.avi", "--camera", "b.avi"}, "--camera given twice"},
        {{"--camera"}, "--camera needs a value"},
        {{"--camera", "a.avi", "--threads"}, "--threads needs a value"},
    };
    for (const Case& c : cases) {
        const TagParse p = parse(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(p.outcome, TagParse::Outcome::Fault) << shown;
        EXPECT_NE(p.text.find(c.says), std::string::npos) << shown << "-> " << p.text;
        EXPECT_EQ(p.text.find('\n'), std::string::npos) << p.text;
    }
}

}  // namespace
