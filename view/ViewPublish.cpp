// Snapshots handed to the live view and their updates (ViewDelta.h), built once per snapshot for /state and every stream.
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "ViewServer.h"

void ViewServer::publish(ViewSnapshot&& snapshot) {
    const Clock::time_point now = Clock::now();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mSnapshotMutex);
        // The builder is woken only when it may build this one: with no
        // stream open, or before the crowd's pace allows, it would only
        // sleep again (a stream or a request that comes later wakes it
        // itself, and its own deadline takes a skipped snapshot).
        wake = mWholeWanted || mBuildWanted ||
               (mStreamCount > 0 && (now >= mWakeFrom || snapshot.phase != mSnapshot.phase));
        std::swap(mSnapshot, snapshot);  // every member moved, none copied
        mPublishedAt = now;
        mPublishedNumber = ++mNumber;
    }
    if (wake) mPublished.notify_one();
}

void ViewServer::buildFirst() {
    std::lock_guard<std::mutex> lock(mSnapshotMutex);
    auto update = std::make_shared<const ViewUpdate>(mUpdates.build(mSnapshot, Clock::now(), true));
    std::lock_guard<std::mutex> built(mBuiltMutex);
    mUpdate = std::move(update);
    mBuiltNumber = mNumber;
}

void ViewServer::wakeBuilder() {
    { std::lock_guard<std::mutex> lock(mSnapshotMutex); }  // the builder is waiting, or sees the request
    mPublished.notify_one();
}

void ViewServer::wantWhole() {
    mWholeWanted = true;
    wakeBuilder();
}

void ViewServer::streamsChanged() {
    mStreamCount = static_cast<int>(mStreams.size());
    wakeBuilder();
}

// Each snapshot's update once, shared by /state and every stream, and only
// when someone takes it: with no stream open and nothing asked, the builder
// sleeps and a snapshot costs the swap in publish(). Past 12 robots the
// streams get one update per ViewUpdateBuilder::gap at most, and each
// one whole only when it is due or a client needs it.
void ViewServer::build() {
    std::uint64_t built = 0;
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        built = mBuiltNumber;
    }
    ViewSnapshot taken;  // swapped with the published one: its vectors and strings come back for reuse
    Clock::time_point lastBuilt;
    for (;;) {
        std::uint64_t number = 0;
        bool fresh = false, whole = false;
        {
            std::unique_lock<std::mutex> lock(mSnapshotMutex);
            for (;;) {
                if (mStopping) return;
                fresh = mNumber != built;
                if (mWholeWanted || (fresh && mBuildWanted)) break;
                if (fresh && mStreamCount > 0) {
                    const Clock::time_point due =
                        ViewUpdateBuilder::dueAt(mSnapshot.robots.size(), mSnapshot.phase != mUpdates.last().phase,
                                                 lastBuilt, mPublishedAt);
                    if (Clock::now() >= due) break;
                    mWakeFrom = lastBuilt + ViewUpdateBuilder::gap(mSnapshot.robots.size());
                    mPublished.wait_until(lock, due);
                    mWakeFrom = Clock::time_point();
                    continue;
                }
                mPublished.wait(lock);
            }
            whole = mWholeWanted.exchange(false);
            mBuildWanted = false;
            if (fresh) std::swap(taken, mSnapshot);
            number = mNumber;
        }
        lastBuilt = Clock::now();
        auto update = std::make_shared<const ViewUpdate>(fresh ? mUpdates.build(taken, lastBuilt, whole)
                                                               : mUpdates.buildAgain(lastBuilt));
        std::vector<std::shared_ptr<Connection>> waiting;
        {
            std::lock_guard<std::mutex> lock(mBuiltMutex);
            mUpdate = update;
            mBuiltNumber = number;
            if (update->state) waiting.swap(mWaiting);  // else they asked for the next, whole
        }
        built = number;
        asio::post(mIo, [this, update, waiting = std::move(waiting)] {
            if (mStopping) return;
            for (const auto& c : waiting) c->answerState(update->state);
            for (Connection* s : std::vector<Connection*>(mStreams.begin(), mStreams.end())) s->offer(update);
        });
    }
}

void ViewServer::setReport(std::shared_ptr<const std::string> html) {
    std::lock_guard<std::mutex> lock(mReportMutex);
    mReport = std::move(html);
    mReportsServed = 0;
}

std::shared_ptr<const std::string> ViewServer::report() {
    std::lock_guard<std::mutex> lock(mReportMutex);
    return mReport;
}

// Streams are counted anew each round because they may leave: with 3 streams and 2 pages served,
// one departure is enough. No streams gives true at once.
bool ViewServer::reportTaken(Clock::time_point deadline) {
    for (;;) {
        // Shared with the handler, which may still run after this call has timed out.
        auto answer = std::make_shared<std::promise<int>>();
        std::future<int> streams = answer->get_future();
        asio::post(mIo, [this, answer] { answer->set_value(static_cast<int>(mStreams.size())); });
        if (streams.wait_until(deadline) != std::future_status::ready) return false;
        if (mReportsServed.load() >= streams.get()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::shared_ptr<const std::string> ViewServer::stateOrWait(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        if (mBuiltNumber >= mPublishedNumber.load() && mUpdate->state) return mUpdate->state;
        mWaiting.push_back(c);
    }
    wantWhole();  // after the lock: the builder takes the snapshot lock before this one
    return nullptr;
}

std::shared_ptr<const ViewUpdate> ViewServer::newestWhole() {
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        if (mBuiltNumber >= mPublishedNumber.load() && mUpdate && mUpdate->full) return mUpdate;
    }
    wantWhole();
    return nullptr;
}

// The last snapshot out: built, then offered to every stream by the socket
// thread, which is asked (never waited on past the deadline) whether each
// one has written it.
bool ViewServer::flush(std::uint64_t number, Clock::time_point deadline) {
    mBuildWanted = true;
    wakeBuilder();
    std::uint64_t seq = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mBuiltMutex);
            if (mBuiltNumber >= number && mUpdate) {
                seq = mUpdate->seq;
                break;
            }
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (;;) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> delivered = answer->get_future();
        asio::post(mIo, [this, seq, answer] {
            bool all = true;
            for (Connection* s : mStreams) all = all && s->delivered(seq);
            answer->set_value(all);
        });
        if (delivered.wait_until(deadline) != std::future_status::ready) return false;
        if (delivered.get()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
