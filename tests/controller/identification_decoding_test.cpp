// Identification's decoding alone: what the rounds saw, to addresses and notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Identification.h"

namespace {

// The decoding alone: what the rounds saw, to addresses and notes.
TEST(IdentificationDecoding, SingleRounds) {
    struct Case { const char* name; std::vector<int> particleOfRobot; std::vector<int> expected; std::vector<std::string> notes; };
    const int addresses[4] = {11, 22, 33, 44};
    const std::vector<Case> cases = {
        {"a permutation", {2, 0, 3, 1}, {22, 44, 11, 33}, {}},
        {"one not seen", {1, -1}, {0, 11}, {"identification: robot 22 was not seen moving\n"}},
        {"two on one particle: the later keeps it", {2, 2, 0},
         {33, 0, 22},
         {"identification: robot 11 moved the same mark (particle 2) as robot 22\n"}},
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
         {"particle of robot 0 = 1 (code 1)\n", "identification: robot 22 was not seen in its rounds\n"}},
        {"a code naming no robot fails every index", {3, 1}, {0, 0},
         {"identification: particle 0 swung in rounds that name no robot (code 3)\n",
          "particle of robot 0 = 1 (code 1)\n", "identification: robot 22 was not seen in its rounds\n"}},
        {"two particles, one code", {1, 1}, {0, 0},
         {"particle of robot 0 = 0 (code 1)\n", "identification: particles 0 and 1 both show robot 11\n",
          "identification: robot 22 was not seen in its rounds\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int n = static_cast<unsigned int>(c.codeOf.size());
        const IdentifyResult r = decodeBinary(c.codeOf.data(), addresses, n);
        EXPECT_EQ(std::vector<int>(r.tempAddress, r.tempAddress + n), c.expected);
        EXPECT_EQ(r.notes, c.notes);
    }
}

// Codes run from 1 to the number of robots, so the highest code's bit length is the number of
// rounds: 3 is 11 in binary and takes 2, 4 is 100 and takes 3.
TEST(IdentificationDecoding, RoundsAreTheBitsOfTheLastCode) {
    struct Case { unsigned int robots, rounds; };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{7, 3}, Case{8, 4}, Case{100, 7}}) {
        EXPECT_EQ(binaryRounds(c.robots), c.rounds) << c.robots;
    }
}

}  // namespace
