#include "program/Recording.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OutputFiles.h"
#include "PositionController.h"
#include "RecordingReader.h"
#include "ReportPage.h"
#include "ReportProgram.h"
#include "RunAnalysis.h"
#include "RunRecorder.h"
#include "TrackerSource.h"
#include "Utility.h"
#include "ViewSnapshot.h"
#include "program/Options.h"
#include "robotlink_observer.h"

namespace {

// The recording and what the last look saw, to tell what changed.
struct RecordingState {
    std::unique_ptr<RunRecorder> recorder;
    std::string path;      // the recording's file
    ULONGLONG start = 0;  // steady ticks of the run's start
    std::string phase, reason, tracker;
    double phaseSince = 0;  // [s] when the phase began
    unsigned int steps = 0, identifications = 0;
    unsigned int rounds = 0;  // of the identification under way, as its progress said
    bool held = false, formed = false, calibrated = false, stopSaid = false;
    bool force = false;  // --force: the report may replace a recording at FILE.html too
    std::vector<RobotCommand> commands;  // reused from batch to batch
    ViewSnapshot snapshot;              // reused too
};
RecordingState rec;

// 25,000,000 ticks after the start give 2.5 s.
double secondsNow() { return static_cast<double>(steadyTicks() - rec.start) / 1e7; }  // 100-ns ticks

void onTrackerBytes(const char* data, int n, ULONGLONG now, void*) {
    // now must come from the same clock as rec.start. The subtraction is unsigned, so an earlier
    // time would wrap to a huge one.
    if (rec.recorder) rec.recorder->TrackerBytes(static_cast<double>(now - rec.start) / 1e7, data, n);
}

void onBatch(const RobotLinkOrders* orders, int count, void*) {
    if (!rec.recorder) return;
    rec.commands.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const RobotLinkOrders& o = orders[k];
        rec.commands[static_cast<std::size_t>(k)] =
            RobotCommand{o.address, o.left, o.right, o.red, o.green, o.blue, o.avoidance != 0};
    }
    rec.recorder->Commands(secondsNow(), rec.commands);
}

nlohmann::json patternJson() {
    nlohmann::json points = nlohmann::json::array();
    // Each inner pair becomes a two-number array, [x, y], while the outer braces below make an
    // object, because their first element is a string. The globals are read as they stand when
    // recording starts, so the pattern must be loaded by then.
    for (unsigned int k = 0; k < numTargetPoints; ++k) points.push_back({patternXSmall[k], patternYSmall[k]});
    return {{"points", points}};
}

// The identification mode as --identify spells it.
const char* identifyName(IdentifyChoice c) {
    return c == IdentifyChoice::Binary ? "binary" : c == IdentifyChoice::Tags ? "tags" : "single";
}

nlohmann::json optionsJson(const Settings& s) {
    return {{"addresses", s.addresses},
            {"tracker", s.trackerHost + ":" + std::to_string(s.trackerPort)},
            {"pattern", s.patternPath.empty() ? std::string("built-in square") : s.patternPath},
            {"identify", identifyName(s.identify)},
            {"assign", s.assignOptimal ? "optimal" : "index"},
            {"avoid", s.avoidCollisions},
            {"safetyDiameters", s.safetyDiameters},
            {"duration", s.durationSeconds}};
}

// The events a change of the snapshot's phase, reason or tracker state is.
void phaseEvents(double t, const ViewSnapshot& s) {
    RunRecorder& r = *rec.recorder;
    if (s.phase == "identifying" && s.rounds > 0) rec.rounds = s.rounds;
    if (s.phase != rec.phase || s.reason != rec.reason) {
        if (rec.phase == "identifying" && s.phase != "identifying") {
            r.Event(t, "identify",
                    {{"mode", runSettings().identifyMode == kIdentifyBinary ? "binary"
                              : runSettings().identifyMode == kIdentifyTags ? "tags"
                                                                            : "single"},
                     {"seconds", t - rec.phaseSince},
                     {"rounds", rec.rounds},
                     {"ok", s.phase == "calibrating" || s.phase == "driving"}});
            rec.rounds = 0;
        }
        // Stopped by a watchdog, from the view (held) or while the tracker is away.
        const auto halt = [](const std::string& p) { return p == "halted" || p == "held" || p == "reconnecting"; };
        if (halt(s.phase) && (!halt(rec.phase) || s.reason != rec.reason)) r.Event(t, "halt", {{"phase", s.phase}, {"reason", s.reason}});
        if (halt(rec.phase) && !halt(s.phase)) r.Event(t, "halt-end", {{"phase", rec.phase}, {"reason", rec.reason}});
        r.Event(t, "phase", {{"phase", s.phase}, {"reason", s.reason}, {"from", rec.phase}});
        if (s.phase != rec.phase) rec.phaseSince = t;
        rec.phase = s.phase;
        rec.reason = s.reason;
    }
    if (s.tracker != rec.tracker) {
        r.Event(t, rec.tracker == "closed" && s.tracker == "ok" ? "reconnect" : "tracker",
                {{"state", s.tracker}, {"was", rec.tracker}});
        rec.tracker = s.tracker;
    }
}

