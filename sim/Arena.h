// The simulated table: Enki physics for the robots, walls and proximity
// sensors, plus what the robots' firmware adds (LEDs, rear IR mark,
// obstacle avoidance, battery, odometry).
//
// Modelling shortcuts, good enough for testing a position controller:
// the battery drains linearly with time and wheel speed; odometry integrates
// the executed wheel speeds with a fixed 2 % scale drift; obstacle avoidance
// turns a moving robot on the spot away from whichever front side sees
// more; a robot told to stand still stands still.
#ifndef ARENA_H
#define ARENA_H

#include <enki/PhysicalEngine.h>
#include <enki/interactions/IRSensor.h>
#include <enki/robots/DifferentialWheeled.h>

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "Contacts.h"

// Camera geometry: 640 x 480 pixels over a 96 x 72 cm table, unless
// setCameraFrame gives another frame: the table then is the frame's shape
// at the same 0.15 cm per pixel.
const double kCmPerPixel = 0.15;
const double kTableWidthCm = 96.0;
const double kTableHeightCm = 72.0;
const double kImageWidthPx = kTableWidthCm / kCmPerPixel;
const double kImageHeightPx = kTableHeightCm / kCmPerPixel;
// [cm] The table of the frame in use.
double tableWidthCm();
double tableHeightCm();
// [px] The camera frame, for Arenas made from now on.
void setCameraFrame(int widthPx, int heightPx);

const double kRobotRadiusCm = 2.25;
// [cm] Two robots touch when their centres are closer than this: one
// diameter and 0.1 mm, because Enki holds two bodies pushing at each other at
// exactly one diameter, never closer.
const double kContactCm = 2 * kRobotRadiusCm + 0.01;
const double kWheelBaseCm = 4.0;
const double kCmPerSecondPerUnit = 0.3;  // wheel speed 100 is 30 cm/s
const double kWorldStepSeconds = 0.01;
// A robot that has heard no command for this long stops its wheels.
const double kRadioSilenceStopSeconds = 1.0;

class SimRobot : public Enki::DifferentialWheeled {
public:
    SimRobot(int address, int particle, double battery);

    void controlStep(double dt) override;

    // Reading of proximity sensor k (0 ahead, then clockwise in steps of 45°).
    unsigned int proximity(int k) const;
    // Odometry heading, whole degrees in [0, 360).
    int odometryDegrees() const;
    int batteryPercent() const;

    // Image-frame pose: pixels, y down; heading counter-clockwise with y up.
    double centerX() const;
    double centerY() const;
    double headingDegrees() const;
    double markX() const;  // the rear IR mark, half a diameter behind the centre
    double markY() const;

    const int address;
    int particle;  // the tracker's number for its mark (--swap-marks trades two)
    // Radio-controlled state.
    int commandLeft = 0, commandRight = 0;
    int red = 0, green = 0, blue = 0;
    bool backIR = false;
    bool avoidance = false;
    bool muted = false;
    bool hidden = false;
    double lastCommandTime = -1e9;
    double now = 0.0;  // world time, kept by the arena
    // For --latency-report: when the last frame went out [s] and the speeds
    // commanded then; the first different command is the answer to it.
    double frameSentAt = 0.0;
    int leftAtFrame = 0, rightAtFrame = 0;
    bool awaitingAnswer = false;
    // What the wheels execute after avoidance and the radio-silence stop.
    int executedLeft = 0, executedRight = 0;

    // Combines each sensor's rays into its reading; once per step.
    void readSensors();

private:
    static double response(double distance);

    std::vector<std::unique_ptr<Enki::IRSensor>> mSensors;
    unsigned int mProximity[8] = {};
    double mBattery;
    double mOdometry = 0.0;  // radians
    int mAvoidTurn = 0;      // +1 turning left, -1 right, 0 no obstacle
};

class Arena {
public:
    // Robots at seeded random poses over the table, apart from each other and
    // the walls (StartPoses.h); particle ids 0..N-1 handed out in a seeded
    // random order.
    Arena(const std::vector<int>& addresses, unsigned long seed);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // One world step of kWorldStepSeconds.
    void step();
    // Moves world time on by steps world steps without physics (nothing
    // moves), for a simulation that fell behind the wall clock.
    void skip(long steps);
    double time() const { return mTime; }
    const std::vector<SimRobot*>& robots() const { return mRobots; }
    SimRobot* byAddress(int address) const;
    // Places a robot (cm, y up as in Enki; angle in radians); for tests.
    void place(SimRobot* robot, double xCm, double yCm, double angle);
    // Contacts and nearest neighbours, judged after every step; robot i of
    // the watch is robots()[i].
    const ContactWatch& contacts() const { return mContacts; }
    ContactWatch& contacts() { return mContacts; }

private:
    // Hands the watch where every robot stands now, dt [s] after the last look.
    void watchContacts(double dt);

    std::unique_ptr<Enki::World> mWorld;
    ContactWatch mContacts;
    std::vector<double> mXCm, mYCm;  // [cm] scratch of watchContacts
    std::vector<SimRobot*> mRobots;  // the world owns them; this keeps a stable order
    std::unordered_map<int, SimRobot*> mByAddress;
    double mTime = 0.0;
};

#endif
