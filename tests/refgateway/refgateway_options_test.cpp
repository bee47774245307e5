// reference-gateway's command line: what it takes and how it refuses the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

bool parse(std::vector<std::string> args, refgateway::Options* o, std::string* error) {
    args.insert(args.begin(), "reference-gateway");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return refgateway::parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(RefGatewayOptions, Accepted) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> addresses;
        std::string backend, device;
        int baud, port;
        std::string bind;
    };
    const std::vector<Case> cases = {
        {{"--address", "2001"}, {2001}, "print", "", 115200, 3001, "127.0.0.1"},
        {{"--address", "2001-2003", "--address", "7"}, {2001, 2002, 2003, 7}, "print", "", 115200, 3001, "127.0.0.1"},
        {{"--address", "5-5", "--port", "0", "--bind", "0.0.0.0"}, {5}, "print", "", 115200, 0, "0.0.0.0"},
        {{"--address", "1", "--backend", "serial:/dev/ttyUSB0"}, {1}, "serial", "/dev/ttyUSB0", 115200, 3001, "127.0.0.1"},
        {{"--address", "1", "--backend", "serial:/dev/ttyACM1:921600"}, {1}, "serial", "/dev/ttyACM1", 921600, 3001,
         "127.0.0.1"},
        // A by-path name holds colons; only a last part of digits is the speed.
        {{"--address", "1", "--backend", "serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"},
         {1}, "serial", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 115200, 3001, "127.0.0.1"},
        {{"--address", "1", "--backend", "serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:9600"},
         {1}, "serial", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 9600, 3001, "127.0.0.1"},
        {{"--address", "2147483647", "--port", "65535"}, {2147483647}, "print", "", 115200, 65535, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        refgateway::Options o;
        std::string error;
        ASSERT_TRUE(parse(c.args, &o, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(o.addresses, c.addresses) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.backend, c.backend);
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.baud, c.baud);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.bind, c.bind);
    }
}

TEST(RefGatewayOptions, RefusedWithAMessageNamingTheFault) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{}, "--address is required"},
        {{"--address", "0"}, "0: not a robot address"},
        {{"--address", "-5"}, "not a robot address"},
        {{"--address", "20x1"}, "20x1: not a robot address"},
        {{"--address", "2147483648"}, "not a robot address"},
        {{"--address", "2010-2001"}, "the range ends before it begins"},
        {{"--address", "1-"}, "not a robot address"},
        {{"--address", "1-1001"}, "more than 1000 robots"},
        {{"--address", "1-600", "--address", "601-1001"}, "more than 1000 robots"},
        {{"--address", "2001", "--address", "2000-2002"}, "robot 2001 given twice"},
        {{"--address", "2001", "2002"}, "2002"},
        {{"--address", "1", "--port", "65536"}, "--port"},
        {{"--address", "1", "--port", "-1"}, "--port"},
        {{"--address", "1", "--port", "http"}, "--port"},
        {{"--address", "1", "--bind", "localhost"}, "--bind"},
        {{"--address", "1", "--backend", "radio"}, "radio: expected print or serial:DEVICE[:BAUD]"},
        {{"--address", "1", "--backend", "serial:"}, "no device"},
        {{"--address", "1", "--backend", "serial::115200"}, "no device"},
        {{"--address", "1", "--backend", "serial:/dev/ttyUSB0:12345"}, "the baud rate must be one of"},
        {{"--address", "1", "--backend", "serial:/dev/ttyUSB0:0"}, "the baud rate must be one of"},
    };
    for (const Case& c : cases) {
        refgateway::Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.says), std::string::npos) << ::testing::PrintToString(c.args) << ": " << error;
    }
}

TEST(RefGatewayOptions, AddressListShowsRanges) {
    EXPECT_EQ(refgateway::addressList({2001}), "2001");
    EXPECT_EQ(refgateway::addressList({2001, 2002, 2003, 2010}), "2001-2003, 2010");
    EXPECT_EQ(refgateway::addressList({5, 3, 4}), "5, 3-4");
}

}  // namespace
