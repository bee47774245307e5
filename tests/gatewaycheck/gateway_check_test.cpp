// gateway-check, the real program, against real gateways over UDP: gateways
// that break one rule each must fail that rule and only that one, the good
// ones (arena-sim's, the fixture with no fault) must pass every rule; its
// command line is checked before anything is sent, --dry sends nothing, and
// every way out leaves the robots told to stand.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

// Every rule gateway-check judges, in its order.
const std::vector<std::string> kRules = {"answer",       "apply",      "duplicate",    "older",     "drop-size",
                                         "drop-magic",   "drop-version", "drop-type",  "drop-address", "wrap",
                                         "latency",      "stop",       "second-sender"};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program run as a child, its standard output and error in files.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
          const std::string& errPath)
        : mOut(outPath), mErr(errPath) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        mPid = fork();
        if (mPid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (mPid > 0 && mStatus < 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int sig) const { kill(mPid, sig); }
    // The exit status once it ended within timeoutMs (a signal as 128 + its number); -1 if not.
    int wait(int timeoutMs) {
        waitUntil(
            [&] {
                int status = 0;
                if (mStatus < 0 && waitpid(mPid, &status, WNOHANG) == mPid) {
                    mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return mStatus >= 0;
            },
            timeoutMs);
        return mStatus;
    }
    std::string out() const { return readFile(mOut); }
    std::string err() const { return readFile(mErr); }

private:
    pid_t mPid = -1;
    int mStatus = -1;
    std::string mOut, mErr;
};

// The fixture gateway with one fault (broken_gateway.cpp names them), on a free port.
class BrokenGateway {
public:
    BrokenGateway(const TempDir& dir, const std::string& fault, const std::string& addresses)
        : mChild(BROKEN_GATEWAY_PATH, {"--fault", fault, "--addresses", addresses}, dir.file("gateway-" + fault + ".out"),
                 dir.file("gateway-" + fault + ".err")) {
        std::smatch m;
        waitUntil(
            [&] {
                const std::string out = mChild.out();
                if (!std::regex_search(out, m, std::regex("broken-gateway: port (\\d+)\\n"))) return false;
                mPort = std::stoi(m[1]);
                return true;
            },
            10000);
    }
    ~BrokenGateway() {
        mChild.signal(SIGTERM);
        mChild.wait(5000);
    }
    int port() const { return mPort; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Each robot's applied commands in order: (left, right).
    std::map<int, std::vector<std::pair<int, int>>> applied() const {
        std::map<int, std::vector<std::pair<int, int>>> out;
        std::istringstream lines(mChild.out());
        std::string line;
        while (std::getline(lines, line)) {
            int address = 0, left = 0, right = 0;
            unsigned sequence = 0;
            if (std::sscanf(line.c_str(), "applied %d %u %d %d", &address, &sequence, &left, &right) == 4) {
                out[address].emplace_back(left, right);
            }
        }
        return out;
    }

private:
    Child mChild;
    int mPort = 0;
};

// What one run of gateway-check printed.
struct Verdicts {
    std::vector<std::string> rules;  // judged, in order
    std::set<std::string> failed;
    std::string summary;  // "N passed, M failed"
    int passed = 0;
};

Verdicts verdicts(const std::string& out) {
    Verdicts v;
    std::istringstream lines(out);
    std::string line;
    const std::regex rule("^(PASS|FAIL) ([a-z-]+): .+");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, rule)) {
            v.rules.push_back(m[2]);
            if (m[1] == "FAIL") {
                v.failed.insert(m[2]);
            } else {
                ++v.passed;
            }
        }
        if (std::regex_match(line, std::regex("^\\d+ passed, \\d+ failed.*"))) v.summary = line;
    }
    return v;
}

std::string setText(const std::set<std::string>& s) {
    std::string t;
    for (const std::string& x : s) t += (t.empty() ? "" : " ") + x;
    return "{" + t + "}";
}

// One run of gateway-check to its end; its exit status.
int runCheck(const TempDir& dir, const std::vector<std::string>& args, std::string* out, std::string* err) {
    Child check(GATEWAY_CHECK_PATH, args, dir.file("check.out"), dir.file("check.err"));
    const int status = check.wait(60000);
    *out = check.out();
    *err = check.err();
    return status;
}

