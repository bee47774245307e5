// A live view fed by a script on standard input, for the browser test of the
// page past 12 robots (live_view_browser_test.js). Each line changes the
// snapshot, publishes it (33 ms later than the one before) and prints
// "ok LINE"; nothing is published between lines, so what the page shows
// comes from the updates of these snapshots alone:
//   swarm N       N robots, addresses 3001.. (view_stream_support.h)
//   move A X Y    robot A to (X, Y) [px]
//   remove A      robot A leaves
//   add A X Y     a new robot A at (X, Y), after the others
//   touch         no change (a whole state falls due a second after the last)
//   set A F V     robot A's field F (battery, blocked, lost, seen, arrived) to the number V
//   phase P [R]   the phase P, with the reason R (the rest of the line)
//   scale C       C cm per pixel (0: not calibrated)
// It prints "view: URL" once serving, and ends at the end of its input.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "LiveView.h"
#include "view_stream_support.h"

namespace {

// Applies one script line to s; false when it is not one.
bool change(ViewSnapshot& s, const std::string& line) {
    std::istringstream in(line);
    std::string what;
    int address = 0;
    double x = 0, y = 0;
    in >> what;
    const auto robot = [&](int a) {
        return std::find_if(s.robots.begin(), s.robots.end(), [a](const ViewRobot& r) { return r.address == a; });
    };
    if (what == "touch") return true;
    std::string field;
    if (what == "set" && in >> address >> field >> x && robot(address) != s.robots.end()) {
        ViewRobot& r = *robot(address);
        const bool on = x != 0;
        if (field == "battery" && x >= 0 && x <= 100) {
            r.battery = static_cast<unsigned int>(x);
        } else if (field == "blocked") {
            r.blocked = on;
        } else if (field == "lost") {
            r.lost = on;
        } else if (field == "seen") {
            r.seen = on;
        } else if (field == "arrived") {
            r.arrived = on;
        } else {
            return false;
        }
        return true;
    }
    if (what == "phase" && in >> s.phase) {
        std::getline(in >> std::ws, s.reason);
        return true;
    }
    if (what == "scale" && in >> x && x >= 0) {
        s.cmPerPixel = x;
        for (ViewRobot& r : s.robots) {
            r.xCm = r.x * x;
            r.yCm = r.y * x;
            r.distCm = r.dist * x;
        }
        return true;
    }
    if (what == "swarm" && in >> address && address >= 0 && address <= 100) {
        s = swarm(address);
        return true;
    }
    if (what == "move" && in >> address >> x >> y && robot(address) != s.robots.end()) {
        robot(address)->x = x;
        robot(address)->y = y;
        return true;
    }
    if (what == "remove" && in >> address && robot(address) != s.robots.end()) {
        s.robots.erase(robot(address));
        return true;
    }
    if (what == "add" && in >> address >> x >> y && robot(address) == s.robots.end() && !s.robots.empty()) {
        ViewRobot r = s.robots.back();
        r.address = address;
        r.particle = static_cast<int>(s.robots.size());
        r.x = x;
        r.y = y;
        s.robots.push_back(r);
        return true;
    }
    return false;
}

}  // namespace

int main() {
    LiveView view;
    std::string error;
    if (!view.Start("127.0.0.1", 0, &error)) {
        std::cerr << "view_stream_fixture: " << error << "\n";
        return 1;
    }
    std::cout << "view: " << view.Url() << std::endl;
    ViewSnapshot snapshot = swarm(0);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!change(snapshot, line)) {
            std::cout << "not a script line: " << line << std::endl;
            continue;
        }
        snapshot.time += 0.033;
        view.Publish(snapshot);
        std::cout << "ok " << line << std::endl;
    }
    return 0;
}
