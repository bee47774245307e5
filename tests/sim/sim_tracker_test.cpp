// arena-sim's tracker stream, plain and with each injected fault.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>

#include "CommunicationNMEAInterface.h"
#include "platform/Os.h"
#include "protocol.h"
#include "robotlink.h"
#include "sim_process.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// 127.0.0.1:port.
OsEndpoint loopbackPort(int port) {
    OsEndpoint a;
    a.address = 0x7f000001u;
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

// Waits at most ms for s to be readable.
bool readableWithin(OsSocket s, int ms) {
    bool readable = false;
    osWait(&s, 1, &readable, ms, false);
    return readable;
}

// What one osReceive call returned, so the place where a chunk ends shows where a read ended. The
// fragment and stall tests depend on these boundaries and times, which the joined text no longer
// has.
struct Chunk {
    double at;  // seconds since the reader connected
    std::string bytes;
};

// Reads the tracker stream for a while, as raw chunks; closed tells whether the server hung up.
struct Capture {
    std::vector<Chunk> chunks;
    // Stays false when the time ran out, and also when the connection could not be made.
    bool closed = false;
    double closedAt = 0;
    // Joins the chunks before parsing, as a sentence may be split between two reads.
    std::string all() const {
        std::string s;
        for (const Chunk& c : chunks) s += c.bytes;
        return s;
    }
};

// Connects as a tracker client and reads until ms have passed or the server hangs up. A failed
// connection gives an empty Capture rather than a test failure, so the callers' checks on frames
// or chunks have to catch it.
Capture capture(int port, int ms) {
    Capture cap;
    std::string error;
    const OsSocket s = osConnectTcp(loopbackPort(port), 5, &error);
    if (s == kNoSocket) return cap;
    auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (elapsed() * 1000 < ms) {
        // The short wait brings the loop back to its time limit even when the stream is silent, as
        // during a stall.
        if (!readableWithin(s, 20)) continue;
        char buf[4096];
        const long n = osReceive(s, buf, sizeof buf);
        if (n <= 0) {  // closed, or reset
            cap.closed = true;
            cap.closedAt = elapsed();
            break;
        }
        // n is above zero here, so no chunk is empty; the tests that call bytes.back() rely on
        // that.
        cap.chunks.push_back({elapsed(), std::string(buf, static_cast<std::size_t>(n))});
    }
    osClose(s);
    return cap;
}

// Feeds captured bytes to the NMEA parser and counts what it reports through its callbacks. A
// sentence reported as a checksum error adds to checksumErrors and not to commands.
class Tally : public CommunicationNMEAInterface {
public:
    std::map<std::string, int> commands;
    std::map<int, int> particles;  // reports per particle id
    int checksumErrors = 0, stray = 0, withoutChecksum = 0;
    std::vector<int> frameNumbers;
    void OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) override {
        commands[m->mCommand]++;
        withoutChecksum += !withchecksum;
        if (m->mCommand == "PARTICLE") particles[m->GetInt(0, -1)]++;
        if (m->mCommand == "FRAMENUMBER") frameNumbers.push_back(m->GetInt(0, -1));
    }
    void OnNMEAProcessMessageChecksumError(CommunicationMessage*) override { ++checksumErrors; }
    // Line ends are not counted, so a clean stream leaves stray at 0.
    void OnNMEAProcessUnrecognizedChar(char c) override { stray += (c != '\r' && c != '\n'); }
    void OnNMEASend(const std::string&) override {}
    void feed(const std::string& s) { NMEAProcessData(s.data(), static_cast<int>(s.size())); }
};

// Starts the sim with all robots' marks switched on through the real link.
struct LitSim {
    // Declared as a member, it is destroyed after the destructor's body has run, so the simulator
    // is still up while stopCommunication() works.
    SimProcess sim;
    std::vector<int> addresses;
    explicit LitSim(std::vector<std::string> args, std::vector<int> addrs = {2001, 2002, 2003, 2004})
        : sim(args), addresses(addrs) {
        if (!sim.ok()) return;
        // Set before startCommunication(), so that the link finds this simulator's gateway in the
        // environment. The variable belongs to the whole test process, which is why the destructor
        // removes it.
        setenv("ROBOTLINK_GATEWAY", sim.gateway().c_str(), 1);
        startCommunication(addresses.data(), static_cast<int>(addresses.size()));
        // All commands go out before the first wait, so the robots' updates arrive side by side
        // instead of one after another.
        for (int a : addresses) turnOnBackIR(a);
        for (int a : addresses) waitForUpdate(a, 2000000);
    }
    ~LitSim() {
        stopCommunication();
        unsetenv("ROBOTLINK_GATEWAY");
    }
};

