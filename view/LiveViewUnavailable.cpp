// The live view where no HTTP server library is at hand (the Windows build):
// the program and its options stay the same, and --view says plainly that
// this build cannot serve the page.
#include "LiveView.h"

class ViewServer {};

std::string newViewToken() { return std::string(); }

bool viewHostAllowed(const std::string&, const std::string&, int, const std::string&) { return false; }

LiveView::LiveView() = default;

LiveView::~LiveView() = default;

bool LiveView::Start(const std::string&, int, std::string* error) {
    *error = "the live view is not part of this build (no HTTP server library for it); run without --view";
    return false;
}

void LiveView::Stop() {}

std::string LiveView::Url() const { return std::string(); }

bool LiveView::TokenMatches(const std::string&) const { return false; }

void LiveView::Publish(ViewSnapshot) {}

bool LiveView::PublishLast(ViewSnapshot, std::chrono::milliseconds) { return true; }

void LiveView::SetReport(std::string) {}

bool LiveView::WaitReportTaken(std::chrono::milliseconds) { return true; }

void LiveView::OfferReportSoFar() {}

void LiveView::SetReportSoFar(std::string) {}

bool LiveView::TakeReportSoFarRequest() { return false; }

void LiveView::SetActionCallback(std::function<void()> onAction) { mOnAction = std::move(onAction); }
