// position-controller: steers the robots round the pattern, seen by the tracker.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "LiveView.h"

#include "NetworkConnection.h"
#include "PositionController.h"
#include "Utility.h"
#include "platform/Os.h"
#include "robotlink.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) {
    stopSignal = sig;
    stopRequested = 1;
}

struct Settings {
    std::vector<int> addresses;
    std::string logPath;
    double duration = 0.0;
    std::string patternPath;  // empty: the built-in square
    std::string viewHost;  // empty: no view
    int viewPort = -1;
};

// The live view, while one is served.
std::unique_ptr<LiveView> liveView;
std::string liveViewUrl;
// Signalled by the view's server the moment Stop or Resume is pressed, so
// the loop acts on it at once, whatever it is waiting for.
OsWaker viewWaker;

// A whole decimal number above 0 that fits an int, nothing else.
bool parseAddress(const std::string& text, int* out) {
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseTracker(const std::string& text, std::string* error) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        *error = "--tracker wants HOST:PORT, not '" + printableCut(text) + "'";
        return false;
    }
    int port = 0;
    std::string host = text.substr(0, colon);
    if (!parseAddress(text.substr(colon + 1), &port) || port > 65535) {
        *error = "bad tracker port in '" + printableCut(text) + "'";
        return false;
    }
    std::uint32_t address = 0;
    std::string why;
    if (!osResolveIPv4(host.c_str(), &address, &why)) {
        *error = "unknown tracker host '" + printableCut(host) + "'";
        return false;
    }
    std::snprintf(trackerHost, sizeof trackerHost, "%s", osFormatIPv4(address).c_str());
    trackerPort = port;
    return true;
}

// A CLI11 error in the words this program uses for it.
std::string commandLineFault(const CLI::ParseError& e, const CLI::App& app) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const std::vector<std::string> extra = app.remaining();
        return "unknown option '" + printableCut(extra.empty() ? std::string("?") : extra.front()) + "'";
    }
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.find(':') != std::string::npos) {
        return what.substr(0, what.find(':')) + " needs a value";
    }
    return what;
}

// 0 to go on, 2 for a bad command line, -1 after --help.
int parseArguments(int argc, char** argv, Settings* s) {
    CLI::App app("Steers the robots round the points of a pattern seen by the camera tracker.\n"
                 "Without options it asks for one robot address per pattern point (four for the square).",
                 "position-controller");
    app.footer("Keys while running: q quits, space identifies the robots again.\n"
               "The robot gateway is 127.0.0.1:3001 unless ROBOTLINK_GATEWAY=host:port is set.");
    std::string addresses, tracker = "127.0.0.1:3000", log, duration, view, pattern, identify = "single";
    app.add_option("--addresses", addresses, "robot radio addresses (1 to one per pattern point); skips the prompts")
        ->type_name("A,B,C,D");
    app.add_option("--tracker", tracker, "the tracker")->type_name("HOST:PORT")->capture_default_str();
    app.add_option("--log", log, "write the CSV log of every control pass to FILE (default: no log)")->type_name("FILE");
    app.add_option("--duration", duration, "end the run this long after the start, as Q would (default: run until Q)")
        ->type_name("SECONDS");
    app.add_option("--view", view, "serve a live view over HTTP (HOST 127.0.0.1 unless given; PORT 0: any free one; default: none)")
        ->type_name("[HOST:]PORT");
    app.add_option("--pattern", pattern, "the target points from a JSON pattern file (default: the built-in square)")
        ->type_name("FILE");
    app.add_option("--identify", identify,
                   "single: spin one robot at a time; binary: a few rounds for many robots")
        ->type_name("MODE")
        ->capture_default_str();
    std::string error;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return -1;
    } catch (const CLI::ParseError& e) {
        error = commandLineFault(e, app);
    }
    if (error.empty() && app.count("--addresses")) {
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = addresses.find(',', start);
            std::string item = addresses.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            int a = 0;
            if (!parseAddress(item, &a)) {
                error = "bad robot address '" + printableCut(item) + "' (a whole number above 0)";
                break;
            }
            for (int b : s->addresses) {
                if (b == a) error = "robot address " + printableCut(item) + " is listed twice";
            }
            s->addresses.push_back(a);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (error.empty()) parseTracker(tracker, &error);
    if (error.empty() && app.count("--view")) {
        std::size_t colon = view.rfind(':');
        std::string host = colon == std::string::npos ? "127.0.0.1" : view.substr(0, colon);
        std::string port = colon == std::string::npos ? view : view.substr(colon + 1);
        int p = 0;
        std::uint32_t parsed = 0;
        if (port != "0" && (!parseAddress(port, &p) || p > 65535)) {
            error = "bad view port in '" + printableCut(view) + "' (--view PORT or --view HOST:PORT)";
        } else if (host.empty() || !osParseIPv4(host.c_str(), &parsed)) {
            error = "bad view host in '" + printableCut(view) + "' (an IPv4 address such as 127.0.0.1)";
        } else {
            s->viewHost = host;
            s->viewPort = p;
        }
    }
    if (error.empty()) {
        if (identify == "single") {
            identifyMode = kIdentifySingle;
        } else if (identify == "binary") {
            identifyMode = kIdentifyBinary;
        } else {
            error = "--identify takes single or binary, not '" + printableCut(identify) + "'";
        }
    }
    if (error.empty() && app.count("--pattern")) {
        if (pattern.empty()) error = "--pattern needs a file name";
        s->patternPath = pattern;
    }
    if (error.empty() && app.count("--log")) {
        if (log.empty()) error = "--log needs a file name";
        s->logPath = log;
    }
    if (error.empty() && app.count("--duration")) {
        char* end = nullptr;
        errno = 0;
        s->duration = std::strtod(duration.c_str(), &end);
        if (duration.empty() || *end != '\0' || errno != 0 || !(s->duration > 0) || s->duration > 1e7) {
            error = "bad duration '" + printableCut(duration) + "' (seconds above 0)";
        }
    }
    // The pattern first: it says how many robots there can be.
    if (error.empty() && !s->patternPath.empty()) {
        std::string fault;
        if (loadPatternFile(s->patternPath.c_str(), &fault) != 0) {
            error = "pattern '" + printableCut(s->patternPath) + "' " + fault;
        }
    }
    if (error.empty() && s->addresses.size() > numTargetPoints) {
        error = "at most " + std::to_string(numTargetPoints) + " robots: the pattern has " +
                std::to_string(numTargetPoints) + " points, one per robot";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "position-controller: %s\nTry 'position-controller --help'.\n", error.c_str());
        return 2;
    }
    return 0;
}

