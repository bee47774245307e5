// arena-sim's command line, banner and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "platform/Os.h"
#include "sim_process.h"
#include "trace_reader.h"

namespace {

TEST(ArenaSimCommandLine, BadValuesGiveAMessageAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--robots", "0"},          {"--robots", "301"},        {"--robots", "four"},
        {"--robots", "4x"},         {"--robots"},               {"--addresses", "1,2,,3"},
        {"--addresses", "1,1"},     {"--addresses", "-3"},      {"--robots", "2", "--addresses", "1,2,3"},
        {"--seed", "-1"},           {"--fps", "0"},             {"--fps", "abc"},
        {"--tracker-port", "70000"}, {"--link-port", "-1"},      {"--noise", "-0.1"},
        {"--duration", "0"},        {"--drop-rate", "1.5"},     {"--garbage-rate", "nan"},
        {"--bad-checksum-rate", "-1"}, {"--stall-at", "1"},      {"--stall-for", "1"},
        {"--close-at", "x"},        {"--hide", "9999"},         {"--mute", "0"},
        {"--frobnicate"},           {"--trace", ""},            {"--step-cost", "-1"},
        {"--step-cost", "1001"},    {"--swap-marks", "1:2001"}, {"--swap-marks", "x:2001,2002"},
        {"--swap-marks", "1:2001,2001"}, {"--swap-marks", "1:2001,9999"}, {"--swap-marks", "-1:2001,2002"},
        {"--swap-marks", "1:2001,2002,2003"}, {"--swap-marks", "2001,2002"}, {"--lit", "9999"},
        {"--lit", "x"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string out, err;
        EXPECT_EQ(runSim(args, &out, &err), 2);
        EXPECT_EQ(err.rfind("arena-sim: ", 0), 0u) << err;
        EXPECT_TRUE(out.empty());
    }
}

// A missing value and a repeated option each in its own words.
TEST(ArenaSimCommandLine, MissingAndRepeatedValuesAreSaidAsSuch) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--tracker-port", "0", "--tracker-port", "5000"}, "arena-sim: --tracker-port given twice\n"},
        {{"--link-port", "0", "--robots", "2", "--link-port=0"}, "arena-sim: --link-port given twice\n"},
        {{"--robots"}, "arena-sim: --robots needs a value\n"},
        {{"--seed", "1", "--seed"}, "arena-sim: --seed needs a value\n"},  // the second has none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string out, err;
        EXPECT_EQ(runSim(c.args, &out, &err), 2);
        EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
    }
}

