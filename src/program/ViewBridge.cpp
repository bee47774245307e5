#include "program/ViewBridge.h"

#include <chrono>
#include <memory>
#include <utility>

#include "LiveView.h"
#include "PositionController.h"
#include "platform/Os.h"

namespace {

// The live view, while one is served.
std::unique_ptr<LiveView> liveView;
std::string liveViewUrl;
// Signalled by the view's server the moment Stop or Resume is pressed, so
// the loop acts on it at once, whatever it is waiting for.
OsWaker viewWaker;
// When the last snapshot went out.
std::chrono::steady_clock::time_point lastPublished;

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
    if (!liveView->Start(host, port, error)) {
        endView();
        return false;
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

void pollView(bool passRan) {
    if (!liveView) return;
    takeViewActions();
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPublished < (passRan ? std::chrono::milliseconds(20) : std::chrono::milliseconds(100))) return;
    lastPublished = now;
    ViewSnapshot snapshot;
    fillViewSnapshot(&snapshot);
    liveView->Publish(std::move(snapshot));
}

void endView() {
    if (!liveView) return;
    liveView->Stop();
    liveView.reset();
    wakeDescriptor = kNoSocket;
    osWakerClose(&viewWaker);
}
