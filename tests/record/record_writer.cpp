// A small program that records as the control loop would, for the record
// tests that need a process of their own:
//   record_writer tick FILE       a frame, its commands and a "tick" event
//                                 (with the steady clock's time) every 5 ms
//                                 until killed; says "recording" once started
//   record_writer fill FILE S     100-robot snapshots as fast as a 1 ms loop
//                                 for S seconds, going on after the recording
//                                 stops; says the stop message and the calls
//                                 made after it
//   record_writer synthetic FILE  the synthetic run (synthetic_run.h)
//   record_writer crowd FILE S    100 robots (addresses 3001..3100) driving
//                                 round circles for S seconds of passes at
//                                 30 Hz, written at once (not in real time):
//                                 a calibrate event (0.15 cm/px) first, a step
//                                 each second, a halt at the middle; prints
//                                 the passes and the last pass's time
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "RunRecorder.h"
#include "ViewSnapshot.h"
#include "synthetic_run.h"

using Clock = std::chrono::steady_clock;

namespace {

double steadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

int tick(const std::string& path) {
    RunRecorder recorder;
    std::string error;
    if (!recorder.Open(path, &error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    const Clock::time_point start = Clock::now();
    const std::string frame = "$STEP_START*0D\r\n$PARTICLE,0,100.0,200.0*00\r\n$STEP_STOP*01\r\n";
    for (long n = 0;; ++n) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        recorder.TrackerBytes(t, frame.data(), static_cast<int>(frame.size()));
        recorder.Commands(t, {{2001, 50, 50, 0, 50, 0}, {2002, -50, 50, 50, 0, 0}});
        recorder.Event(t, "tick", {{"n", n}, {"steady", steadySeconds()}});
        if (n == 0) {
            std::printf("recording\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * (n + 1)));
    }
}

int fill(const std::string& path, double seconds) {
    RunRecorder recorder;
    std::string error;
    if (!recorder.Open(path, &error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    ViewSnapshot s;
    s.phase = "driving";
    s.tracker = "ok";
    s.patternSize = "big";
    for (int i = 0; i < 100; ++i) {
        ViewRobot r;
        r.address = 1000 + i;
        r.particle = i;
        s.robots.push_back(r);
    }
    const Clock::time_point start = Clock::now();
    long calls = 0, callsAfterStop = 0;
    for (long n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        for (ViewRobot& r : s.robots) {
            r.x = static_cast<double>((n * 7 + r.address) % 640);
            r.y = static_cast<double>((n * 3 + r.address) % 480);
        }
        s.time = t;
        recorder.Snapshot(t, s);
        recorder.Event(t, "pass", {{"n", n}});
        calls += 2;
        if (recorder.Stopped()) callsAfterStop += 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recorder.Close();
    std::printf("message: %s\ncalls: %ld\ncalls after stop: %ld\n", recorder.StopMessage().c_str(), calls,
                callsAfterStop);
    return 0;
}

int crowd(const std::string& path, double seconds) {
    RunRecorder recorder;
    std::string error;
    if (!recorder.Open(path, &error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    recorder.Header({{"robotDiameterPx", 30}}, {{"points", {{100, 100}, {500, 100}}}}, nlohmann::json());
    recorder.Event(0.5, "calibrate", {{"robotDiameterPx", 30}, {"cmPerPx", 0.15}, {"safetyDistancePx", 39}});
    ViewSnapshot s;
    s.phase = "driving";
    s.tracker = "ok";
    s.cmPerPixel = 0.15;
    s.robotDiameterPx = 30;
    for (int i = 0; i < 100; ++i) {
        ViewRobot r;
        r.address = 3001 + i;
        r.particle = i;
        r.seen = true;
        r.targetX = 60 + 52 * (i % 10);
        r.targetY = 60 + 40 * (i / 10);
        s.robots.push_back(r);
    }
    const int passes = static_cast<int>(seconds * 30);
    double t = 1;
    for (int n = 0; n < passes; ++n) {
        t = 1 + n / 30.0;
        if (n % 30 == 0) recorder.Event(t, "step", {{"step", n / 30 + 1}});
        if (n == passes / 2) recorder.Event(t, "halt", {{"reason", "stopped from the view"}});
        for (ViewRobot& r : s.robots) {
            const double a = 0.5 * t + r.particle;  // [rad] round a circle of 15 px about its target
            r.x = r.targetX + 15 * std::cos(a);
            r.y = r.targetY + 15 * std::sin(a);
            r.theta = std::fmod(a * 180 / 3.14159265358979 + 90, 360);
            r.led[1] = 50;
        }
        s.time = 1700000000 + t;
        recorder.Snapshot(t, s);
    }
    recorder.Event(t, "end", {{"why", "q was pressed"}});
    recorder.Close();
    std::printf("passes %d, last %.6f\n", passes, t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tick" && argc == 3) return tick(argv[2]);
    if (mode == "fill" && argc == 4) return fill(argv[2], std::atof(argv[3]));
    if (mode == "crowd" && argc == 4) return crowd(argv[2], std::atof(argv[3]));
    if (mode == "synthetic" && argc == 3) {
        SyntheticRun run;
        std::string error;
        if (!writeSyntheticRun(argv[2], &run, &error)) {
            std::fprintf(stderr, "record_writer: %s\n", error.c_str());
            return 1;
        }
        std::printf("frames %d, snapshots %d\n", run.frames, run.snapshots);
        return 0;
    }
    std::fprintf(stderr, "usage: record_writer tick FILE | fill FILE SECONDS | synthetic FILE | crowd FILE SECONDS\n");
    return 2;
}
