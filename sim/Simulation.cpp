#include "Simulation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#ifdef ARENA_SIM_CAMERA
#include "Camera.h"
#else
class SimCamera {};  // never made: --camera is refused without OpenCV
#endif

namespace {

using Clock = std::chrono::steady_clock;

// [s] how far the world may trail the wall clock before it skips ahead:
// two frames at 30 fps, so one slow step is caught up, a slow machine is not chased.
const double kMostLagSeconds = 0.07;

// The checksum is the exclusive or of the bytes between $ and *, written as two hex digits.
// STEP_START gives 0D, and its corrupted form 57.
std::string checksummed(const std::string& body, bool corrupt) {
    int sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    if (corrupt) sum ^= 0x5A;  // any other value is a wrong checksum
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFF);
    return "$" + body + tail;
}

bool contains(const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

namespace {
// The robots' addresses, the table set to the options' camera frame first.
const std::vector<int>& framedAddresses(const Options& options) {
    setCameraFrame(options.frameWidth, options.frameHeight);
    return options.addresses;
}
}  // namespace

Simulation::Simulation(const Options& options)
    : mOptions(options),
      mArena(framedAddresses(options), options.seed),
      mNoiseRng(static_cast<std::mt19937::result_type>(options.seed + 1)),
      mFaultRng(static_cast<std::mt19937::result_type>(options.seed + 2)),
      mOrderRng(static_cast<std::mt19937::result_type>(options.seed + 4)) {
    for (std::size_t k = 0; k < mArena.robots().size(); ++k) {
        SimRobot* r = mArena.robots()[k];
        if (options.trackerTags) r->particle = k < options.tagOf.size() ? options.tagOf[k] : -1;  // -1: no tag
        r->hidden = contains(options.hidden, r->address);
        r->muted = contains(options.muted, r->address);
        if (contains(options.lit, r->address)) r->backIR = true;
    }
    mTracker.setFragment(options.fragment, options.seed + 3);
    mSwaps = options.swaps;
    std::stable_sort(mSwaps.begin(), mSwaps.end(),
                     [](const Options::MarkSwap& a, const Options::MarkSwap& b) { return a.at < b.at; });
}

Simulation::~Simulation() {
    if (mTrace) std::fclose(mTrace);
}

bool Simulation::open(std::string* error) {
    if (!mTracker.listen(mOptions.trackerPort, error) || !mGateway.listen(mOptions.linkPort, error)) return false;
#ifdef ARENA_SIM_CAMERA
    if (mOptions.cameraPort >= 0) {
        CameraLook look;
        look.width = mOptions.cameraWidth;
        look.height = mOptions.cameraHeight;
        look.frameWidthPx = mOptions.frameWidth;  // the table of the tracker's frame (--frame)
        look.frameHeightPx = mOptions.frameHeight;
        look.cmPerFramePixel = kCmPerPixel;
        look.robotRadiusCm = kRobotRadiusCm;
        look.tagSizeCm = mOptions.tagSizeCm;
        look.noise = mOptions.cameraNoise;
        look.blur = mOptions.cameraBlur;
        look.k1 = mOptions.cameraDistortion;
        look.seed = mOptions.seed;
        mCamera.reset(new SimCamera(look, mOptions.cameraQuality));
        if (!mCamera->open(mOptions.cameraPort, error)) return false;
    }
#endif
    if (!mOptions.tracePath.empty()) {
        mTrace = std::fopen(mOptions.tracePath.c_str(), "w");
        if (!mTrace) {
            *error = "cannot write the trace '" + mOptions.tracePath + "': " + std::strerror(errno);
            return false;
        }
        std::fputs("time_s,frame,address,particle,center_x,center_y,heading_deg,mark_x,mark_y,"
                   "left,right,red,green,blue,back_ir,avoidance,battery,"
                   "nearest_cm,nearest_address,least_cm,contacts\n",
                   mTrace);
    }
    return true;
}

std::string Simulation::banner() const {
    std::string list;
    for (int a : mOptions.addresses) list += (list.empty() ? "" : ",") + std::to_string(a);
    std::string line = "arena-sim: robots " + list + "; tracker 127.0.0.1:" + std::to_string(mTracker.port()) +
                       "; link 127.0.0.1:" + std::to_string(mGateway.port());
#ifdef ARENA_SIM_CAMERA
    if (mCamera) line += "; camera http://127.0.0.1:" + std::to_string(mCamera->port()) + "/camera.mjpg";
#endif
    return line;
}

// Adds one sentence to mFrameBytes; nothing is sent until frame broadcasts the buffer. A fault
// with rate 0 draws no number, so it leaves the sequence of the others alone. The draws lie in 0
// to below 1, so a rate of 1 hits every time.
void Simulation::sendSentence(const std::string& body) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Garbage is decided before the drop, so it can remain in the stream where its sentence is
    // missing.
    if (mOptions.garbageRate > 0 && u(mFaultRng) < mOptions.garbageRate) {
        std::uniform_int_distribution<int> length(1, 12);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int k = length(mFaultRng); k > 0; --k) {
            char c = static_cast<char>(byte(mFaultRng));
            mFrameBytes += (c == '$') ? '#' : c;  // never a false sentence start
        }
    }
    if (mOptions.dropRate > 0 && u(mFaultRng) < mOptions.dropRate) return;
    bool corrupt = mOptions.badChecksumRate > 0 && u(mFaultRng) < mOptions.badChecksumRate;
    mFrameBytes += checksummed(body, corrupt);
}

