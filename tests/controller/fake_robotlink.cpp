/*
 * Stands in for the robot link in tests: commands become text entries in fakeLink.calls, while
 * sensor reads and the time since the last reply come from values the test put in fakeLink.
 * Commands pass through record, which also runs the test's hook, so a test can react in the middle
 * of a control pass.
 */
#include "fake_robotlink.h"

#include "robotlink.h"

FakeLink fakeLink;

// Assigning a fresh object also drops the hooks and canned readings, not just the recorded calls.
void resetFakeLink() { fakeLink = FakeLink(); }

std::vector<std::string> FakeLink::callsOf(std::initializer_list<const char*> ops) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        for (const char* op : ops) {
            // The trailing space makes the whole name match: "setRed" finds "setRed 101 255", but
            // "set" finds nothing. Matches keep call order.
            std::string prefix = std::string(op) + " ";
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
    }
    return out;
}

namespace {
void record(const char* op, int address, int value) {
    fakeLink.calls.push_back(std::string(op) + " " + std::to_string(address) + " " + std::to_string(value));
    // Runs after the entry is stored, so the hook already sees this call in calls.
    if (fakeLink.onCall) fakeLink.onCall(op, address, value);
}
}  // namespace

extern "C" {
int startCommunication(int* addresses, int count) {
    // Copied before record, so a hook sees the new addresses.
    fakeLink.lastAddressList.assign(addresses, addresses + count);
    record("startCommunication", 0, count);
    return 0;
}
void stopCommunication(void) { record("stopCommunication", 0, 0); }
void setRobotAddresses(int* addresses, int count) {
    fakeLink.lastAddressList.assign(addresses, addresses + count);
    record("setRobotAddresses", 0, count);
}
void setLeftSpeed(int address, signed char speed) { record("setLeftSpeed", address, speed); }
void setRightSpeed(int address, signed char speed) { record("setRightSpeed", address, speed); }
void setRed(int address, unsigned char level) { record("setRed", address, level); }
void setGreen(int address, unsigned char level) { record("setGreen", address, level); }
void setBlue(int address, unsigned char level) { record("setBlue", address, level); }
void turnOnBackIR(int address) { record("turnOnBackIR", address, 0); }
void enableObstacleAvoidance(int address) { record("enableObstacleAvoidance", address, 0); }
void disableObstacleAvoidance(int address) { record("disableObstacleAvoidance", address, 0); }
// The caller's array must have room for eight values.
void getAllProximity(int address, unsigned int* values) {
    const FakeRobot& r = fakeLink.robots[address];
    for (int k = 0; k < 8; ++k) values[k] = r.proximity[k];
}
unsigned int getBatteryPercent(int address) { return fakeLink.robots[address].battery; }
int getOdomTheta(int address) { return fakeLink.robots[address].odometry; }
int waitForUpdate(int address, int timeoutMicroseconds) {
    record("waitForUpdate", address, timeoutMicroseconds);
    return 0;
}
void commitChanges(void) { record("commitChanges", 0, 0); }
void confirmMotion(void) {
    // Counted apart from calls, so confirmations don't disturb tests that compare recorded
    // commands.
    fakeLink.confirmations += 1;
    if (fakeLink.onConfirm) fakeLink.onConfirm();
}
unsigned long robotLinkMsSinceReply(void) { return fakeLink.msSinceReply; }
const char* robotLinkLastError(void) { return ""; }
unsigned long robotLinkDroppedDatagrams(void) { return 0; }
}
