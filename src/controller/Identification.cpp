// Robot identification: the one round loop, its two strategies and their decoding.
#include "Identification.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <optional>

#include "Avoidance.h"
#include "Formation.h"
#include "MotionCheck.h"
#include "PositionController.h"
#include "RobotTable.h"
#include "RunState.h"
#include "Schedule.h"
#include "SpinWatch.h"
#include "StatusScreen.h"
#include "TagIdentification.h"
#include "TrackerWatch.h"
#include "Utility.h"
#include "robotlink.h"

namespace {

// [ms] The bounds of identification's waits: the marks settle, then a
// round's robots spin; each ends sooner once the marks show what it waits for.
const ULONGLONG kSettleMs = 500;
const ULONGLONG kSpinMs = 1500;

std::string lineOf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string lineOf(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// The view's progress: round k (from 0) of rounds, these robots spinning.
void showRound(unsigned int k, unsigned int rounds, bool decodeAtEnd) {
    phaseProgress.decodeAtEnd = decodeAtEnd;
    phaseProgress.round = k + 1;
    phaseProgress.rounds = rounds;
    phaseProgress.spinningCount = 0;
}
void showSpinning(int address) {
    if (phaseProgress.spinningCount < static_cast<unsigned int>(kMaxRobots)) {
        phaseProgress.spinning[phaseProgress.spinningCount++] = address;
    }
}
void showFound(int address) {
    for (unsigned int k = 0; k < phaseProgress.foundCount; ++k) {
        if (phaseProgress.found[k] == address) return;
    }
    if (phaseProgress.foundCount < static_cast<unsigned int>(kMaxRobots)) {
        phaseProgress.found[phaseProgress.foundCount++] = address;
    }
}

// What differs between the ways of identifying: how many rounds, who spins
// in a round and how it is stopped, and what a round's swings mean.
class RoundStrategy {
public:
    virtual ~RoundStrategy() = default;
    virtual unsigned int rounds() const = 0;
    // The tracker's particle ids looked at: 0..particles-1 (set before the rounds).
    unsigned int particles = 0;
    // Says which robots spin in round k and spins them (acknowledged);
    // returns how many.
    virtual unsigned int spin(unsigned int k) = 0;
    // Stops them again (acknowledged).
    virtual void stop(unsigned int k) = 0;
    // swing[i]: how far particle i's mark swung in round k [px].
    virtual void swung(unsigned int k, const double* swing) = 0;
    virtual IdentifyResult decode() const = 0;
};

// One robot per round, as the original controller does.
class OneAtATime : public RoundStrategy {
public:
    OneAtATime() { std::fill_n(particleOfRobot, kMaxRobots, -1); }
    unsigned int rounds() const override { return numRobotsToControl; }
    unsigned int spin(unsigned int j) override {
        verbosef("robot %u\n", j);
        showRound(j, numRobotsToControl, false);
        showSpinning(robots[j].robotAddress);
        std::printf("Spinning robot %d (%u of %u)\n", robots[j].robotAddress, j + 1, numRobotsToControl);
        std::fflush(stdout);
        spinRobot(robots[j].robotAddress);
        waitForUpdate(robots[j].robotAddress, kUpdateWaitUs);
        return 1;
    }
    void stop(unsigned int j) override {
        phaseProgress.spinningCount = 0;
        setLeftSpeed(robots[j].robotAddress, 0);
        setRightSpeed(robots[j].robotAddress, 0);
        waitForUpdate(robots[j].robotAddress, kUpdateWaitUs);
    }
    void swung(unsigned int j, const double* swing) override {
        for (unsigned int i = 0; i < particles; ++i) {
            if (swing[i] > kSwingPixels) {
                verbosef("particle of robot %u = %u (diff=%f)\n", j, i, swing[i]);
                particleOfRobot[j] = static_cast<int>(i);  // the highest swinging id wins
                showFound(robots[j].robotAddress);
            }
        }
    }
    IdentifyResult decode() const override {
        int addresses[kMaxRobots];
        addressesOf(addresses);
        return decodeSingle(particleOfRobot, addresses, numRobotsToControl, particles);
    }

private:
    int particleOfRobot[kMaxRobots];
};

// Robot j has code j + 1 and spins in every round k whose bit is set in it.
class BinaryRounds : public RoundStrategy {
public:
    unsigned int rounds() const override { return binaryRounds(numRobotsToControl); }
    unsigned int spin(unsigned int k) override {
        verbosef("round %u:", k);
        showRound(k, rounds(), true);
        unsigned int spinning = 0;
        for (unsigned int j = 0; j < numRobotsToControl; ++j) {
            if (spins(j, k)) {
                verbosef(" %u", j);
                showSpinning(robots[j].robotAddress);
                ++spinning;
            }
        }
        verbosef("\n");
        std::printf("Identification round %u of %u: %u robots spinning\n", k + 1, rounds(), spinning);
        std::fflush(stdout);
        for (unsigned int j = 0; j < numRobotsToControl; ++j) {
            if (spins(j, k)) spinRobot(robots[j].robotAddress);
        }
        commitChanges();
        int addresses[kMaxRobots];
        addressesOf(addresses);
        waitForRobots(addresses, numRobotsToControl, kUpdateWaitUs);
        return spinning;
    }
    void stop(unsigned int) override {
        phaseProgress.spinningCount = 0;
        stopEveryRobot(kUpdateWaitUs);
    }
    void swung(unsigned int k, const double* swing) override {
        for (unsigned int i = 0; i < particles; ++i) {
            if (swing[i] > kSwingPixels) codeOf[i] |= 1u << k;
        }
    }
    IdentifyResult decode() const override {
        int addresses[kMaxRobots];
        addressesOf(addresses);
        return decodeBinary(codeOf, addresses, numRobotsToControl, particles);
    }

private:
    static bool spins(unsigned int j, unsigned int k) { return (((j + 1) >> k) & 1u) != 0; }
    unsigned int codeOf[kMaxParticles] = {};  // per particle: the rounds in which it swung
};

// When the current identification run began [ticks].
ULONGLONG identificationStart64 = 0;

// Every way of identifying starts alike: every robot of the typed list
// reachable, standing with its mark on and avoidance off.
void prepareIdentification() {
    textOverScreen();
    identificationStart64 = steadyTicks();
    // The rounds look at the tracker's own ids: which robot is which is
    // what they find out.
    swistrackClient.renumberAsTracker();
    phaseProgress.round = phaseProgress.rounds = phaseProgress.spinningCount = phaseProgress.foundCount = 0;
    // Robots dropped from the link's list by an earlier failed run must be
    // reachable again before they can be spun.
    setRobotAddresses(initAddress, static_cast<int>(numRobotsToControl));
    reorderRobots(initAddress);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        const int a = robots[i].robotAddress;
        turnOnBackIR(a);
        disableObstacleAvoidance(a);
        setLeftSpeed(a, 0);
        setRightSpeed(a, 0);
    }
    commitChanges();
    waitForRobots(initAddress, numRobotsToControl, kUpdateWaitUs);
    for (unsigned int i = 0; i < numRobotsToControl; ++i) {
        verbosef("robot addr=%d, particle id=%u\n", robots[i].robotAddress, i);
    }
}

// Ends a run when the tracker is lost, the view holds the robots or a stop
// is requested: every robot stands, and nothing measured so far counts.
bool gaveUp(WaitEnd end) {
    if (end == kWaitDone) return false;
    stopEveryRobot(kUpdateWaitUs);
    if (end == kWaitTrackerLost || end == kWaitHeld) {
        std::printf("identification: %s; robots stopped\n", end == kWaitHeld ? "stopped from the view" : trackerLossText());
        std::fflush(stdout);
    }
    return true;
}

// Reads the tracker until every mark live or seen stands still, for at most
// ms: the marks settle before a round, and after its robots stop.
WaitEnd settle(ULONGLONG ms, unsigned int particles, ReportFeed& feed, SpinWatch& watch) {
    watch.begin(particles);
    feed.expectLive(watch, steadyTicks());
    return readTrackerUntil(ms, [&] { return feed.feed(watch) && watch.allStill(ReportFeed::ticksToMs(steadyTicks())); });
}

// The one round loop: set-up, the marks settle, then each round spins its
// robots till each of their marks swung and every other stands (or its
// bound), stops them and lets the marks settle. Nothing when it gave up.
std::optional<IdentifyResult> runRounds(RoundStrategy& strategy) {
    double swing[kMaxParticles];
    prepareIdentification();
    const unsigned int particles = strategy.particles;
    ReportFeed feed(particles);
    SpinWatch watch;
    if (gaveUp(settle(kSettleMs, particles, feed, watch))) return std::nullopt;

    const unsigned int rounds = strategy.rounds();
    for (unsigned int k = 0; k < rounds; ++k) {
        const unsigned int spinning = strategy.spin(k);
        watch.begin(particles);
        feed.expectLive(watch, steadyTicks());
        WaitEnd end = readTrackerUntil(kSpinMs, [&] {
            return feed.feed(watch) && watch.roundDone(spinning, ReportFeed::ticksToMs(steadyTicks()));
        });
        for (unsigned int i = 0; i < particles; ++i) swing[i] = watch.swing(i);
        strategy.stop(k);
        if (end == kWaitDone) end = settle(kSettleMs, particles, feed, watch);
        if (gaveUp(end)) return std::nullopt;
        strategy.swung(k, swing);
    }
    return strategy.decode();
}

// The gateway as the link reaches it, for the operator.
std::string gatewayName() {
    const char* endpoint = std::getenv("ROBOTLINK_GATEWAY");
    return endpoint != nullptr && endpoint[0] != '\0' ? endpoint : "127.0.0.1:3001";
}

// What the rounds found, in words: the decoding's notes (matches only with
// --verbose), why robots were missed. When no robot answered at all since
// the start of the rounds, the gateway is named instead of every robot.
void sayWhatWasFound(const IdentifyResult& found, unsigned int particles) {
    unsigned int matched = 0;
    for (unsigned int i = 0; i < particles; ++i) matched += found.tempAddress[i] != 0 ? 1u : 0u;
    const bool missing = matched < numRobotsToControl;
    const unsigned long runMs = static_cast<unsigned long>(diffTimeMilliseconds(identificationStart64, steadyTicks()));
    if (missing && robotLinkMsSinceReply() >= runMs) {
        std::printf("identification: the robot gateway at %s is not answering: no robot has answered since "
                    "identification began (is the gateway running, and is ROBOTLINK_GATEWAY right?)\n",
                    gatewayName().c_str());
        return;
    }
    for (const std::string& note : found.notes) {
        if (note.compare(0, 9, "particle ") == 0) {
            verbosef("%s", note.c_str());  // a match: the result lines say it in words
            continue;
        }
        std::string line = note;
        if (line.find("was not seen") != std::string::npos && !line.empty() && line.back() == '\n') {
            line.insert(line.size() - 1, ": a wrong address, a flat battery, or not on the table?");
        }
        std::fputs(line.c_str(), stdout);
    }
}

// The typed robots (of this run's list) that addresses does not hold, as
// "2001, 2009".
std::string notAmong(const int* addresses, unsigned int count) {
    std::string left;
    for (unsigned int k = 0; k < numRobotsToControl; ++k) {
        bool kept = false;
        for (unsigned int i = 0; i < count; ++i) kept = kept || addresses[i] == initAddress[k];
        if (!kept) left += (left.empty() ? "" : ", ") + std::to_string(initAddress[k]);
    }
    return left;
}

// With --skip-missing, the run goes on with the found robots, indices
// 0..found-1: the others leave it (named as missing) and their marks, if
// seen, are no robot's.
void leaveOutMissing(const int* newAddress, unsigned int found) {
    const std::string left = notAmong(newAddress, found);
    screenMessagef("Going on with %u of %u robots (--skip-missing); not found: %s", found, numRobotsToControl,
                   left.c_str());
    for (unsigned int k = 0; k < numRobotsToControl; ++k) {
        bool kept = false;
        for (unsigned int i = 0; i < found; ++i) kept = kept || newAddress[i] == initAddress[k];
        if (!kept && missingCount < static_cast<unsigned int>(kMaxRobots)) missingAddress[missingCount++] = initAddress[k];
    }
    numRobotsToControl = found;
    for (unsigned int i = 0; i < kMaxRobots; ++i) initAddress[i] = i < found ? newAddress[i] : 0;
}

// Every way ends alike: the robots found take indices 0.. in the tracker's
// order of their marks (the particle table renumbered so), the new order (0
// where no robot was matched) to the link, marks on, miss counts cleared.
// 0 when every robot got a mark, or the run goes on without the others.
int finishIdentification(const int* tempAddress, unsigned int particles) {
    const unsigned int n = numRobotsToControl;
    int matched[kMaxParticles];
    unsigned int found = 0;
    for (unsigned int p = 0; p < particles; ++p) {
        if (tempAddress[p] != 0) matched[found++] = static_cast<int>(p);
    }
    const bool whole = found == n;
    const bool goOn = whole || (runSettings().skipMissing && found > 0);
    int newAddress[kMaxRobots] = {};
    if (goOn) {
        int slotOf[kMaxParticles];
        bool isRobots[kMaxParticles] = {};
        for (unsigned int k = 0; k < found; ++k) {
            slotOf[matched[k]] = static_cast<int>(k);
            isRobots[matched[k]] = true;
            newAddress[k] = tempAddress[matched[k]];
        }
        int next = static_cast<int>(found);  // every other mark after the robots', in the tracker's order
        for (int p = 0; p < kMaxParticles; ++p) {
            if (!isRobots[p]) slotOf[p] = next++;
        }
        swistrackClient.renumber(slotOf);
    } else {
        for (unsigned int i = 0; i < n && i < particles; ++i) newAddress[i] = tempAddress[i];
    }
    const std::string notFound = notAmong(newAddress, n);
    reorderRobots(newAddress);
    // A robot's heading learnt while its particle was another's is wrong,
    // and the spins turned them all: every heading is found anew.
    forgetHeadings();
    phaseProgress.round = phaseProgress.spinningCount = phaseProgress.foundCount = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (robots[i].robotAddress == 0) continue;
        showFound(robots[i].robotAddress);
        std::printf("Robot %d is particle %d\n", robots[i].robotAddress, swistrackClient.particleIn(static_cast<int>(i)));
    }
    if (goOn && !whole) leaveOutMissing(newAddress, found);
    int addresses[kMaxRobots];
    addressesOf(addresses);
    setRobotAddresses(addresses, static_cast<int>(numRobotsToControl));
    for (unsigned int i = 0; i < numRobotsToControl; ++i) turnOnBackIR(addresses[i]);
    commitChanges();
    waitForRobots(addresses, numRobotsToControl, kUpdateWaitUs);
    forgetMisses();
    forgetDoubts();
    if (!goOn) {
        if (runSettings().skipMissing) {
            std::printf("identification failed; trying again (no robot found)\n");
        } else {
            std::printf("identification failed; trying again (not found: %s; start with --skip-missing to drive "
                        "the robots found without them)\n",
                        notFound.c_str());
        }
    } else {
        std::printf("identified %u robots in %.1f s\n", numRobotsToControl,
                    static_cast<double>(diffTimeMilliseconds(identificationStart64, steadyTicks())) / 1000.0);
    }
    std::fflush(stdout);
    return goOn ? 0 : 1;
}