// The events the run's figures and settings say.
void runEvents(double t) {
    RunRecorder& r = *rec.recorder;
    const RunFigures f = runFigures();
    // A step is counted as it ends (the terminal's count), with the run's
    // steps so far in which every robot had arrived.
    while (rec.steps < f.steps) r.Event(t, "step", {{"step", ++rec.steps}, {"allArrived", f.stepsAllArrived}});
    if (f.reidentifications > rec.identifications) {
        rec.identifications = f.reidentifications;
        r.Event(t, "identify-again", {{"cause", identificationCause()}});
    }
    if (!rec.formed && f.formedSeconds >= 0) {
        rec.formed = true;
        r.Event(t, "formed", {{"seconds", f.formedSeconds}});
    }
    if (static_cast<bool>(viewStopped) != rec.held) {
        rec.held = viewStopped != 0;
        r.Event(t, rec.held ? "stop" : "resume");
    }
    const RunScale scale = runScale();
    if (!rec.calibrated && scale.robotDiameterPx > 0) {
        rec.calibrated = true;
        r.Event(t, "calibrate",
                {{"robotDiameterPx", scale.robotDiameterPx},
                 {"cmPerPx", scale.cmPerPx},
                 {"safetyDistancePx", scale.safetyDistancePx}});
    }
}

// [s] The longest the program's end waits for the report page. A report
// reads the whole recording: some 0.1 s for a minute of 4 robots, seconds
// for long runs of 100 (docs/benchmarks.md); past this the program ends
// and says how to make the page later.
const double kReportSeconds = 5.0;

// The report being made on a thread of its own, so that its wait is bounded.
struct ReportJob {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 1;
    std::string why;  // run-report's words when it failed
};
bool reportAbandoned = false;  // a report thread still runs: the program ends without waiting for it

// The run's report page beside the recording (FILE.html), as run-report
// writes it, waiting at most kReportSeconds; a failure or the wait's end
// is a line on standard error, the run's end goes on.
std::string writeReport(const std::string& path) {
    const std::string page = path + ".html";
    auto job = std::make_shared<ReportJob>();
    const bool force = rec.force;
    std::thread maker([job, path, page, force] {
        const char* const argv[] = {"run-report", path.c_str(), "-o", page.c_str(), "--force"};
        std::ostringstream out, err;
        int status = 1;
        try {
            status = runReport(force ? 5 : 4, argv, out, err);
        } catch (const std::exception& e) {
            err << "run-report: " << e.what() << "\n";
        }
        std::lock_guard<std::mutex> lock(job->mutex);
        job->status = status;
        job->why = err.str();
        job->finished = true;
        job->done.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        finished = job->done.wait_for(lock, std::chrono::duration<double>(kReportSeconds), [&] { return job->finished; });
    }
    if (!finished) {
        maker.detach();  // ended with the program (leaveProgram), its half page with it
        reportAbandoned = true;
        std::fprintf(stderr,
                     "position-controller: no report of the run: not made within %.0f s; the recording '%s' is kept, "
                     "its report is made with: run-report '%s' -o '%s'\n",
                     kReportSeconds, path.c_str(), path.c_str(), page.c_str());
        return std::string();
    }
    maker.join();
    if (job->status == 0) {
        std::printf("report: %s\n", page.c_str());
        return page;
    }
    std::string why = job->why;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    std::fprintf(stderr, "position-controller: no report of the run: %s\n", why.c_str());
    return std::string();
}

// The report of the recording so far, made on a thread of its own when the
// view asks for it: the file as written up to now (the recorder flushes it
// every 250 ms; a torn last line is left out), read as run-report reads it.
struct SoFarJob {
    std::mutex mutex;
    bool running = false;
    bool made = false;  // page holds a page not yet taken
    std::string page;
    std::condition_variable ended;  // running went false
    std::atomic<bool> cancel{false};  // the run ends: reading stops at the next record
};
std::shared_ptr<SoFarJob> soFar;
// [ms] The longest the recording's end waits for a cancelled job (it stops at its next record).
const std::chrono::milliseconds kSoFarEndMs{1000};

void makeReportSoFar(const std::shared_ptr<SoFarJob>& job, const std::string& path) {
    RunAnalysis analysis;
    RecordingStats stats;
    readRecording(path, [&](const nlohmann::json& record) {
        if (job->cancel.load()) return false;
        analysis.Add(record);
        return true;
    }, &stats);
    std::string page, error;
    bool ok = !job->cancel.load() && stats.records > 0;
    if (ok) {
        analysis.Finish(stats);
        ok = reportPage(analysis.PageData(), path + " (so far)", &page, &error);
    }
    std::lock_guard<std::mutex> lock(job->mutex);
    job->running = false;
    job->ended.notify_all();
    if (!ok) return;
    job->page = std::move(page);
    job->made = true;
}

// Ends the job under way, if any, before the recording closes.
void endReportSoFar() {
    if (!soFar) return;
    soFar->cancel = true;
    {
        std::unique_lock<std::mutex> lock(soFar->mutex);
        soFar->ended.wait_for(lock, kSoFarEndMs, [] { return !soFar->running; });
    }
    soFar.reset();  // a job still reading holds its own share
}

}  // namespace

