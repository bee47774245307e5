// The live view's snapshot JSON, its token and its HTTP server, with a real
// HTTP client on loopback.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "LiveView.h"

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

class LiveViewServer : public ::testing::Test {
protected:
    LiveView view;
    std::unique_ptr<httplib::Client> client;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(view.Start("127.0.0.1", 0, &error)) << error;
        std::string url = view.Url();
        std::string origin = url.substr(0, url.find("/?token="));
        client = std::make_unique<httplib::Client>(origin);
        client->set_read_timeout(5, 0);
    }
};

TEST_F(LiveViewServer, ServesThePageItsStateAndNothingElse) {
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<canvas"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    for (const char* asset : {"/app.js", "/style.css"}) {
        auto res = client->Get(asset);
        ASSERT_TRUE(res) << asset;
        EXPECT_EQ(res->status, 200) << asset;
    }
    view.Publish(driving());
    auto state = client->Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(state->body)["robots"][0]["address"], 2003);
    auto missing = client->Get("/etc/passwd");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(LiveViewServer, StopAndResumeNeedTheToken) {
    struct Case { const char* path; httplib::Headers headers; int status; bool stopped; };
    const Case cases[] = {
        {"/stop", {}, 403, false},
        {"/stop", {{"X-View-Token", "0123456789abcdef0123456789abcdef"}}, 403, false},
        {"/stop", {{"X-View-Token", view.Token()}}, 204, true},
        {"/resume", {}, 403, true},
        {"/resume", {{"X-View-Token", view.Token()}}, 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
        auto res = client->Post(c.path, c.headers, "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(view.StopRequested(), c.stopped);
    }
    // A body far beyond what an action needs is refused before it is read.
    auto big = client->Post("/stop", {{"X-View-Token", view.Token()}}, std::string(64 * 1024, 'x'), "text/plain");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_FALSE(view.StopRequested());
}

TEST_F(LiveViewServer, StreamsUpdatesToABoundedNumberOfClients) {
    std::atomic<int> updates{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> streams;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    const std::string url = view.Url();
    const std::string origin = url.substr(0, url.find("/?token="));
    for (int k = 0; k < LiveView::mMaxStreams; ++k) {
        clients.push_back(std::make_unique<httplib::Client>(origin));
        httplib::Client* c = clients.back().get();
        streams.emplace_back([c, &updates, &done] {
            c->Get("/events", [&](const char* data, std::size_t size) {
                if (std::string(data, size).find("data: {") != std::string::npos) updates++;
                return !done.load();
            });
        });
    }
    // Each pushed snapshot reaches every stream.
    for (int k = 0; k < 100 && updates.load() < 3 * LiveView::mMaxStreams; ++k) {
        view.Publish(driving());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(updates.load(), 3 * LiveView::mMaxStreams);
    auto refused = client->Get("/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);  // one stream too many
    done = true;
    view.Publish(driving());
    for (std::thread& t : streams) t.join();
    view.Stop();
}

// Clients that connect and say nothing hold a server thread each until the
// read time-out; the loop's Publish never waits for them, and once they are
// timed out the view answers again.
TEST_F(LiveViewServer, IdleClientsNeitherBlockPublishingNorTheViewForLong) {
    const std::string url = view.Url();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    std::vector<int> idle;
    for (int k = 0; k < 3 * LiveView::mServerThreads; ++k) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) idle.push_back(fd);
    }
    for (int k = 0; k < 1000; ++k) view.Publish(driving());  // returns: nothing here waits on a client
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(10, 0);
    auto state = client->Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    for (int fd : idle) close(fd);
}

}  // namespace