// Runs the rounds of strategy; the decoded notes are printed before the end.
int identifyWith(RoundStrategy& strategy) {
    PhaseDuring identifying("identifying");
    // Robots left out earlier may still be seen: every mark of the typed
    // list's count is looked at, whichever ids the found ones have.
    strategy.particles = std::min(numRobotsToControl + missingCount, static_cast<unsigned int>(kMaxParticles));
    const std::optional<IdentifyResult> found = runRounds(strategy);
    if (!found) return 1;
    sayWhatWasFound(*found, strategy.particles);
    return finishIdentification(found->tempAddress, strategy.particles);
}

}  // namespace

namespace {
unsigned int particlesOf(unsigned int n, unsigned int particles) {
    return std::min(std::max(n, particles), static_cast<unsigned int>(kMaxParticles));
}
}  // namespace

IdentifyResult decodeSingle(const int* particleOfRobot, const int* addresses, unsigned int n, unsigned int particles) {
    IdentifyResult r;
    particles = particlesOf(n, particles);
    for (unsigned int j = 0; j < n; ++j) {
        if (particleOfRobot[j] >= 0 && static_cast<unsigned int>(particleOfRobot[j]) < particles) {
            r.tempAddress[particleOfRobot[j]] = addresses[j];
        }
    }
    for (unsigned int j = 0; j < n; ++j) {
        if (particleOfRobot[j] < 0 || static_cast<unsigned int>(particleOfRobot[j]) >= particles) {
            r.notes.push_back(lineOf("identification: robot %d was not seen moving\n", addresses[j]));
        } else if (r.tempAddress[particleOfRobot[j]] != addresses[j]) {
            r.notes.push_back(lineOf("identification: robot %d moved the same mark (particle %d) as robot %d\n",
                                     addresses[j], particleOfRobot[j], r.tempAddress[particleOfRobot[j]]));
        }
    }
    return r;
}

