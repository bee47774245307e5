// The live view's HTTP server with well-behaved clients on real loopback
// sockets: the page, its state, Stop and Resume, update streams, the action
// callback, and a Stop that returns at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_view_support.h"

namespace {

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
    const Case cases[] = {{"/", 200},          {"/app.js", 200},      {"/draw.js", 200},
                          {"/style.css", 200}, {"/favicon.ico", 200}, {"/state", 200},
                          {"/help", 200},      {"/help.html", 404},   {"/etc/passwd", 404}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProbeReply r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.headers["content-security-policy"].find("default-src 'self'"), std::string::npos);
        EXPECT_EQ(r.headers["cache-control"], "no-store");
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
    }
    // The keys and a short help, a page of its own without the token.
    const ProbeReply help = get("/help");
    EXPECT_EQ(help.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(help.body.find("<kbd>Esc</kbd>"), std::string::npos);
    // The icon a browser asks for by itself.
    const ProbeReply icon = get("/favicon.ico");
    EXPECT_EQ(icon.headers.at("content-type"), "image/svg+xml");
    EXPECT_EQ(icon.body.rfind("<svg", 0), 0u);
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
    for (auto& s : streams) EXPECT_TRUE(s->readCount("data: {\"kind\":\"full\"", 3, 5000)) << s->received();
    EXPECT_EQ(get("/events").status, 503);  // one stream too many
    // A stream that ends frees its place.
    streams.back()->close();
    EXPECT_TRUE(waitUntil([&] {
        HttpProbe again(port);
        return again.send(probeGet("/events", port)) && again.readUntil("200 OK", 1000);
    }, 5000));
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

// The run's last state reaches every stream before the view stops; a
// stream that takes nothing holds it up no longer than the limit.
TEST_F(LiveViewServer, TheLastStateReachesEveryStreamBeforeTheEnd) {
    view.Publish(driving());
    std::vector<std::unique_ptr<HttpProbe>> streams;
    for (int k = 0; k < 2; ++k) {
        streams.push_back(std::make_unique<HttpProbe>(port));
        ASSERT_TRUE(streams.back()->send(probeGet("/events", port)));
        ASSERT_TRUE(streams.back()->readUntil("\"phase\":\"driving\"", 5000));
    }
    ViewSnapshot last = driving();
    last.phase = "ended";
    last.reason = "q was pressed";
    EXPECT_TRUE(view.PublishLast(last, std::chrono::milliseconds(2000)));
    view.Stop();
    for (auto& s : streams) {
        // Written before the close, so it is there to read after it.
        EXPECT_TRUE(s->readUntil("\"phase\":\"ended\",\"reason\":\"q was pressed\"", 2000)) << s->received();
        EXPECT_TRUE(s->closedWithin(2000));
    }
}

// The run's report: 404 until the program hands it over, then exactly its
// bytes at /report alone (with the policy its inline scripts need), whatever
// the request adds; it names no file. The wait for the pages to take it
// ends when each stream's page fetched it, or at the limit.
TEST_F(LiveViewServer, ServesTheRunReportAtItsOnePathOnceGiven) {
    EXPECT_EQ(get("/report").status, 404);
    std::unique_ptr<HttpProbe> stream = std::make_unique<HttpProbe>(port);
    view.Publish(driving());
    ASSERT_TRUE(stream->send(probeGet("/events", port)));
    ASSERT_TRUE(stream->readUntil("\"phase\":\"driving\"", 5000));

    const std::string html = std::string("<!DOCTYPE html><title>run</title>caf\xc3\xa9 \x00\xff end", 45);
    view.SetReport(html);
    EXPECT_FALSE(view.WaitReportTaken(std::chrono::milliseconds(200))) << "a stream whose page has not fetched it";
    struct Case { std::string path; int status; };
    const Case cases[] = {{"/report", 200},          {"/report?file=../../etc/passwd", 200},
                          {"/report.html", 404},     {"/report/../etc/passwd", 404},
                          {"/reports", 404},         {"/report/", 404},
                          {"//report", 404},         {"/REPORT", 404}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProbeReply r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) continue;
        EXPECT_EQ(r.body, html);
        EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
        EXPECT_NE(r.headers["content-security-policy"].find("default-src 'none'; script-src 'unsafe-inline'"),
                  std::string::npos);
        EXPECT_EQ(r.headers["cache-control"], "no-store");
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    }
    EXPECT_EQ(post("/report", view.Token()).status, 405);
    EXPECT_TRUE(view.WaitReportTaken(std::chrono::milliseconds(2000)));
}

// While a recorded run goes on, /report is its report so far: a page that
// reloads until the program has made one, then the newest made, each fetch
// asking for a newer one; the final report replaces it.
TEST_F(LiveViewServer, ARecordedRunsReportSoFarIsMadeOnRequest) {
    EXPECT_EQ(get("/report").status, 404) << "without a recording";
    EXPECT_FALSE(view.TakeReportSoFarRequest());
    view.OfferReportSoFar();
    EXPECT_FALSE(view.TakeReportSoFarRequest()) << "asked before any request";
    ProbeReply r = get("/report");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<meta http-equiv=\"refresh\" content=\"1\">"), std::string::npos) << r.body;
    EXPECT_NE(r.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
    EXPECT_TRUE(view.TakeReportSoFarRequest());
    EXPECT_FALSE(view.TakeReportSoFarRequest()) << "one request asks once";

    view.SetReportSoFar("<!DOCTYPE html><title>so far</title>");
    r = get("/report");
    EXPECT_EQ(r.body, "<!DOCTYPE html><title>so far</title>");
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_TRUE(view.TakeReportSoFarRequest()) << "a newer one asked for";

    view.SetReport("<!DOCTYPE html><title>whole</title>");
    EXPECT_EQ(get("/report").body, "<!DOCTYPE html><title>whole</title>");
    EXPECT_FALSE(view.TakeReportSoFarRequest()) << "the whole report asks for none";
}

TEST(LiveViewLifetime, AStuckStreamHoldsUpTheLastStateOnlyTillTheLimit) {
    LiveView view;
    std::string error;
    ASSERT_TRUE(view.Start("127.0.0.1", 0, &error)) << error;
    const int port = probePortOf(view.Url());
    HttpProbe stuck(port, "127.0.0.7", 4096);  // reads nothing, from a small buffer
    ASSERT_TRUE(stuck.send(probeGet("/events", port)));
    ASSERT_TRUE(waitUntil([&] { return view.ReceivedBytes() > 0; }, 5000));
    {
        Publisher publisher(view, crowd(100), 5);  // far more than the buffers hold
        sleepMs(400);
    }
    const auto t = Clock::now();
    EXPECT_FALSE(view.PublishLast(crowd(100), std::chrono::milliseconds(300)));
    EXPECT_GE(msSince(t), 250);
    EXPECT_LT(msSince(t), 1500);
    LiveView never;  // never started: nothing to wait for
    EXPECT_TRUE(never.PublishLast(driving(), std::chrono::milliseconds(300)));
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
