#include "program/ViewBridge.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "LiveView.h"
#include "PositionController.h"
#include "platform/Os.h"
#include "program/Recording.h"

namespace {

// The live view, while one is served.
std::unique_ptr<LiveView> liveView;
std::string liveViewUrl;
// Signalled by the view's server the moment Stop or Resume is pressed, so
// the loop acts on it at once, whatever it is waiting for.
OsWaker viewWaker;
// When the last snapshot went out.
std::chrono::steady_clock::time_point lastPublished;
// The run's last state, once shown, so the report's link can be added to it.
ViewSnapshot endedState;
bool endedShown = false;
// [ms] How long the ended state may take to reach every page, and then the
// pages to fetch the report.
const std::chrono::milliseconds kLastStateMs{300};
const std::chrono::milliseconds kReportTakenMs{1500};

}  // namespace

bool startView(const std::string& host, int port, std::string* error) {
    std::string why;
    if (!osWakerOpen(&viewWaker, &why)) {
        *error = "the view: " + why;
        return false;
    }
    wakeDescriptor = viewWaker.readEnd;
    liveView = std::make_unique<LiveView>();
    liveView->SetActionCallback([] { osWakerSignal(viewWaker); });
    std::uint32_t own = 0;
    const bool everywhere = host == "0.0.0.0";
    const bool named = everywhere && osOwnIPv4(&own);
    // Without an address but loopback the page opens here only.
    if (everywhere) liveView->SetPublicHost(named ? osFormatIPv4(own) : "127.0.0.1");
    if (!liveView->Start(host, port, error)) {
        endView();
        return false;
    }
    if (everywhere) {
        std::printf("view: served on every address of this computer%s: anyone on that network with the link can "
                    "stop and resume the robots\n",
                    named ? "" : " (it has no address but loopback now: the page opens on this computer only)");
    }
    liveViewUrl = liveView->Url();
    RunSettings run = runSettings();
    run.viewUrl = liveViewUrl;
    setRunSettings(run);
    return true;
}

const std::string& viewAddress() { return liveViewUrl; }

void takeViewActions() {
    if (!liveView) return;
    osWakerDrain(viewWaker);  // before the look: a press after it wakes us again
    viewStopped = liveView->StopRequested() ? 1 : 0;
}

// A recorded run's report so far: made when a page asks /report for it,
// off the control loop, and handed to the view when ready.
void serveReportSoFar() {
    static bool offered = false;
    if (!offered && !runSettings().reportPage.empty()) {
        liveView->OfferReportSoFar();
        offered = true;
    }
    if (!offered) return;
    if (liveView->TakeReportSoFarRequest()) startReportSoFar();
    std::string page;
    if (takeReportSoFar(&page)) liveView->SetReportSoFar(std::move(page));
}

void pollView(bool passRan) {
    if (!liveView) return;
    takeViewActions();
    serveReportSoFar();
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPublished < (passRan ? std::chrono::milliseconds(20) : std::chrono::milliseconds(100))) return;
    lastPublished = now;
    ViewSnapshot snapshot;
    fillViewSnapshot(&snapshot);
    liveView->Publish(std::move(snapshot));
}

void showViewEnded(const std::string& why) {
    if (!liveView) return;
    ViewSnapshot last;
    fillViewSnapshot(&last);
    last.phase = "ended";
    last.reason = why;
    last.spinning.clear();
    for (ViewRobot& r : last.robots) {
        // What shutdown told them: stand, LEDs off.
        r.left = r.right = 0;
        r.led[0] = r.led[1] = r.led[2] = 0;
    }
    endedState = last;
    endedShown = true;
    liveView->PublishLast(std::move(last), kLastStateMs);
}

void offerViewReport(const std::string& page) {
    if (!liveView || !endedShown || page.empty()) return;
    std::ifstream in(page, std::ios::binary);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return;  // unreadable: the page keeps the ended state without a link
    liveView->SetReport(std::move(html));
    ViewSnapshot last = endedState;
    last.report = page;
    liveView->PublishLast(std::move(last), kLastStateMs);
    liveView->WaitReportTaken(kReportTakenMs);  // each page keeps its copy for after the view is gone
}

void endView(const std::string& why) {
    if (!liveView) return;
    if (!endedShown) showViewEnded(why);
    endedShown = false;
    liveView->Stop();
    liveView.reset();
    wakeDescriptor = kNoSocket;
    osWakerClose(&viewWaker);
}
