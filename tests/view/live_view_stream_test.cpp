// The update stream of a swarm past 12 robots over real loopback sockets: a
// stream that joins mid-run begins with the whole state, a reader too slow
// for every update gets the whole state after the ones it missed, and
// merging what each stream received, as the page does, gives GET /state;
// nothing is built while no page is open, and a crowd goes at its pace.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ViewDelta.h"
#include "ViewJson.h"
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
    // The newest state, and the stream read up to an update of it (that
    // update, or a later one of the same snapshot for a stream that had to
    // be sent it whole), known by its time: each snapshot has its own.
    nlohmann::json readUpToNewest(HttpProbe& stream) {
        const std::string body = get("/state").body;
        const std::size_t at = body.find("\"time\":");
        EXPECT_NE(at, std::string::npos) << body.substr(0, 200);
        const std::string time = body.substr(at, body.find(',', at) - at);
        EXPECT_TRUE(stream.readUntilAfter(time, "\n\n", 5000)) << "no update of " << time;
        return withoutNumbering(nlohmann::json::parse(body));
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
    EXPECT_EQ(withoutNumbering(page), newest);
}

// A reader that takes nothing while updates of 16 KiB each come fills the
// socket's buffers; behind the update in flight the newest replaces the one
// waiting. The update after such a gap must be whole, and deltas resume
// from it. A snapshot every 30 ms, of which the crowd's pace sends about
// every second one: some 20 updates in 1.2 s, more than the buffers hold,
// while the reader stays within the 2 s a stuck one is given.
TEST_F(LiveViewStream, AStreamThatMissedUpdatesGetsTheWholeStateNext) {
    view.Publish(mSwarm);
    HttpProbe slow(port, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.send(probeGet("/events", port)));
    ASSERT_TRUE(slow.readUntil("}\n\n", 5000));
    for (int k = 0; k < 40; ++k) {
        mSwarm.reason = std::string(16384, static_cast<char>('a' + k % 26));
        publishStep(k);
        sleepMs(30);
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
    EXPECT_EQ(withoutNumbering(page), newest);
}

// The time of the newest snapshot as the view writes it, to find its update in a stream.
std::string timeText(const ViewSnapshot& s) {
    std::string text = "\"time\":";
    appendJsonNumber(text, s.time, 3);
    return text;
}

// With no page open nothing is built (each built update takes the next
// number, so the numbers show it). A page that connects after a long idle
// spell begins with the newest state whole, then deltas that give each
// newer state; once it has gone, building stops again.
TEST_F(LiveViewStream, NothingIsBuiltWhileNoPageIsOpen) {
    // Twenty snapshots, each past the crowd's pace, so that each would be
    // built if any were.
    const auto publishWithNoPage = [this] {
        for (int k = 0; k < 20; ++k) {
            publishStep(k);
            sleepMs(70);
        }
    };
    publishWithNoPage();
    std::uint64_t lastSeq = 0;
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page == 0 ? "the first page" : "a page after the first left");
        HttpProbe stream(port);
        ASSERT_TRUE(stream.send(probeGet("/events", port)));
        ASSERT_TRUE(stream.readUntilAfter(timeText(mSwarm), "\n\n", 5000)) << "the newest state first";
        for (int k = 0; k < 6; ++k) {
            publishStep(k + 5 * page);
            sleepMs(70);  // past the crowd's pace: each one goes out
        }
        ASSERT_TRUE(stream.readUntilAfter(timeText(mSwarm), "\n\n", 5000));
        const std::vector<nlohmann::json> events = streamEvents(stream.received());
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0]["kind"], "full");
        // After the start's own update (1) or the first page's last one read:
        // this page's whole state, built once or, when the page was not yet a
        // stream as it came out, again; and after the first page one more may
        // have gone to it past the last one read (a whole state it asked for,
        // or the crowd's catch-up). Twenty more would have come with builds
        // while no page was open.
        const std::uint64_t first = events[0]["seq"].get<std::uint64_t>();
        const std::uint64_t before = page == 0 ? 1 : lastSeq;
        EXPECT_GE(first, before + 1);
        EXPECT_LE(first, before + (page == 0 ? 2 : 3)) << "updates were built with no page open";
        nlohmann::json state;
        int deltas = 0;
        for (const nlohmann::json& e : events) {
            ASSERT_TRUE(applyUpdate(state, e)) << e.dump().substr(0, 200);
            deltas += e["kind"] == "delta";
        }
        EXPECT_GT(deltas, 0);
        EXPECT_EQ(withoutNumbering(state), nlohmann::json::parse(snapshotJson(mSwarm)));
        lastSeq = events.back()["seq"].get<std::uint64_t>();
        stream.close();
        sleepMs(200);  // the server has seen it go (on loopback within a millisecond)
        publishWithNoPage();
    }
}

// Past 12 robots a stream gets at most one update per gap(robots), however
// often snapshots come, and the last snapshot still reaches it when no
// newer one follows.
TEST_F(LiveViewStream, ACrowdIsSentAtItsPaceAndItsLastStateStill) {
    ViewSnapshot s = swarm(100);
    view.Publish(s);
    HttpProbe stream(port);
    ASSERT_TRUE(stream.send(probeGet("/events", port)));
    ASSERT_TRUE(stream.readUntilAfter(timeText(s), "\n\n", 5000));
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 60; ++k) {
        s.robots[static_cast<std::size_t>(k) % s.robots.size()].x += 1;
        s.time += 0.016;
        view.Publish(s);
        sleepMs(16);  // 60 snapshots a second
    }
    ASSERT_TRUE(stream.readUntilAfter(timeText(s), "\n\n", 5000)) << "the last snapshot never went out";
    const long elapsedMs = msSince(start);
    const std::vector<nlohmann::json> events = streamEvents(stream.received());
    ASSERT_GE(events.size(), 2u);
    const long gap = static_cast<long>(ViewUpdateBuilder::gap(s.robots.size()).count());
    const std::size_t most = static_cast<std::size_t>(elapsedMs / gap + 2);  // the first and the last besides
    EXPECT_LE(events.size(), most) << "in " << elapsedMs << " ms";
    nlohmann::json page;
    for (const nlohmann::json& e : events) ASSERT_TRUE(applyUpdate(page, e));
    EXPECT_EQ(withoutNumbering(page), nlohmann::json::parse(snapshotJson(s)));
}

}  // namespace
