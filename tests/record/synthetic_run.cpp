#include "synthetic_run.h"

#include <cmath>
#include <cstdio>

#include "RunRecorder.h"
#include "ViewSnapshot.h"

using nlohmann::json;

namespace {

const double kFramePeriod = 1.0 / 30;  // [s]
const int kSlots = 421;                // frame slots 0 .. 14.0 s
const double kStepStart[] = {2.1, 6.1, 10.1};  // [s] steps 1, 2, 3
const double kEnd = 14.1;              // [s] the last step's end
const int kPoints[3][2] = {{100, 100}, {500, 100}, {300, 400}};  // [px]
// [s] after its step's start each robot is on its target; < 0: never (it
// stops halfway, 2 s in).
const double kArrival[3][3] = {{1.0, 1.5, 2.0}, {1.2, 1.6, -1}, {0.8, 1.0, 3.0}};

struct Pos {
    double x, y;
};

Pos lerp(Pos a, Pos b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }
Pos point(int k) { return {double(kPoints[k % 3][0]), double(kPoints[k % 3][1])}; }

// 0 before the first step. A step begins exactly at its start and the last one has no end, so
// stepAt(7.0) is 2 and stepAt(14.0) is 3.
int stepAt(double t) {
    int step = 0;
    for (int s = 0; s < 3; ++s) {
        if (t >= kStepStart[s]) step = s + 1;
    }
    return step;
}

// Each step moves a robot one point round the triangle: robot 0 goes to (500, 100), (300, 400) and
// back to (100, 100).
Pos target(int robot, int step) { return step == 0 ? point(robot) : point(robot + step); }

// Where robot stands at t (its centre), and whether it has arrived this step.
Pos position(int robot, double t, bool* arrived) {
    Pos p = point(robot);
    *arrived = false;
    const int step = stepAt(t);
    // Replays the steps so far, because a robot that stopped halfway starts the next one from
    // there. Robot 2 leaves (100, 100) for (500, 100) in step 2: after 1 s it is at (200, 100),
    // and from 2 s on it stands at (300, 100), where step 3 begins.
    for (int s = 1; s <= step; ++s) {
        const Pos goal = target(robot, s);
        const double a = kArrival[s - 1][robot];
        const double u = (s == step ? t : kStepStart[s]) - kStepStart[s - 1];
        if (a > 0) {
            const bool there = u >= a;
            p = there ? goal : lerp(p, goal, u / a);
            if (s == step) *arrived = there;
        } else {
            p = lerp(p, goal, 0.5 * std::min(u / 2.0, 1.0));
        }
    }
    if (robot == 1 && t >= 4.5 && t < 4.8) {  // the contact: 15 px from robot 11
        bool ignored = false;
        // Goes one level deep, as robot 0 does not take this branch. Robot 1 has arrived by then,
        // and *arrived stays true although it is moved off its target.
        const Pos other = position(0, t, &ignored);
        p = {other.x + 15, other.y};
    }
    return p;
}

// The checksum is the XOR of the characters between "$" and "*", as two hex digits: "AB" gives 41
// ^ 42 = 03, so "$AB*03" and CR LF.
std::string sentence(const std::string& body) {
    unsigned char sum = 0;
    for (char c : body) sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(c));
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

std::string frameBytes(int frame, const std::vector<Pos>& marks) {
    std::string bytes = sentence("STEP_START") + sentence("FRAMENUMBER," + std::to_string(frame));
    for (std::size_t i = 0; i < marks.size(); ++i) {
        char body[96];
        std::snprintf(body, sizeof body, "PARTICLE,%zu,%.2f,%.2f", i, marks[i].x, marks[i].y);
        bytes += sentence(body);
    }
    return bytes + sentence("STEP_STOP");
}

}  // namespace

