// The live view beside the control loop: served on threads of its own, fed
// the controller's snapshots, asked whether Stop is pressed. Its Stop and
// Resume wake every wait of the controller at once.
#ifndef PROGRAM_VIEW_BRIDGE_H
#define PROGRAM_VIEW_BRIDGE_H

#include <string>

// Serves the view on host:port (0: any free port) and gives the controller
// its wake-up and address. False with *error (worded to follow
// "position-controller: ") when it cannot; then nothing is left open.
bool startView(const std::string& host, int port, std::string* error);
// http://HOST:PORT/?token=TOKEN while the view is served, "" otherwise.
const std::string& viewAddress();
// Takes the view's Stop or Resume into the controller; nothing without a view.
void takeViewActions();
// takeViewActions, and hands the view a snapshot: after a pass on fresh data
// (passRan), unless one went out under 20 ms ago (the rest of a frame split
// over two reads), so once per tracker frame; otherwise every 100 ms, so
// identification and halts show too.
void pollView(bool passRan);
// Ends serving; the controller's waits no longer watch the view's wake-ups.
void endView();

#endif
