// The real position-controller with its live view on: a start-up that fails
// after the view is serving still ends at once with its message.
#include <gtest/gtest.h>

#include <chrono>

#include "controller_process.h"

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

}  // namespace
