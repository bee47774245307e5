// The swarm runs' heading: a robot's odometry plus the offset its mark's
// path gives, against a simulated robot whose odometry starts at an unknown
// angle, counts whole degrees, drifts 2 % and lags a frame behind its mark.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "HeadingEstimate.h"

namespace {

const double kFrame = 1.0 / 30;        // [s]
const double kMarkBehind = 15;         // [px] half a 30 px diameter
const double kPxPerUnit = 0.3 / 0.15;  // [px/s per wheel unit]: 0.3 cm/s a unit, 0.15 cm a pixel
const double kRadPerUnit = 0.3 / 4.0;  // [rad/s per unit of right minus left]: 4 cm between the wheels

// A differential-drive robot seen from above: its centre, heading, mark and
// odometry, stepped by its wheel speeds.
class FakeRobot {
public:
    FakeRobot(double headingDeg, double odometryStartDeg, unsigned seed)
        : mTheta(headingDeg * M_PI / 180),
          mOdometry(odometryStartDeg * M_PI / 180),
          mLastReading(static_cast<int>(odometryStartDeg)),
          mNoise(seed) {}

    // One frame at wheel speeds l, r [units], in ten small steps.
    void drive(int l, int r) {
        for (int k = 0; k < 10; ++k) {
            const double dt = kFrame / 10;
            const double v = kPxPerUnit * (l + r) / 2, w = kRadPerUnit * (r - l);
            mX += v * std::cos(mTheta) * dt;
            mY -= v * std::sin(mTheta) * dt;  // image y down
            mTheta += w * dt;
            mOdometry += w * dt * 1.02;
        }
    }
    // Turned by something else (a push): the odometry does not see it.
    void turnBy(double deg) { mTheta += deg * M_PI / 180; }