// Captures a second of the stream with all marks lit and checks it at three levels: what the
// parser counts, how the frames follow each other, and the exact text of one sentence.
TEST(ArenaSimTracker, FramesAreWellFormedWithEveryRobotOnce) {
    LitSim lit({"--seed", "3"});
    ASSERT_TRUE(lit.sim.ok());
    // About three frames at 30 per second, so the capture starts after the marks came on.
    sleepMs(100);
    Capture cap = capture(lit.sim.trackerPort(), 1000);
    Tally t;
    t.feed(cap.all());
    EXPECT_EQ(t.checksumErrors, 0);
    EXPECT_EQ(t.withoutChecksum, 0);
    EXPECT_EQ(t.stray, 0);
    EXPECT_GE(t.commands["STEP_START"], 24);  // 30 per second, with slack for a loaded machine
    EXPECT_LE(t.commands["STEP_START"], 36);
    // The capture can start or end inside a frame, so one start or stop may lack its partner. The
    // counts per particle below get the same slack of one.
    EXPECT_LE(std::abs(t.commands["STEP_START"] - t.commands["STEP_STOP"]), 1);
    ASSERT_EQ(t.particles.size(), 4u);  // ids 0..3
    for (const auto& p : t.particles) {
        EXPECT_GE(p.first, 0);
        EXPECT_LT(p.first, 4);
        EXPECT_LE(std::abs(p.second - t.commands["STEP_START"]), 1);
    }
    for (std::size_t k = 1; k < t.frameNumbers.size(); ++k) EXPECT_EQ(t.frameNumbers[k], t.frameNumbers[k - 1] + 1);
    // Lines end CR LF; positions have two decimals.
    std::string all = cap.all();
    EXPECT_NE(all.find("*"), std::string::npos);
    std::size_t p = all.find("$PARTICLE,");
    ASSERT_NE(p, std::string::npos);
    // Cuts from the dollar sign up to the CR LF. If no CR LF followed, substr would take all the
    // rest and the match below would fail.
    std::string line = all.substr(p, all.find("\r\n", p) - p);
    EXPECT_TRUE(std::regex_match(line, std::regex("\\$PARTICLE,[0-3],[0-9]+\\.[0-9]{2},[0-9]+\\.[0-9]{2}\\*[0-9A-F]{2}")))
        << line;
}

TEST(ArenaSimTracker, ParticleIdsFollowTheSeedNotTheAddressOrder) {
    std::map<int, int> idOf;  // address -> particle, over several seeds
    // Counts the seeds whose rows do not carry particles 0, 1, 2, 3 in order. Particles 0, 2, 1,
    // 3, for example, clear identity at k = 1 and add one.
    int permuted = 0;
    for (const char* seed : {"1", "2", "3", "4"}) {
        SimProcess sim({"--seed", seed, "--duration", "20"});
        ASSERT_TRUE(sim.ok());
        // Rows 0 to 3 are indexed below, so they must exist first.
        ASSERT_TRUE(waitUntil([&] { return sim.trace().size() >= 4; }, 5000));
        std::vector<TraceRow> rows = sim.trace();
        bool identity = true;
        for (int k = 0; k < 4; ++k) identity = identity && rows[static_cast<std::size_t>(k)].particle == k;
        permuted += !identity;
        SimProcess again({"--seed", seed, "--duration", "20"});
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE(waitUntil([&] { return again.trace().size() >= 4; }, 5000));
        for (int k = 0; k < 4; ++k) {
            // A second simulator with the same seed must give the same ids and start positions.
            EXPECT_EQ(again.trace()[static_cast<std::size_t>(k)].particle, rows[static_cast<std::size_t>(k)].particle);
            EXPECT_NEAR(again.trace()[static_cast<std::size_t>(k)].centerX, rows[static_cast<std::size_t>(k)].centerX, 0.01);
        }
    }
    // One of the 24 orders of four ids is the plain one, so a seed may hit it by chance; two
    // permuted seeds out of four are enough.
    EXPECT_GE(permuted, 2);
}

TEST(ArenaSimTracker, MarksAreSeenOnlyWithTheirInfraredOn) {
    // A plain SimProcess instead of LitSim: no command is sent, so no mark is switched on. Frames
    // must still come, or the missing particles would prove nothing.
    SimProcess sim({"--seed", "3"});
    ASSERT_TRUE(sim.ok());
    Tally t;
    t.feed(capture(sim.trackerPort(), 300).all());
    EXPECT_GT(t.commands["STEP_START"], 3);
    EXPECT_EQ(t.commands["PARTICLE"], 0);
}

