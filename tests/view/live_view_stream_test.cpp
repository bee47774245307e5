// The update stream of a swarm past 12 robots over real loopback sockets: a
// stream that joins mid-run begins with the whole state, a reader too slow
// for every update gets the whole state after the ones it missed, and
// merging what each stream received, as the page does, gives GET /state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_view_support.h"
#include "view_stream_support.h"

namespace {

class LiveViewStream : public LiveViewServer {
protected:
    ViewSnapshot mSwarm = swarm(20);

    // One robot moved a pixel, 33 ms on.
    void publishStep(int robot) {
        mSwarm.robots[static_cast<std::size_t>(robot) % mSwarm.robots.size()].x += 1;
        mSwarm.time += 0.033;
        view.Publish(mSwarm);
    }
    // The newest state, and the stream read up to the update of it.
    nlohmann::json readUpToNewest(HttpProbe& stream) {
        const nlohmann::json newest = nlohmann::json::parse(get("/state").body);
        const std::string seq = "\"seq\":" + std::to_string(newest["seq"].get<std::uint64_t>()) + ",";
        EXPECT_TRUE(stream.readUntil(seq, 5000)) << "no update " << seq;
        return newest;
    }
};

TEST_F(LiveViewStream, AStreamJoiningMidRunBeginsWithTheWholeState) {
    for (int k = 0; k < 10; ++k) {
        publishStep(k);
        sleepMs(10);
    }
    HttpProbe stream(port);
    ASSERT_TRUE(stream.send(probeGet("/events", port)));
    ASSERT_TRUE(stream.readUntil("}\n\n", 5000));
    for (int k = 0; k < 10; ++k) {
        publishStep(3);
        sleepMs(10);
    }
    const nlohmann::json newest = readUpToNewest(stream);
    const std::vector<nlohmann::json> events = streamEvents(stream.received());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "full");
    EXPECT_GT(events[0]["seq"], 1) << "joined after the first updates";
    EXPECT_EQ(events[0]["robots"].size(), 20u);
    nlohmann::json page;
    int deltas = 0;
    for (const nlohmann::json& e : events) {
        ASSERT_TRUE(applyUpdate(page, e)) << "a delta onto a state this stream was not sent: " << e.dump();
        deltas += e["kind"] == "delta";
    }
    EXPECT_GT(deltas, 0);
    EXPECT_EQ(page, newest);
}

// A reader that takes nothing while updates of 16 KiB each come fills the
// socket's buffers; behind the update in flight the newest replaces the one
// waiting. The update after such a gap must be whole, and deltas resume
// from it.
TEST_F(LiveViewStream, AStreamThatMissedUpdatesGetsTheWholeStateNext) {
    view.Publish(mSwarm);
    HttpProbe slow(port, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.send(probeGet("/events", port)));
    ASSERT_TRUE(slow.readUntil("}\n\n", 5000));
    for (int k = 0; k < 40; ++k) {
        mSwarm.reason = std::string(16384, static_cast<char>('a' + k % 26));
        publishStep(k);
        sleepMs(5);
    }
    readUpToNewest(slow);
    for (int k = 0; k < 5; ++k) {
        publishStep(0);
        sleepMs(30);
    }
    const nlohmann::json newest = readUpToNewest(slow);

    const std::vector<nlohmann::json> events = streamEvents(slow.received());
    ASSERT_FALSE(events.empty());
    nlohmann::json page;
    int gaps = 0, deltasAfterAGap = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const nlohmann::json& e = events[k];
        if (k > 0 && e["seq"] != events[k - 1]["seq"].get<std::uint64_t>() + 1) {
            ++gaps;
            EXPECT_EQ(e["kind"], "full") << "after update " << events[k - 1]["seq"] << " came " << e["seq"];
        }
        if (gaps > 0) deltasAfterAGap += e["kind"] == "delta";
        ASSERT_TRUE(applyUpdate(page, e)) << "a delta onto a state this stream was not sent: seq " << e["seq"];
    }
    EXPECT_GT(gaps, 0) << "the reader was never too slow: the test shows nothing";
    EXPECT_GT(deltasAfterAGap, 0);
    EXPECT_EQ(page, newest);
}

}  // namespace