    // What a pass sees: the mark now (0.3 px noise), the odometry a frame
    // ago, and the speeds driven since the last pass.
    HeadingInput seen(int l, int r) {
        std::normal_distribution<double> noise(0, 0.3);
        HeadingInput in;
        in.markX = mX - kMarkBehind * std::cos(mTheta) + noise(mNoise);
        in.markY = mY + kMarkBehind * std::sin(mTheta) + noise(mNoise);
        in.odometryDeg = mLastReading;
        in.left = l;
        in.right = r;
        in.seconds = kFrame;
        double deg = std::fmod(mOdometry * 180 / M_PI, 360);
        if (deg < 0) deg += 360;
        mLastReading = static_cast<int>(deg);  // read for the next pass
        return in;
    }
    double headingDeg() const {
        double deg = std::fmod(mTheta * 180 / M_PI, 360);
        return deg < 0 ? deg + 360 : deg;
    }

private:
    double mX = 300, mY = 200, mTheta, mOdometry;
    int mLastReading;
    std::mt19937 mNoise;
};

HeadingModel tableModel() {
    HeadingModel m;
    m.markBehindPx = kMarkBehind;
    m.degPerSecondPerUnit = kRadPerUnit * 180 / M_PI;
    m.extraLagSeconds = 0;  // the fake's odometry is exactly one frame old
    return m;
}

// Wheel speeds over time: a motion the robot drives.
using Motion = std::vector<std::pair<int, int>>;  // per frame
Motion repeat(int l, int r, int frames) { return Motion(static_cast<std::size_t>(frames), {l, r}); }
Motion then(Motion a, const Motion& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DriveResult {
    unsigned int firstKnownAt = 0;  // frame
    double worstAfter = 0;          // [deg] the largest error from the settling frame on
    unsigned int samples = 0, doubted = 0;
};

// Drives the motion; the worst error is taken from settleFrames on, when
// a heading must be known; before, the first one may be off by one chord's noise.
DriveResult drive(HeadingEstimate& est, FakeRobot& robot, const Motion& motion, unsigned int settleFrames) {
    DriveResult run;
    int l = 0, r = 0;
    for (std::size_t f = 0; f < motion.size(); ++f) {
        est.update(robot.seen(l, r));
        if (est.known() && run.firstKnownAt == 0) run.firstKnownAt = static_cast<unsigned int>(f) + 1;
        if (f >= settleFrames) {
            EXPECT_TRUE(est.known()) << "frame " << f;
            run.worstAfter = std::fmax(run.worstAfter, std::fabs(angleDiffDeg(est.headingDeg(), robot.headingDeg())));
        }
        l = motion[f].first;
        r = motion[f].second;
        robot.drive(l, r);
    }
    run.samples = est.samples();
    run.doubted = est.doubted();
    return run;
}

}  // namespace

TEST(HeadingEstimate, AngleDifferencesWrapIntoAHalfTurn) {
    EXPECT_DOUBLE_EQ(angleDiffDeg(10, 350), 20);
    EXPECT_DOUBLE_EQ(angleDiffDeg(350, 10), -20);
    EXPECT_DOUBLE_EQ(angleDiffDeg(-170, 170), 20);
    EXPECT_DOUBLE_EQ(angleDiffDeg(720 + 5, 0), 5);
    EXPECT_DOUBLE_EQ(angleDiffDeg(180, 0), 180);
}

// Whatever the robot does after its first chord, its heading stays within a
// few degrees: driving straight, on arcs, backwards, turning on the spot,
// and all of them in turn while the odometry drifts away from the truth.
TEST(HeadingEstimate, FollowsTheRobotThroughEveryKindOfMotion) {
    struct Case {
        const char* name;
        Motion motion;
        unsigned int knownBy;  // [frames] a heading by then
        double worst;          // [deg] the most error a second (30 frames) in and on
    };
    const Case cases[] = {
        {"straight ahead", repeat(40, 40, 150), 10, 3},
        {"arc to the left", repeat(30, 45, 150), 10, 4},
        {"tight arc to the right", repeat(50, 20, 150), 10, 6},
        {"backwards", repeat(-30, -30, 150), 10, 3},
        {"on the spot", repeat(-10, 10, 150), 20, 6},
        {"turning hard on the spot", repeat(30, -30, 150), 10, 7},
        {"everything in turn",
         then(then(then(then(repeat(-10, 10, 30), repeat(40, 40, 60)), repeat(20, 55, 60)), repeat(-40, -35, 60)),
              then(repeat(0, 0, 20), repeat(60, 15, 90))),
         20, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double start : {0.0, 97.0, 233.0}) {
            SCOPED_TRACE(start);
            FakeRobot robot(start, 311 - start, 5);
            HeadingEstimate est(tableModel());
            const DriveResult run = drive(est, robot, c.motion, 30);
            EXPECT_LE(run.firstKnownAt, c.knownBy);
            EXPECT_LT(run.worstAfter, c.worst);
            EXPECT_EQ(run.doubted, 0u);
            EXPECT_GT(run.samples, 3u);
        }
    }
}

// Standing, or with the mark unseen, nothing is learnt, and the heading
// follows the odometry alone.
TEST(HeadingEstimate, LearnsNothingStandingOrUnseen) {
    FakeRobot robot(40, 200, 3);
    HeadingEstimate est(tableModel());
    DriveResult run = drive(est, robot, repeat(0, 0, 60), 1000);
    EXPECT_FALSE(est.known());
    EXPECT_EQ(run.samples, 0u);
    int l = 0, r = 0;
    for (int f = 0; f < 60; ++f) {
        HeadingInput in = robot.seen(l, r);
        in.seen = false;
        est.update(in);
        l = r = 40;
        robot.drive(l, r);
    }
    EXPECT_FALSE(est.known());
    EXPECT_EQ(est.samples(), 0u);
    // Seen again, it drives on: known from its first chord.
    run = drive(est, robot, repeat(40, 40, 30), 10);
    EXPECT_LT(run.worstAfter, 5);
}

// A robot turned by something else (pushed) is doubted once, then the
// offset follows the new samples; the heading is right again.
TEST(HeadingEstimate, APushThatTurnsTheRobotIsTakenOnAfterTwoSamples) {
    FakeRobot robot(120, 10, 9);
    HeadingEstimate est(tableModel());
    drive(est, robot, repeat(40, 40, 60), 10);
    est.takeCounts();
    robot.turnBy(70);
    EXPECT_GT(std::fabs(angleDiffDeg(est.headingDeg(), robot.headingDeg())), 60);
    const DriveResult run = drive(est, robot, repeat(40, 40, 60), 20);
    EXPECT_LT(run.worstAfter, 5);
    // The chord over the push itself, and the first after it.
    EXPECT_GE(run.doubted, 1u);
    EXPECT_LE(run.doubted, 2u);
}

// The mark of another robot, driving its own way, disagrees with this
// robot's turning sample after sample.
TEST(HeadingEstimate, AnotherRobotsMarkIsDoubtedSampleAfterSample) {
    FakeRobot self(0, 0, 1), other(200, 50, 2);
    HeadingEstimate est(tableModel());
    int l = 0, r = 0;
    for (int f = 0; f < 40; ++f) {  // its own mark first: known
        est.update(self.seen(l, r));
        l = r = 40;
        self.drive(l, r);
    }
    ASSERT_TRUE(est.known());
    est.takeCounts();
    // Then it is told to turn left on arcs while the mark it is given goes
    // its own way: straight, then turning right.
    for (int f = 0; f < 240; ++f) {
        HeadingInput in = other.seen(0, 0);
        const HeadingInput own = self.seen(l, r);
        in.odometryDeg = own.odometryDeg;
        in.left = own.left;
        in.right = own.right;
        est.update(in);
        l = 20;
        r = 50;
        self.drive(l, r);
        other.drive(f < 120 ? 40 : 45, f < 120 ? 40 : 25);
    }
    EXPECT_GT(est.samples(), 10u);
    EXPECT_GT(est.doubted(), est.samples() / 3);
}

// Forgotten (a new identification), the next chord gives it anew.
TEST(HeadingEstimate, ForgottenItIsFoundAgain) {
    FakeRobot robot(300, 77, 4);
    HeadingEstimate est(tableModel());
    drive(est, robot, repeat(-10, 10, 40), 20);
    ASSERT_TRUE(est.known());
    est.forget();
    EXPECT_FALSE(est.known());
    const DriveResult run = drive(est, robot, repeat(-10, 10, 40), 20);
    EXPECT_LT(run.worstAfter, 6);
}

namespace {

// A heading the tracker gives sets the estimate at once, standing; between
// such frames the odometry carries it, as between chords.
TEST(HeadingEstimate, AGivenHeadingIsKnownAtOnceAndTheOdometryCarriesIt) {
    struct Case {
        double givenDeg;
        int odometryAtGiven, odometryLater;  // [deg] readings
        double expectLater;
    };
    const Case cases[] = {
        {90, 0, 30, 120}, {350, 200, 230, 20}, {10, 10, 340, 340}, {0, 359, 359, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.givenDeg << " at odometry " << c.odometryAtGiven);
        HeadingEstimate est(tableModel());
        HeadingInput in;
        in.markX = 300;
        in.markY = 200;
        in.odometryDeg = c.odometryAtGiven;
        in.seconds = 1.0 / 30;
        in.headingGiven = true;
        in.trackerHeadingDeg = c.givenDeg;
        est.update(in);
        ASSERT_TRUE(est.known());
        EXPECT_NEAR(angleDiffDeg(est.headingDeg(), c.givenDeg), 0, 1e-9);
        in.headingGiven = false;
        in.odometryDeg = c.odometryLater;
        est.update(in);
        EXPECT_NEAR(angleDiffDeg(est.headingDeg(), c.expectLater), 0, 1e-9);
        // Forgotten, a given heading sets it again.
        est.forget();
        in.headingGiven = true;
        in.trackerHeadingDeg = 45;
        est.update(in);
        EXPECT_TRUE(est.known());
        EXPECT_NEAR(angleDiffDeg(est.headingDeg(), 45), 0, 1e-9);
    }
}

}  // namespace
