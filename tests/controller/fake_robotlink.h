// A recording stand-in for the robot link, linked in place of the real one.
#ifndef FAKE_ROBOTLINK_H
#define FAKE_ROBOTLINK_H

#include <functional>
#include <map>
#include <string>
#include <vector>

struct FakeRobot {
    unsigned int proximity[8] = {};
    unsigned int battery = 0;
    int odometry = 0;
};

struct FakeLink {
    // Every call, as "op address value" ("setLeftSpeed 11 -20", "waitForUpdate 11 100000").
    std::vector<std::string> calls;
    std::vector<int> lastAddressList;  // what setRobotAddresses was given last
    std::map<int, FakeRobot> robots;   // readings the getters return
    // Called after each recorded call with (op, address, value).
    std::function<void(const std::string&, int, int)> onCall;
    // confirmMotion is counted, not recorded (every loop pass calls it), and
    // runs this hook: a test tracker can send on it while the controller waits.
    int confirmations = 0;
    std::function<void()> onConfirm;
    unsigned long msSinceReply = 0;  // what robotLinkMsSinceReply answers

    // The calls whose op is one of ops, in order.
    std::vector<std::string> callsOf(std::initializer_list<const char*> ops) const;
};

extern FakeLink fakeLink;
void resetFakeLink();

#endif
