#include "Arena.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <enki/Random.h>

#include "StartPoses.h"

namespace {

const double kBodyHeightCm = 3.0;
const double kSensorHeightCm = 2.0;  // below the body top, so robots see each other
const double kSensorRangeCm = 4.0;
// Response m * c / (x^2 + c): 1700 touching, 850 at 1 cm, 170 at 3 cm.
const double kSensorM = 1700.0;
const double kSensorX0 = 0.0;
const double kSensorC = 1.0;
const double kSensorNoise = 5.0;
const double kOdometryDrift = 1.02;
const unsigned int kAvoidThreshold = 300;
const int kAvoidTurnSpeed = 25;

double wrapDegrees(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

}  // namespace

namespace {
double tableW = kTableWidthCm;  // [cm]
double tableH = kTableHeightCm;
}  // namespace

double tableWidthCm() { return tableW; }
double tableHeightCm() { return tableH; }
void setCameraFrame(int widthPx, int heightPx) {
    tableW = widthPx * kCmPerPixel;
    tableH = heightPx * kCmPerPixel;
}

SimRobot::SimRobot(int address_, int particle_, double battery)
    : Enki::DifferentialWheeled(kWheelBaseCm, 100 * kCmPerSecondPerUnit, 0.02),
      address(address_),
      particle(particle_),
      mBattery(battery) {
    setCylindric(kRobotRadiusCm, kBodyHeightCm, 50.0);
    for (int k = 0; k < 8; ++k) {
        double a = -k * M_PI / 4.0;  // 0 ahead, 1 front-right, ..., 7 front-left
        Enki::Vector at(std::cos(a) * kRobotRadiusCm, std::sin(a) * kRobotRadiusCm);
        mSensors.emplace_back(new Enki::IRSensor(this, at, kSensorHeightCm, a, kSensorRangeCm, kSensorM,
                                                 kSensorX0, kSensorC, 0.0));
        addLocalInteraction(mSensors.back().get());
    }
}

void SimRobot::controlStep(double dt) {
    readSensors();
    int left = commandLeft;
    int right = commandRight;
    if (now - lastCommandTime > kRadioSilenceStopSeconds) {
        left = right = 0;  // lost contact: do not drive on
    }
    if (avoidance && (left != 0 || right != 0)) {  // steers a moving robot; a stopped one stays
        unsigned int front = std::max({proximity(0), proximity(1), proximity(7)});
        if (front > kAvoidThreshold) {
            // The way to turn is chosen once per obstacle, so a robot facing
            // something head-on does not dither left and right for ever.
            if (mAvoidTurn == 0) mAvoidTurn = proximity(7) > proximity(1) ? -1 : 1;
            left = -mAvoidTurn * kAvoidTurnSpeed;
            right = -left;
        } else {
            mAvoidTurn = 0;
        }
    }
    executedLeft = left;
    executedRight = right;
    leftSpeed = left * kCmPerSecondPerUnit;
    rightSpeed = right * kCmPerSecondPerUnit;
    mOdometry += (rightSpeed - leftSpeed) / kWheelBaseCm * dt * kOdometryDrift;
    mBattery -= dt * (0.01 + 0.0005 * (std::abs(left) + std::abs(right)) / 2.0);
    mBattery = std::max(0.0, mBattery);
    Enki::DifferentialWheeled::controlStep(dt);
}

unsigned int SimRobot::proximity(int k) const { return mProximity[static_cast<std::size_t>(k)]; }

double SimRobot::response(double distance) {
    if (distance >= kSensorRangeCm) return 0.0;  // nothing hit: the ray stops at the range
    return kSensorM * (kSensorC - kSensorX0 * kSensorX0) /
           (distance * distance - 2 * kSensorX0 * distance + kSensorC);
}

void SimRobot::readSensors() {
    // Enki casts the rays and resets their distances every step, but keeps a
    // ray's last response while it hits nothing, so the reading is combined
    // here from the distances, the way Enki combines its three rays.
    static const double alpha = 1.0 / std::cos(15.0 * M_PI / 180.0);
    for (std::size_t k = 0; k < mSensors.size(); ++k) {
        const Enki::IRSensor& s = *mSensors[k];
        const double centre = s.getRayDist(1);
        double v = response(s.getRayDist(0)) + response(centre) + response(s.getRayDist(2)) -
                   2 * response(centre * alpha);
        if (v > 0 && kSensorNoise > 0) v += Enki::gaussianRand(0.0, kSensorNoise);
        mProximity[k] = static_cast<unsigned int>(std::clamp(v, 0.0, 4095.0));
    }
}

int SimRobot::odometryDegrees() const {
    return static_cast<int>(wrapDegrees(mOdometry * 180.0 / M_PI)) % 360;
}

int SimRobot::batteryPercent() const { return static_cast<int>(std::ceil(mBattery)); }

double SimRobot::centerX() const { return pos.x / kCmPerPixel; }
double SimRobot::centerY() const { return (tableHeightCm() - pos.y) / kCmPerPixel; }
double SimRobot::headingDegrees() const { return wrapDegrees(angle * 180.0 / M_PI); }
double SimRobot::markX() const { return (pos.x - kRobotRadiusCm * std::cos(angle)) / kCmPerPixel; }
double SimRobot::markY() const {
    return (tableHeightCm() - (pos.y - kRobotRadiusCm * std::sin(angle))) / kCmPerPixel;
}

Arena::Arena(const std::vector<int>& addresses, unsigned long seed)
    : mWorld(new Enki::World(tableWidthCm(), tableHeightCm())), mContacts(addresses, kContactCm) {
    // Enki's sensor noise draws from std::rand, its motor noise from its own generator.
    std::srand(static_cast<unsigned int>(seed));
    mWorld->setRandomSeed(seed);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));

    const int n = static_cast<int>(addresses.size());
    std::vector<int> particles(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) particles[static_cast<std::size_t>(i)] = i;
    std::shuffle(particles.begin(), particles.end(), rng);

    const std::vector<StartPose> poses = startPoses(n, &rng);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        SimRobot* r = new SimRobot(addresses[i], particles[i], poses[i].battery);
        r->pos = Enki::Point(poses[i].xCm, poses[i].yCm);
        r->angle = poses[i].angle;
        mWorld->addObject(r);
        mRobots.push_back(r);
        mByAddress[r->address] = r;
    }
    watchContacts(0.0);  // the start places, for the first frame
}

