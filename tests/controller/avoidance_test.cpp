// Collision avoidance in the pass: the way round robots that stand, the
// points stuck robots trade while forming, and the turn on the spot that
// finds every robot's heading before anyone drives.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Avoidance.h"
#include "Formation.h"
#include "Geometry.h"
#include "HeadingEstimate.h"
#include "controller_fixture.h"

namespace {

// The slide: the way to the target less what leads into a standing
// neighbour near it; the neighbours' distances are in px with the barrier
// (inner) at 40 and the reach at 44.
TEST(SlideBearing, BendsTheWayRoundStandingNeighboursOnly) {
    struct Case {
        const char* name;
        std::vector<StandingNeighbour> standing;
        double bearing;  // [deg] expected, counter-clockwise, y up
        double within;   // [deg]
    };
    // From (100, 100) to (200, 100): straight to the right, bearing 0.
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        {"nothing near", {}, 0, 1e-9},
        {"one far off", {{100 + 60 * s, 100 - 60 * s}}, 0, 1e-9},
        {"one behind", {{60, 100}}, 0, 1e-9},
        // Up and to the right, at the barrier: its share of the way is gone,
        // what is left runs along it, down and to the right.
        {"ahead and up at the barrier", {{100 + 40 * s, 100 - 40 * s}}, -45, 1e-6},
        {"ahead and down at the barrier", {{100 + 40 * s, 100 + 40 * s}}, 45, 1e-6},
        // Halfway between the barrier and the reach: half of its share.
        {"ahead and up, halfway out", {{100 + 42 * s, 100 - 42 * s}}, -std::atan2(0.25, 0.75) * 180 / M_PI, 1e-6},
        // Straight in the way: nothing left to slide along; the way stays.
        {"straight ahead", {{140, 100}}, 0, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double b = slideBearing(100, 100, 200, 100, c.standing.data(), c.standing.size(), 40, 44);
        if (b > 180) b -= 360;
        EXPECT_NEAR(b, c.bearing, c.within);
    }
    // Two robots in each other's way beside a third slide apart: each bends
    // away from the one it would run into.
    const StandingNeighbour left{100, 100}, right{135, 110};
    const double fromLeft = slideBearing(left.x, left.y, 200, 100, &right, 1, 40, 44);
    const double fromRight = slideBearing(right.x, right.y, 30, 110, &left, 1, 40, 44);
    EXPECT_GT(fromLeft, 0);        // up, away from the one down to the right
    EXPECT_LT(fromLeft, 90);
    EXPECT_GT(fromRight, 180);     // down, away from the one up to the left
    EXPECT_LT(fromRight, 270);
}

// A robot stuck on its way trades with the neighbour for which the trade
// shortens the two's squared ways the most (two in each other's way swap;
// none trades to lengthen them), or else with the one standing on its point
// beside the target with the least way in (a walled-in point is filled from
// beside it).
TEST(TradeFor, APointWalledInIsFilledFromBesideIt) {
    // Robot 0 stuck at (0, 0) on its way to (100, 0).
    const PlanePoint at{0, 0}, target{100, 0};
    struct Case {
        const char* name;
        std::vector<PlanePoint> points, robotsAt;  // [0] is robot 0's own
        std::vector<bool> arrived;
        double reach;  // [px]
        int trade;
    };
    const Case cases[] = {
        {"two that swap", {target, {50, 0}}, {at, {95, 0}}, {false, false}, 66, 1},
        // Robot 1's point is nearer robot 0, but it would then have 120 px to go.
        {"not the one that would go far", {target, {10, 5}, {60, 30}}, {at, {-20, 10}, {62, 33}}, {false, false, false},
         66, 2},
        {"none that shortens the ways", {target, {145, 0}}, {at, {145, 0}}, {false, true}, 66, -1},
        // A point walled in: robot 2 stands on its point beside it (robot 1 is
        // farther in), a trade lengthens the squared ways, yet it steps in.
        {"the one standing beside a walled-in point", {target, {40, -80}, {50, 75}}, {at, {40, -80}, {50, 75}},
         {false, true, true}, 100, 2},
        {"not one that has not arrived", {target, {50, 75}}, {at, {50, 75}}, {false, false}, 100, -1},
        {"one beyond the reach", {target, {10, 0}}, {at, {100, 10}}, {false, false}, 66, -1},
        {"its own point is never traded", {target}, {at}, {false}, 66, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<bool[]> arrived(new bool[c.arrived.size()]);
        for (std::size_t k = 0; k < c.arrived.size(); ++k) arrived[k] = c.arrived[k];
        EXPECT_EQ(tradeFor(at, target, c.points.data(), c.robotsAt.data(), arrived.get(), c.points.size(), 0, c.reach),
                  c.trade);
    }
}

// With avoidance on, the first passes of a run turn every robot on the spot
// (its centre stays) until its mark's arc against its odometry gives its
// heading; no step comes meanwhile; then each drives towards its point.
class HeadingSearch : public ControllerTest {
protected:
    struct Body {
        double x, y, theta;  // [px] centre, y down; [deg] heading
        double odometry;     // [deg] the robot's own count, started elsewhere
        int reading;         // what the link answered at the last pass
    };
    Body bodies[2] = {{200, 300, 40, 0, 0}, {450, 300, 200, 0, 0}};

    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(2);
        RunSettings run = runSettings();
        run.avoidCollisions = true;
        setRunSettings(run);
        Scale s = scale();
        s.pixelToCm = 0.15;
        setScale(s);
        bodies[1].odometry = 123;
        for (Body& b : bodies) b.reading = static_cast<int>(b.odometry);
        placeMarks();
    }
    void placeMarks() {
        for (unsigned int i = 0; i < 2; ++i) {
            const Body& b = bodies[i];
            swistrackClient.xPos[i] = b.x - 15 * std::cos(b.theta * M_PI / 180);
            swistrackClient.yPos[i] = b.y + 15 * std::sin(b.theta * M_PI / 180);
            fakeLink.robots[robots[i].robotAddress].odometry = b.reading;
        }
    }
    // The robots drive what they were told for a frame; the link answers
    // with the odometry as it was when the command came.
    void driveFrame() {
        for (unsigned int i = 0; i < 2; ++i) {
            Body& b = bodies[i];
            b.reading = static_cast<int>(std::fmod(b.odometry, 360.0));
            const double l = robots[i].lspeed, r = robots[i].rspeed;
            const double turn = 0.3 * (r - l) / 4 * 180 / M_PI / 30;  // [deg] in 1/30 s
            const double ahead = 0.3 * (l + r) / 2 / 0.15 / 30;      // [px] in 1/30 s
            b.x += ahead * std::cos((b.theta + turn / 2) * M_PI / 180);
            b.y -= ahead * std::sin((b.theta + turn / 2) * M_PI / 180);
            b.theta += turn;
            b.odometry += turn;
        }
        placeMarks();
    }
};

TEST_F(HeadingSearch, RobotsTurnOnTheSpotUntilTheirHeadingsAreFound) {
    const unsigned char firstPoints[2] = {robots[0].patternIndex, robots[1].patternIndex};
    unsigned int pass = 0;
    // Past the 4 s a step waits at most: none comes while the headings are sought.
    for (; pass < 40 && !(robots[0].heading.known() && robots[1].heading.known()); ++pass) {
        passAt(4100 + 33 * pass);
        for (unsigned int i = 0; i < 2; ++i) {
            if (robots[i].heading.known()) continue;
            EXPECT_EQ(robots[i].lspeed, -kHeadingSearchSpeed) << "pass " << pass;
            EXPECT_EQ(robots[i].rspeed, kHeadingSearchSpeed) << "pass " << pass;
        }
        driveFrame();
    }
    ASSERT_LT(pass, 40u) << "no heading found";
    EXPECT_EQ(robots[0].patternIndex, firstPoints[0]);
    EXPECT_EQ(robots[1].patternIndex, firstPoints[1]);
    passAt(4100 + 33 * pass);
    for (unsigned int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(std::fabs(angleDiffDeg(robots[i].filteredTheta, bodies[i].theta)), 6);
        // The centre it steers by is where the robot is.
        EXPECT_LT(std::hypot(swistrackClient.xCenter[i] - bodies[i].x, swistrackClient.yCenter[i] - bodies[i].y), 2);
        // And it drives, no longer turning on the spot for its heading.
        EXPECT_FALSE(robots[i].lspeed == -kHeadingSearchSpeed && robots[i].rspeed == kHeadingSearchSpeed);
    }
}

// A robot that never shows its heading keeps no one waiting past
// kHeadingSearchMs, nor again when it shows up later: it turns on the spot
// while the others drive. The next identification seeks every heading anew.
TEST_F(HeadingSearch, ARobotThatNeverShowsItsHeadingHoldsNoOneForLong) {
    EXPECT_TRUE(findingHeadings(kStart));
    EXPECT_TRUE(findingHeadings(kStart + (kHeadingSearchMs - 1) * kMs));
    EXPECT_FALSE(findingHeadings(kStart + kHeadingSearchMs * kMs));
    robots[0].robotLost = 1;
    EXPECT_FALSE(findingHeadings(kStart + (kHeadingSearchMs + 1) * kMs));
    robots[0].robotLost = 0;  // back, still without a heading
    EXPECT_FALSE(findingHeadings(kStart + (kHeadingSearchMs + 2) * kMs));
    forgetHeadings();
    EXPECT_TRUE(findingHeadings(kStart + 10 * kHeadingSearchMs * kMs));
    // Every robot lost: nobody to wait for, the search is over at once.
    forgetHeadings();
    robots[0].robotLost = robots[1].robotLost = 1;
    EXPECT_FALSE(findingHeadings(kStart + 20 * kHeadingSearchMs * kMs));
}

// Obstacles the filter keeps a robot from, on fixed marks: robot 0 (A) at
// (200, 300) faces east towards its point far east; in its way, 7 cm
// (46.7 px) from its centre, stands robot 1 (B) or a mark that is no robot's.
// A position older than two frames stands and is grown by its age at the
// top speed; a robot without a heading is kept from its mark by half a
// diameter more; a mark that is no robot's is an obstacle too. The barrier
// is 6.0 cm (40 px): each case puts A inside the grown one only.
class Obstacles : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectTracker();
        runningWith(2);
        Scale scaled = scale();
        scaled.pixelToCm = 0.15;
        setScale(scaled);
        RunSettings run = runSettings();
        run.avoidCollisions = true;
        setRunSettings(run);
        robots[0].targetX = 700;
        robots[0].targetY = 300;
    }
    // Robot i's heading learnt as east from a straight chord ending at its mark.
    void learnEast(unsigned int i, double markX, double markY) {
        HeadingModel model;
        model.markBehindPx = 15;
        robots[i].heading.setModel(model);
        for (int k = 0; k <= 3; ++k) {
            HeadingInput in;
            in.markX = markX - 15 + 5 * k;
            in.markY = markY;
            in.left = in.right = 30;
            in.seconds = 1.0 / 30;
            robots[i].heading.update(in);
        }
        ASSERT_TRUE(robots[i].heading.known());
        ASSERT_NEAR(robots[i].heading.headingDeg(), 0, 1);
    }
    // A frame with the given particles.
    static std::string frameOf(const std::vector<std::pair<int, std::pair<double, double>>>& marks) {
        std::string bytes = "$STEP_START\r\n";
        for (const auto& m : marks) bytes += particle(m.first, m.second.first, m.second.second);
        return bytes + "$STEP_STOP\r\n";
    }
    static double forwardOf(unsigned int i) { return (robots[i].lspeed + robots[i].rspeed) / 2.0; }
};