TEST(ArenaSimTracker, DropRateLeavesOutSentences) {
    LitSim lit({"--drop-rate", "0.5", "--seed", "5"});
    ASSERT_TRUE(lit.sim.ok());
    Tally t;
    t.feed(capture(lit.sim.trackerPort(), 1000).all());
    // Sentences are left out whole, so those that remain still have valid checksums.
    EXPECT_EQ(t.checksumErrors, 0);
    ASSERT_FALSE(t.frameNumbers.empty());
    // Counts frames by their numbers, since FRAMENUMBER sentences may be missing too. Numbers from
    // 10 to 39 make 30 frames, which would hold 120 particles without the fault; the bounds are
    // then 30 and 90, around an expected 60.
    int expectedFrames = t.frameNumbers.back() - t.frameNumbers.front() + 1;
    int particles = t.commands["PARTICLE"];
    EXPECT_GT(particles, expectedFrames * 4 / 4);  // some remain...
    EXPECT_LT(particles, expectedFrames * 4 * 3 / 4);  // ...about half are gone
}

TEST(ArenaSimTracker, GarbageRateAddsStrayBytesButNoFalseSentences) {
    LitSim lit({"--garbage-rate", "1", "--seed", "5"});
    ASSERT_TRUE(lit.sim.ok());
    Tally t;
    std::string all = capture(lit.sim.trackerPort(), 600).all();
    t.feed(all);
    EXPECT_GT(t.stray, 50);
    EXPECT_GT(t.commands["PARTICLE"], 20);
    // Garbage that passed as a sentence would show up here under another name.
    for (const auto& c : t.commands) {
        EXPECT_TRUE(c.first == "STEP_START" || c.first == "FRAMENUMBER" || c.first == "PARTICLE" ||
                    c.first == "STEP_STOP") << c.first;
    }
}

TEST(ArenaSimTracker, BadChecksumRateCorruptsSentences) {
    LitSim lit({"--bad-checksum-rate", "1"});
    ASSERT_TRUE(lit.sim.ok());
    Tally t;
    t.feed(capture(lit.sim.trackerPort(), 500).all());
    // Half a second is about 15 frames of seven sentences with four robots, some 105 in all, so 30
    // leaves wide slack.
    EXPECT_GT(t.checksumErrors, 30);
    // Reading an entry with commands[...] before this line would insert it and make the map
    // non-empty.
    EXPECT_TRUE(t.commands.empty());
}

TEST(ArenaSimTracker, FragmentCutsWritesButKeepsTheStream) {
    LitSim lit({"--fragment"});
    ASSERT_TRUE(lit.sim.ok());
    Capture cap = capture(lit.sim.trackerPort(), 800);
    Tally t;
    t.feed(cap.all());
    EXPECT_EQ(t.checksumErrors, 0);
    EXPECT_GT(t.commands["PARTICLE"], 40);
    int midSentence = 0;
    // A chunk that does not end in a newline was cut inside a sentence.
    for (const Chunk& c : cap.chunks) midSentence += c.bytes.back() != '\n';
    EXPECT_GT(midSentence, static_cast<int>(cap.chunks.size()) / 3) << cap.chunks.size() << " reads";

    // The same measurement without the fault, to show that the cuts come from --fragment and not
    // from the reading side.
    LitSim whole({});
    ASSERT_TRUE(whole.sim.ok());
    Capture plain = capture(whole.sim.trackerPort(), 500);
    int plainMid = 0;
    for (const Chunk& c : plain.chunks) plainMid += c.bytes.back() != '\n';
    EXPECT_EQ(plainMid, 0);  // without the fault every write is a whole frame
}

TEST(ArenaSimTracker, StallSilencesTheTrackerForAWhile) {
    SimProcess sim({"--stall-at", "1.0", "--stall-for", "1.0"});
    ASSERT_TRUE(sim.ok());
    // Long enough to hold the second of silence with frames on both sides of it, which the gap and
    // the jump below both need.
    Capture cap = capture(sim.trackerPort(), 2600);
    double longestGap = 0;
    for (std::size_t k = 1; k < cap.chunks.size(); ++k) {
        longestGap = std::max(longestGap, cap.chunks[k].at - cap.chunks[k - 1].at);
    }
    EXPECT_GT(longestGap, 0.8);
    EXPECT_LT(longestGap, 1.5);
    Tally t;
    t.feed(cap.all());
    bool jumped = false;
    // A second at 30 frames skips about 30 numbers: 29 followed by 60 passes, as 60 > 49. Frames
    // held back and sent later would keep their numbers in sequence and fail.
    for (std::size_t k = 1; k < t.frameNumbers.size(); ++k) jumped = jumped || t.frameNumbers[k] > t.frameNumbers[k - 1] + 20;
    EXPECT_TRUE(jumped);  // the camera kept counting frames
}