TEST(ArenaSimCommandLine, HelpDocumentsEveryOption) {
    std::string out, err;
    ASSERT_EQ(runSim({"--help"}, &out, &err), 0);
    for (const char* option : {"--robots", "--addresses", "--seed", "--fps", "--tracker-port", "--link-port",
                               "--noise", "--trace", "--duration", "--help", "--drop-rate", "--garbage-rate",
                               "--bad-checksum-rate", "--fragment", "--stall-at", "--stall-for", "--close-at",
                               "--hide", "--mute", "--lit", "--step-cost", "--swap-marks"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(out.find("number of robots, 1..300"), std::string::npos) << out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');  // the shell's prompt on a line of its own
}

// More robots than the table holds, by count or by address list: refused,
// naming the limit.
TEST(ArenaSimCommandLine, MoreRobotsThanTheTableHoldsAreRefused) {
    // Builds "1,2,3" and so on up to 301, all different, so that the length of the list is the
    // only thing to refuse.
    std::string many;
    for (int k = 1; k <= 301; ++k) many += (k > 1 ? "," : "") + std::to_string(k);
    // The second count does not fit in 32 bits; it must still get the message about the limit, not
    // wrap round to a small number.
    const std::vector<std::vector<std::string>> cases = {{"--robots", "301"}, {"--robots", "100000000000"},
                                                         {"--addresses", many}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1].substr(0, 12));
        std::string out, err;
        EXPECT_EQ(runSim(args, &out, &err), 2);
        EXPECT_NE(err.find("the table holds at most 300 robots"), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
    std::string out, err;
    // The limit itself is accepted: 300 robots run for a moment and end with status 0.
    EXPECT_EQ(runSim({"--robots", "300", "--duration", "0.2", "--tracker-port", "0", "--link-port", "0"}, &out, &err), 0)
        << err;
}

// --swap-marks T:A,B: from time T on, robot A's mark goes by B's particle
// number and B's by A's; the others keep theirs, and stderr says so.
TEST(ArenaSimCommandLine, SwapMarksTradesTwoParticleNumbersAtItsTime) {
    const std::string trace = ::testing::TempDir() + "swap-marks-trace.csv";
    std::string out, err;
    ASSERT_EQ(runSim({"--robots", "3", "--tracker-port", "0", "--link-port", "0", "--duration", "1.2", "--trace", trace,
                      "--swap-marks", "0.5:2001,2003"},
                     &out, &err),
              0)
        << err;
    std::ifstream in(trace);
    std::string line;
    // Each map keeps the last particle seen per robot, so the swap is checked against the numbers
    // this run gave out, not against fixed ones.
    std::map<int, int> before, after;  // address -> particle
    int frames = 0;
    while (std::getline(in, line)) {
        TraceRow r;
        // Lines that are not data rows are passed over and not counted.
        if (!parseTraceRow(line, &r)) continue;
        // The small tolerance puts a row whose time was rounded to just under 0.5 on the swapped
        // side.
        if (r.time < 0.5 - 1e-9) {
            before[r.address] = r.particle;
        } else {
            // Looked up with count first, because indexing would insert a 0 for a robot not met
            // yet and the comparison would then fail.
            if (after.count(r.address) > 0) {
                EXPECT_EQ(after[r.address], r.particle) << "swapped once: " << r.time;
            }
            after[r.address] = r.particle;
        }
        // This counts rows, one per robot in each frame, hence the 3 * 20 below for more than 20
        // frames.
        ++frames;
    }
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(trace.c_str());
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_GT(frames, 3 * 20);
    EXPECT_EQ(after[2001], before[2003]);
    EXPECT_EQ(after[2003], before[2001]);
    EXPECT_EQ(after[2002], before[2002]);
    EXPECT_NE(err.find("arena-sim: marks of robots 2001 and 2003 swapped at 0.5"), std::string::npos) << err;
}

TEST(ArenaSimCommandLine, BannerNamesRobotsAndEndpoints) {
    SimProcess sim({"--addresses", "11,22,33", "--duration", "30"});
    ASSERT_TRUE(sim.ok());
    EXPECT_TRUE(std::regex_match(sim.banner(), std::regex(
        "arena-sim: robots 11,22,33; tracker 127\\.0\\.0\\.1:[0-9]+; link 127\\.0\\.0\\.1:[0-9]+")))
        << sim.banner();
    SimProcess defaults({"--robots", "2"});
    ASSERT_TRUE(defaults.ok());
    // The first 32 characters end within "tracker", which takes in the closing semicolon and so
    // proves that there is no third robot.
    EXPECT_EQ(defaults.banner().substr(0, 32), "arena-sim: robots 2001,2002; tra");
    // Started without a duration here, the simulator has to be stopped, and that too must count as
    // a normal end.
    EXPECT_EQ(defaults.stop(), 0);
}

TEST(ArenaSimCommandLine, DurationEndsTheRun) {
    std::string out, err;
    EXPECT_EQ(runSim({"--tracker-port", "0", "--link-port", "0", "--duration", "0.3"}, &out, &err), 0);
    // With no robots asked for, the banner shows the default of four, numbered from 2001.
    EXPECT_EQ(out.rfind("arena-sim: robots 2001,2002,2003,2004;", 0), 0u) << out;
}

TEST(ArenaSimCommandLine, PortInUseGivesStatusOne) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1, any free port
    std::string error;
    const OsSocket tcp = osListenTcp(a, 1, &error);
    ASSERT_NE(tcp, kNoSocket) << error;
    // Replaces the open port in the endpoint with the one the system picked, which the simulator
    // is then told to use.
    ASSERT_TRUE(osLocalEndpoint(tcp, &a));
    std::string port = std::to_string(a.port);
    std::string out, err;
    EXPECT_EQ(runSim({"--tracker-port", port, "--link-port", "0"}, &out, &err), 1);
    EXPECT_NE(err.find("tracker port " + port + " is in use"), std::string::npos) << err;

    // TCP and UDP ports are separate, so this succeeds while the TCP listener still holds the
    // number. The next run leaves the tracker port open, so only the link port can clash.
    const OsSocket udp = osBindUdp(a, &error);  // same port number, UDP
    ASSERT_NE(udp, kNoSocket) << error;
    EXPECT_EQ(runSim({"--tracker-port", "0", "--link-port", port}, &out, &err), 1);
    EXPECT_NE(err.find("link port " + port + " is in use"), std::string::npos) << err;
    osClose(udp);
    osClose(tcp);
}

}  // namespace
