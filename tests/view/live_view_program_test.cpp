// The real position-controller with its live view on: a start-up that fails
// after the view is serving still ends at once with its message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "controller_process.h"
#include "platform/Os.h"

namespace {

// A robot gateway setting that is not host:port fails after the view was
// started; the program must not hang on the view's threads at exit.
TEST(LiveViewProgram, BadGatewayExitsAtOnceWithTheViewServing) {
    struct Case { const char* gateway; const char* message; };
    const Case cases[] = {{"nonsense", "is not host:port"}, {"127.0.0.1:notaport", "robot gateway"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway);
        const auto start = std::chrono::steady_clock::now();
        ControllerProcess program({"--addresses", "5", "--view", "0"}, c.gateway, false);
        const int status = program.wait(5000);
        EXPECT_EQ(status, 1) << program.output();
        EXPECT_NE(program.output().find("view: http://127.0.0.1:"), std::string::npos) << program.output();
        EXPECT_NE(program.output().find(c.message), std::string::npos) << program.output();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

// Served on every address, the view's link names this computer's own
// address (a phone can open it), and a line says who can stop the robots.
TEST(LiveViewProgram, EveryAddressPrintsThisComputersOwn) {
    ControllerProcess program({"--addresses", "5", "--view", "0.0.0.0:0"}, "nonsense", false);
    EXPECT_EQ(program.wait(5000), 1) << program.output();
    const std::string out = program.output();
    std::uint32_t own = 0;
    const std::string host = osOwnIPv4(&own) ? osFormatIPv4(own) : "127.0.0.1";
    EXPECT_NE(own >> 24, 127u);
    EXPECT_NE(out.find("view: http://" + host + ":"), std::string::npos) << out;
    EXPECT_EQ(out.find("http://0.0.0.0"), std::string::npos) << out;
    EXPECT_NE(out.find("anyone on that network with the link can stop and resume the robots"), std::string::npos) << out;
    EXPECT_LT(out.find("anyone on that network"), out.find("view: http://")) << "the warning comes first";
}

}  // namespace
