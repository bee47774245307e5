// The real robot link against a running arena-sim over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "MySwisTrackClient.h"
#include "NetworkConnection.h"
#include "motion_confirmer.h"
#include "robotlink.h"
#include "sim_process.h"
#include "wait_until.h"

namespace {

const int kAddress = 2001;

// Signed turn in degrees from one heading to another, the short way round: 350 to 10 gives -340 +
// 540 = 200, less 180 = 20. The 540 keeps fmod's argument positive for headings in 0 to 360. A
// real turn of 190 would read as -170, so callers must measure less than half a turn.
double headingDiff(double to, double from) {
    double d = std::fmod(to - from + 540.0, 360.0) - 180.0;
    return d;
}

// The simulator lives as long as the fixture, so TearDown stops the link while the gateway can
// still answer. A fatal failure in SetUp skips the test body, but TearDown still runs.
class LinkWithSim : public ::testing::Test {
protected:
    MotionConfirmer alive;  // the program is running: its speeds stand
    std::unique_ptr<SimProcess> sim;
    int addresses[1] = {kAddress};

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--robots", "1", "--seed", "7", "--noise", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->ok()) << sim->banner();
        // The endpoint is known only once the simulator runs, and the link has to find it in the
        // environment when it starts.
        setenv("ROBOTLINK_GATEWAY", sim->gateway().c_str(), 1);
        ASSERT_EQ(startCommunication(addresses, 1), 0) << robotLinkLastError();
        // Tests read the trace at once, so wait until it has rows for this robot.
        ASSERT_TRUE(waitUntil([&] { return sim->latest(kAddress).frame >= 2; }, 5000));
    }
    void drive(int left, int right) {
        setLeftSpeed(kAddress, static_cast<signed char>(left));
        setRightSpeed(kAddress, static_cast<signed char>(right));
        // A result of 0 means the gateway acknowledged the speeds. The trace may show them later,
        // which is why tests call executing() before they measure.
        ASSERT_EQ(waitForUpdate(kAddress, 2000000), 0);
    }
    // Waits until the trace shows the robot executing these speeds.
    TraceRow executing(int left, int right) {
        TraceRow r;
        // Each poll overwrites r, so the row returned is the one that matched, or the last one
        // seen if the wait failed.
        EXPECT_TRUE(waitUntil([&] {
            r = sim->latest(kAddress);
            return r.left == left && r.right == right;
        }, 3000));
        return r;
    }
    void SetUp() override { start(); }
    void TearDown() override {
        stopCommunication();
        CloseTCPConnection();
        unsetenv("ROBOTLINK_GATEWAY");
    }
};

TEST_F(LinkWithSim, SpeedsMoveTheRobotTheRightWay) {
    struct Case { int left, right; double along; };  // along: +1 forward, -1 backward
    for (const Case& c : {Case{20, 20, 1.0}, Case{-20, -20, -1.0}}) {
        SCOPED_TRACE(c.left);
        drive(c.left, c.right);
        TraceRow from = executing(c.left, c.right);
        sleepMs(600);
        TraceRow to = sim->latest(kAddress);
        drive(0, 0);
        executing(0, 0);
        double dx = to.centerX - from.centerX;
        double dy = -(to.centerY - from.centerY);  // y up
        double dist = std::hypot(dx, dy);
        double h = from.heading * M_PI / 180.0;
        EXPECT_GT(dist, 10.0);  // 6 cm/s for 0.6 s is 24 px
        EXPECT_LT(dist, 60.0);
        // The dot product is the part of the path that lies along the heading. Backwards, a 24 px
        // path projects to about -24, and along = -1 makes it 24, above 0.9 * 24 = 21.6. This
        // allows roughly 25 degrees of drift.
        EXPECT_GT(c.along * (dx * std::cos(h) + dy * std::sin(h)), 0.9 * dist);
    }
    // Right wheel faster: counter-clockwise, the heading grows.
    drive(-20, 20);
    TraceRow from = executing(-20, 20);
    // Short enough for headingDiff: at about 3 rad/s this is some 34 degrees, far from the 180
    // where the sign would flip.
    sleepMs(200);
    TraceRow to = sim->latest(kAddress);
    drive(0, 0);
    double turned = headingDiff(to.heading, from.heading);
    EXPECT_GT(turned, 10.0);
    EXPECT_LT(turned, 120.0);
}

