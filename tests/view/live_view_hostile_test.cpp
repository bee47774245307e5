// The live view's HTTP server against clients that are slow, stuck,
// oversized or too many, with real sockets on loopback: each is bounded,
// and a Stop with the token is still answered, also when they fill every cap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_view_support.h"
#include "view_client_loads.h"

namespace {

// Clients that connect and say nothing hold places of their own address
// only: the loop's Publish never waits for them, other addresses are served
// at once, and once they are timed out their address is served again.
TEST_F(LiveViewServer, IdleClientsNeitherBlockPublishingNorTheViewForLong) {
    std::vector<std::unique_ptr<HttpProbe>> idle;
    for (int k = 0; k < 3 * LiveView::mMaxPerAddress; ++k) idle.push_back(std::make_unique<HttpProbe>(port, "127.0.0.2"));
    for (int k = 0; k < 1000; ++k) view.Publish(driving());  // returns: nothing here waits on a client
    EXPECT_EQ(get("/state").status, 200);
    EXPECT_TRUE(waitUntil([&] { return get("/state", "127.0.0.2").status == 200; }, 10000));
}

// Slow heads, open streams and pollers from other addresses at once: each
// Stop with the token is still answered, and takes effect.
TEST_F(LiveViewServer, StopIsAnsweredWhateverOtherClientsDo) {
    Publisher publisher(view, crowd(4), 20);
    SlowHeads slow(port, 8, "127.0.0.2");
    std::vector<std::unique_ptr<HttpProbe>> streams;
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        clients.emplace_back([&] {
            HttpProbe s(port, "127.0.0.3");
            s.send(probeGet("/events", port));
            while (!done) s.closedWithin(100);  // reads and drops, as a page does
        });
    }
    for (int k = 0; k < 8; ++k) {
        clients.emplace_back([&, k] {
            const std::string from = "127.0.0." + std::to_string(4 + k % 2);
            while (!done) probeRequest(port, probeGet("/state", port), 5000, from);
        });
    }
    sleepMs(1000);
    for (int k = 0; k < 3; ++k) {
        const auto sent = Clock::now();
        EXPECT_EQ(post("/stop", view.Token()).status, 204);
        EXPECT_LT(msSince(sent), 2000);
        EXPECT_TRUE(view.StopRequested());
        EXPECT_EQ(post("/resume", view.Token()).status, 204);
        EXPECT_FALSE(view.StopRequested());
    }
    done = true;
    for (std::thread& t : clients) t.join();
}

// A chunked body of 64 MB is refused as soon as the head (no token) or the
// first KiB decoded (with the token) says so; the server reads no more than
// a few buffers of it, and the client's sending is cut off.
TEST_F(LiveViewServer, OversizedChunkedBodiesAreRefusedUnread) {
    struct Case { const char* name; bool token; int status; };
    const Case cases[] = {{"with the token", true, 413}, {"without a token", false, 403}};
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";  // 64 KiB
    const std::size_t total = 64u << 20;  // [bytes]
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = view.ReceivedBytes();
        HttpProbe probe(port);
        ASSERT_TRUE(probe.send("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                               (c.token ? "X-View-Token: " + view.Token() + "\r\n" : std::string()) +
                               "Transfer-Encoding: chunked\r\n\r\n"));
        std::size_t sent = 0;
        std::thread sender([&] {
            while (sent < total && probe.send(chunk)) sent += chunk.size();
        });
        ProbeReply reply;
        const bool answered = probe.read(&reply, 10000);
        if (answered) {
            EXPECT_EQ(reply.status, c.status);  // or the refusal came as a reset
        }
        sender.join();
        EXPECT_LT(sent, total / 4) << "the server went on reading";
        EXPECT_LT(view.ReceivedBytes() - before, 64u * 1024) << "bytes the server read";
        EXPECT_FALSE(view.StopRequested());
    }
}

