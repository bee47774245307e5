// Snapshots handed to the live view and their updates (ViewDelta.h), built once per snapshot for /state and every stream.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ViewServer.h"

void ViewServer::publish(ViewSnapshot&& snapshot) {
    {
        std::lock_guard<std::mutex> lock(mSnapshotMutex);
        mSnapshot.robots.swap(snapshot.robots);  // the loop's vector comes back for reuse
        mSnapshot.pattern.swap(snapshot.pattern);
        std::swap(mSnapshot.phase, snapshot.phase);
        std::swap(mSnapshot.reason, snapshot.reason);
        std::swap(mSnapshot.tracker, snapshot.tracker);
        std::swap(mSnapshot.patternSize, snapshot.patternSize);
        mSnapshot.time = snapshot.time;
        mSnapshot.controllerFreq = snapshot.controllerFreq;
        mPublishedNumber = ++mNumber;
    }
    mPublished.notify_one();
}

void ViewServer::buildFirst() {
    std::lock_guard<std::mutex> lock(mSnapshotMutex);
    auto update = std::make_shared<const ViewUpdate>(mUpdates.build(mSnapshot, Clock::now()));
    std::lock_guard<std::mutex> built(mBuiltMutex);
    mUpdate = std::move(update);
    mBuiltNumber = mNumber;
}

// Each snapshot's update once, shared by /state and every stream.
void ViewServer::build() {
    std::uint64_t built = 0;
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        built = mBuiltNumber;
    }
    ViewSnapshot copy;  // kept: its vectors and strings are reused by the next copy
    for (;;) {
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(mSnapshotMutex);
            mPublished.wait(lock, [&] { return mStopping.load() || mNumber != built; });
            if (mStopping) return;
            copy = mSnapshot;
            number = mNumber;
        }
        auto update = std::make_shared<const ViewUpdate>(mUpdates.build(copy, Clock::now()));
        std::vector<std::shared_ptr<Connection>> waiting;
        {
            std::lock_guard<std::mutex> lock(mBuiltMutex);
            mUpdate = update;
            mBuiltNumber = number;
            waiting.swap(mWaiting);
        }
        built = number;
        asio::post(mIo, [this, update, waiting = std::move(waiting)] {
            if (mStopping) return;
            for (const auto& c : waiting) c->answerState(update->state);
            for (Connection* s : std::vector<Connection*>(mStreams.begin(), mStreams.end())) s->offer(update);
        });
    }
}

std::shared_ptr<const std::string> ViewServer::stateOrWait(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    if (mBuiltNumber >= mPublishedNumber.load()) return mUpdate->state;
    mWaiting.push_back(c);
    return nullptr;
}

std::shared_ptr<const ViewUpdate> ViewServer::currentUpdate() {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    return mBuiltNumber > 0 ? mUpdate : nullptr;
}
