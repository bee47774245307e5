// Robot identification, single and binary rounds, against a loopback tracker
// whose particles swing when the fake link spins the matching robot.
#include <gtest/gtest.h>

#include "Identification.h"
#include "spinning_tracker.h"

namespace {

class Identification : public SpinningTracker {
protected:
    // Runs one identification of a case from a fresh tracker; checks the new
    // order and what the link was told; returns what was printed.
    std::string runCase(const struct IdCase& c, int (*identify)());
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
    const char* says[] = {"", "robot 22 was not seen in its rounds",
                          "particles 0 and 1 both show robot 11", "particle 0 swung in rounds that name no robot (code 3)"};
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
    RunSettings verbose = runSettings();
    verbose.verbose = true;  // the diagnostic lines too
    setRunSettings(verbose);
    captureScreen();
    ASSERT_EQ(identifyRobotParticles(), 0);
    std::string out = capturedScreen();
    const char* expected[] = {"robot addr=11, particle id=0\n", "robot addr=22, particle id=1\n",
                              "robot addr=33, particle id=2\n", "robot addr=44, particle id=3\n", "robot 0\n",
                              "Spinning robot 11 (1 of 4)\n", "particle of robot 0 = 2 (diff=20.000000)\n",
                              "robot 1\n", "Spinning robot 22 (2 of 4)\n", "robot 2\n", "robot 3\n",
                              "Spinning robot 44 (4 of 4)\n", "particle of robot 3 = 1 (diff=20.000000)\n",
                              "Robot 22 is particle 0\n", "Robot 44 is particle 1\n", "Robot 11 is particle 2\n",
                              "Robot 33 is particle 3\n"};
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

TEST_F(Identification, SaysWhatHappensInWordsAndTheNumbersOnlyWhenVerbose) {
    swingOf = {{11, {{1, {300, 320}}}}, {22, {{0, {100, 120}}}}};
    start({11, 22});
    captureScreen();
    ASSERT_EQ(identifyRobotParticles(), 0);
    const std::string out = capturedScreen();
    for (const char* words : {"Spinning robot 11 (1 of 2)\n", "Spinning robot 22 (2 of 2)\n", "Robot 22 is particle 0\n",
                              "Robot 11 is particle 1\n", "identified 2 robots in "}) {
        EXPECT_NE(out.find(words), std::string::npos) << words << "\n" << out;
    }
    for (const char* number : {"diff=", "robot addr=", "robot 0\n"}) {
        EXPECT_EQ(out.find(number), std::string::npos) << number << "\n" << out;
    }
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

}  // namespace

// Robot 33 never moves (no radio, a wrong address), its mark standing as
// the tracker's first, a middle or the last particle. With --skip-missing
// the three others go on, indices 0..2 in the tracker's order of their
// marks, whichever id the missing one's mark has; 33 is named as missing and
// its mark is filed after theirs, as no robot's. A second identification
// finds them again among the tracker's ids. Without the option the run
// fails, naming 33 by its address and pointing to the option.
TEST_F(Identification, SkipMissingGoesOnWhateverTheMissingRobotsParticle) {
    struct Case {
        const char* name;
        int mutedParticle;
        std::vector<int> order;  // the robots found, in index order
    };
    const Case cases[] = {
        {"first particle", 0, {11, 22, 44}},
        {"a middle particle", 2, {11, 22, 44}},
        {"last particle", 3, {11, 22, 44}},
    };
    struct Mode {
        const char* name;
        int (*identify)();
    };
    for (const Mode& mode : {Mode{"single", identifyRobotParticles}, Mode{"binary", identifyRobotsBinary}}) {
        for (const Case& c : cases) {
            for (const bool skip : {true, false}) {
                SCOPED_TRACE(std::string(mode.name) + ", " + c.name + (skip ? ", --skip-missing" : ", without it"));
                resetFakeLink();
                SetUp();
                RunSettings settings = runSettings();
                settings.skipMissing = skip;
                setRunSettings(settings);
                // The other three take the other particles in address order.
                std::vector<int> others;
                for (int p = 0; p < 4; ++p) {
                    if (p != c.mutedParticle) others.push_back(p);
                }
                swingOf = {{11, {{others[0], {100, 130}}}}, {22, {{others[1], {200, 230}}}}, {44, {{others[2], {300, 330}}}}};
                restX = {{c.mutedParticle, 450.0}, {others[0], 100.0}, {others[1], 200.0}, {others[2], 300.0}};
                start({11, 22, 33, 44});
                captureScreen();
                const int result = mode.identify();
                const std::string out = capturedScreen();
                EXPECT_EQ(out.find("robot 2 (address"), std::string::npos) << out;
                if (!skip) {
                    EXPECT_EQ(result, 1);
                    EXPECT_NE(out.find("identification failed; trying again (not found: 33; start with --skip-missing"),
                              std::string::npos)
                        << out;
                    EXPECT_NE(out.find("identification: robot 33 was not seen"), std::string::npos) << out;
                    EXPECT_EQ(missingCount, 0u);
                    trackerSource.Close();
                    continue;
                }
                ASSERT_EQ(result, 0) << out;
                EXPECT_NE(out.find("Going on with 3 of 4 robots (--skip-missing); not found: 33\n"), std::string::npos) << out;
                ASSERT_EQ(numRobotsToControl, 3u);
                for (unsigned int i = 0; i < 3; ++i) {
                    EXPECT_EQ(robots[i].robotAddress, c.order[i]) << i;
                    // Slot i holds robot i's mark, as the tracker numbered it.
                    EXPECT_EQ(swistrackClient.particleIn(static_cast<int>(i)), others[i]) << i;
                    EXPECT_NE(out.find("Robot " + std::to_string(c.order[i]) + " is particle " + std::to_string(others[i]) + "\n"),
                              std::string::npos)
                        << out;
                }
                EXPECT_EQ(fakeLink.lastAddressList, c.order);
                ASSERT_EQ(missingCount, 1u);
                EXPECT_EQ(missingAddress[0], 33);
                // The missing one's mark: after the robots', where it stood.
                EXPECT_EQ(swistrackClient.slotOf(c.mutedParticle), 3);
                EXPECT_DOUBLE_EQ(swistrackClient.xPos[3], 450.0);
                // New marks of its particle go to its slot too.
                const std::string report = particle(c.mutedParticle, 460.0, 240.0);
                swistrackClient.processData(report.data(), static_cast<int>(report.size()));
                EXPECT_DOUBLE_EQ(swistrackClient.xPos[3], 460.0);

                // Identified again: the three among the tracker's four ids.
                resetFakeLink();
                fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
                fakeLink.onConfirm = [this] { server.send("\r\n"); };
                captureScreen();
                EXPECT_EQ(mode.identify(), 0);
                const std::string again = capturedScreen();
                EXPECT_EQ(again.find("trying again"), std::string::npos) << again;
                ASSERT_EQ(numRobotsToControl, 3u);
                for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(robots[i].robotAddress, c.order[i]) << i;
                EXPECT_EQ(swistrackClient.slotOf(c.mutedParticle), 3);
                EXPECT_EQ(missingCount, 1u);
                trackerSource.Close();
            }
        }
    }
}
