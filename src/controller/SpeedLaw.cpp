// The wheel-speed law and the per-robot command block, and the LED fade.
#include "SpeedLaw.h"

#include <algorithm>
#include <cmath>

#include "PositionController.h"
#include "RobotTable.h"
#include "Tunables.h"
#include "robotlink.h"

int desiredSpeedFor(double distToTarget) {
    // Bounded before the conversion, so an absurd tracker position cannot
    // overflow it; for every finite value this equals truncating, then clamping.
    const Tunables& tu = tunables();
    const double speed = tu.baseSpeed + (distToTarget - scale().lowSpeedThrPx) * scale().speedFactor;
    if (speed > tu.maxSpeed) return tu.maxSpeed;
    if (!(speed >= tu.baseSpeed)) return tu.baseSpeed;
    return static_cast<int>(speed);
}

WheelSpeeds wheelSpeedsFor(double distToTarget, double rotToTarget) {
    if (distToTarget <= scale().arrivalRadiusPx) return {0, 0};
    const Tunables& tu = tunables();
    const int desiredSpeed = desiredSpeedFor(distToTarget);
    // [wheel units per degree] More turning gain the faster the robot drives.
    const double kRot = static_cast<double>(desiredSpeed - tu.baseSpeed) /
                            static_cast<double>(tu.maxSpeed - tu.baseSpeed) * tu.kRotInit +
                        tu.kRotInit;
    const double c = desiredSpeed + tu.baseSpeed * std::cos(rotToTarget / 180 * M_PI);
    const int t = static_cast<int>(rotToTarget * kRot);
    const int l = static_cast<int>(c - t);
    const int r = static_cast<int>(c + t);
    return {std::clamp(l, -100, 100), std::clamp(r, -100, 100)};
}

WheelSpeeds wheelSpeedsApart(double distToTarget, double rotToTarget) {
    // Arrived (arrivalRadiusPx), a robot still closes in on its very point:
    // neighbours' points are only a little more than the safety distance
    // apart, so one left standing off its point keeps the next from its own.
    if (!(distToTarget > kApartSettleDiameters * scale().robotDiamPixels)) return {0, 0};
    // Forward only while facing the target, most when straight at it: the
    // turning circle shrinks as the target moves aside, so a near target
    // is not circled (the law above circles one within about 30 px to the
    // side: it drives on at baseSpeed whatever the turn). Within a diameter
    // of it slower, so it stops on it.
    const double facing = std::cos(rotToTarget / 180 * M_PI);
    const double closeness = std::fmin(1.0, distToTarget / scale().robotDiamPixels);
    const double forward =
        facing > 0 ? (desiredSpeedFor(distToTarget) + tunables().baseSpeed) * facing * facing * closeness
                   : 0.0;
    const double turn = std::clamp(rotToTarget * kApartTurnGain, -kApartMostTurn, kApartMostTurn);
    const int l = static_cast<int>(forward - turn);
    const int r = static_cast<int>(forward + turn);
    return {std::clamp(l, -100, 100), std::clamp(r, -100, 100)};
}

void planRobot(unsigned int i) { planRobotTowards(i, robots[i].rotToTarget, robots[i].distToTarget); }

void planRobotTowards(unsigned int i, double rotToTarget, double goPx) {
    Robot& rob = robots[i];
    handleRGBLed(static_cast<int>(i));
    if (rob.distToTarget <= scale().arrivalRadiusPx) rob.targetReached = 1;
    const WheelSpeeds speeds = runSettings().avoidCollisions ? wheelSpeedsApart(goPx, rotToTarget)
                                                             : wheelSpeedsFor(goPx, rotToTarget);
    rob.lspeed = speeds.left;
    rob.rspeed = speeds.right;
}

void sendRobot(unsigned int i) {
    Robot& rob = robots[i];
    const int a = rob.robotAddress;
    setLeftSpeed(a, static_cast<signed char>(rob.lspeed));
    setRightSpeed(a, static_cast<signed char>(rob.rspeed));
    getAllProximity(a, rob.proxValue);
    rob.batteryLevel = getBatteryPercent(a);
    rob.robThetaPrev = rob.robTheta;
    rob.robTheta = getOdomTheta(a);
    if (rob.proxValue[0] > 799 || rob.proxValue[1] > 799 || rob.proxValue[7] > 799) {
        enableObstacleAvoidance(a);
    } else {
        disableObstacleAvoidance(a);
    }
}

void commandRobot(unsigned int i) {
    planRobot(i);
    sendRobot(i);
}

void handleRGBLed(int id) {
    // One level per call towards the colour of the robot's pattern point.
    Robot& rob = robots[id];
    int* channels[3] = {&rob.redLed, &rob.greenLed, &rob.blueLed};
    const unsigned int point = rob.patternIndex < numTargetPoints ? rob.patternIndex : 0;
    for (int c = 0; c < 3; ++c) {
        int& level = *channels[c];
        const int wanted = std::min<int>(patternColour[point][c], maxLedPower);
        if (level < wanted) {
            level += 1;
        } else if (level > wanted) {
            level -= 1;
        }
    }
    setRed(rob.robotAddress, static_cast<unsigned char>(rob.redLed));
    setGreen(rob.robotAddress, static_cast<unsigned char>(rob.greenLed));
    setBlue(rob.robotAddress, static_cast<unsigned char>(rob.blueLed));
}
