// arena-sim's command line, banner and exit statuses.
#include <gtest/gtest.h>

#include <regex>

#include "platform/Os.h"
#include "sim_process.h"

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
        {"--step-cost", "1001"},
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

TEST(ArenaSimCommandLine, HelpDocumentsEveryOption) {
    std::string out, err;
    ASSERT_EQ(runSim({"--help"}, &out, &err), 0);
    for (const char* option : {"--robots", "--addresses", "--seed", "--fps", "--tracker-port", "--link-port",
                               "--noise", "--trace", "--duration", "--help", "--drop-rate", "--garbage-rate",
                               "--bad-checksum-rate", "--fragment", "--stall-at", "--stall-for", "--close-at",
                               "--hide", "--mute", "--step-cost"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(out.find("number of robots, 1..300"), std::string::npos) << out;
}

// More robots than the table holds, by count or by address list: refused,
// naming the limit.
TEST(ArenaSimCommandLine, MoreRobotsThanTheTableHoldsAreRefused) {
    std::string many;
    for (int k = 1; k <= 301; ++k) many += (k > 1 ? "," : "") + std::to_string(k);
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
    EXPECT_EQ(runSim({"--robots", "300", "--duration", "0.2", "--tracker-port", "0", "--link-port", "0"}, &out, &err), 0)
        << err;
}

TEST(ArenaSimCommandLine, BannerNamesRobotsAndEndpoints) {
    SimProcess sim({"--addresses", "11,22,33", "--duration", "30"});
    ASSERT_TRUE(sim.ok());
    EXPECT_TRUE(std::regex_match(sim.banner(), std::regex(
        "arena-sim: robots 11,22,33; tracker 127\\.0\\.0\\.1:[0-9]+; link 127\\.0\\.0\\.1:[0-9]+")))
        << sim.banner();
    SimProcess defaults({"--robots", "2"});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults.banner().substr(0, 32), "arena-sim: robots 2001,2002; tra");
    EXPECT_EQ(defaults.stop(), 0);
}

TEST(ArenaSimCommandLine, DurationEndsTheRun) {
    std::string out, err;
    EXPECT_EQ(runSim({"--tracker-port", "0", "--link-port", "0", "--duration", "0.3"}, &out, &err), 0);
    EXPECT_EQ(out.rfind("arena-sim: robots 2001,2002,2003,2004;", 0), 0u) << out;
}

TEST(ArenaSimCommandLine, PortInUseGivesStatusOne) {
    OsEndpoint a;
    a.address = 0x7f000001u;  // 127.0.0.1, any free port
    std::string error;
    const OsSocket tcp = osListenTcp(a, 1, &error);
    ASSERT_NE(tcp, kNoSocket) << error;
    ASSERT_TRUE(osLocalEndpoint(tcp, &a));
    std::string port = std::to_string(a.port);
    std::string out, err;
    EXPECT_EQ(runSim({"--tracker-port", port, "--link-port", "0"}, &out, &err), 1);
    EXPECT_NE(err.find("tracker port " + port + " is in use"), std::string::npos) << err;

    const OsSocket udp = osBindUdp(a, &error);  // same port number, UDP
    ASSERT_NE(udp, kNoSocket) << error;
    EXPECT_EQ(runSim({"--tracker-port", "0", "--link-port", port}, &out, &err), 1);
    EXPECT_NE(err.find("link port " + port + " is in use"), std::string::npos) << err;
    osClose(udp);
    osClose(tcp);
}

}  // namespace