bool writeSyntheticRun(const std::string& path, SyntheticRun* run, std::string* error) {
    *run = SyntheticRun();
    run->addresses = {11, 12, 13};
    RunRecorder recorder;
    if (!recorder.Open(path, error)) return false;
    json pattern = json::array();
    for (const auto& p : kPoints) pattern.push_back({p[0], p[1]});
    // The note tries to end the report's data script: the page must show it as text.
    recorder.Header(json{{"addresses", run->addresses},
                         {"identify", "binary"},
                         {"safetyDistancePx", 30},
                         {"note", "</script><script>window.broken = 1</script><!--"}},
                    json{{"points", pattern}}, json{{"mode", "binary"}});

    bool identified = false, calibrated = false;
    int nextStep = 0;
    for (int k = 0; k < kSlots; ++k) {
        const double t = k * kFramePeriod;
        if (!identified && t >= 2.0) {
            recorder.Event(2.0, "identify", json{{"mode", "binary"}, {"rounds", 2}, {"seconds", 2.0}, {"ok", true}});
            identified = true;
        }
        if (!calibrated && t >= 2.05) {
            recorder.Event(2.05, "calibrate", json{{"robotDiameterPx", 20}, {"cmPerPx", 0.225}});
            calibrated = true;
        }
        // Driving begins step 1; each later start ends the step before it,
        // counted as the controller counts it.
        if (nextStep < 3 && t >= kStepStart[nextStep]) {
            if (nextStep == 0) {
                recorder.Event(kStepStart[0], "phase", json{{"phase", "driving"}, {"reason", ""}, {"from", "calibrating"}});
            } else {
                recorder.Event(kStepStart[nextStep], "step", json{{"step", nextStep}, {"allArrived", 1}});
            }
            ++nextStep;
        }
        const bool silent = t >= 8.0 && t < 8.5;
        const bool viewStop = t >= 9.0 && t < 9.4;
        const double latency = k % 50 == 0 ? 0.040 : 0.005;  // [s]

        ViewSnapshot s;
        s.time = 1766380000.0 + t;
        s.phase = t < 2.0 ? "identifying" : t < 2.1 ? "calibrating" : "driving";
        if (silent || viewStop) {
            s.phase = "halted";
            s.reason = silent ? "tracker silent" : "stopped from the view";
        }
        s.tracker = silent ? "silent" : "ok";
        s.controllerFreq = silent ? 0 : 30;
        s.patternSize = "middle";
        for (const auto& p : kPoints) s.pattern.emplace_back(p[0], p[1]);
        std::vector<Pos> marks;
        std::vector<RobotCommand> commands;
        for (int i = 0; i < 3; ++i) {
            ViewRobot r;
            bool arrived = false;
            const Pos p = position(i, t, &arrived);
            const Pos goal = target(i, stepAt(t));
            r.address = run->addresses[static_cast<std::size_t>(i)];
            r.particle = i;
            r.seen = true;  // matched by identification: its position means something
            r.x = p.x;
            r.y = p.y;
            r.headingKnown = t >= kStepStart[0];  // found as driving begins
            r.markX = p.x - 10;
            r.markY = p.y;
            r.targetX = static_cast<int>(goal.x);
            r.targetY = static_cast<int>(goal.y);
            r.dist = std::hypot(goal.x - p.x, goal.y - p.y);
            const bool halted = silent || viewStop || s.phase != "driving";
            r.left = halted || arrived ? 0 : 60;
            r.right = halted || arrived ? 0 : 55 + i;
            r.led[i] = 50;
            r.battery = static_cast<unsigned int>(90 - i);
            r.arrived = arrived;
            r.misses = stepAt(t) == 3 && i == 2 ? 1 : 0;
            r.lost = i == 2 && t >= 7.0 && t < 7.6;
            s.robots.push_back(r);
            marks.push_back({r.markX, r.markY});
            commands.push_back({r.address, r.left, r.right, r.led[0], r.led[1], r.led[2]});
        }
        if (!silent) {
            const std::string bytes = frameBytes(k, marks);
            if (k % 10 == 5) {
                // Two reads, the second starting inside "$STEP_STOP".
                const std::size_t cut = bytes.size() - 9;
                recorder.TrackerBytes(t, bytes.data(), static_cast<int>(cut));
                recorder.TrackerBytes(t + 0.0002, bytes.data() + cut, static_cast<int>(bytes.size() - cut));
            } else {
                recorder.TrackerBytes(t, bytes.data(), static_cast<int>(bytes.size()));
            }
            run->frames += 1;
            recorder.Commands(t + latency, commands);
        }
        recorder.Snapshot(t + latency + 0.0005, s);
        run->snapshots += 1;
        run->lastTime = t + latency + 0.0005;
    }
    recorder.Event(kEnd, "step", json{{"step", 3}, {"allArrived", 2}});
    recorder.Event(kEnd, "end", json{{"why", "--duration ran out"}});
    run->lastTime = kEnd;
    recorder.Close();
    if (recorder.Stopped() || recorder.Dropped() > 0) {
        *error = recorder.Stopped() ? recorder.StopMessage() : "records were dropped";
        return false;
    }
    return true;
}
