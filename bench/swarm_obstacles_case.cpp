// One case of swarm_obstacles_bench.sh: a swarm run of the real controller
// against the real arena-sim with old or foreign marks, its contacts read
// from arena-sim's trace. Prints one line of figures.
//   occlude F  ring30: one robot's mark hidden F s of every 2 s for the run
//   lost       ring30: the mark of a robot under way hidden 1.5 s, ten times
//   muted      loop12: the robot numbered last ignores the radio, its mark lit, left out (--skip-missing)
//   freeze     grid100 (or ROBOTS=30 ring30): the tracker stops sending for 1.5 s, six times
// Environment: SEED (5), SECONDS (90: how long the occlusion and muted runs drive).
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "controller_process.h"
#include "sim_process.h"
#include "swarm_trace.h"
#include "trace_reader.h"
#include "tracker_proxy.h"
#include "wait_until.h"

namespace {

// A swarm run of the real controller on the pattern file named.
std::vector<std::string> swarmArgs(int trackerPort, int robots, const std::string& pattern,
                                   std::vector<std::string> extra = {}) {
    return swarmRunArgs(trackerPort, robots, std::string(PATTERNS_DIR) + "/" + pattern, std::move(extra));
}

// "steps S arrived A" from the controller's last line.
std::string stepsOf(const std::string& out) {
    std::smatch m;
    std::string last = "steps - arrived -";
    std::string::const_iterator from = out.begin();
    while (std::regex_search(from, out.end(), m, std::regex("([0-9]+) steps, every robot arrived at ([0-9]+)"))) {
        last = "steps " + m[1].str() + " arrived " + m[2].str();
        from = m.suffix().first;
    }
    return last;
}

int fail(const std::string& why, const ControllerProcess* c) {
    std::fprintf(stderr, "swarm_obstacles_case: %s\n", why.c_str());
    if (c != nullptr) {
        const std::string out = c->output();
        std::fprintf(stderr, "%s\n", out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: swarm_obstacles_case occlude F | lost | muted | freeze", nullptr);
    const std::string kind = argv[1];
    const std::string seed = std::getenv("SEED") ? std::getenv("SEED") : (kind == "muted" ? "21" : "5");
    const double seconds = std::getenv("SECONDS_DRIVEN") ? std::atof(std::getenv("SECONDS_DRIVEN")) : 90;
    if (kind == "occlude" || kind == "lost") {
        const double hidden = kind == "occlude" && argc > 2 ? std::atof(argv[2]) : 0;
        SimProcess sim({"--seed", seed, "--robots", "30"});
        if (!sim.ok()) return fail("arena-sim did not start", nullptr);
        Trace trace(sim.tracePath());
        TrackerProxy proxy(sim.trackerPort());
        ControllerProcess controller(swarmArgs(proxy.port(), 30, "ring30.json"), sim.gateway(), false);
        if (!controller.waitFor("Formed: every robot at its first point after", 240000)) {
            return fail("never formed", &controller);
        }
        const double from = trace.now();
        long contacts = 0, own = 0;
        double blind = 0;
        if (kind == "occlude") {
            const int robot = 2001;
            const int particle = trace.latest(robot).particle;
            while (trace.now() < from + seconds) {
                proxy.dropParticle(particle);
                sleepMs(static_cast<int>(hidden * 1000));
                proxy.dropParticle(-1);
                sleepMs(static_cast<int>((2 - hidden) * 1000));
            }
            const std::vector<TraceRow> rows = trace.rows(0, 0, from + seconds);
            contacts = contactsBegun(rows, from, from + seconds, robot, &own);
        } else {
            for (int round = 0; round < 10; ++round) {
                int robot = 0;
                if (!waitUntil([&] { return (robot = fastestNow(trace, 30)) != 0; }, 60000)) {
                    return fail("nobody under way", &controller);
                }
                const double at = trace.now();
                proxy.dropParticle(trace.latest(robot).particle);
                sleepMs(1500);
                proxy.dropParticle(-1);
                const double back = trace.now();
                waitUntil([&] { return trace.now() > back + 3; }, 10000);
                const std::vector<TraceRow> rows = trace.rows(0, at - 1, back + 3);
                long mine = 0;
                contacts += contactsBegun(rows, at, back + 3, robot, &mine);
                own += mine;
                blind = std::fmax(blind, farthestFrom(rows, robot, at, back));
            }
        }
        controller.signal(SIGINT);
        controller.wait(20000);
        std::printf("%s %s contacts %ld with-hidden %ld blind-cm %.2f %s\n", kind.c_str(),
                    kind == "occlude" ? argv[2] : "1.5", contacts, own, blind, stepsOf(controller.output()).c_str());
        return 0;
    }
    if (kind == "muted") {
        int muted = 0;
        {
            SimProcess probe({"--seed", seed, "--robots", "12"});
            std::vector<TraceRow> first;
            if (!probe.ok() || !waitUntil([&] { return (first = probe.trace()).size() >= 12; }, 10000)) {
                return fail("arena-sim did not start", nullptr);
            }
            for (std::size_t i = 0; i < 12; ++i) {
                if (first[i].particle == 11) muted = first[i].address;
            }
        }
        SimProcess sim(
            {"--seed", seed, "--robots", "12", "--mute", std::to_string(muted), "--lit", std::to_string(muted)});
        if (!sim.ok()) return fail("arena-sim did not start", nullptr);
        Trace trace(sim.tracePath());
        ControllerProcess controller(swarmArgs(sim.trackerPort(), 12, "loop12.json", {"--skip-missing"}),
                                     sim.gateway(), false);
        if (!controller.waitFor("robots round ", 240000)) return fail("never drove", &controller);
        const double from = trace.now();
        waitUntil([&] { return trace.now() > from + seconds; }, static_cast<int>(seconds * 1000) + 60000);
        controller.signal(SIGINT);
        controller.wait(20000);
        long own = 0;
        const long contacts = contactsBegun(trace.rows(0, 0, from + seconds), from, from + seconds, muted, &own);
        std::printf("muted %d contacts %ld with-muted %ld %s\n", muted, contacts, own,
                    stepsOf(controller.output()).c_str());
        return 0;
    }
    if (kind == "freeze") {
        const int robots = std::getenv("ROBOTS") ? std::atoi(std::getenv("ROBOTS")) : 100;
        const std::string pattern = robots == 30 ? "ring30.json" : "grid100.json";
        SimProcess sim({"--seed", seed, "--robots", std::to_string(robots)});
        if (!sim.ok()) return fail("arena-sim did not start", nullptr);
        Trace trace(sim.tracePath());
        TrackerProxy proxy(sim.trackerPort());
        ControllerProcess controller(swarmArgs(proxy.port(), robots, pattern), sim.gateway(), false);
        if (!controller.waitFor("robots round ", 400000)) return fail("never drove", &controller);
        long contacts = 0;
        int withContacts = 0;
        double blind = 0;
        for (int round = 0; round < 6; ++round) {
            if (!waitUntil([&] { return fastestNow(trace, robots) != 0; }, 60000)) {
                return fail("nobody under way", &controller);
            }
            proxy.stall(true);
            sleepMs(1500);
            const int lastFrame = proxy.lastFrameForwarded();
            proxy.stall(false);
            const double last = trace.frameTime(lastFrame), back = trace.now();
            waitUntil([&] { return trace.now() > back + 2; }, 10000);
            const std::vector<TraceRow> rows = trace.rows(0, last - 1, back + 2);
            long own = 0;
            const long c = contactsBegun(rows, last, back + 2, 0, &own);
            contacts += c;
            withContacts += c > 0;
            for (int a = 2001; a <= 2000 + robots; ++a) blind = std::fmax(blind, farthestFrom(rows, a, last, back));
            sleepMs(3000);
        }
        controller.signal(SIGINT);
        controller.wait(20000);
        std::printf("freeze %d contacts %ld stalls-with-contacts %d/6 blind-cm %.2f\n", robots, contacts,
                    withContacts, blind);
        return 0;
    }
    return fail("no case " + kind, nullptr);
}