// $STEP_START*0D / $FRAMENUMBER,n / $PARTICLE,id,x,y per visible mark / $STEP_STOP
void Simulation::frame() {
    ++mFrame;
    const double t = mArena.time();
    bool stalled = mOptions.stallAt >= 0 && t >= mOptions.stallAt && t < mOptions.stallAt + mOptions.stallFor;
    if (mOptions.closeAt >= 0 && !mClosedClients && t >= mOptions.closeAt) {
        mTracker.closeClients();
        mClosedClients = true;
    }
    swapMarks(t);
    writeTrace();
    if (stalled) return;
    postToCamera();

    std::vector<SimRobot*> visible;
    for (SimRobot* r : mArena.robots()) {
        // A printed tag is seen whatever the robot's IR mark does.
        const bool shown = mOptions.trackerTags ? r->particle >= 0 : r->backIR;
        if (shown && !r->hidden) visible.push_back(r);
    }
    if (mOptions.trackerTags) {
        std::shuffle(visible.begin(), visible.end(), mOrderRng);
    } else {
        std::sort(visible.begin(), visible.end(), [](SimRobot* a, SimRobot* b) { return a->particle < b->particle; });
    }
    std::normal_distribution<double> noise(0.0, mOptions.noisePixels);
    // A tag's side [px]; its heading's noise [deg]: the position noise at
    // each end of half a side.
    const double sidePx = mOptions.tagSizeCm / kCmPerPixel;
    std::normal_distribution<double> headingNoise(0.0, mOptions.noisePixels / (sidePx / 2) * 180 / M_PI);
    std::normal_distribution<double> sideNoise(0.0, mOptions.noisePixels / 2);
    mFrameBytes.clear();
    sendSentence("STEP_START");
    sendSentence("FRAMENUMBER," + std::to_string(mFrame));
    char body[96];
    for (SimRobot* r : visible) {
        double x = r->markX(), y = r->markY();
        if (mOptions.noisePixels > 0) {
            x += noise(mNoiseRng);
            y += noise(mNoiseRng);
        }
        if (mOptions.trackerHeadings) {
            double heading = r->headingDegrees(), side = sidePx;
            if (mOptions.noisePixels > 0) {
                heading += headingNoise(mNoiseRng);
                side += sideNoise(mNoiseRng);
            }
            heading = std::fmod(heading, 360.0);
            if (heading < 0) heading += 360.0;
            std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f,%.2f,%.2f", r->particle, x, y, heading, side);
        } else {
            std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f", r->particle, x, y);
        }
        sendSentence(body);
    }
    sendSentence("STEP_STOP");
    mTracker.broadcast(mFrameBytes);
    if (mOptions.latencyReport && mTracker.clientCount() > 0) {
        // Commands that came while the world stepped answer the last frame:
        // they are timed against it before this one is stamped.
        mGateway.receive(mArena);
        // Stamped as the write begins, as the floor stamps its frame: the
        // reader may wake within the write on loopback.
        const double sentAt = latencyClockSeconds();
        mTracker.flush();  // the frame is written now
        for (SimRobot* r : mArena.robots()) {
            r->frameSentAt = sentAt;
            r->leftAtFrame = r->commandLeft;
            r->rightAtFrame = r->commandRight;
            r->awaitingAnswer = true;
        }
    }
}

