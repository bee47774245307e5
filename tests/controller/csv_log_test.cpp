// The CSV log's writer: the pass hands its rows over and returns, whatever
// the medium does; what reaches the medium is whole rows in order; a full or
// stuck medium is said, never silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "controller_fixture.h"
#include "test_net.h"
#include "wait_until.h"

namespace {

const int kRobots = 3;

class CsvLogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotTable();
        resetRunSettings();
        resetTrackerWatch();
        resetControlPass();
        resetStatusScreen();
        resetCsvLog();
        resetFakeLink();
        numRobotsToControl = kRobots;
        std::signal(SIGPIPE, SIG_IGN);  // as the program has it: a reader gone is a failed write
        char dir[] = "/tmp/csv-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mFifo = mDir + "/log.fifo";
        ASSERT_EQ(mkfifo(mFifo.c_str(), 0600), 0);
        // A reader that is there but reads nothing (until the test says so):
        // the medium takes a pipe's worth, then every write blocks.
        mReader = open(mFifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(mReader, 0);
#ifdef F_SETPIPE_SZ
        fcntl(mReader, F_SETPIPE_SZ, 4096);  // [bytes] full after a few passes
#endif
        useLogFile(mFifo);
    }
    void TearDown() override {
        if (mDrainer.joinable()) mDrainer.join();
        if (mReader >= 0) close(mReader);  // a writer still stuck fails now and ends
        resetCsvLog();
        std::remove(mFifo.c_str());
        rmdir(mDir.c_str());
    }
    // Reads the FIFO to its end (the writer's close) on a thread of its own.
    void startDraining() {
        fcntl(mReader, F_SETFL, 0);  // blocking reads from here
        mDrainer = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(mReader, buf, sizeof buf);
                if (n <= 0) break;
                mRead.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    // One pass's rows, pass number k in every row's target x.
    static void logPass(int k) {
        for (int i = 0; i < kRobots; ++i) {
            robots[i].targetX = k;
            robots[i].lspeed = i;
        }
        printDebugToFile();
    }
    // Runs passes 1..n on a thread; true if they all returned within the guard.
    // When they did not, the FIFO is drained so that they can.
    bool passesReturn(int n) {
        auto passes = std::async(std::launch::async, [n] {
            for (int k = 1; k <= n; ++k) logPass(k);
        });
        if (passes.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
        startDraining();
        passes.wait();
        return false;
    }

    std::string mDir, mFifo;
    int mReader = -1;
    std::thread mDrainer;
    std::string mRead;  // what the drainer read
};

// The medium blocks after 4 KB; 3000 passes (some 560 KB) outgrow it and the
// queue (256 rows, some 16 KB as text) many times. The passes return all the same, the rows that
// did not fit are counted, and what reaches the medium once it reads again
// is the header, then whole passes, each complete and in order.
TEST_F(CsvLogWriter, ABlockedMediumNeverHoldsUpThePassAndGetsWholeRowsInOrder) {
    CsvLogLimits limits;
    limits.queueRows = 256;
    limits.writeSeconds = 0.01;
    setCsvLogLimits(limits);
    ASSERT_EQ(enableDebugToFile(), 0);
    const int kPasses = 3000;
    ASSERT_TRUE(passesReturn(kPasses)) << "a pass waited for the medium";
    const CsvLogHealth during = csvLogHealth();
    EXPECT_FALSE(during.failed);
    EXPECT_GT(during.rowsLost, 0u) << "the medium took everything: it never blocked";
    // The loss is said on the screen as it happens.
    captureScreen();
    printAllOnTerminal(screenFacts());
    EXPECT_NE(capturedScreen().find("Log '" + mFifo + "' is behind: " + std::to_string(csvLogHealth().rowsLost) +
                                    " rows lost (the disk takes them too slowly)"),
              std::string::npos)
        << capturedScreen();

    startDraining();
    EXPECT_EQ(disableDebugToFile(), -1);  // rows were lost, and it says so
    mDrainer.join();
    const CsvLogHealth after = csvLogHealth();
    EXPECT_FALSE(after.notClosed);
    EXPECT_EQ(after.rowsLost % kRobots, 0u) << "a pass was cut";

    const std::string header = "id,robX,robY,robTheta,targetX,targetY,targetDist,rotToTarget,l,r\n";
    ASSERT_EQ(mRead.compare(0, header.size(), header), 0) << mRead.substr(0, 200);
    std::size_t at = header.size();
    int lastPass = 0;
    unsigned long long rows = 0;
    while (at < mRead.size()) {
        const std::size_t end = mRead.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a row without its end: " << mRead.substr(at);
        const std::string line = mRead.substr(at, end - at);
        at = end + 1;
        int id = -1, pass = -1, l = -1, r = -1, ty = -1;
        double x, y, theta, dist, rot;
        char tail = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d,%d,%lf,%lf,%d,%d%c", &id, &x, &y, &theta, &pass, &ty,
                              &dist, &rot, &l, &r, &tail),
                  10)
            << line;
        ASSERT_EQ(id, static_cast<int>(rows % kRobots)) << line;  // each pass whole: ids 0, 1, 2
        ASSERT_EQ(l, id) << line;
        if (id == 0) {
            ASSERT_GT(pass, lastPass) << line;  // passes in order, a lost one leaves a gap, never a repeat
            lastPass = pass;
        } else {
            ASSERT_EQ(pass, lastPass) << line;
        }
        ++rows;
    }
    EXPECT_EQ(rows % kRobots, 0u);
    EXPECT_EQ(rows + after.rowsLost, static_cast<unsigned long long>(kPasses) * kRobots);
}

// A medium that takes no write at all by the close: the close gives up
// within its bound and says so, instead of holding the program's exit.
TEST_F(CsvLogWriter, TheCloseGivesUpOnAMediumThatTakesNoWrite) {
    CsvLogLimits limits;
    limits.closeSeconds = 0.2;
    setCsvLogLimits(limits);
    ASSERT_EQ(enableDebugToFile(), 0);
    ASSERT_TRUE(passesReturn(200));  // some 37 KB: more than the medium takes
    auto closed = std::async(std::launch::async, [] { return disableDebugToFile(); });
    if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        startDraining();
        closed.wait();
        FAIL() << "the close waited for the medium";
    }
    EXPECT_EQ(closed.get(), -1);
    EXPECT_TRUE(csvLogHealth().notClosed);
    EXPECT_EQ(printToFileFlag, 0);
    printDebugToFile();  // closed: nothing happens
}

// A full medium: the failure and its reason are seen by the loop's side
// (the screen and the close); every row after it is counted as lost.
TEST_F(CsvLogWriter, AFullMediumIsSaidAndItsRowsCounted) {
    useLogFile("/dev/full");
    ASSERT_EQ(enableDebugToFile(), 0);
    logPass(1);
    ASSERT_TRUE(waitUntil([] { return csvLogHealth().failed; }, 10000));
    EXPECT_EQ(csvLogHealth().error, ENOSPC);
    for (int k = 2; k <= 10; ++k) logPass(k);
    EXPECT_EQ(disableDebugToFile(), -1);
    const CsvLogHealth h = csvLogHealth();
    EXPECT_TRUE(h.failed);
    EXPECT_EQ(h.error, ENOSPC);
    EXPECT_EQ(h.rowsLost, 10u * kRobots);  // the first pass's too: /dev/full took none of it
    ASSERT_EQ(enableDebugToFile(), 0);  // a new log starts clean
    EXPECT_FALSE(csvLogHealth().failed);
    EXPECT_EQ(csvLogHealth().rowsLost, 0u);
}

}  // namespace