IdentifyResult decodeBinary(const unsigned int* codeOf, const int* addresses, unsigned int n, unsigned int particles) {
    IdentifyResult r;
    int particleOfRobot[kMaxRobots];
    std::fill_n(particleOfRobot, n, -1);
    bool ambiguous = false;
    particles = particlesOf(n, particles);
    for (unsigned int i = 0; i < particles; ++i) {
        const unsigned int code = codeOf[i];
        if (code == 0) continue;  // did not move: no robot, or a robot not seen
        if (code > n) {
            r.notes.push_back(lineOf("identification: particle %u swung in rounds that name no robot (code %u)\n", i, code));
            ambiguous = true;
            continue;
        }
        const unsigned int j = code - 1;
        if (particleOfRobot[j] >= 0) {
            r.notes.push_back(lineOf("identification: particles %d and %u both show robot %d\n", particleOfRobot[j], i,
                                     addresses[j]));
            ambiguous = true;
            continue;
        }
        particleOfRobot[j] = static_cast<int>(i);
        r.notes.push_back(lineOf("particle of robot %u = %u (code %u)\n", j, i, code));
    }
    for (unsigned int j = 0; j < n; ++j) {
        if (particleOfRobot[j] < 0) {
            r.notes.push_back(lineOf("identification: robot %d was not seen in its rounds\n", addresses[j]));
        } else if (!ambiguous) {
            r.tempAddress[particleOfRobot[j]] = addresses[j];
        }
    }
    return r;
}