// A tracker client that also counts what went wrong.
class CountingClient : public MySwisTrackClient {
public:
    int checksumErrors = 0;
    int frames = 0;
    void OnNMEAProcessMessageChecksumError(CommunicationMessage*) override { ++checksumErrors; }
    void OnNMEAProcessMessage(CommunicationMessage* m, bool withchecksum) override {
        if (m->mCommand == "STEP_STOP") ++frames;
        // The base class must still handle the message, or the positions and packet counts the
        // test reads would not be kept.
        MySwisTrackClient::OnNMEAProcessMessage(m, withchecksum);
    }
};

TEST_F(LinkWithSim, SpinOnTheSpotSweepsTheMarkRoundACircle) {
    ASSERT_EQ(OpenTCPConnection(sim->trackerPort(), "127.0.0.1"), 0) << lastTCPError();
    auto client = std::make_unique<CountingClient>();
    turnOnBackIR(kAddress);
    drive(-20, 20);
    // Inverted bounds, so the first position sets both ends.
    double xMin = 1e9, xMax = -1e9, yMin = 1e9, yMax = -1e9;
    auto start = std::chrono::steady_clock::now();
    char reply[2000];
    // At about 3 rad/s, 2.5 s is some 430 degrees. Less than a full circle could leave the extents
    // short of the diameter.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        int n = ReceiveTCP(reply);
        if (n <= 0) {
            sleepMs(2);
            continue;
        }
        client->processData(reply, n);
        // Until the first packet for the robot, its position is no reading and would spoil the
        // bounds.
        if (client->packetCount[0] > 0) {
            xMin = std::min(xMin, client->xPos[0]);
            xMax = std::max(xMax, client->xPos[0]);
            yMin = std::min(yMin, client->yPos[0]);
            yMax = std::max(yMax, client->yPos[0]);
        }
    }
    drive(0, 0);
    EXPECT_EQ(client->checksumErrors, 0);
    EXPECT_GT(client->frames, 40);  // 30 frames per second
    EXPECT_GT(client->packetCount[0], 30u);
    EXPECT_NEAR(xMax - xMin, 30.0, 3.0);  // 4.5 cm across at 0.15 cm per pixel
    EXPECT_NEAR(yMax - yMin, 30.0, 3.0);
}

TEST_F(LinkWithSim, FrontSensorsReadAWallAhead) {
    // Face the east wall (heading 0), then drive into it.
    drive(-5, 5);
    // Headings just below 360 count too: 355 gives a difference of -5.
    ASSERT_TRUE(waitUntil([&] { return std::fabs(headingDiff(sim->latest(kAddress).heading, 0.0)) < 6.0; }, 15000));
    drive(0, 0);
    unsigned int prox[8] = {};
    getAllProximity(kAddress, prox);
    EXPECT_LT(prox[0], 800u) << "already at a wall";
    drive(50, 50);
    // The poll refills the whole array, so the front and rear checks below look at the same
    // reading, taken before the robot was stopped.
    bool seen = waitUntil([&] {
        getAllProximity(kAddress, prox);
        return prox[0] >= 800;
    }, 10000);
    drive(0, 0);
    EXPECT_TRUE(seen);
    EXPECT_GE(prox[0], 800u);
    EXPECT_LT(prox[4], 800u);  // the rear sees nothing
    EXPECT_GT(sim->latest(kAddress).centerX, 600.0);  // near x = 96 cm = 640 px
}