// Longest line the prompts keep; an address has at most 10 digits.
const std::size_t kMaxLineLength = 64;

// Reads one line from standard input without stdio buffering, so no typed
// key is swallowed before the key polls see it. False at end of input or on
// a stop request, which is seen even while input floods in. A longer line
// than kMaxLineLength is read to its end but kept empty, with *tooLong set.
bool readLine(std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    for (;;) {
        if (stopRequested) return false;
        char c;
        int n = osReadInputByte(&c);
        if (n < 0) continue;  // interrupted: a stop request is looked at first
        if (n == 0) return !line->empty() || *tooLong;
        if (c == '\n') return true;
        if (c == '\r' || *tooLong) continue;
        if (line->size() >= kMaxLineLength) {
            *tooLong = true;
            line->clear();
            continue;
        }
        *line += c;
    }
}

std::string trimmed(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t");
    std::size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The prompts; false at end of input (nothing has been sent to a robot).
bool promptAddresses(int* currAddress) {
    // One robot per pattern point: four with the built-in square.
    for (unsigned int i = 0; i < numTargetPoints; ++i) {
        for (;;) {
            std::printf("\r\nInsert the robot%u address: ", i);
            std::fflush(stdout);
            std::string line;
            bool tooLong = false;
            if (!readLine(&line, &tooLong)) return false;
            if (tooLong) {
                std::printf("That line is too long for a robot address: type a whole number above 0.");
                continue;
            }
            std::string entry = trimmed(line);
            int a = 0;
            if (!parseAddress(entry, &a)) {
                std::printf("'%s' is not a robot address: type a whole number above 0.", entry.c_str());
                continue;
            }
            bool repeated = false;
            for (unsigned int k = 0; k < i; ++k) repeated = repeated || currAddress[k] == a;
            if (repeated) {
                std::printf("Address %d was typed already.", a);
                continue;
            }
            currAddress[i] = a;
            break;
        }
    }
    return true;
}

// Hands the live view a snapshot and takes its Stop or Resume. After a pass
// on fresh data, unless one went out under 20 ms ago (the rest of a frame
// split over two reads): so once per tracker frame. Otherwise every 100 ms,
// so identification and halts show too.
void takeViewActions() {
    if (!liveView) return;
    osWakerDrain(viewWaker);  // before the look: a press after it wakes us again
    viewStopped = liveView->StopRequested() ? 1 : 0;
}

void pollView(bool passRan) {
    if (!liveView) return;
    takeViewActions();
    static std::chrono::steady_clock::time_point last;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < (passRan ? std::chrono::milliseconds(20) : std::chrono::milliseconds(100))) return;
    last = now;
    ViewSnapshot snapshot;
    fillViewSnapshot(&snapshot);
    liveView->Publish(std::move(snapshot));
}

// Called by every waiting loop of the controller.
void pollQuitKey() {
    if (QKeyPressed()) stopRequested = 1;
    pollView(false);
}

// Waits for tracker bytes or a key, instead of spinning; at most 50 ms, so
// the watchdogs, the motion confirmation (500 ms window) and the view's
// Stop are looked at often enough while nothing arrives. With every robot
// halted nothing can drive on old data, so the wait may last 200 ms: the
// bytes that end a halt, keys and the view are still seen at once or
// within it. Held from the view, only Resume ends the hold: the loop then
// looks every 100 ms, reading what the tracker sent meanwhile in one pass,
// instead of waking for every frame.
void waitForInput() {
    if (viewStopped) {
        osWait(&wakeDescriptor, 1, nullptr, 100, !keyboardAtEnd());  // [ms]; Resume ends it at once
        return;
    }
    const int ms = trackerHalted ? 200 : 50;  // [ms]
    const OsSocket inputs[2] = {trackerSource.Descriptor(), wakeDescriptor};
    osWait(inputs, 2, nullptr, ms, !keyboardAtEnd());  // a pass still runs as soon as bytes, a key or the view's press arrive
}