unsigned int binaryRounds(unsigned int n) {
    unsigned int rounds = 0;
    while (rounds < 32 && (n >> rounds) != 0) ++rounds;
    return rounds;
}

int identifyRobotParticles() {
    OneAtATime strategy;
    return identifyWith(strategy);
}

int identifyRobotsBinary() {
    BinaryRounds strategy;
    return identifyWith(strategy);
}

void beginIdentificationRun() { prepareIdentification(); }
int endIdentificationRun(const int* tempAddress, unsigned int particles) {
    return finishIdentification(tempAddress, particles);
}

namespace {
unsigned int identifiedAgain = 0;  // identifications after the start
}  // namespace

unsigned int reidentificationCount() { return identifiedAgain; }
void resetReidentificationCount() { identifiedAgain = 0; }

int identifyBecause(const std::string& cause) {
    identifyCause = cause;
    ++identifiedAgain;
    // The driving screen goes: its speeds are no longer what the robots do.
    for (unsigned int i = 0; i < numRobotsToControl; ++i) robots[i].lspeed = robots[i].rspeed = 0;
    textOverScreen();
    clearTerminal();
    std::printf("Identifying the robots again: %s (every robot stands meanwhile)\n", cause.c_str());
    std::fflush(stdout);
    keepForScreen("Identified again because " + cause);
    const int done = identifyUntilDone();
    // Robots may have moved or swapped meanwhile: the least travel again.
    if (done == 0 && runSettings().assignOptimal) assignFirstPoints();
    return done;
}