TEST_F(LinkWithSim, LedsInfraredAndAvoidanceShowInTheTrace) {
    TraceRow before = sim->latest(kAddress);
    EXPECT_EQ(before.backIR, 0);
    EXPECT_EQ(before.avoidance, 0);
    setRed(kAddress, 10);
    setGreen(kAddress, 20);
    setBlue(kAddress, 30);
    turnOnBackIR(kAddress);
    enableObstacleAvoidance(kAddress);
    ASSERT_EQ(waitForUpdate(kAddress, 2000000), 0);
    TraceRow r;
    // The acknowledgement can come before the trace row, so poll for it. The checks below use the
    // very row in which the infrared first shows.
    ASSERT_TRUE(waitUntil([&] { r = sim->latest(kAddress); return r.backIR == 1; }, 3000));
    EXPECT_EQ(r.red, 10);
    EXPECT_EQ(r.green, 20);
    EXPECT_EQ(r.blue, 30);
    EXPECT_EQ(r.avoidance, 1);
    EXPECT_GT(r.battery, 80);
    EXPECT_LE(r.battery, 100);
    EXPECT_EQ(getBatteryPercent(kAddress), static_cast<unsigned int>(r.battery));

    disableObstacleAvoidance(kAddress);
    ASSERT_EQ(waitForUpdate(kAddress, 2000000), 0);
    EXPECT_TRUE(waitUntil([&] { return sim->latest(kAddress).avoidance == 0; }, 3000));
}

TEST_F(LinkWithSim, OdometryFollowsTheTurn) {
    int before = getOdomTheta(kAddress);
    drive(-20, 20);
    sleepMs(500);
    drive(0, 0);
    // Lets readings from after the stop reach the getter.
    sleepMs(100);
    int after = getOdomTheta(kAddress);
    double turned = headingDiff(after, before);
    EXPECT_GT(turned, 30.0);  // about 3 rad/s, less the start-up and stop
    EXPECT_GE(after, 0);
    EXPECT_LT(after, 360);
}

TEST_F(LinkWithSim, WaitForUpdateTimesOutWhenTheGatewayIsDown) {
    setRed(kAddress, 5);
    EXPECT_EQ(waitForUpdate(kAddress, 2000000), 0);
    ASSERT_EQ(sim->stop(), 0);  // SIGTERM ends it cleanly
    // The value has to differ from the 5 already acknowledged: with nothing new to send, the wait
    // would return 0 at once.
    setRed(kAddress, 6);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForUpdate(kAddress, 300000), -1);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 5.0);
}

// A restarted link numbers its commands from 1 again: the gateway obeys it
// once the old link has been quiet for a second, so the robot is commanded
// again within about a second, and meanwhile stands.
TEST_F(LinkWithSim, ARestartedLinkIsObeyedWithinAboutASecond) {
    drive(20, 20);
    // Alternating 20 and 21 makes each call after the first a real change that needs its own
    // command.
    for (int k = 0; k < 20; ++k) drive(20 + k % 2, 20);  // numbers well past 1
    stopCommunication();  // its stop is acknowledged, so applied
    executing(0, 0);
    ASSERT_EQ(startCommunication(addresses, 1), 0) << robotLinkLastError();
    const auto start = std::chrono::steady_clock::now();
    setRed(kAddress, 9);
    setLeftSpeed(kAddress, 10);
    setRightSpeed(kAddress, 10);
    // The wait is longer than the 2 s checked below, so a slow restart is reported with its time.
    ASSERT_EQ(waitForUpdate(kAddress, 3000000), 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 2.0);
    const TraceRow r = executing(10, 10);
    EXPECT_EQ(r.red, 9);
    drive(0, 0);
}

// Only LEDs are set here, so no motion confirmation is needed.
TEST(LinkWithMutedRobot, MutedRobotNeverAnswers) {
    SimProcess sim({"--robots", "2", "--mute", "2002", "--noise", "0"});
    ASSERT_TRUE(sim.ok());
    setenv("ROBOTLINK_GATEWAY", sim.gateway().c_str(), 1);
    int addresses[2] = {2001, 2002};
    ASSERT_EQ(startCommunication(addresses, 2), 0);
    for (int a : addresses) setRed(a, 33);
    EXPECT_EQ(waitForUpdate(2001, 2000000), 0);
    EXPECT_EQ(waitForUpdate(2002, 300000), -1);
    EXPECT_TRUE(waitUntil([&] { return sim.latest(2001).red == 33; }, 3000));
    // Checked after robot 2001 shows its red, so the trace has had time to catch up: the muted
    // robot did not apply the order either.
    EXPECT_EQ(sim.latest(2002).red, 0);
    stopCommunication();
    unsetenv("ROBOTLINK_GATEWAY");
}

}  // namespace
