// A robot link that does nothing, so a benchmark measures the controller alone.
#include "robotlink.h"

extern "C" {
// Zero means success: robotlink_bench.cpp takes any other result as a failed start.
int startCommunication(int*, int) { return 0; }
void stopCommunication(void) {}
void setRobotAddresses(int*, int) {}
void setLeftSpeed(int, signed char) {}
void setRightSpeed(int, signed char) {}
void setRed(int, unsigned char) {}
void setGreen(int, unsigned char) {}
void setBlue(int, unsigned char) {}
void turnOnBackIR(int) {}
void enableObstacleAvoidance(int) {}
void disableObstacleAvoidance(int) {}
// Writes eight entries unchecked, so the caller's array needs room for them; zeroing spares it
// uninitialised readings.
void getAllProximity(int, unsigned int* values) {
    for (int k = 0; k < 8; ++k) values[k] = 0;
}
unsigned int getBatteryPercent(int) { return 90; }
// Constant, in keeping with the odometry of 0 under which controller_bench.cpp prepares its swarm
// headings.
int getOdomTheta(int) { return 0; }
// Returns without waiting; sim_bench.cpp reads 0 as acknowledged.
int waitForUpdate(int, int) { return 0; }
void confirmMotion(void) {}
void commitChanges(void) {}
unsigned long robotLinkMsSinceReply(void) { return 0; }
const char* robotLinkLastError(void) { return ""; }
unsigned long robotLinkDroppedDatagrams(void) { return 0; }
}