// Called once per frame, so a swap takes effect at the first frame at or after its time. Several
// due together are made one after another, each on the result of the one before.
void Simulation::swapMarks(double t) {
    for (; mSwapsDone < mSwaps.size() && mSwaps[mSwapsDone].at <= t; ++mSwapsDone) {
        SimRobot* a = mArena.byAddress(mSwaps[mSwapsDone].first);
        SimRobot* b = mArena.byAddress(mSwaps[mSwapsDone].second);
        if (a == nullptr || b == nullptr) continue;  // checked by the options; not these robots
        // Only the numbers trade places; the robots stay where they are. The swap lasts, and the
        // same pair given again later undoes it.
        std::swap(a->particle, b->particle);
        std::fprintf(stderr, "arena-sim: marks of robots %d and %d swapped at %.2f s: %d is particle %d, %d is particle %d\n",
                     a->address, b->address, t, a->address, a->particle, b->address, b->particle);
    }
}

void Simulation::postToCamera() {
#ifdef ARENA_SIM_CAMERA
    if (!mCamera || !mCamera->watched()) return;
    const std::vector<SimRobot*>& robots = mArena.robots();
    std::vector<CameraPose> poses(robots.size());
    for (std::size_t k = 0; k < robots.size(); ++k) {
        const SimRobot* r = robots[k];
        CameraPose& p = poses[k];
        p.x = r->centerX();
        p.y = r->centerY();
        p.headingDeg = r->headingDegrees();
        // A hidden robot's tag is covered.
        p.tag = r->hidden || k >= mOptions.tagOf.size() ? -1 : mOptions.tagOf[k];
    }
    mCamera->post(mFrame, std::move(poses));
#endif
}

// Writes one row per robot for every frame, including stalled ones, so the trace holds the true
// state where the clients got nothing.
void Simulation::writeTrace() {
    if (!mTrace) return;
    ContactWatch& contacts = mArena.contacts();
    const std::vector<SimRobot*>& robots = mArena.robots();
    for (std::size_t i = 0; i < robots.size(); ++i) {
        const SimRobot* r = robots[i];
        // The contact watch is asked by the robot's position in the arena's list, not by its
        // address.
        const Neighbour nearest = contacts.nearest(i);
        std::fprintf(mTrace, "%.3f,%d,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,%d,%d,%d,%.2f,%d,%.2f,%ld\n",
                     mArena.time(), mFrame, r->address, r->particle, r->centerX(), r->centerY(), r->headingDegrees(),
                     r->markX(), r->markY(), r->executedLeft, r->executedRight, r->red, r->green, r->blue,
                     r->backIR ? 1 : 0, r->avoidance ? 1 : 0, r->batteryPercent(), nearest.distanceCm, nearest.address,
                     contacts.takeLeastSince(i), contacts.contactsOf(i));
    }
    std::fflush(mTrace);  // readable while the simulation runs
}

void Simulation::run(volatile std::sig_atomic_t* stop, volatile std::sig_atomic_t* driving,
                     volatile std::sig_atomic_t* paused) {
    const Clock::time_point start = Clock::now();
    const auto framePeriod = std::chrono::duration<double>(1.0 / mOptions.fps);
    Clock::time_point nextFrame = start;
    auto simClock = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    while (!*stop) {
        if (driving && *driving) {
            *driving = 0;
            mGateway.markDriving();
            if (!mArena.contacts().drivingStarted()) {
                mArena.contacts().startDriving();
                std::fprintf(stderr, "arena-sim: driving from %.2f s\n", mArena.time());
            }
        }
        mGateway.pauseSamples(paused != nullptr && *paused != 0);
        double now = simClock();
        if (mOptions.duration > 0 && now >= mOptions.duration) break;
        catchUp(now, nextFrame);
        if (Clock::now() >= nextFrame) {
            frame();
            nextFrame += std::chrono::duration_cast<Clock::duration>(framePeriod);
            // A frame over a whole period late starts the schedule afresh.
            if (Clock::now() > nextFrame) nextFrame = Clock::now() + std::chrono::duration_cast<Clock::duration>(framePeriod);
        }
        mTracker.flush();

        double untilStep = mArena.time() + kWorldStepSeconds - simClock();
        double untilFrame = std::chrono::duration<double>(nextFrame - Clock::now()).count();
        // Rounded up: a timeout rounded down to 0 ms would spin the loop until the step is due.
        int timeoutMs = static_cast<int>(std::ceil(std::max(0.0, std::min(untilStep, untilFrame)) * 1000.0));
        if (mTracker.fragmenting() && mTracker.hasPendingOutput()) timeoutMs = std::min(timeoutMs, 1);
        std::vector<OsWaitItem> waits(2);
        waits[0].socket = mTracker.listenSocket();
        waits[1].socket = mGateway.socket();
        waits[0].read = waits[1].read = true;
        if (!mTracker.fragmenting()) {
            for (OsSocket s : mTracker.pendingSockets()) {
                waits.emplace_back();
                waits.back().socket = s;
                waits.back().write = true;
            }
        }
        osWaitFor(waits.data(), static_cast<int>(waits.size()), timeoutMs);
        if (waits[0].readable) mTracker.acceptClients();
        if (waits[1].readable) mGateway.receive(mArena);
    }
    mTracker.flush();
    if (mOptions.latencyReport) reportLatency();
    if (mSkippedSteps > 0) {
        std::fprintf(stderr,
                     "arena-sim: fell behind real time by %.1f s in all (%ld steps skipped; the slowest step took %.1f ms)\n",
                     static_cast<double>(mSkippedSteps) * kWorldStepSeconds, mSkippedSteps, mLongestStepSeconds * 1000);
    }
#ifdef ARENA_SIM_CAMERA
    if (mCamera) std::fprintf(stderr, "arena-sim: %s\n", mCamera->summary().c_str());
#endif
    const ContactWatch& contacts = mArena.contacts();
    std::fprintf(stderr, "arena-sim: %s\n", contacts.summary().c_str());
    if (contacts.drivingStarted()) {
        std::fprintf(stderr, "arena-sim: %s\n", contacts.summary(ContactWatch::kStartUp).c_str());
        std::fprintf(stderr, "arena-sim: %s\n", contacts.summary(ContactWatch::kDriving).c_str());
    }
}