// [us] How long the last commands may take to reach the robots, all of them
// together; stopCommunication then repeats the stops for at most 0.3 s more.
const int kShutdownWaitUs = 100000;

// The view's server ends; the loop no longer waits on its wake-ups.
void endView() {
    if (!liveView) return;
    liveView->Stop();
    liveView.reset();
    wakeDescriptor = kNoSocket;
    osWakerClose(&viewWaker);
}

// Every exit path ends here: robots stopped and dark, in typed order, both
// links closed, the terminal as it was. Bounded whatever the gateway does:
// one batch, one wait for all.
// 0, or -1 when the log lost rows (then said on standard error).
int shutdown(const int* currAddress, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) {
        const int a = currAddress[i];
        setLeftSpeed(a, 0);
        setRightSpeed(a, 0);
        setRed(a, 0);
        setGreen(a, 0);
        setBlue(a, 0);
    }
    commitChanges();
    waitForRobots(currAddress, count, kShutdownWaitUs);
    stopCommunication();
    stopPositionController();
    endView();
    const bool logLost = printToFileFlag && disableDebugToFile() != 0;
    settleScreen();
    std::fflush(stdout);
    restoreTerminal();
    osShutdownDone();  // the robots are stopped and dark: the program may now be ended
    if (logLost) {
        std::fprintf(stderr, "\r\nposition-controller: the log '%s' could not be written: %s; rows were lost\n",
                     logFilePath, std::strerror(logErrno));
        return -1;
    }
    return 0;
}



}  // namespace

int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    Settings settings;
    int parsed = parseArguments(argc, argv, &settings);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;

    // Installed before the first key poll, so these run the normal shutdown.
    osOnStopRequest(onStopSignal);

    if (!settings.logPath.empty()) {
        logFilePath = settings.logPath.c_str();
        if (enableDebugToFile() != 0) {
            std::fprintf(stderr, "position-controller: cannot write the log '%s': %s\n", logFilePath,
                         std::strerror(errno));
            return 1;
        }
    }
    if (settings.duration > 0) {
        stopDeadline64 = steadyTicks() + static_cast<ULONGLONG>(settings.duration * 1e7);
    }

    unsigned int exitProg = 0;
    int currAddress[kMaxRobots] = {};
    unsigned int count = numTargetPoints;
    osSetWindowSize(100, 40);  // [columns, rows] room for the status screen
    if (settings.addresses.empty()) {
        if (!promptAddresses(currAddress)) {
            std::printf("\r\n");
            std::fprintf(stderr, "position-controller: no robot addresses (end of input); nothing was sent\n");
            disableDebugToFile();
            return stopSignal ? 128 + stopSignal : 1;
        }
    } else {
        count = static_cast<unsigned int>(settings.addresses.size());
        for (unsigned int i = 0; i < count; ++i) currAddress[i] = settings.addresses[i];
    }

    if (settings.viewPort >= 0) {
        std::string error;
        if (!osWakerOpen(&viewWaker, &error)) {
            std::fprintf(stderr, "position-controller: the view: %s\n", error.c_str());
            disableDebugToFile();
            return 1;
        }
        wakeDescriptor = viewWaker.readEnd;
        liveView = std::make_unique<LiveView>();
        liveView->SetActionCallback([] { osWakerSignal(viewWaker); });
        if (!liveView->Start(settings.viewHost, settings.viewPort, &error)) {
            std::fprintf(stderr, "position-controller: %s\n", error.c_str());
            endView();
            disableDebugToFile();
            return 1;
        }
        liveViewUrl = liveView->Url();
        viewUrl = liveViewUrl.c_str();
        std::printf("view: %s\n", viewUrl);
        std::fflush(stdout);
    }

    if (startCommunication(currAddress, static_cast<int>(count)) != 0) {
        std::fprintf(stderr, "position-controller: %s\n", robotLinkLastError());
        endView();
        disableDebugToFile();
        return 1;
    }
    waitingKeyPoll = pollQuitKey;
    int started = startPositionController(currAddress, static_cast<int>(count));
    if (started != 0) {
        int logged = shutdown(currAddress, count);
        if (started == -1 || logged != 0) return 1;
        return stopSignal ? 128 + stopSignal : 0;
    }

    while (exitProg == 0) {
        confirmMotion();  // a loop that stalls lets the link stop the robots
        waitForInput();
        takeViewActions();  // a Stop pressed meanwhile halts the robots in this very pass
        positionControlExec();
        pollView(recv_size > 0);
        printAllOnTerminal();
        if (QKeyPressed() || abortPending()) exitProg = 1;
        if (SpaceKeyPressed() && !viewStopped) identifyUntilDone();
    }
    int logged = shutdown(currAddress, count);
    std::printf("\r\n");
    if (stopSignal) return 128 + stopSignal;
    return logged != 0 ? 1 : 0;
}
