// The live view's snapshot JSON, its token and its HTTP server, with real
// sockets on loopback: well-behaved clients, and clients that are slow,
// stuck, oversized, too many, or from another site.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "LiveView.h"
#include "http_probe.h"
#include "wait_until.h"

namespace {

ViewSnapshot driving() {
    ViewSnapshot s;
    s.time = 1766380000.5;
    s.phase = "driving";
    s.tracker = "ok";
    s.controllerFreq = 30;
    s.patternSize = "small";
    s.pattern = {{225, 175}, {425, 175}};
    ViewRobot r;
    r.address = 2003;
    r.particle = 1;
    r.x = 115.5;
    r.y = 100.25;
    r.theta = 90;
    r.targetX = 425;
    r.targetY = 175;
    r.dist = 12.5;
    r.left = -16;
    r.right = 24;
    r.led[0] = 50;
    r.led[2] = 3;
    r.battery = 95;
    r.arrived = true;
    r.misses = 2;
    s.robots = {r};
    return s;
}

TEST(ViewSnapshotJson, CarriesEveryFieldTheDocumentNames) {
    struct Case { const char* name; ViewSnapshot snapshot; };
    ViewSnapshot halted = driving();
    halted.phase = "halted";
    halted.reason = "stopped from the view";
    halted.robots[0].lost = true;
    ViewSnapshot absurd = driving();
    absurd.robots[0].x = std::numeric_limits<double>::infinity();
    absurd.robots[0].dist = std::nan("");
    ViewSnapshot empty;
    const Case cases[] = {{"driving", driving()}, {"halted", halted}, {"absurd", absurd}, {"empty", empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = nlohmann::json::parse(snapshotJson(c.snapshot));
        for (const char* key : {"time", "phase", "reason", "tracker", "controllerFreq", "patternSize", "pattern", "robots"}) {
            EXPECT_TRUE(j.contains(key)) << key;
        }
        EXPECT_EQ(j["phase"], c.snapshot.phase);
        EXPECT_EQ(j["robots"].size(), c.snapshot.robots.size());
        EXPECT_EQ(j["pattern"].size(), c.snapshot.pattern.size());
        for (std::size_t k = 0; k < c.snapshot.robots.size(); ++k) {
            const ViewRobot& r = c.snapshot.robots[k];
            const nlohmann::json& o = j["robots"][k];
            for (const char* key : {"address", "particle", "x", "y", "theta", "targetX", "targetY", "dist", "left",
                                    "right", "led", "battery", "arrived", "misses", "lost"}) {
                EXPECT_TRUE(o.contains(key)) << key;
            }
            EXPECT_EQ(o["address"], r.address);
            EXPECT_EQ(o["left"], r.left);
            EXPECT_EQ(o["led"], nlohmann::json({r.led[0], r.led[1], r.led[2]}));
            EXPECT_EQ(o["lost"], r.lost);
            EXPECT_EQ(o["misses"], r.misses);
            if (std::isfinite(r.x)) {
                EXPECT_DOUBLE_EQ(o["x"].get<double>(), r.x);
            } else {
                EXPECT_TRUE(o["x"].is_null());  // JSON has no infinity
            }
            if (!std::isfinite(r.dist)) {
                EXPECT_TRUE(o["dist"].is_null());
            }
        }
    }
    nlohmann::json j = nlohmann::json::parse(snapshotJson(driving()));
    EXPECT_EQ(j["pattern"][1], nlohmann::json({425, 175}));
    EXPECT_EQ(j["reason"], "");
}

TEST(ViewToken, IsFreshRandomAndCheckedExactly) {
    const std::string a = newViewToken(), b = newViewToken();
    EXPECT_EQ(a.size(), 32u);  // 128 bits
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    LiveView view;
    const std::string& t = view.Token();
    EXPECT_TRUE(view.TokenMatches(t));
    std::string wrongLast = t;
    wrongLast.back() = wrongLast.back() == '0' ? '1' : '0';
    for (const std::string& bad : {std::string(), t.substr(0, 31), t + "0", wrongLast, std::string(32, '0')}) {
        EXPECT_FALSE(view.TokenMatches(bad)) << bad;
    }
}

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A snapshot of n robots: about 250 bytes of JSON each.
ViewSnapshot crowd(int n) {
    ViewSnapshot s = driving();
    s.robots.assign(static_cast<std::size_t>(n), s.robots[0]);
    return s;
}

// Calls Publish every periodMs on a thread of its own, as the control loop does.
class Publisher {
public:
    Publisher(LiveView& view, ViewSnapshot snapshot, int periodMs)
        : mThread([this, &view, snapshot, periodMs] {
              while (!mDone) {
                  view.Publish(snapshot);
                  sleepMs(periodMs);
              }
          }) {}
    ~Publisher() {
        mDone = true;
        mThread.join();
    }

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// Clients that send a request head one byte every 500 ms, from one address.
class SlowHeads {
public:
    SlowHeads(int port, int count, const std::string& from) {
        for (int k = 0; k < count; ++k) mProbes.push_back(std::make_unique<HttpProbe>(port, from));
        const std::string head = probeGet("/state", port, "X-Slow: " + std::string(200, 's') + "\r\n");
        mThread = std::thread([this, head] {
            for (std::size_t at = 0; at < head.size() && !mDone; ++at) {
                for (auto& p : mProbes) p->send(head.substr(at, 1));
                for (int k = 0; k < 50 && !mDone; ++k) sleepMs(10);  // [ms] 500 in all
            }
        });
    }
    ~SlowHeads() {
        mDone = true;
        mThread.join();
    }
    std::vector<std::unique_ptr<HttpProbe>> mProbes;

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

class LiveViewServer : public ::testing::Test {
protected:
    LiveView view;
    int port = 0;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(view.Start("127.0.0.1", 0, &error)) << error;
        port = probePortOf(view.Url());
    }
    ProbeReply get(const std::string& path, const std::string& from = "127.0.0.1") {
        return probeRequest(port, probeGet(path, port), 5000, from);
    }
    ProbeReply post(const std::string& path, const std::string& token, const std::string& from = "127.0.0.1") {
        return probeRequest(port, probePost(path, port, token), 5000, from);
    }
};

TEST_F(LiveViewServer, ServesThePageItsStateAndNothingElse) {
    const ProbeReply page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<canvas"), std::string::npos);
    EXPECT_EQ(get("/?token=" + view.Token()).body, page.body);  // the address the program prints
    view.Publish(driving());
    const ProbeReply state = get("/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.headers.at("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(state.body)["robots"][0]["address"], 2003);
    // Every answer carries the same policy headers.
    struct Case { std::string path; int status; };
    const Case cases[] = {{"/", 200}, {"/app.js", 200}, {"/style.css", 200}, {"/state", 200}, {"/etc/passwd", 404}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProbeReply r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.headers["content-security-policy"].find("default-src 'self'"), std::string::npos);
        EXPECT_EQ(r.headers["cache-control"], "no-store");
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
    }
}

TEST_F(LiveViewServer, StopAndResumeNeedTheToken) {
    struct Case { const char* path; std::string token; int status; bool stopped; };
    const Case cases[] = {
        {"/stop", "", 403, false},
        {"/stop", "0123456789abcdef0123456789abcdef", 403, false},
        {"/stop", view.Token(), 204, true},
        {"/resume", "", 403, true},
        {"/resume", view.Token(), 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
        const ProbeReply r = post(c.path, c.token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(view.StopRequested(), c.stopped);
    }
    // A body far beyond what an action needs is refused before it is read.
    HttpProbe big(port);
    big.send("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-View-Token: " + view.Token() +
             "\r\nContent-Length: 65536\r\n\r\n");
    ProbeReply r;
    ASSERT_TRUE(big.read(&r, 5000));
    EXPECT_EQ(r.status, 413);
    EXPECT_FALSE(view.StopRequested());
}

TEST_F(LiveViewServer, StreamsUpdatesToABoundedNumberOfClients) {
    std::vector<std::unique_ptr<HttpProbe>> streams;
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        streams.push_back(std::make_unique<HttpProbe>(port));
        ASSERT_TRUE(streams.back()->send(probeGet("/events", port)));
        ASSERT_TRUE(streams.back()->readUntil("\r\n\r\n", 5000));
        EXPECT_NE(streams.back()->received().find("text/event-stream"), std::string::npos);
    }
    // Each pushed snapshot reaches every stream.
    for (int k = 0; k < 5; ++k) {
        view.Publish(driving());
        sleepMs(20);
    }
    for (auto& s : streams) EXPECT_TRUE(s->readCount("data: {\"controllerFreq\"", 3, 5000)) << s->received();
    EXPECT_EQ(get("/events").status, 503);  // one stream too many
    // A stream that ends frees its place.
    streams.back()->close();
    EXPECT_TRUE(waitUntil([&] {
        HttpProbe again(port);
        return again.send(probeGet("/events", port)) && again.readUntil("200 OK", 1000);
    }, 5000));
}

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

// Past the bound of one address, or of all, a new connection hears 503 (or
// is closed) at once, while others are served.
TEST_F(LiveViewServer, ConnectionBoundsRefuseAtOnce) {
    auto refusedAtOnce = [&](const std::string& from) {
        HttpProbe extra(port, from);
        extra.send(probeGet("/state", port));
        ProbeReply reply;
        const auto t = Clock::now();
        const bool answered = extra.read(&reply, 1500);
        return (answered ? reply.status == 503 : extra.closedWithin(100)) && msSince(t) < 1500;
    };
    {
        std::vector<std::unique_ptr<HttpProbe>> held;
        for (int k = 0; k < LiveView::mMaxPerAddress; ++k) held.push_back(std::make_unique<HttpProbe>(port, "127.0.0.5"));
        EXPECT_TRUE(refusedAtOnce("127.0.0.5"));
        EXPECT_EQ(get("/state", "127.0.0.6").status, 200);
    }
    std::vector<std::unique_ptr<HttpProbe>> held;
    for (int k = 0; k < LiveView::mMaxConnections; ++k) {
        const std::string from = "127.0.1." + std::to_string(1 + k / LiveView::mMaxPerAddress);
        held.push_back(std::make_unique<HttpProbe>(port, from));
        ASSERT_TRUE(held.back()->connected());
    }
    EXPECT_TRUE(refusedAtOnce("127.0.2.1"));
    held.pop_back();
    EXPECT_TRUE(waitUntil([&] { return get("/state", "127.0.2.1").status == 200; }, 2000));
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

// The rebinding defence: only this server's own names get an answer.
TEST_F(LiveViewServer, AnswersOnlyRequestsNamingThisServer) {
    const std::string p = std::to_string(port);
    struct Case { std::string head; int status; };
    const Case cases[] = {
        {"Host: 127.0.0.1:" + p, 200},
        {"Host: 127.0.0.1", 200},
        {"Host: localhost:" + p, 200},
        {"Host: LocalHost", 200},
        {"Host: 127.3.2.1:" + p, 200},
        {"Host: [::1]:" + p, 200},
        {"Host: [::1]", 200},
        {"Host: evil.example", 421},
        {"Host: evil.example:" + p, 421},
        {"Host: localhost.evil.example:" + p, 421},
        {"Host: 127.0.0.1.evil.example", 421},
        {"Host: 127.0.0.1:" + std::to_string(port == 1 ? 2 : 1), 421},
        {"Host: 127.0.0.1:", 421},
        {"Host: 256.0.0.1", 421},
        {"Host: 10.0.0.1:" + p, 421},
        {"Host: ", 421},
        {"Host: 127.0.0.1\r\nHost: evil.example", 421},
        {"X-No-Host: 1", 421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(probeRequest(port, "GET /state HTTP/1.1\r\n" + c.head + "\r\n\r\n").status, c.status);
    }
    EXPECT_EQ(probeRequest(port, "GET /state HTTP/1.0\r\n\r\n").status, 200);  // 1.0 needs no Host
    EXPECT_EQ(probeRequest(port, "POST /stop HTTP/1.1\r\nHost: evil.example\r\nX-View-Token: " + view.Token() +
                                     "\r\nContent-Length: 0\r\n\r\n").status, 421);
    EXPECT_FALSE(view.StopRequested());
}

TEST(ViewHost, NamesTheBoundAddressWithItsPort) {
    struct Case { const char* host; const char* bound; int port; bool allowed; };
    const Case cases[] = {
        {"192.168.1.5:8080", "192.168.1.5", 8080, true},
        {"192.168.1.5", "192.168.1.5", 8080, true},
        {"192.168.1.5:8081", "192.168.1.5", 8080, false},
        {"192.168.1.6:8080", "192.168.1.5", 8080, false},
        {"localhost:8080", "192.168.1.5", 8080, true},
        {"127.0.0.1:99999", "127.0.0.1", 8080, false},
        {"127.0.0.01", "127.0.0.1", 8080, true},
        {"127.0.0.1.", "127.0.0.1", 8080, false},
        {"[::1", "127.0.0.1", 8080, false},
        {"[::2]:8080", "127.0.0.1", 8080, false},
        {"a:b:c", "127.0.0.1", 8080, false},
    };
    for (const Case& c : cases) EXPECT_EQ(viewHostAllowed(c.host, c.bound, c.port), c.allowed) << c.host;
}

// The callback that wakes the control loop runs once per valid action,
// after StopRequested changed and before the answer leaves.
TEST_F(LiveViewServer, ActionCallbackRunsBeforeTheAnswer) {
    std::atomic<int> calls{0};
    std::atomic<bool> stoppedInCallback{false};
    Clock::time_point calledAt;
    view.SetActionCallback([&] {
        calledAt = Clock::now();
        stoppedInCallback = view.StopRequested();
        sleepMs(200);  // an answer sent before this returns would arrive first
        ++calls;
    });
    struct Case { const char* path; bool token; int status; int calls; bool stopped; };
    const Case cases[] = {
        {"/stop", false, 403, 0, false},
        {"/stop", true, 204, 1, true},
        {"/resume", true, 204, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProbeReply r = post(c.path, c.token ? view.Token() : std::string());
        const auto answeredAt = Clock::now();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(calls.load(), c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(stoppedInCallback.load(), c.stopped);
            EXPECT_GE(answeredAt - calledAt, std::chrono::milliseconds(200));
        }
    }
}

// Stop returns at once with clients of every kind attached, and drops them.
TEST(LiveViewLifetime, StopReturnsPromptlyAndDestructionNeverHangs) {
    auto view = std::make_unique<LiveView>();
    std::string error;
    ASSERT_TRUE(view->Start("127.0.0.1", 0, &error)) << error;
    const int port = probePortOf(view->Url());
    std::vector<std::unique_ptr<HttpProbe>> stuck;
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        stuck.push_back(std::make_unique<HttpProbe>(port, "127.0.0.7", 4096));
        stuck.back()->send(probeGet("/events", port));
    }
    SlowHeads slow(port, 8, "127.0.0.2");
    Publisher publisher(*view, crowd(100), 5);
    sleepMs(500);
    const auto t = Clock::now();
    view->Stop();
    EXPECT_LT(msSince(t), 1000);
    for (auto& s : slow.mProbes) EXPECT_TRUE(s->closedWithin(2000));
}

// A view never started, or whose start failed, is destroyed at once (a
// program that fails after starting its view must still exit).
TEST(LiveViewLifetime, FailedOrMissingStartsEndAtOnce) {
    LiveView holder;
    std::string error;
    ASSERT_TRUE(holder.Start("127.0.0.1", 0, &error)) << error;
    struct Case { const char* host; int port; };
    const Case cases[] = {{"127.0.0.1", probePortOf(holder.Url())}, {"not-an-address", 0}, {"192.0.2.1", 0}};
    const auto t = Clock::now();
    for (const Case& c : cases) {
        LiveView clash;
        error.clear();
        EXPECT_FALSE(clash.Start(c.host, c.port, &error)) << c.host;
        EXPECT_NE(error.find(c.host), std::string::npos) << error;
    }
    { LiveView never; }
    {
        LiveView started;  // stopped by its destructor at once after starting
        ASSERT_TRUE(started.Start("127.0.0.1", 0, &error)) << error;
    }
    EXPECT_LT(msSince(t), 1000);
}

}  // namespace