// A fault switched on in the fixture, and the rules it must fail (space-separated; "" none),
// with one robot or two.
struct FaultCase {
    const char* fault;
    const char* failedRules;
    int robots;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class BrokenGatewayRuns : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BrokenGatewayRuns, FailsOnlyTheRulesItBreaks) {
    const FaultCase& c = GetParam();
    TempDir dir("gateway-check");
    const std::vector<int> addresses = c.robots == 1 ? std::vector<int>{2001} : std::vector<int>{2001, 2002};
    BrokenGateway gateway(dir, c.fault, c.robots == 1 ? "2001" : "2001,2002");
    ASSERT_GT(gateway.port(), 0);
    std::vector<std::string> args = {gateway.endpoint()};
    for (int a : addresses) args.insert(args.end(), {"--address", std::to_string(a)});
    std::string out, err;
    const int status = runCheck(dir, args, &out, &err);
    const Verdicts v = verdicts(out);
    EXPECT_EQ(v.rules, kRules) << out;
    std::set<std::string> expected;
    std::istringstream names(c.failedRules);
    for (std::string name; names >> name;) expected.insert(name);
    EXPECT_EQ(setText(v.failed), setText(expected)) << out << err;
    EXPECT_EQ(status, expected.empty() ? 0 : 1) << out << err;
    EXPECT_EQ(v.summary, std::to_string(v.passed) + " passed, " + std::to_string(v.failed.size()) + " failed") << out;
    // The run ends with both robots told to stand, and they obeyed.
    const auto applied = gateway.applied();
    for (int address : addresses) {
        ASSERT_TRUE(applied.count(address)) << address;
        EXPECT_EQ(applied.at(address).back(), std::make_pair(0, 0)) << address;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenGatewayRuns,
                         ::testing::Values(FaultCase{"none", "", 2}, FaultCase{"duplicates", "duplicate", 2},
                                           FaultCase{"older", "older", 1}, FaultCase{"nostop", "stop", 2},
                                           FaultCase{"otherport", "answer", 1}, FaultCase{"late", "latency", 2},
                                           // Plain comparison breaks both sides of the wrap; with
                                           // one robot the numbers after the wrap are ones sent
                                           // before it, each answer belonging to its latest send.
                                           FaultCase{"nowrap", "older wrap", 1}, FaultCase{"longer", "drop-size", 2},
                                           FaultCase{"anyversion", "drop-version", 1},
                                           FaultCase{"anysender", "second-sender", 2}),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.fault); });

// arena-sim's gateway, the real simulator: every rule passes.
TEST(GatewayCheckGoodGateways, ArenaSimPassesEveryRule) {
    SimProcess sim({"--robots", "2", "--noise", "0"}, false);
    ASSERT_TRUE(sim.ok()) << sim.banner();
    TempDir dir("gateway-check");
    std::string out, err;
    const int status = runCheck(dir, {sim.gateway(), "--address", "2001", "--address", "2002"}, &out, &err);
    const Verdicts v = verdicts(out);
    EXPECT_EQ(v.rules, kRules) << out;
    EXPECT_TRUE(v.failed.empty()) << out << err;
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("stopped: every robot answered a zero-speed command"), std::string::npos) << out;
}

