// LiveView's face: it hands its calls to the server behind it.
#include "LiveView.h"

#include <memory>
#include <string>
#include <utility>

#include "ViewServer.h"

// mServer is declared first, so it receives this reference before the other members are
// constructed; its constructor must not read them.
LiveView::LiveView() : mServer(std::make_unique<ViewServer>(*this)), mToken(newViewToken()) {}

// Serving has to end here, while the token and the callback still exist: mServer, declared first,
// would be destroyed after them.
LiveView::~LiveView() { Stop(); }

std::string LiveView::Url() const {
    return "http://" + (mPublicHost.empty() ? mHost : mPublicHost) + ":" + std::to_string(mPort) + "/?token=" + mToken;
}

void LiveView::SetActionCallback(std::function<void()> onAction) {
    std::lock_guard<std::mutex> lock(mActionMutex);
    mOnAction = std::move(onAction);
}

void LiveView::Publish(ViewSnapshot snapshot) { mServer->publish(std::move(snapshot)); }

bool LiveView::PublishLast(ViewSnapshot snapshot, std::chrono::milliseconds limit) {
    if (!mServer->mStarted) return true;  // no one to tell
    // The limit runs from before the publish, so time spent there shortens the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    mServer->publish(std::move(snapshot));
    return mServer->flush(mServer->publishedNumber(), deadline);
}

// Shared ownership lets an answer still being written keep its page if a later call replaces it.
void LiveView::SetReport(std::string html) { mServer->setReport(std::make_shared<const std::string>(std::move(html))); }

void LiveView::OfferReportSoFar() { mServer->mReportSoFarOffered = true; }

void LiveView::SetReportSoFar(std::string html) {
    mServer->setReportSoFar(std::make_shared<const std::string>(std::move(html)));
}

bool LiveView::TakeReportSoFarRequest() { return mServer->mReportSoFarWanted.exchange(false); }

bool LiveView::WaitReportTaken(std::chrono::milliseconds limit) {
    if (!mServer->mStarted) return true;
    return mServer->reportTaken(std::chrono::steady_clock::now() + limit);
}

bool LiveView::Start(const std::string& host, int port, std::string* error) {
    return mServer->start(host, port, error);
}

void LiveView::Stop() { mServer->stop(); }