IdentifyResult decodeDoubted(const double* swing, unsigned int rounds, const int* addresses, unsigned int n) {
    unsigned int codeOf[kMaxRobots] = {};
    for (unsigned int q = 0; q < rounds && q < 32; ++q) {
        for (unsigned int m = 0; m < n; ++m) {
            if (swing[q * n + m] > kDoubtSwingPixels) codeOf[m] |= 1u << q;
        }
    }
    IdentifyResult r = decodeBinary(codeOf, addresses, n);
    bool whole = true;
    for (unsigned int m = 0; m < n; ++m) whole = whole && r.tempAddress[m] != 0;
    if (!whole) std::fill_n(r.tempAddress, n, 0);
    return r;
}

namespace {
// [ms] The doubted robots' rounds: they stood already, so a short settle;
// a spin long enough to turn one more than 90 degrees at 20 units (3 rad/s);
// then its stop and its mark at rest.
const ULONGLONG kDoubtSettleMs = 200;
const ULONGLONG kDoubtSpinMs = 600;
const ULONGLONG kDoubtStopMs = 250;

// The rounds over the doubted robots' marks alone; nothing when it gave up.
std::optional<IdentifyResult> doubtedRounds(const std::vector<unsigned int>& who) {
    const unsigned int n = static_cast<unsigned int>(who.size());
    const unsigned int rounds = binaryRounds(n);
    int addresses[kMaxRobots];
    for (unsigned int j = 0; j < n; ++j) addresses[j] = robots[who[j]].robotAddress;
    stopEveryRobot(kUpdateWaitUs);
    for (unsigned int j = 0; j < n; ++j) disableObstacleAvoidance(addresses[j]);
    commitChanges();
    if (gaveUp(readTrackerFor(kDoubtSettleMs))) return std::nullopt;
    std::vector<double> swing(static_cast<std::size_t>(rounds) * n, 0.0);
    double fromX[kMaxRobots], fromY[kMaxRobots];
    for (unsigned int q = 0; q < rounds; ++q) {
        showRound(q, rounds, true);
        for (unsigned int m = 0; m < n; ++m) {
            fromX[m] = swistrackClient.xPos[who[m]];
            fromY[m] = swistrackClient.yPos[who[m]];
        }
        for (unsigned int j = 0; j < n; ++j) {
            if (((j + 1) >> q) & 1u) {
                showSpinning(addresses[j]);
                spinRobot(addresses[j]);
            }
        }
        commitChanges();
        double* out = swing.data() + static_cast<std::size_t>(q) * n;
        WaitEnd end = readTrackerFor(kDoubtSpinMs, [&] {
            for (unsigned int m = 0; m < n; ++m) {
                const double d = std::hypot(swistrackClient.xPos[who[m]] - fromX[m], swistrackClient.yPos[who[m]] - fromY[m]);
                out[m] = std::max(out[m], d);
            }
        });
        phaseProgress.spinningCount = 0;
        stopEveryRobot(kUpdateWaitUs);
        if (end == kWaitDone) end = readTrackerFor(kDoubtStopMs);
        if (gaveUp(end)) return std::nullopt;
    }
    return decodeDoubted(swing.data(), rounds, addresses, n);
}
}  // namespace