TEST(ArenaSimTracker, CloseAtHangsUpOnClients) {
    SimProcess sim({"--close-at", "0.5"});
    ASSERT_TRUE(sim.ok());
    // The 3 s are only a limit; capture() returns as soon as the server hangs up.
    Capture cap = capture(sim.trackerPort(), 3000);
    EXPECT_TRUE(cap.closed);
    EXPECT_FALSE(cap.chunks.empty());
}

TEST(ArenaSimTracker, HiddenRobotIsNeverSeen) {
    LitSim lit({"--hide", "2003", "--seed", "3"});
    ASSERT_TRUE(lit.sim.ok());
    // The trace has a row for the hidden robot too, which gives the id that must be absent from
    // the stream.
    int hiddenParticle = lit.sim.latest(2003).particle;
    Tally t;
    t.feed(capture(lit.sim.trackerPort(), 500).all());
    EXPECT_EQ(t.particles.size(), 3u);
    EXPECT_EQ(t.particles.count(hiddenParticle), 0u);
    EXPECT_EQ(lit.sim.latest(2003).backIR, 1);  // its mark is on; the camera just does not see it
}

TEST(ArenaSimTracker, ManyClientsAndOneThatNeverReads) {
    LitSim lit({});
    ASSERT_TRUE(lit.sim.ok());
    // A client that connects and never reads must not hold up the others.
    std::string error;
    const OsSocket idle = osConnectTcp(loopbackPort(lit.sim.trackerPort()), 5, &error);
    ASSERT_NE(idle, kNoSocket) << error;
    osSetReceiveBuffer(idle, 1024);  // [bytes] its side fills soon
    // Gives unread frames time to pile up on the idle connection before the second client is
    // measured.
    sleepMs(500);
    Capture first = capture(lit.sim.trackerPort(), 1000);
    Tally t;
    t.feed(first.all());
    EXPECT_GE(t.commands["STEP_START"], 24);
    osClose(idle);
}

TEST(ArenaSimGateway, BadDatagramsAreDroppedWithoutAnswer) {
    SimProcess sim({"--robots", "1", "--addresses", "77"});
    ASSERT_TRUE(sim.ok());
    std::string error;
    const OsSocket link = osOpenUdp(loopbackPort(sim.linkPort()), &error);
    ASSERT_NE(link, kNoSocket) << error;

    robotlink::Command c;
    c.sequence = 9;
    c.address = 77;
    c.red = 44;
    std::vector<std::uint8_t> good(robotlink::kCommandSize);
    robotlink::encodeCommand(c, good.data());
    // Copies the good command and changes a single byte, so each such datagram is wrong in one
    // place only.
    auto with = [&](std::size_t at, std::uint8_t v) { auto b = good; b[at] = v; return b; };
    auto unknown = good;
    // The good command is for robot 77, the only one in this simulator.
    unknown[11] = 78;
    const std::vector<std::uint8_t> bad[] = {{}, {1, 2, 3}, with(0, 'Z'), with(2, 7), with(3, 2), unknown,
                                             std::vector<std::uint8_t>(400, 0xFF)};
    for (const auto& b : bad) osSend(link, b.data(), b.size());
    // One wait covers the whole batch, as an answer to any of them would make the socket readable.
    EXPECT_FALSE(readableWithin(link, 300));  // no answer to any of them
    sleepMs(100);
    // Most of the bad datagrams still carry red 44, so 0 shows that they had no effect either.
    EXPECT_EQ(sim.latest(77).red, 0);

    // The untouched command on the same socket must be answered, which shows that the silence
    // above came from the contents and not from a dead link.
    osSend(link, good.data(), good.size());
    ASSERT_TRUE(readableWithin(link, 2000));
    std::uint8_t reply[64];
    const long n = osReceive(link, reply, sizeof reply);
    ASSERT_GT(n, 0);
    robotlink::State s;
    ASSERT_TRUE(robotlink::decodeState(reply, static_cast<std::size_t>(n), &s));
    EXPECT_EQ(s.sequence, 9u);
    EXPECT_EQ(s.address, 77);
    // The answer can arrive before the trace has a row with the new colour, hence the polling.
    EXPECT_TRUE(waitUntil([&] { return sim.latest(77).red == 44; }, 2000));
    osClose(link);
}

}  // namespace
