// Robot identification: which robot is which particle. Single (one robot
// spins per round) and binary (robot j spins in the rounds whose bit is set
// in j + 1) are two strategies of one round loop.
#ifndef CONTROLLER_IDENTIFICATION_H
#define CONTROLLER_IDENTIFICATION_H

#include <string>
#include <vector>

#include "Capacity.h"

// What the rounds came to: the address for each index (particle), 0 where
// no robot was matched, and what went wrong, as lines for the operator.
struct IdentifyResult {
    int tempAddress[kMaxRobots] = {};  // per particle id (the particle table's capacity)
    std::vector<std::string> notes;
};

// n robots, addresses[j] the j-th's, among the particle ids 0..particles-1
// (n when fewer are given); the notes name robots by their addresses.
// Single: particleOfRobot[j] is the particle that swung while robot j spun
// (-1 for none); two robots on one particle leave it to the later one.
IdentifyResult decodeSingle(const int* particleOfRobot, const int* addresses, unsigned int n,
                            unsigned int particles = 0);
// Binary: codeOf[i] holds bit k when particle i swung in round k; a code
// names robot code - 1. A code naming no robot, or two particles naming one
// robot, leave every index unmatched.
IdentifyResult decodeBinary(const unsigned int* codeOf, const int* addresses, unsigned int n,
                            unsigned int particles = 0);
// Rounds the binary identification needs for n robots: the bits of code n.
unsigned int binaryRounds(unsigned int n);

// Spins each robot in turn and matches it to the particle that swings.
// 0 when every robot index got an address, 1 otherwise (also when the
// tracker was lost meanwhile: the robots are stopped and it says why).
int identifyRobotParticles();
// Identifies in about log2(N + 1) rounds for N robots. 0 when every robot
// index got an address, 1 otherwise (saying which robots).
int identifyRobotsBinary();

// The start and the end every way of identifying shares, for those in files
// of their own: every typed robot reachable, standing, its mark on; then the
// robots matched (tempAddress per particle id, 0..particles-1) take indices
// 0.. in their particles' order. 0 when every robot was matched (or the run
// goes on without the others), 1 otherwise, as identifyRobotParticles.
void beginIdentificationRun();
int endIdentificationRun(const int* tempAddress, unsigned int particles);

// [px] How far a mark of the doubted robots must go from where it stood
// while its robot spins for that robot to be its own: a 60 degree turn
// moves a rear mark half a diameter behind the centre by 15 px.
const double kDoubtSwingPixels = 12.0;
// Which of the doubted robots' marks each of them is, by their codes:
// swing[q * n + m] is how far candidate mark m went from where it stood in
// round q (robot j spins in the rounds whose bit is set in j + 1). Every
// robot matched to one mark, or the result's tempAddress is all 0 and its
// notes say why.
IdentifyResult decodeDoubted(const double* swing, unsigned int rounds, const int* addresses, unsigned int n);
// Identifies the doubted robots who (indices) among their own marks alone,
// the others standing meanwhile: a few short rounds. When that does not
// match every one of them, the whole identification runs. 0 when done,
// as identifyBecause otherwise.
int identifyDoubted(const std::vector<unsigned int>& who, const std::string& cause);

// Identifications after the start (identifyBecause) since the reset.
unsigned int reidentificationCount();
void resetReidentificationCount();

#endif