// The added cost is a minimum, counted from the start of the step: with 10 ms set, a step that
// took 3 ms sleeps about 7 more, and one that took 12 ms does not sleep. The longest time recorded
// includes this sleep.
void Simulation::worldStep() {
    const Clock::time_point begin = Clock::now();
    mArena.step();
    if (mOptions.stepCostMs > 0) {
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double, std::milli>(mOptions.stepCostMs)));
    }
    mLongestStepSeconds = std::max(mLongestStepSeconds, std::chrono::duration<double>(Clock::now() - begin).count());
}

void Simulation::catchUp(double now, Clock::time_point nextFrame) {
    bool stepped = false;
    // now is fixed for the whole call, so slow steps do not chase a moving clock. At least one
    // step is taken if one is due, even with a frame waiting, so the world keeps moving on a slow
    // machine.
    while (mArena.time() + kWorldStepSeconds <= now) {
        // A frame and the gateway come before more steps once one was taken.
        if (stepped && Clock::now() >= nextFrame) break;
        worldStep();
        stepped = true;
    }
    const double lag = now - mArena.time();
    if (lag > kMostLagSeconds) {
        // Once over the limit, all whole steps of the lag are skipped, not just the part above it.
        // Rounding down keeps the world from passing the wall clock: with steps of 0.02 s, a lag
        // of 0.09 s would skip 4 and leave 0.01 s.
        const long steps = static_cast<long>(std::floor(lag / kWorldStepSeconds));
        mArena.skip(steps);
        mSkippedSteps += steps;
    }
}


void Simulation::reportLatency() const {
    const std::vector<double>& all = mGateway.latencies();
    // Samples are taken by value, so sorting leaves the gateway's list in order of arrival, which
    // the split below relies on.
    auto report = [](const char* what, std::vector<double> samples) {
        if (samples.empty()) {
            std::fprintf(stderr, "arena-sim: latency%s: no samples\n", what);
            return;
        }
        std::sort(samples.begin(), samples.end());
        // Both figures are actual samples, not interpolated. With 200 samples the median is the
        // one at index 100 and the 99th percentile the one at index 198, counted from 0.
        std::fprintf(stderr,
                     "arena-sim: latency from frame to new wheel speeds%s: %zu samples, median %.3f ms, 99th percentile "
                     "%.3f ms\n",
                     what, samples.size(), samples[samples.size() / 2] * 1000,
                     samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1000);
    };
    if (!mGateway.drivingMarked()) {
        report("", all);
        return;
    }
    // The mark is an index into the samples: with 120 samples and the mark at 100, 100 are
    // start-up and 20 driving. The limit keeps the split inside the list, and an empty side
    // reports no samples.
    const auto split = all.begin() + static_cast<std::ptrdiff_t>(std::min(mGateway.drivingFrom(), all.size()));
    report(" (start-up)", std::vector<double>(all.begin(), split));
    report(" (driving)", std::vector<double>(split, all.end()));
}
