// Fixture for identification and calibration: a loopback tracker whose
// particles swing when the fake link spins the matching robot.
#ifndef SPINNING_TRACKER_H
#define SPINNING_TRACKER_H

#include <map>
#include <string>
#include <vector>

#include "controller_fixture.h"

// What the tracker reports while one robot spins: x positions per particle.
using Swing = std::map<int, std::vector<double>>;

class SpinningTracker : public ControllerTest {
protected:
    std::map<int, Swing> swingOf;  // robot address -> what its spin shows
    std::map<int, double> restX;   // particles reported at rest before the spins

    void SetUp() override {
        ControllerTest::SetUp();
        clockStep = 20 * kMs;  // every clock reading is 20 ms later
        connectTracker();
        fakeLink.onCall = [this](const std::string& op, int address, int value) { showSpin(op, address, value); };
        // A live tracker sends frames all the time; one that falls silent
        // ends the identification, so this one keeps talking.
        fakeLink.onConfirm = [this] { server.send("\r\n"); };
    }
    // When a robot starts spinning, the tracker shows what swingOf says for it.
    void showSpin(const std::string& op, int address, int value) {
        if (op != "setRightSpeed" || value != 20 || !swingOf.count(address)) return;
        std::string bytes;
        for (const auto& p : swingOf[address]) {
            for (double x : p.second) bytes += ownRead(particle(p.first, x, 240.0));
        }
        ASSERT_TRUE(server.send(bytes));
    }
    void start(std::vector<int> typed) {
        numRobotsToControl = static_cast<unsigned int>(typed.size());
        for (unsigned int i = 0; i < typed.size(); ++i) robots[i].robotAddress = initAddress[i] = typed[i];
        std::string rest;
        for (const auto& p : restX) rest += ownRead(particle(p.first, p.second, 240.0));
        if (!rest.empty()) deliver(rest);
    }
};

#endif
