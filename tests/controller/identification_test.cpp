// Robot identification and scale calibration against a loopback tracker
// whose particles swing when the fake link spins the matching robot.
#include <gtest/gtest.h>

#include "Calibration.h"
#include "Identification.h"
#include "controller_fixture.h"

namespace {

// What the tracker reports while one robot spins: x positions per particle.
using Swing = std::map<int, std::vector<double>>;

class Identification : public ControllerTest {
protected:
    std::map<int, Swing> swingOf;  // robot address -> what its spin shows
    std::map<int, double> restX;   // particles reported at rest before the spins

    void SetUp() override {
        ControllerTest::SetUp();
        clockStep = 20 * kMs;  // every clock reading is 20 ms later
        connectTracker();
        fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
        // A live tracker sends frames all the time; one that falls silent
        // ends the identification, so this one keeps talking.
        fakeLink.onConfirm = [this] { server.send("\r\n"); };
    }
    // When a robot starts spinning, the tracker shows what swingOf says for it.
    void showSpin(const std::string& op, int address, int value) {
        if (op != "setRightSpeed" || value != 20 || !swingOf.count(address)) return;
        std::string bytes;
        for (const auto& p : swingOf[address]) {
            for (double x : p.second) bytes += ownRead(particle(p.first, x, 240.0));
        }
        ASSERT_TRUE(server.send(bytes));
    }
    // Runs one identification of a case from a fresh tracker; checks the new
    // order and what the link was told; returns what was printed.
    std::string runCase(const struct IdCase& c, int (*identify)());
    void start(std::vector<int> typed) {
        numRobotsToControl = static_cast<unsigned int>(typed.size());
        for (unsigned int i = 0; i < typed.size(); ++i) robots[i].robotAddress = initAddress[i] = typed[i];
        std::string rest;
        for (const auto& p : restX) rest += ownRead(particle(p.first, p.second, 240.0));
        if (!rest.empty()) deliver(rest);
    }
};

struct IdCase {
    const char* name;
    std::vector<int> typed;
    std::map<int, Swing> swings;
    std::vector<int> expected;
    int result;
};

std::string Identification::runCase(const IdCase& c, int (*identify)()) {
    resetFakeLink();
    SetUp();
    swingOf = c.swings;
    start(c.typed);
    captureScreen();
    EXPECT_EQ(identify(), c.result);
    std::string out = capturedScreen();
    for (std::size_t i = 0; i < c.typed.size(); ++i) EXPECT_EQ(robots[i].robotAddress, c.expected[i]) << i;
    EXPECT_EQ(fakeLink.lastAddressList, c.expected);
    trackerSource.Close();
    return out;
}

TEST_F(Identification, MatchesSpinsToParticles) {
    const std::vector<IdCase> cases = {
        {"permutation", {11, 22, 33, 44},
         {{11, {{2, {300, 320}}}}, {22, {{0, {100, 120}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}},
         {22, 44, 11, 33}, 0},
        {"two robots on one particle: the later wins", {11, 22, 33, 44},
         {{11, {{2, {300, 320}}}}, {22, {{2, {300, 320}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}},
         {0, 44, 22, 33}, 1},
        {"15.0 px is not a swing", {11, 22}, {{11, {{1, {100, 115}}}}, {22, {{0, {200, 215.1}}}}}, {22, 0}, 1},
        {"highest swinging id wins", {11, 22, 33},
         {{11, {{0, {100, 130}}, {2, {300, 330}}}}, {22, {{1, {200, 230}}}}, {33, {{0, {100, 130}}}}},
         {33, 22, 11}, 0},
        {"x = 0 never lowers the minimum", {11}, {{11, {{0, {0, 10, 24}}}}}, {0}, 1},
        {"a robot not seen at all", {11, 22}, {{11, {{1, {100, 140}}}}}, {0, 11}, 1},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = runCase(c, identifyRobotParticles);
        EXPECT_EQ(out.find("identification failed; trying again") != std::string::npos, c.result == 1);
    }
}

// In rounds: robot j (code j + 1) spins in every round whose bit its code
// has; a particle's rounds spell its robot's code.
TEST_F(Identification, BinaryRoundsMatchCodesToParticles) {
    const std::vector<IdCase> cases = {
        {"permutation", {11, 22, 33, 44},
         {{11, {{2, {300, 320}}}}, {22, {{0, {100, 120}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}},
         {22, 44, 11, 33}, 0},
        {"a robot never seen", {11, 22, 33}, {{11, {{1, {100, 130}}}}, {33, {{0, {300, 330}}}}}, {33, 11, 0}, 1},
        {"two particles show one code", {11, 22}, {{11, {{0, {100, 130}}, {1, {200, 230}}}}, {22, {}}}, {0, 0}, 1},
        {"seen in a round it should not spin in", {11, 22},
         {{11, {{0, {100, 130}}}}, {22, {{0, {100, 130}}, {1, {200, 230}}}}}, {0, 0}, 1},
    };
    const char* says[] = {"", "robot 1 (address 22) was not seen in its rounds",
                          "particles 0 and 1 both show robot 0 (address 11)", "particle 0 swung in rounds that name no robot (code 3)"};
    int k = 0;
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = runCase(c, identifyRobotsBinary);
        EXPECT_NE(out.find(says[k++]), std::string::npos) << out;
    }
}

// What belongs to a robot (LED levels, last turn, heading, odometry) moves
// with its address when identification gives it another index; what belongs
// to the index (its target) stays.
TEST_F(Identification, RobotStateFollowsItsAddressToItsNewIndex) {
    swingOf = {{11, {{2, {300, 320}}}}, {22, {{0, {100, 120}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}};
    start({11, 22, 33, 44});
    for (unsigned int i = 0; i < 4; ++i) {
        const int v = static_cast<int>(i) + 1;  // robot 11 has 1s, 22 2s, ...
        robots[i].redLed = v;
        robots[i].greenLed = 10 * v;
        robots[i].blueLed = 20 * v;
        robots[i].rotToTargetPrev = 30.0 * v;
        robots[i].filteredTheta = 40.0 * v;
        robots[i].robTheta = 50 * v;
        robots[i].targetX = 1000 + v;  // of the index
    }
    captureScreen();
    ASSERT_EQ(identifyRobotParticles(), 0);
    capturedScreen();
    // The new order is 22, 44, 11, 33.
    const int owner[4] = {2, 4, 1, 3};
    for (unsigned int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int v = owner[i];
        EXPECT_EQ(robots[i].robotAddress, 11 * v);
        EXPECT_EQ(robots[i].redLed, v);
        EXPECT_EQ(robots[i].greenLed, 10 * v);
        EXPECT_EQ(robots[i].blueLed, 20 * v);
        EXPECT_DOUBLE_EQ(robots[i].rotToTargetPrev, 30.0 * v);
        EXPECT_DOUBLE_EQ(robots[i].filteredTheta, 40.0 * v);
        EXPECT_EQ(robots[i].robTheta, 50 * v);
        EXPECT_EQ(robots[i].targetX, 1000 + static_cast<int>(i) + 1);
    }
    // Identified again in another order, from the order just found: the
    // levels still follow the robots.
    resetFakeLink();
    fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
    fakeLink.onConfirm = [this] { server.send("\r\n"); };
    initAddress[0] = 22, initAddress[1] = 44, initAddress[2] = 11, initAddress[3] = 33;
    swingOf = {{11, {{0, {100, 120}}}}, {22, {{1, {200, 220}}}}, {33, {{2, {300, 320}}}}, {44, {{3, {400, 420}}}}};
    captureScreen();
    ASSERT_EQ(identifyRobotsBinary(), 0);
    capturedScreen();
    for (unsigned int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(robots[i].robotAddress, 11 * static_cast<int>(i + 1));
        EXPECT_EQ(robots[i].redLed, static_cast<int>(i + 1));
        EXPECT_DOUBLE_EQ(robots[i].filteredTheta, 40.0 * (i + 1));
    }
}

// The decoding alone: what the rounds saw, to addresses and notes.
TEST(IdentificationDecoding, SingleRounds) {
    struct Case { const char* name; std::vector<int> particleOfRobot; std::vector<int> expected; std::vector<std::string> notes; };
    const int addresses[4] = {11, 22, 33, 44};
    const std::vector<Case> cases = {
        {"a permutation", {2, 0, 3, 1}, {22, 44, 11, 33}, {}},
        {"one not seen", {1, -1}, {0, 11}, {"identification: robot 1 (address 22) was not seen moving\n"}},
        {"two on one particle: the later keeps it", {2, 2, 0},
         {33, 0, 22},
         {"identification: robot 0 (address 11) moved the same particle 2 as a later robot\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int n = static_cast<unsigned int>(c.particleOfRobot.size());
        const IdentifyResult r = decodeSingle(c.particleOfRobot.data(), addresses, n);
        EXPECT_EQ(std::vector<int>(r.tempAddress, r.tempAddress + n), c.expected);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(IdentificationDecoding, BinaryCodes) {
    struct Case { const char* name; std::vector<unsigned int> codeOf; std::vector<int> expected; std::vector<std::string> notes; };
    const int addresses[4] = {11, 22, 33, 44};
    const std::vector<Case> cases = {
        {"a permutation", {2, 4, 1, 3}, {22, 44, 11, 33},
         {"particle of robot 1 = 0 (code 2)\n", "particle of robot 3 = 1 (code 4)\n", "particle of robot 0 = 2 (code 1)\n",
          "particle of robot 2 = 3 (code 3)\n"}},
        {"a particle that did not move", {0, 1}, {0, 11},
         {"particle of robot 0 = 1 (code 1)\n", "identification: robot 1 (address 22) was not seen in its rounds\n"}},
        {"a code naming no robot fails every index", {3, 1}, {0, 0},
         {"identification: particle 0 swung in rounds that name no robot (code 3)\n",
          "particle of robot 0 = 1 (code 1)\n", "identification: robot 1 (address 22) was not seen in its rounds\n"}},
        {"two particles, one code", {1, 1}, {0, 0},
         {"particle of robot 0 = 0 (code 1)\n", "identification: particles 0 and 1 both show robot 0 (address 11)\n",
          "identification: robot 1 (address 22) was not seen in its rounds\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int n = static_cast<unsigned int>(c.codeOf.size());
        const IdentifyResult r = decodeBinary(c.codeOf.data(), addresses, n);
        EXPECT_EQ(std::vector<int>(r.tempAddress, r.tempAddress + n), c.expected);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(IdentificationDecoding, RoundsAreTheBitsOfTheLastCode) {
    struct Case { unsigned int robots, rounds; };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{7, 3}, Case{8, 4}, Case{100, 7}}) {
        EXPECT_EQ(binaryRounds(c.robots), c.rounds) << c.robots;
    }
}

TEST_F(Identification, TimeSpentIdentifyingIsNoMissedStep) {
    swingOf = {{11, {{2, {300, 320}}}}, {22, {{0, {100, 120}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}};
    start({11, 22, 33, 44});
    startControllerClocks();  // the last step: just before the identification began
    const ULONGLONG before = stepSchedule().nextStepSteady;
    captureScreen();
    ASSERT_EQ(identifyUntilDone(), 0);
    capturedScreen();
    // Seconds of spinning went by; the next step's 4 s count from the end.
    EXPECT_GT(stepSchedule().nextStepSteady, before + 4000 * kMs);
    EXPECT_LE(clockTicks - stepSchedule().nextStepSteady, 100 * kMs);
    EXPECT_EQ(stepSchedule().nextStepTime64, stepSchedule().nextStepSteady - clockStep);  // the wall stamp taken with it
}

TEST_F(Identification, BinaryRoundsGrowWithTheLogarithmOfTheRobots) {
    struct Case { unsigned int robots, rounds; };
    for (const Case& c : {Case{1, 1}, Case{3, 2}, Case{4, 3}, Case{12, 4}, Case{100, 7}}) {
        SCOPED_TRACE(c.robots);
        resetFakeLink();
        SetUp();
        clockStep = 1 * kMs;  // a 300-byte read per ms: a round's many swings all fit its 1.5 s
        std::vector<int> typed;
        for (unsigned int j = 0; j < c.robots; ++j) {
            typed.push_back(static_cast<int>(1000 + j));
            swingOf[1000 + static_cast<int>(j)] = {{static_cast<int>(j), {100, 130}}};
        }
        start(typed);
        captureScreen();
        EXPECT_EQ(identifyRobotsBinary(), 0);
        std::string out = capturedScreen();
        unsigned int rounds = 0;
        for (std::size_t at = 0; (at = out.find("round ", at)) != std::string::npos; ++at) ++rounds;
        EXPECT_EQ(rounds, c.rounds);
        for (unsigned int i = 0; i < c.robots; ++i) EXPECT_EQ(robots[i].robotAddress, static_cast<int>(1000 + i));
        trackerSource.Close();
    }
}

TEST_F(Identification, PrintsBothAddressBlocksAndLeavesRobotsStanding) {
    swingOf = {{11, {{2, {300, 320}}}}, {22, {{0, {100, 120}}}}, {33, {{3, {400, 420}}}}, {44, {{1, {200, 220}}}}};
    start({11, 22, 33, 44});
    robots[2].targetNotReachedCount = 3;
    for (unsigned int i = 0; i < 4; ++i) robots[i].targetReached = 1;
    stepIsDue(0);  // every robot arrived once
    ASSERT_EQ(stepSchedule().allRobsReachDestFirstTime, 1);
    captureScreen();
    ASSERT_EQ(identifyRobotParticles(), 0);
    std::string out = capturedScreen();
    const char* expected[] = {"robot addr=11, particle id=0\n", "robot addr=22, particle id=1\n",
                              "robot addr=33, particle id=2\n", "robot addr=44, particle id=3\n", "robot 0\n",
                              "particle of robot 0 = 2 (diff=20.000000)\n", "robot 1\n", "robot 2\n", "robot 3\n",
                              "particle of robot 3 = 1 (diff=20.000000)\n", "robot addr=22, particle id=0\n",
                              "robot addr=44, particle id=1\n", "robot addr=11, particle id=2\n",
                              "robot addr=33, particle id=3\n"};
    std::size_t at = 0;
    for (const char* line : expected) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(robots[2].targetNotReachedCount, 0);
    EXPECT_EQ(stepSchedule().allRobsReachDestFirstTime, 0);
    // Each robot stops after its spin; all stand with marks on and avoidance off.
    std::vector<std::string> spins = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
    ASSERT_GE(spins.size(), 2u);
    EXPECT_EQ(spins[spins.size() - 2], "setLeftSpeed 44 0");
    EXPECT_EQ(spins.back(), "setRightSpeed 44 0");
    EXPECT_EQ(fakeLink.callsOf({"disableObstacleAvoidance"}).size(), 4u);
    std::vector<std::string> ir = fakeLink.callsOf({"turnOnBackIR"});
    EXPECT_EQ(ir.back(), "turnOnBackIR 33 0");  // the final block, in particle order
}

TEST_F(Identification, StopRequestEndsTheWaitAtOnce) {
    start({11, 22});
    stopRequested = 1;
    captureScreen();
    EXPECT_EQ(identifyRobotParticles(), 1);
    capturedScreen();
    EXPECT_EQ(fakeLink.callsOf({"setRobotAddresses"}).size(), 1u);  // the typed list only, no new order
    for (const std::string& c : fakeLink.callsOf({"setRightSpeed"})) EXPECT_EQ(c.substr(c.size() - 2), " 0");
}

// A tracker lost under a spin ends the run there: robots stopped, the reason
// said, no further robot spun and no "trying again" on a blind table.
TEST_F(Identification, ATrackerLostMidwayEndsTheRunWithRobotsStopped) {
    struct Case { const char* name; bool close; const char* says; };
    for (const Case& c : {Case{"silent", false, "identification: the tracker fell silent; robots stopped"},
                          Case{"closed", true, "identification: the tracker closed the connection; robots stopped"}}) {
        SCOPED_TRACE(c.name);
        resetFakeLink();
        SetUp();
        start({11, 22, 33});
        fakeLink.onConfirm = nullptr;  // from now on the tracker says nothing more
        if (c.close) server.closeClient();
        captureScreen();
        EXPECT_EQ(identifyRobotParticles(), 1);
        std::string out = capturedScreen();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("trying again"), std::string::npos);
        int spins = 0;
        for (const std::string& call : fakeLink.callsOf({"setRightSpeed"})) spins += call.substr(call.size() - 3) == " 20";
        EXPECT_LE(spins, 1);  // the first spin at most: the tracker was gone before the second
        std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
        for (std::size_t k = speeds.size() - 6; k < speeds.size(); ++k) {
            EXPECT_EQ(speeds[k].substr(speeds[k].size() - 2), " 0") << speeds[k];  // all three stopped last
        }
        trackerSource.Close();
    }
}

TEST_F(Identification, CalibrationEndsWhenTheTrackerCloses) {
    start({101, 102});
    fakeLink.onConfirm = nullptr;
    server.closeClient();
    captureScreen();
    EXPECT_EQ(computePixelToCmFactor(), 0.0);
    std::string out = capturedScreen();
    EXPECT_NE(out.find("calibration: the tracker closed the connection; robots stopped"), std::string::npos) << out;
    std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
    EXPECT_EQ(speeds.back(), "setRightSpeed 102 0");
}

// Before any identification (start-up, space, re-identification), a lost
// tracker is waited for with every robot stopped; Q or a signal ends the wait.
TEST_F(Identification, IdentificationWaitsForALostTrackerWithRobotsStopped) {
    start({11, 22});
    fakeLink.onConfirm = nullptr;
    server.closeClient();
    ASSERT_TRUE(waitReadable(sock, 5000));
    char reply[kReplyBufferSize];
    trackerSource.Receive(reply);  // the close is seen
    int polls = 0;
    // Q after a few polls, well before the second in which it would connect again.
    waitingKeyPoll = [] { static int calls = 0; if (++calls > 5) stopRequested = 1; };
    fakeLink.onCall = [&](const std::string& op, int, int) { polls += op == "setRobotAddresses"; };
    captureScreen();
    EXPECT_EQ(identifyUntilDone(), -2);
    std::string out = capturedScreen();
    EXPECT_NE(out.find("closed the connection: robots stopped; connecting again every second"), std::string::npos)
        << out;
    EXPECT_EQ(polls, 0);  // no identification was started meanwhile
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
              (std::vector<std::string>{"setLeftSpeed 11 0", "setRightSpeed 11 0", "setLeftSpeed 22 0",
                                        "setRightSpeed 22 0"}));
}

struct CalibrationCase {
    const char* name;
    Swing swing;  // particle -> x positions while all spin
    double diameter;
};

TEST_F(Identification, CalibrationTakesTheLowestClearlyMovingIndex) {
    const std::vector<CalibrationCase> cases = {
        {"one robot swings 30 px", {{1, {300, 330}}}, 30},
        {"lowest index wins, not the largest swing", {{0, {300, 305}}, {1, {300, 330}}, {2, {300, 340}}}, 30},
        {"exactly 5 px is not accepted", {{0, {300, 305}}, {2, {200, 240}}}, 40},
        {"a mark at 2000 px or more is measured from 2000", {{0, {2100, 2100}}}, 100},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetRobotTable();  // a fresh particle table for each case
        resetTunables();
        trackerSource.Close();
        connectTracker();
        start({101, 102, 103});
        swingOf.clear();
        swingOf[101] = c.swing;  // one spin hook sends what the camera sees
        captureScreen();
        double factor = computePixelToCmFactor();
        std::string out = capturedScreen();
        EXPECT_DOUBLE_EQ(robotDiamPixels, c.diameter);
        EXPECT_DOUBLE_EQ(factor, 4.5 / c.diameter);
        char line[64];
        std::snprintf(line, sizeof line, "delta x = %f\n", c.diameter);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        std::vector<std::string> speeds = fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"});
        EXPECT_EQ(speeds.back(), "setRightSpeed 103 0");  // everyone stopped afterwards
    }
}

TEST_F(Identification, CalibrationTriesAgainWhenNothingSwung) {
    start({101, 102});
    int spins = 0;
    fakeLink.onCall = [&](const std::string& op, int address, int value) {
        if (op == "setRightSpeed" && value == 20 && address == 101) {
            ++spins;
            std::string bytes = spins == 1 ? ownRead(particle(0, 300, 240)) + ownRead(particle(0, 303, 240))
                                           : ownRead(particle(1, 300, 240)) + ownRead(particle(1, 329.5, 240));
            ASSERT_TRUE(server.send(bytes));
        }
    };
    captureScreen();
    double factor = computePixelToCmFactor();
    std::string out = capturedScreen();
    EXPECT_EQ(spins, 2);
    EXPECT_NE(out.find("calibration: no robot's mark swung more than 5 px; trying again"), std::string::npos);
    EXPECT_DOUBLE_EQ(robotDiamPixels, 29.5);
    EXPECT_GT(factor, 0.0);
}

TEST_F(Identification, StartUpLinesAndFirstTargets) {
    trackerPort = server.port();
    trackerSource.Close();  // start-up opens its own connection
    int addresses[2] = {11, 22};
    // Robot 11 is particle 1, robot 22 particle 0; each spin swings 30 px.
    swingOf = {{11, {{1, {300, 330}}}}, {22, {{0, {100, 130}}}}};
    fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
    // Start-up has connected by the first wait for the tracker's bytes.
    bool accepted = false;
    fakeLink.onConfirm = [&] {
        if (!accepted) accepted = server.acceptClient(0);
        if (accepted) server.send("\r\n");
    };
    captureScreen();
    ASSERT_EQ(startPositionController(addresses, 2), 0);
    std::string out = capturedScreen();
    const char* expected[] = {"robot addr=22, particle id=0\n", "robot addr=11, particle id=1\n",
                              "delta x = 30.000000\n",          "pixel to cm factor = 0.150000\n",
                              "radius=15.000000\n",             "low speed thr=0.000000\n",
                              "high speed thr=666.666667\n",    "speed factor = 0.045000\n",
                              "\x1b[2J\x1b[H"};
    std::size_t at = 0;
    for (const char* line : expected) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(robots[0].targetX, 225);
    EXPECT_EQ(robots[0].targetY, 175);
    EXPECT_EQ(robots[1].targetX, 425);
    EXPECT_EQ(robots[1].targetY, 175);
    EXPECT_EQ(robots[1].patternIndex, 1);
    EXPECT_EQ(numRobotsToControl, 2u);
    EXPECT_EQ(swistrackClient.numOfParticles, 2u);
    EXPECT_LE(stepSchedule().nextStepTime64, controlPass().controlFreqUpdateTime64);  // stamped in this order
    EXPECT_LE(controlPass().controlFreqUpdateTime64, stepSchedule().changePatternTime64);
    EXPECT_GT(stepSchedule().nextStepTime64, 0u);
}

TEST_F(Identification, StartUpRefusesWhatItCannotDo) {
    trackerSource.Close();
    int addresses[5] = {1, 2, 3, 4, 5};
    captureScreen();
    testing::internal::CaptureStderr();
    EXPECT_EQ(startPositionController(addresses, 5), -1);
    trackerPort = unusedLoopbackPort();
    EXPECT_EQ(startPositionController(addresses, 4), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = capturedScreen();
    EXPECT_NE(out.find("Cannot control 5 robots: the pattern has 4 points"), std::string::npos) << out;
    EXPECT_NE(err.find("Cannot connect to the tracker at 127.0.0.1:" + std::to_string(trackerPort) +
                       ": connect: Connection refused"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fakeLink.calls.empty());  // nothing was sent to a robot
}

}  // namespace
