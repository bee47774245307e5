// LiveView's face: it hands its calls to the server behind it.
#include "LiveView.h"

#include <memory>
#include <string>
#include <utility>

#include "ViewServer.h"

LiveView::LiveView() : mServer(std::make_unique<ViewServer>(*this)), mToken(newViewToken()) {}

LiveView::~LiveView() { Stop(); }

std::string LiveView::Url() const {
    return "http://" + mHost + ":" + std::to_string(mPort) + "/?token=" + mToken;
}

void LiveView::SetActionCallback(std::function<void()> onAction) {
    std::lock_guard<std::mutex> lock(mActionMutex);
    mOnAction = std::move(onAction);
}

void LiveView::Publish(ViewSnapshot snapshot) { mServer->publish(std::move(snapshot)); }

bool LiveView::Start(const std::string& host, int port, std::string* error) {
    return mServer->start(host, port, error);
}

void LiveView::Stop() { mServer->stop(); }