TEST_F(Obstacles, OldHeadinglessAndForeignMarksAreKeptFrom) {
    const double aMark = 185, bCentre = 200 + 7 / 0.15, y = 300;
    enum Kind { kFresh, kOld, kNoHeading, kForeign, kLeftOut };
    struct Case {
        const char* name;
        Kind kind;
        double bMarkX;  // [px] B's mark (the foreign mark's in kForeign)
        bool aHeld;     // A's forward speed cut to almost nothing
    };
    const Case cases[] = {
        // B fresh and standing on its point, its centre 7 cm away: outside the barrier.
        {"fresh, standing", kFresh, bCentre - 15, false},
        // B's mark gone for 130 ms (four frames): it stands, grown by its age.
        {"old position", kOld, bCentre - 15, true},
        // B's mark 7 cm from A's centre, its heading unknown: its centre may be
        // anywhere within half a diameter of the mark.
        {"no heading", kNoHeading, bCentre, true},
        // No robot's mark, 7 cm from A's centre.
        {"no robot's mark", kForeign, bCentre, true},
        // The mark of a robot left out, numbered before A's by the tracker
        // (particle 0, A particle 1): no robot's all the same.
        {"a left-out robot's mark numbered first", kLeftOut, bCentre, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const bool foreign = c.kind == kForeign || c.kind == kLeftOut;
        numRobotsToControl = foreign ? 1 : 2;
        learnEast(0, aMark, y);
        int aId = 0;
        if (c.kind == kLeftOut) {
            // As identification leaves it: A's particle 1 in slot 0, the other after it.
            int slotOf[kMaxParticles];
            for (int p = 0; p < kMaxParticles; ++p) slotOf[p] = p;
            slotOf[0] = 1;
            slotOf[1] = 0;
            ASSERT_TRUE(swistrackClient.renumber(slotOf));
            aId = 1;
        }
        if (!foreign) {
            learnEast(1, c.bMarkX, y);
            if (c.kind == kNoHeading) robots[1].heading.forget();
            robots[1].targetX = static_cast<int>(c.kind == kOld ? 900 : c.bMarkX + 15);  // old: B would drive on
            robots[1].targetY = static_cast<int>(y);
        }
        const int bId = c.kind == kForeign ? 7 : c.kind == kLeftOut ? 0 : 1;
        const std::string both = frameOf({{aId, {aMark, y}}, {bId, {c.bMarkX, y}}}), aOnly = frameOf({{aId, {aMark, y}}});
        // Past the heading search: a robot without a heading turns while the others drive.
        findingHeadings(kStart);
        findingHeadings(kStart + kHeadingSearchMs * kMs);
        setTime(kHeadingSearchMs);
        startControllerClocks();  // the rate is not measured yet: a frame is taken as 1/30 s
        for (int k = 0; k < 6; ++k) passAt(kHeadingSearchMs + 33 * k, c.kind == kOld && k >= 2 ? aOnly : both);
        if (c.kind == kOld) {
            EXPECT_EQ(robots[1].lspeed, 0);
            EXPECT_EQ(robots[1].rspeed, 0);
        }
        if (c.aHeld) {
            EXPECT_LE(forwardOf(0), 3) << robots[0].lspeed << " " << robots[0].rspeed;
        } else {
            EXPECT_GE(forwardOf(0), 15) << robots[0].lspeed << " " << robots[0].rspeed;
        }
    }
}

// The tracker stops sending while the robots drive: the pass without bytes
// stands every robot once its position is older than two frames (a frame of
// 1/30 s before the rate is measured: 67 ms), not after the second the
// plain run waits; and the loop's wait ends by then.
TEST_F(Obstacles, AStalledTrackerStandsTheRobotsWithinTwoFrames) {
    learnEast(0, 185, 300);
    learnEast(1, 400, 300);
    robots[1].targetX = 700;
    robots[1].targetY = 300;
    findingHeadings(kStart);
    findingHeadings(kStart + kHeadingSearchMs * kMs);
    setTime(kHeadingSearchMs);
    startControllerClocks();
    const std::string bytes = frameOf({{0, {185, 300}}, {1, {400, 300}}});
    for (int k = 0; k < 3; ++k) passAt(kHeadingSearchMs + 33 * k, bytes);
    const ULONGLONG last = kHeadingSearchMs + 66;
    ASSERT_NE(robots[0].lspeed, 0);
    ASSERT_NE(robots[1].lspeed, 0);
    setTime(last + 40);
    EXPECT_GT(passWaitMs(50), 20);  // waits until the positions are two frames old
    EXPECT_LE(passWaitMs(50), 28);
    fakeLink.calls.clear();
    positionControlExec();  // nothing came: not old yet
    EXPECT_TRUE(fakeLink.callsOf({"setLeftSpeed"}).empty());
    setTime(last + 70);
    positionControlExec();
    EXPECT_EQ(fakeLink.callsOf({"setLeftSpeed", "setRightSpeed"}),
              (std::vector<std::string>{"setLeftSpeed 101 0", "setRightSpeed 101 0", "setLeftSpeed 102 0",
                                        "setRightSpeed 102 0"}));
    EXPECT_EQ(fakeLink.callsOf({"commitChanges"}).size(), 1u);
    EXPECT_EQ(passWaitMs(50), 50);  // nobody drives: the usual wait
}

}  // namespace