TEST_F(LiveViewServer, HeadsAreBoundedInSizeAndLines) {
    auto fields = [](int n, std::size_t size) {
        std::string s;
        for (int k = 0; k < n; ++k) s += "X-F" + std::to_string(k) + ": " + std::string(size, 'v') + "\r\n";
        return s;
    };
    struct Case { const char* name; std::string headers; int status; };
    const Case cases[] = {
        {"64 lines with Host", fields(LiveView::mMaxFields - 1, 4), 200},
        {"65 lines with Host", fields(LiveView::mMaxFields, 4), 431},
        {"7 KiB in one line", fields(1, 7 * 1024), 200},
        {"9 KiB in one line", fields(1, 9 * 1024), 431},
        {"3000 short lines", fields(3000, 0), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpProbe probe(port);
        probe.send(probeGet("/state", port, c.headers));
        ProbeReply reply;
        if (probe.read(&reply, 5000) || c.status == 200) {
            EXPECT_EQ(reply.status, c.status);
        } else {
            EXPECT_TRUE(probe.closedWithin(1000));  // refused by closing
        }
    }
}

// At the caps a newcomer's head is read before it is judged. Without the
// token it takes the place of the oldest connection idle at its bound (so
// idle ones never lock an address out) or hears 503 while the others are at
// work; with the token it is served, the oldest without it giving way.
TEST_F(LiveViewServer, AtTheCapsIdleConnectionsGiveWayAndTheTokenIsServed) {
    // Heads under way (one byte sent) are at work; silent connections are idle.
    auto hold = [&](int count, const std::function<std::string(int)>& from, bool started) {
        std::vector<std::unique_ptr<HttpProbe>> held;
        for (int k = 0; k < count; ++k) {
            held.push_back(std::make_unique<HttpProbe>(port, from(k)));
            EXPECT_TRUE(held.back()->connected());
            if (started) held.back()->send("G");
        }
        sleepMs(200);  // all accepted
        return held;
    };
    struct Case {
        const char* name;
        int count;
        std::function<std::string(int)> from;
        bool started;
        const char* newcomer;  // the tokenless newcomer's address
        int status;            // its answer
    };
    const auto one = [](int) { return std::string("127.0.0.5"); };
    const auto all = [](int k) { return "127.0.1." + std::to_string(1 + k / LiveView::mMaxPerAddress); };
    const Case cases[] = {
        {"an address full of idle connections", LiveView::mMaxPerAddress, one, false, "127.0.0.5", 200},
        {"an address full of heads under way", LiveView::mMaxPerAddress, one, true, "127.0.0.5", 503},
        {"every place held by idle connections", LiveView::mMaxConnections, all, false, "127.0.2.1", 200},
        {"every place held by heads under way", LiveView::mMaxConnections, all, true, "127.0.2.1", 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<HttpProbe>> held = hold(c.count, c.from, c.started);
        const bool everyPlace = c.count == LiveView::mMaxConnections;
        EXPECT_EQ(get("/state", c.newcomer).status, c.status);
        if (c.status == 200) {
            EXPECT_TRUE(held.front()->closedWithin(1000)) << "the oldest idle one gave way";
        } else {
            EXPECT_FALSE(held.front()->closedWithin(100)) << "one at work gave way to a newcomer without the token";
        }
        EXPECT_EQ(post("/stop", view.Token(), c.newcomer).status, 204);
        EXPECT_TRUE(view.StopRequested());
        EXPECT_EQ(post("/resume", view.Token(), c.newcomer).status, 204);
        EXPECT_FALSE(view.StopRequested());
        if (c.started && everyPlace) {
            EXPECT_TRUE(held.front()->closedWithin(1000)) << "the oldest without the token gave way to it";
        }
        if (!everyPlace) {
            EXPECT_EQ(get("/state", "127.0.3.1").status, 200) << "another address is served";
        }
    }
}

// Past the caps, a connection that sends no head is closed within its short
// deadline, and one that sends it slowly gets no longer.
TEST_F(LiveViewServer, PendingConnectionsGetAShortDeadline) {
    std::vector<std::unique_ptr<HttpProbe>> held;
    for (int k = 0; k < LiveView::mMaxPerAddress; ++k) {
        held.push_back(std::make_unique<HttpProbe>(port, "127.0.0.9"));
        held.back()->send("G");  // at work: nobody gives way
    }
    sleepMs(100);
    HttpProbe silent(port, "127.0.0.9");
    SlowHeads slow(port, 1, "127.0.0.9");
    const auto t = Clock::now();
    EXPECT_TRUE(silent.closedWithin(LiveView::mPendingMs + 1000));
    EXPECT_TRUE(slow.mProbes[0]->closedWithin(LiveView::mPendingMs + 1000));
    EXPECT_LT(msSince(t), long{LiveView::mHeadMs}) << "a pending head had the whole head deadline";
    EXPECT_EQ(slow.mProbes[0]->received().find("200 OK"), std::string::npos);
}

// A Stop with the token from the operator's own address is answered and
// takes effect (StopRequested, the loop woken) whatever fills the caps.
TEST_F(LiveViewServer, ATokenedStopIsServedUnderEveryConnectionLoad) {
    std::atomic<int> woken{0};
    view.SetActionCallback([&] { ++woken; });
    Publisher publisher(view, crowd(4), 33);
    for (CapLoad which : kCapLoads) {
        SCOPED_TRACE(capLoadName(which));
        Load load;
        startCapLoad(which, &load, port);
        sleepMs(1000);  // the load under way
        for (int k = 0; k < 3; ++k) {
            const int before = woken;
            EXPECT_EQ(post("/stop", view.Token()).status, 204);
            EXPECT_TRUE(view.StopRequested());
            EXPECT_GT(woken, before);
            EXPECT_EQ(post("/resume", view.Token()).status, 204);
            EXPECT_FALSE(view.StopRequested());
            sleepMs(100);
        }
    }
}

// The token's holders have stream places of their own: a page with it gets
// its stream while those without hold all of theirs, and its 17th stream
// closes its oldest rather than be refused.
TEST_F(LiveViewServer, StreamsWithTheTokenHavePlacesOfTheirOwn) {
    Publisher publisher(view, crowd(4), 33);
    std::vector<std::unique_ptr<HttpProbe>> without;
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        without.push_back(std::make_unique<HttpProbe>(port, "127.0.0." + std::to_string(20 + k)));
        ASSERT_TRUE(without.back()->send(probeGet("/events", port)));
        ASSERT_TRUE(without.back()->readUntil("200 OK", 2000));
    }
    EXPECT_EQ(get("/events", "127.0.0.30").status, 503);
    const std::string tokened = "/events?token=" + view.Token();
    std::vector<std::unique_ptr<HttpProbe>> with;
    for (int k = 0; k <= LiveView::mMaxTokenStreams; ++k) {
        with.push_back(std::make_unique<HttpProbe>(port, "127.0.0.1"));
        ASSERT_TRUE(with.back()->send(probeGet(tokened, port)));
        EXPECT_TRUE(with.back()->readUntil("200 OK", 2000)) << "stream " << k;
    }
    EXPECT_TRUE(with.front()->closedWithin(2000)) << "the oldest with the token gave way";
    for (std::size_t k = 1; k < with.size(); ++k) EXPECT_TRUE(with[k]->readCount("data: ", 2, 3000)) << "stream " << k;
    for (auto& s : without) EXPECT_TRUE(s->readCount("data: ", 2, 3000)) << "the others are kept";
    EXPECT_EQ(get("/events?token=0123", "127.0.0.30").status, 503) << "another token is no token";
}

// Connections are closed when idle between requests, and when a head takes
// longer than its deadline from its first byte.
TEST_F(LiveViewServer, IdleAndSlowConnectionsAreClosed) {
    const int bound = LiveView::mIdleMs + LiveView::mHeadMs + 2000;  // [ms] generous
    HttpProbe silent(port);
    HttpProbe afterAnswer(port);
    ASSERT_TRUE(afterAnswer.send(probeGet("/state", port)));
    ProbeReply reply;
    ASSERT_TRUE(afterAnswer.read(&reply, 5000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.headers.find("connection") == reply.headers.end());  // kept alive at first
    SlowHeads slow(port, 1, "127.0.0.1");  // its head takes 100 s to send
    const auto t = Clock::now();
    EXPECT_TRUE(silent.closedWithin(bound));
    EXPECT_TRUE(afterAnswer.closedWithin(bound));
    EXPECT_TRUE(slow.mProbes[0]->closedWithin(bound));
    EXPECT_EQ(slow.mProbes[0]->received().find("200 OK"), std::string::npos);
    EXPECT_LT(msSince(t), bound);
}

// Readers that take nothing are dropped once their updates stop leaving,
// and their places go to new streams.
TEST_F(LiveViewServer, StuckStreamReadersAreDropped) {
    std::vector<std::unique_ptr<HttpProbe>> stuck;
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        stuck.push_back(std::make_unique<HttpProbe>(port, "127.0.0.7", 4096));
        ASSERT_TRUE(stuck.back()->send(probeGet("/events", port)));
    }
    Publisher publisher(view, crowd(100), 5);
    EXPECT_EQ(get("/events", "127.0.0.8").status, 503);
    EXPECT_TRUE(waitUntil([&] {
        HttpProbe fresh(port, "127.0.0.8");
        return fresh.send(probeGet("/events", port)) && fresh.readUntil("200 OK", 500);
    }, 15000));
    for (auto& s : stuck) EXPECT_TRUE(s->closedWithin(10000));
}

}  // namespace
