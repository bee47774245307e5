// The serial backend on a pseudo-terminal pair: the lines a radio dongle
// reads at the other end, the port's settings, and a device that goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "SerialBackend.h"

namespace {

using refgateway::Reason;
using refgateway::SerialBackend;

class PtyPair {
public:
    PtyPair() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~PtyPair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // What the far end has read once `bytes` bytes came, or 2 s passed, or
    // (with something read) nothing more came for 50 ms.
    std::string read(std::size_t bytes) {
        std::string got;
        for (int k = 0, idle = 0; k < 200 && got.size() < bytes && idle < 5; ++k) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) {
                if (!got.empty()) ++idle;
                continue;
            }
            idle = 0;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    int master = -1, slave = -1;
    std::string path;
};

robotlink::Command command(std::uint32_t sequence, int address, int left, int right, int red, int green, int blue,
                           int flags) {
    robotlink::Command c;
    c.sequence = sequence;
    c.address = address;
    c.left = static_cast<std::int8_t>(left);
    c.right = static_cast<std::int8_t>(right);
    c.red = static_cast<std::uint8_t>(red);
    c.green = static_cast<std::uint8_t>(green);
    c.blue = static_cast<std::uint8_t>(blue);
    c.flags = static_cast<std::uint8_t>(flags);
    return c;
}

TEST(RefGatewaySerial, EachCommandIsOneLineAtTheFarEnd) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    SerialBackend serial;
    std::string error;
    ASSERT_TRUE(serial.open(pty.path, 57600, &error)) << error;
    EXPECT_EQ(serial.describe(), "serial " + pty.path + " at 57600 baud");

    struct Case {
        robotlink::Command c;
        Reason why;
        const char* line;
    };
    const Case cases[] = {
        {command(1, 2001, 30, -30, 50, 0, 0, 1), Reason::Command, "cmd 2001 1 30 -30 50 0 0 1\n"},
        {command(4294967295u, 7, -100, 100, 255, 128, 1, 3), Reason::Command, "cmd 7 4294967295 -100 100 255 128 1 3\n"},
        {command(9, 2001, 0, 0, 50, 0, 0, 1), Reason::Silence, "silence 2001 9 0 0 50 0 0 1\n"},
        {command(0, 2147483647, 0, 0, 0, 0, 0, 0), Reason::Shutdown, "shutdown 2147483647 0 0 0 0 0 0 0\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(serial.apply(c.c, c.why, &error)) << error;
        expected += c.line;
    }
    EXPECT_EQ(pty.read(expected.size()), expected);

    // The port is raw at the speed asked: no echo, no newline turned into
    // CR LF, 8 data bits, no flow control.
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_iflag & IXON, 0u);
}

TEST(RefGatewaySerial, ADeviceThatStopsReadingNeverBlocksAndKeepsWholeLines) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    SerialBackend serial;
    std::string error;
    ASSERT_TRUE(serial.open(pty.path, 115200, &error)) << error;
    // Nobody reads the far end: the terminal's buffer fills, then ours, up to
    // its bound; every apply returns at once.
    const int kLines = 20000;  // some 600 KB, more than both buffers
    for (int k = 1; k <= kLines; ++k) {
        ASSERT_TRUE(serial.apply(command(static_cast<std::uint32_t>(k), 2001, 10, 10, 0, 0, 0, 0), Reason::Command, &error))
            << error;
    }
    EXPECT_TRUE(serial.pending());
    EXPECT_GT(serial.droppedLines(), 0);
    // Once read, what comes is whole lines, the newest last.
    std::string got;
    for (int k = 0; k < 400 && serial.pending(); ++k) {
        got += pty.read(1);
        ASSERT_TRUE(serial.poll(&error)) << error;
    }
    got += pty.read(1u << 20);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    const std::string last = "cmd 2001 " + std::to_string(kLines) + " 10 10 0 0 0 0\n";
    ASSERT_GE(got.size(), last.size());
    EXPECT_EQ(got.substr(got.size() - last.size()), last);
    // Every line is whole, and they come in the order they were given.
    long previous = 0;
    std::size_t from = 0;
    int lines = 0;
    while (from < got.size()) {
        const std::size_t end = got.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        const std::string line = got.substr(from, end - from);
        long sequence = 0;
        char rest[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "cmd 2001 %ld %31[^\n]", &sequence, rest), 2) << line;
        EXPECT_STREQ(rest, "10 10 0 0 0 0") << line;
        EXPECT_GT(sequence, previous) << line;
        previous = sequence;
        from = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines + serial.droppedLines(), kLines);
}

TEST(RefGatewaySerial, OpenRefusesWhatIsNoSerialPort) {
    struct Case {
        std::string device;
        int baud;
        const char* says;
    };
    PtyPair pty;
    const Case cases[] = {
        {"/nonexistent/ttyUSB9", 115200, "cannot be opened"},
        {"/dev/null", 115200, "is not a serial port"},
        {pty.path, 12345, "12345 baud is not supported"},
    };
    for (const Case& c : cases) {
        SerialBackend serial;
        std::string error;
        EXPECT_FALSE(serial.open(c.device, c.baud, &error)) << c.device;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.compare(0, c.device.size(), c.device), 0) << error;
    }
}

TEST(RefGatewaySerial, ADeviceThatGoesAwayIsAnErrorNotACrash) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    SerialBackend serial;
    std::string error;
    ASSERT_TRUE(serial.open(pty.path, 115200, &error)) << error;
    close(pty.master);  // the dongle is unplugged
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
    EXPECT_FALSE(serial.apply(command(1, 2001, 10, 10, 0, 0, 0, 0), Reason::Command, &error));
    EXPECT_NE(error.find(pty.path + ": write failed"), std::string::npos) << error;
}

}  // namespace

namespace {

// The real program with the serial backend: a command sent over UDP comes out
// at the far end of the pseudo-terminal as its line, and SIGTERM puts every
// robot's shutdown line there before the program ends.
TEST(RefGatewaySerialProgram, CommandsAndTheShutdownReachTheDevice) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string backend = "serial:" + pty.path + ":230400";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        execl(REFERENCE_GATEWAY_PATH, REFERENCE_GATEWAY_PATH, "--port", "0", "--address", "2001-2002", "--backend",
              backend.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string banner;
    for (char c; banner.find('\n') == std::string::npos && ::read(err[0], &c, 1) == 1;) banner += c;
    const std::size_t at = banner.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    EXPECT_NE(banner.find("backend serial " + pty.path + " at 230400 baud"), std::string::npos) << banner;

    const int link = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(banner.substr(at + 10))));
    to.sin_addr.s_addr = htonl(0x7f000001u);
    std::uint8_t bytes[robotlink::kCommandSize];
    robotlink::encodeCommand(command(33, 2002, -40, 40, 10, 20, 30, 1), bytes);
    ASSERT_EQ(sendto(link, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof bytes));
    std::uint8_t answer[64];
    pollfd p = {link, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no STATE";
    EXPECT_EQ(recv(link, answer, sizeof answer, 0), static_cast<ssize_t>(robotlink::kStateSize));
    close(link);
    const std::string first = "cmd 2002 33 -40 40 10 20 30 1\n";
    EXPECT_EQ(pty.read(first.size()), first);

    kill(pid, SIGTERM);
    const std::string last = "shutdown 2001 0 0 0 0 0 0 0\nshutdown 2002 0 0 0 0 0 0 0\n";
    EXPECT_EQ(pty.read(last.size()), last);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    close(err[0]);
}

}  // namespace