#ifdef REFERENCE_GATEWAY_PATH
// The far end of a pseudo-terminal pair, read all along as a radio dongle
// would, so the serial backend's writes never back up.
class PtyFarEnd {
public:
    PtyFarEnd() {
        char name[128] = {};
        if (openpty(&mMaster, &mSlave, name, nullptr, nullptr) == 0) mPath = name;
        mReader = std::thread([this] {
            while (!mDone) {
                pollfd p = {mMaster, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
                if (n > 0) mBytes += static_cast<std::size_t>(n);
            }
        });
    }
    ~PtyFarEnd() {
        mDone = true;
        mReader.join();
        close(mMaster);
        close(mSlave);
    }
    const std::string& path() const { return mPath; }
    std::size_t bytes() const { return mBytes; }

private:
    int mMaster = -1, mSlave = -1;
    std::string mPath;
    std::atomic<bool> mDone{false};
    std::atomic<std::size_t> mBytes{0};
    std::thread mReader;
};

// reference-gateway, the real program, with each of its backends: every rule passes.
class ReferenceGatewayRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceGatewayRuns, PassesEveryRule) {
    const std::string backend = GetParam();
    PtyFarEnd pty;
    ASSERT_FALSE(pty.path().empty());
    TempDir dir("gateway-check");
    Child gateway(REFERENCE_GATEWAY_PATH,
                  {"--port", "0", "--address", "2001-2002", "--backend", backend == "serial" ? "serial:" + pty.path() : backend},
                  dir.file("reference.out"), dir.file("reference.err"));
    std::string endpoint;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::smatch m;
            const std::string err = gateway.err();
            if (!std::regex_search(err, m, std::regex("listening on (127\\.0\\.0\\.1:\\d+)"))) return false;
            endpoint = m[1];
            return true;
        },
        10000))
        << gateway.err();
    std::string out, err;
    const int status = runCheck(dir, {endpoint, "--address", "2001", "--address", "2002"}, &out, &err);
    const Verdicts v = verdicts(out);
    EXPECT_EQ(v.rules, kRules) << out;
    EXPECT_TRUE(v.failed.empty()) << out << err;
    EXPECT_EQ(status, 0) << out << err;
    if (backend == "serial") {
        EXPECT_GT(pty.bytes(), 0u);  // the commands went down the line
    }
    gateway.signal(SIGTERM);
    gateway.wait(5000);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReferenceGatewayRuns, ::testing::Values("print", "serial"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });
#endif

// A UDP socket that takes datagrams and never answers: a gateway that is not there.
class SilentGateway {
public:
    SilentGateway() {
        OsEndpoint at;
        at.address = 0x7f000001u;
        std::string error;
        mSocket = osBindUdp(at, &error);
        osLocalEndpoint(mSocket, &at);
        mPort = at.port;
    }
    ~SilentGateway() { osClose(mSocket); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Every datagram waiting: the commands decoded, by the port they came
    // from, and how many were not commands.
    std::map<int, std::vector<robotlink::Command>> take(int* others) {
        std::map<int, std::vector<robotlink::Command>> out;
        std::uint8_t data[512];
        long n;
        OsEndpoint from;
        while ((n = osReceiveFrom(mSocket, data, sizeof data, &from)) >= 0) {
            robotlink::Command c;
            if (robotlink::decodeCommand(data, static_cast<std::size_t>(n), &c)) {
                out[from.port].push_back(c);
            } else if (others != nullptr) {
                ++*others;
            }
        }
        return out;
    }

private:
    OsSocket mSocket = kNoSocket;
    int mPort = 0;
};

// A gateway that never answers: the first rule fails, the rest are not run
// (and say so), and the robots are still told to stand at the end, from
// both of its ports (whichever the gateway obeys).
TEST(GatewayCheckNoGateway, FailsEveryRuleAndStillSendsTheStop) {
    SilentGateway gateway;
    TempDir dir("gateway-check");
    std::string out, err;
    const int status = runCheck(dir, {gateway.endpoint(), "--address", "7"}, &out, &err);
    EXPECT_EQ(status, 1) << out << err;
    const Verdicts v = verdicts(out);
    EXPECT_EQ(v.rules, kRules) << out;
    EXPECT_EQ(v.failed.size(), kRules.size()) << out;
    EXPECT_NE(out.find("not run: nothing ever came back from the gateway"), std::string::npos) << out;
    const auto sent = gateway.take(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& port : sent) {
        EXPECT_EQ(port.second.back().address, 7) << port.first;
        EXPECT_EQ(port.second.back().left, 0) << port.first;
        EXPECT_EQ(port.second.back().right, 0) << port.first;
    }
}

// A robot the gateway does not know (an address mistyped, say): the first
// rule names it, the rest are not run rather than each waiting out its
// quiet, and the robot it knows is left told to stand.
TEST(GatewayCheckUnknownRobot, NamesItAndRunsNoFurther) {
    TempDir dir("gateway-check");
    BrokenGateway gateway(dir, "none", "2001");
    ASSERT_GT(gateway.port(), 0);
    std::string out, err;
    const int status = runCheck(dir, {gateway.endpoint(), "--address", "2001", "--address", "2002"}, &out, &err);
    EXPECT_EQ(status, 1) << out << err;
    const Verdicts v = verdicts(out);
    EXPECT_EQ(v.rules, kRules) << out;
    EXPECT_EQ(v.failed.size(), kRules.size()) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("FAIL answer: robot 2002 did not answer a stand command"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("FAIL apply: not run: a robot did not answer a stand command"))) << out;
    EXPECT_EQ(gateway.applied().at(2001).back(), std::make_pair(0, 0));
}

