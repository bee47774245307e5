// The live view beside the control loop: served on threads of its own, fed
// the controller's snapshots, asked whether Stop is pressed. Its Stop and
// Resume wake every wait of the controller at once.
#ifndef PROGRAM_VIEW_BRIDGE_H
#define PROGRAM_VIEW_BRIDGE_H

#include <string>

// Serves the view on host:port (0: any free port) and gives the controller
// its wake-up and address. Bound to every address (0.0.0.0), the address
// is this computer's own on its network, and a line says who can reach it.
// False with *error (worded to follow "position-controller: ") when it
// cannot; then nothing is left open.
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
// The run's last state goes to every page ("ended", every robot stopped and
// dark, why: q, --duration, a signal, a fault), for at most 300 ms; the view
// is still served. After the robots were told to stop and darken.
void showViewEnded(const std::string& why);
// The run's report page (a file, written after the end) is served at
// /report and named in the ended state; waits at most 1.5 s for every page
// to fetch it. Nothing without a view, before showViewEnded, or when page is
// empty or cannot be read.
void offerViewReport(const std::string& page);
// Serving ends (after showViewEnded(why) if it was not shown); the
// controller's waits no longer watch the view's wake-ups.
void endView(const std::string& why = "the controller ended");

#endif
