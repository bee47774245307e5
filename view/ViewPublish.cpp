// Snapshots handed to the live view and their JSON, built once per snapshot for /state and every stream.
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

// Each snapshot's JSON once, shared by /state and every stream.
void ViewServer::build() {
    std::uint64_t built = 0;
    {
        std::lock_guard<std::mutex> lock(mBuiltMutex);
        built = mBuiltNumber;
    }
    for (;;) {
        ViewSnapshot copy;
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(mSnapshotMutex);
            mPublished.wait(lock, [&] { return mStopping.load() || mNumber != built; });
            if (mStopping) return;
            copy = mSnapshot;
            number = mNumber;
        }
        auto json = std::make_shared<const std::string>(snapshotJson(copy));
        auto event = std::make_shared<const std::string>("data: " + *json + "\n\n");
        std::vector<std::shared_ptr<Connection>> waiting;
        {
            std::lock_guard<std::mutex> lock(mBuiltMutex);
            mJson = json;
            mEvent = event;
            mBuiltNumber = number;
            waiting.swap(mWaiting);
        }
        built = number;
        asio::post(mIo, [this, json, event, waiting = std::move(waiting)] {
            if (mStopping) return;
            for (const auto& c : waiting) c->answerState(json);
            for (Connection* s : std::vector<Connection*>(mStreams.begin(), mStreams.end())) s->offer(event);
        });
    }
}

std::shared_ptr<const std::string> ViewServer::stateOrWait(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    if (mBuiltNumber >= mPublishedNumber.load()) return mJson;
    mWaiting.push_back(c);
    return nullptr;
}

std::shared_ptr<const std::string> ViewServer::currentEvent() {
    std::lock_guard<std::mutex> lock(mBuiltMutex);
    return mBuiltNumber > 0 ? mEvent : nullptr;
}