// Interrupted while a robot turns: it is told to stand before the program
// ends, and the gateway obeyed.
TEST(GatewayCheckInterrupted, StopsTheRobotsBeforeItEnds) {
    TempDir dir("gateway-check");
    BrokenGateway gateway(dir, "none", "2001");
    ASSERT_GT(gateway.port(), 0);
    Child check(GATEWAY_CHECK_PATH, {gateway.endpoint(), "--address", "2001"}, dir.file("check.out"),
                dir.file("check.err"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto applied = gateway.applied();
            return applied.count(2001) && applied.at(2001).back().first != 0;
        },
        10000));
    check.signal(SIGINT);
    EXPECT_EQ(check.wait(10000), 130) << check.out() << check.err();
    EXPECT_NE(check.out().find("(interrupted before the end)"), std::string::npos) << check.out();
    EXPECT_EQ(gateway.applied().at(2001).back(), std::make_pair(0, 0));
}

// --dry lists every rule and sends nothing at all.
TEST(GatewayCheckDry, ListsEveryRuleAndSendsNothing) {
    SilentGateway gateway;
    TempDir dir("gateway-check");
    std::string out, err;
    EXPECT_EQ(runCheck(dir, {gateway.endpoint(), "--address", "2001", "--dry"}, &out, &err), 0) << err;
    for (const std::string& rule : kRules) {
        EXPECT_TRUE(std::regex_search(out, std::regex("\\n  " + rule + " +[a-z0-9]"))) << rule << "\n" << out;
    }
    int others = 0;
    EXPECT_TRUE(gateway.take(&others).empty());
    EXPECT_EQ(others, 0);
}

// A bad command line is refused with a message, exit status 2, before anything is sent.
TEST(GatewayCheckCommandLine, RefusesBadArgumentsBeforeSendingAnything) {
    SilentGateway gateway;
    const std::string at = gateway.endpoint();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{at}, "--address is required"},
        {{at, "--address", "abc"}, "--address"},
        {{at, "--address", "2147483648"}, "--address"},
        {{at, "--address", "1", "--address", "1"}, "--address 1 is given twice"},
        {{at, "--address", "1", "--speed", "50"}, "--speed"},
        {{at, "--address", "1", "--speed", "0"}, "--speed"},
        {{at, "--address", "1", "--answer-bound", "0"}, "--answer-bound"},
        {{at, "--address", "1", "--unknown-address", "1"}, "--unknown-address 1 is one of the robots tested"},
        {{"127.0.0.1", "--address", "1"}, "is not HOST:PORT"},
        {{"127.0.0.1:0", "--address", "1"}, "not in 1..65535"},
        {{"127.0.0.1:70000", "--address", "1"}, "not in 1..65535"},
        {{"127.0.0.1:30x1", "--address", "1"}, "is not a number"},
        {{"no-such-host.invalid:3001", "--address", "1"}, "gateway host 'no-such-host.invalid'"},
    };
    TempDir dir("gateway-check");
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string out, err;
        EXPECT_EQ(runCheck(dir, c.args, &out, &err), 2) << out << err;
        EXPECT_NE((out + err).find(c.message), std::string::npos) << out << err;
    }
    int others = 0;
    EXPECT_TRUE(gateway.take(&others).empty());
    EXPECT_EQ(others, 0);
}

}  // namespace