bool startReportSoFar() {
    if (!rec.recorder) return false;
    if (!soFar) soFar = std::make_shared<SoFarJob>();
    {
        std::lock_guard<std::mutex> lock(soFar->mutex);
        if (soFar->running) return true;
        soFar->running = true;
    }
    // Detached: it holds its own share of the job, and the end cancels it.
    std::thread(makeReportSoFar, soFar, rec.path).detach();
    return true;
}

bool takeReportSoFar(std::string* page) {
    if (!soFar) return false;
    std::lock_guard<std::mutex> lock(soFar->mutex);
    if (!soFar->made) return false;
    *page = std::move(soFar->page);
    soFar->made = false;
    return true;
}

bool startRecording(const std::string& path, const Settings& settings, std::string* error) {
    // The recording and its report are checked before anything is sent to
    // a robot: regular files only, none of the run's inputs, an existing
    // file replaced only with --force.
    OutputRules rules;
    if (!settings.patternPath.empty()) rules.inputs.push_back(settings.patternPath);
    if (!settings.logPath.empty()) rules.inputs.push_back(settings.logPath);
    rules.force = settings.force;
    std::string why;
    OutputRules reportRules = rules;
    reportRules.inputs.push_back(path);
    if (!checkOutputTarget(path + ".html", reportRules, "the run's report", &why) ||
        !checkTemporaryBeside(path + ".html", "the run's report", &why)) {
        *error = "cannot record the run: " + why;
        return false;
    }
    auto recorder = std::make_unique<RunRecorder>();
    if (!recorder->Open(path, &why, rules)) {
        *error = "cannot record the run: " + why;
        return false;
    }
    rec = RecordingState();
    rec.force = settings.force;
    rec.path = path;
    rec.start = steadyTicks();
    // The steady clock's reading at t = 0 [s] (its ticks count 100 ns, from 1).
    recorder->Header(optionsJson(settings), patternJson(),
                     {{"mode", identifyName(settings.identify)}},
                     static_cast<double>(rec.start - 1) / 1e7);
    rec.recorder = std::move(recorder);
    RunSettings run = runSettings();
    run.reportPage = path + ".html";  // as writeReport names it, for the view to say where it will be
    setRunSettings(run);
    trackerSource.SetBytesListener(onTrackerBytes, nullptr);
    robotLinkObserveBatches(onBatch, nullptr);
    return true;
}

void recordPass(bool passRan) {
    if (!rec.recorder) return;
    const double t = secondsNow();
    // The loop passes several times a frame (the link's answers, the
    // screen): the whole snapshot only when it is recorded, the phase always.
    if (passRan) {
        fillViewSnapshot(&rec.snapshot);
    } else {
        fillViewPhase(&rec.snapshot);
    }
    phaseEvents(t, rec.snapshot);
    runEvents(t);
    if (passRan) rec.recorder->Snapshot(t, rec.snapshot);
    if (rec.recorder->Stopped() && !rec.stopSaid) {
        rec.stopSaid = true;  // said once, on the screen's console; the robots keep being driven
        std::fprintf(stderr, "\r\nposition-controller: %s\r\n", rec.recorder->StopMessage().c_str());
    }
}

std::string endRecording(const std::string& why) {
    if (!rec.recorder) return std::string();
    endReportSoFar();
    // The steps and figures of the last passes; not the phase: the shutdown
    // has closed the tracker, which is no halt of the run.
    const double t = secondsNow();
    runEvents(t);
    rec.recorder->Event(t, "phase", {{"phase", "ended"}, {"reason", why}, {"from", rec.phase}});
    if (why.empty()) {
        rec.recorder->Event(secondsNow(), "end");
    } else {
        rec.recorder->Event(secondsNow(), "end", {{"why", why}});
    }
    trackerSource.SetBytesListener(nullptr, nullptr);
    robotLinkObserveBatches(nullptr, nullptr);
    rec.recorder->Close();
    if (rec.recorder->Dropped() > 0) {
        std::fprintf(stderr, "position-controller: the recording dropped %llu records (the disk was too slow)\n",
                     static_cast<unsigned long long>(rec.recorder->Dropped()));
    }
    if (rec.recorder->Stopped() && !rec.stopSaid) std::fprintf(stderr, "position-controller: %s\n",
                                                               rec.recorder->StopMessage().c_str());
    rec.recorder.reset();
    return writeReport(rec.path);
}

int leaveProgram(int status) {
    if (!reportAbandoned) return status;
    // The report's thread still reads the recording: end now, without the
    // static destructors it may still use. Everything else is closed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