Arena::~Arena() = default;  // the world deletes its robots

void Arena::step() {
    mTime += kWorldStepSeconds;
    for (SimRobot* r : mRobots) r->now = mTime;
    mWorld->step(kWorldStepSeconds);
    watchContacts(kWorldStepSeconds);
}

void Arena::skip(long steps) {
    if (steps <= 0) return;
    const double skipped = kWorldStepSeconds * static_cast<double>(steps);
    mTime += skipped;
    for (SimRobot* r : mRobots) r->now = mTime;
    mContacts.extend(skipped);  // nothing moves: robots in contact stay so
}

void Arena::watchContacts(double dt) {
    mXCm.resize(mRobots.size());
    mYCm.resize(mRobots.size());
    for (std::size_t i = 0; i < mRobots.size(); ++i) {
        mXCm[i] = mRobots[i]->pos.x;
        mYCm[i] = mRobots[i]->pos.y;
    }
    mContacts.observe(mTime, dt, mXCm, mYCm);
}

SimRobot* Arena::byAddress(int address) const {
    const auto it = mByAddress.find(address);
    return it == mByAddress.end() ? nullptr : it->second;
}

void Arena::place(SimRobot* robot, double xCm, double yCm, double angle) {
    robot->pos = Enki::Point(xCm, yCm);
    robot->angle = angle;
    robot->speed = Enki::Vector(0, 0);
    robot->angSpeed = 0;
}
