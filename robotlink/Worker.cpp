// The robot link's thread: refreshes, stop repeats, the motion confirmation's stops, auto-commit, answers as they come.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/LinkState.h"

namespace robotlink {
namespace link {

namespace {

// A program's commits carry the refreshes; this long after its newest one
// the link's thread takes them over (well within the gateway's 1 s without commands).
const std::chrono::milliseconds kRefreshTakeOver(500);
std::thread worker;
std::atomic<bool> wakeRequested(false);

// Round after round until the link stops: sleeps until the next refresh, stop
// repeat, auto-commit or end of the motion confirmation, or until woken.
void workerLoop() {
    Clock::time_point nextRefresh = Clock::now();
    std::vector<std::uint8_t> datagrams;
    while (running.load()) {
        Clock::time_point wakeAt = nextRefresh;
        bool watchAnswers = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const Clock::rep firstChange = uncommittedSince.load();
            if (firstChange != 0) wakeAt = std::min(wakeAt, autoCommitAt(firstChange));
            // Awake when the program's commits run out, for its getters to read the records again.
            if (gettersReadSnapshot.load()) wakeAt = std::min(wakeAt, callerCommitsUntil());
            watchAnswers = answersAwaited();
            // Awake when the motion confirmation runs out, to stop the robots then.
            if (std::any_of(robots.begin(), robots.end(), moving)) {
                wakeAt = std::min(wakeAt, timeOf(lastConfirm) + kMotionConfirmWindow + std::chrono::milliseconds(1));
            }
            if (lookTimerAt != Clock::time_point()) wakeAt = std::min(wakeAt, lookTimerAt);
            workerWakeAt = wakeAt;
        }
        // Rounded up: rounded down, the last part of a millisecond would be spent spinning.
        const auto untilWake = std::chrono::duration_cast<std::chrono::microseconds>(wakeAt - Clock::now());
        int timeoutMs = static_cast<int>((untilWake.count() + 999) / 1000);
        const OsSocket waitOn[3] = {watchAnswers ? gatewaySocket : kNoSocket, waker.readEnd, lookTimer.readEnd};
        bool readable[3] = {false, false, false};
        osWait(waitOn, 3, readable, std::max(0, timeoutMs), false);
        if (readable[2]) osTimerDrain(lookTimer);
        if (readable[1]) {
            // Drained before the flag is cleared: a setter between the two
            // then wakes again, instead of finding the flag set and nothing
            // pending (its change would wait for the next refresh, and so
            // would every later one).
            osWakerDrain(waker);
            wakeRequested = false;
        }
        const Clock::time_point now = Clock::now();
        const std::chrono::milliseconds refreshPeriod(refreshMs.load());
        nextRefresh = now + refreshPeriod * kRestingRefreshFactor;  // the robots' own periods bring it nearer
        datagrams.clear();
        const bool motionConfirmed = motionConfirmedAt(now);
        {
            std::lock_guard<std::mutex> lock(mutex);
            takeAnswers();  // whatever woke us, none is left to pile up
            if (lookTimerAt != Clock::time_point() && now >= lookTimerAt) lookTimerAt = Clock::time_point();
            const Clock::rep firstChange = uncommittedSince.load();
            if (firstChange != 0 && now >= autoCommitAt(firstChange)) commitAll();
            // A program that stopped committing takes no snapshot: its
            // getters must not stay on the last one. (Should it commit just
            // now, its getters read the records until its next commit.)
            if (gettersReadSnapshot.load() && !callerCommits(now)) gettersReadSnapshot.store(false);
            // A program that commits refreshes its robots with its commits:
            // this thread only repeats the stops nobody has acknowledged, and
            // takes the rest over kRefreshTakeOver after the newest commit.
            const Clock::time_point takeOver = timeOf(lastCommit) + kRefreshTakeOver;
            const bool leftToCommits = now < takeOver;
            for (Robot& r : robots) {
                if (!motionConfirmed) withholdMotion(r);
                // A robot never sent is new in the list: no commit may come soon.
                const bool ours = !leftToCommits || r.version != r.sentVersion || haltUnacknowledged(r) ||
                                  r.lastSent == Clock::time_point();
                // A robot sent to within its period needs no refresh yet.
                if (ours && dueForDatagram(r, now, refreshPeriod)) prepareDatagram(r, datagrams, now, motionConfirmed);
                Clock::time_point due = r.lastSent + refreshPeriodOf(r, refreshPeriod);
                if (leftToCommits && !haltUnacknowledged(r)) due = std::max(due, takeOver);
                nextRefresh = std::min(nextRefresh, due);
            }
            bool confirmed = false;
            for (std::size_t k = 0; k < leaving.size();) {
                Robot& r = leaving[k];
                if (r.ackedVersion >= r.version || now >= r.stopUntil) {
                    confirmed = true;
                    leaving.erase(leaving.begin() + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
                if (r.version != r.sentVersion || now - r.lastSent >= kStopRepeat) {
                    prepareDatagram(r, datagrams, now, motionConfirmed);
                }
                nextRefresh = std::min({nextRefresh, r.lastSent + kStopRepeat, r.stopUntil});
                ++k;
            }
            if (confirmed) ackArrived.notify_all();
            sendAll(datagrams);
        }
    }
}

}  // namespace

bool armWorkerLook(Clock::time_point at) {
    const auto in = std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now()).count();
    if (!osTimerArm(lookTimer, static_cast<long>(in))) return false;
    lookTimerAt = at;
    workerWakeAt = std::min(workerWakeAt, at);
    return true;
}

void wakeWorker() {
    if (wakeRequested.exchange(true)) return;  // already on its way
    osWakerSignal(waker);
}

void startWorker() {
    wakeRequested = false;
    running = true;
    worker = std::thread(workerLoop);
}

void stopWorker() {
    running = false;
    wakeWorker();
    worker.join();
}

}  // namespace link
}  // namespace robotlink