int identifyDoubted(const std::vector<unsigned int>& who, const std::string& cause) {
    if (who.empty()) return 0;
    if (runSettings().identifyMode == kIdentifyTags) return identifyBecause(cause);  // a frame, not rounds
    identifyCause = cause;
    ++identifiedAgain;
    for (unsigned int i = 0; i < numRobotsToControl; ++i) robots[i].lspeed = robots[i].rspeed = 0;
    textOverScreen();
    clearTerminal();
    std::string names;
    for (const unsigned int i : who) names += (names.empty() ? "" : ", ") + std::to_string(robots[i].robotAddress);
    std::printf("Identifying the robots again: %s (robots %s among their own marks; every robot stands meanwhile)\n",
                cause.c_str(), names.c_str());
    std::fflush(stdout);
    keepForScreen("Identified again because " + cause + " (robots " + names + ")");
    const ULONGLONG began = steadyTicks();
    std::optional<IdentifyResult> found;
    {
        PhaseDuring identifying("identifying");
        phaseProgress.round = phaseProgress.rounds = phaseProgress.spinningCount = phaseProgress.foundCount = 0;
        found = doubtedRounds(who);
    }
    if (!found) {
        if (abortPending()) return -2;
        return 1;  // the tracker was lost or the view held the robots: the doubts stand, to be settled later
    }
    const unsigned int n = static_cast<unsigned int>(who.size());
    if (found->tempAddress[0] == 0) {
        for (const std::string& note : found->notes) verbosef("%s", note.c_str());
        std::printf("Robots %s are not all among their own marks: every robot is identified again\n", names.c_str());
        std::fflush(stdout);
        --identifiedAgain;  // counted once, by the whole identification
        return identifyBecause(cause);
    }
    // Each robot keeps its own point: where it was going moves with it.
    struct Way {
        int address;
        int targetX, targetY;
        unsigned char patternIndex, targetReached;
    } ways[kMaxRobots];
    for (unsigned int j = 0; j < n; ++j) {
        const Robot& r = robots[who[j]];
        ways[j] = Way{r.robotAddress, r.targetX, r.targetY, r.patternIndex, r.targetReached};
    }
    int addresses[kMaxRobots];
    addressesOf(addresses);
    for (unsigned int m = 0; m < n; ++m) addresses[who[m]] = found->tempAddress[m];
    reorderRobots(addresses);
    setRobotAddresses(addresses, static_cast<int>(numRobotsToControl));
    for (unsigned int m = 0; m < n; ++m) {
        Robot& r = robots[who[m]];
        for (unsigned int j = 0; j < n; ++j) {
            if (ways[j].address != r.robotAddress) continue;
            r.targetX = ways[j].targetX;
            r.targetY = ways[j].targetY;
            r.patternIndex = ways[j].patternIndex;
            r.targetReached = ways[j].targetReached;
        }
        // Learnt from another's mark, or turned by the spins: found anew,
        // turning on the spot as an obstacle while the others drive.
        r.heading.forget();
        r.targetNotReachedCount = 0;
        r.blocked = 0;
        r.missedSamples = r.missedDoubted = 0;
        forgetDoubt(who[m]);
        turnOnBackIR(r.robotAddress);
        std::printf("Robot %d is particle %d\n", r.robotAddress, swistrackClient.particleIn(static_cast<int>(who[m])));
    }
    commitChanges();
    std::printf("identified robots %s again in %.1f s\n", names.c_str(),
                static_cast<double>(diffTimeMilliseconds(began, steadyTicks())) / 1000.0);
    std::fflush(stdout);
    phaseProgress.round = phaseProgress.spinningCount = phaseProgress.foundCount = 0;
    // The time spent identifying is not a target missed.
    restampNextStep();
    return 0;
}

int identifyUntilDone() {
    for (;;) {
        if (!awaitTracker()) return -2;
        const unsigned char mode = runSettings().identifyMode;
        if ((mode == kIdentifyTags     ? identifyRobotsByTags()
             : mode == kIdentifyBinary ? identifyRobotsBinary()
                                       : identifyRobotParticles()) == 0) {
            // The robots get a whole step period from here: the time spent
            // identifying is not a target missed.
            restampNextStep();
            return 0;
        }
        if (abortPending()) return -2;
    }
}
