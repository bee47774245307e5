// Who the live view answers: this run's token, and only requests whose
// Host names this server (the rebinding defence), with real sockets on loopback.
#include <gtest/gtest.h>

#include <string>

#include "live_view_support.h"

namespace {

// The view is never started here: its token exists from construction, so TokenMatches can be
// checked without a socket.
TEST(ViewToken, IsFreshRandomAndCheckedExactly) {
    const std::string a = newViewToken(), b = newViewToken();
    EXPECT_EQ(a.size(), 32u);  // 128 bits
    // npos means that no character falls outside the lower-case hex digits; at 4 bits each, 32 of
    // them carry the 128 bits.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    LiveView view;
    const std::string& t = view.Token();
    EXPECT_TRUE(view.TokenMatches(t));
    std::string wrongLast = t;
    // Swaps the last digit for a different hex digit ('0' becomes '1', any other becomes '0'), so
    // length and alphabet stay right and only a comparison that reaches the final character
    // rejects it.
    wrongLast.back() = wrongLast.back() == '0' ? '1' : '0';
    // The 31-character prefix and the 33-character extension catch a comparison that covers only
    // the shorter of the two lengths.
    for (const std::string& bad : {std::string(), t.substr(0, 31), t + "0", wrongLast, std::string(32, '0')}) {
        EXPECT_FALSE(view.TokenMatches(bad)) << bad;
    }
}

// The token a request target carries in its query, as a page's stream asks for it.
TEST(ViewToken, IsFoundOnlyAsTheQuerysTokenParameter) {
    struct Case { const char* target; const char* token; };
    const Case cases[] = {
        {"/events?token=abc", "abc"},
        {"/?a=1&token=abc&b=2", "abc"},
        {"/events?token=", ""},
        {"/events", ""},
        {"/token=abc", ""},
        {"/events?mytoken=abc", ""},
        {"/events?tokens=abc", ""},
        {"/events?a=token=abc", ""},
        {"/events?token", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(viewQueryToken(c.target), c.token) << c.target;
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
    // A valid token does not make up for a foreign Host: the answer is 421, not the 204 that this
    // token would otherwise earn.
    EXPECT_EQ(probeRequest(port, "POST /stop HTTP/1.1\r\nHost: evil.example\r\nX-View-Token: " + view.Token() +
                                     "\r\nContent-Length: 0\r\n\r\n").status, 421);
    // The status alone would not show whether the stop had taken effect before the refusal.
    EXPECT_FALSE(view.StopRequested());
}

// The page asks at load whether the token it was opened with is this run's:
// the answer says so and nothing else (no action, the token never echoed).
TEST_F(LiveViewServer, TheTokenCheckSaysWhetherTheTokenIsThisRuns) {
    std::string wrong = view.Token();
    // Changes one hex digit, so the wrong token still has the right form and can fail only by its
    // value.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case { const char* name; std::string request; int status; };
    // The right token counts only in the X-View-Token header of a POST: in the query it gives 403
    // like no token at all, and with GET the method is refused with 405.
    const Case cases[] = {
        {"this run's", probePost("/token", port, view.Token()), 204},
        {"none", probePost("/token", port, ""), 403},
        {"another", probePost("/token", port, wrong), 403},
        {"in the address, not the header", probePost("/token?token=" + view.Token(), port, ""), 403},
        {"asked with GET", probeGet("/token", port, "X-View-Token: " + view.Token() + "\r\n"), 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeReply r = probeRequest(port, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.find(view.Token()), std::string::npos);
        for (const auto& h : r.headers) EXPECT_EQ(h.second.find(view.Token()), std::string::npos) << h.first;
        // Checked after the accepted row too: a 204 from /token must leave the run going.
        EXPECT_FALSE(view.StopRequested());
    }
    // Checking does not stop a run, nor resume a held one.
    ASSERT_EQ(post("/stop", view.Token()).status, 204);
    // The loop above ran only with the stop flag clear; here it is set first, so a check that
    // cleared it would show.
    EXPECT_EQ(post("/token", view.Token()).status, 204);
    EXPECT_TRUE(view.StopRequested());
}

// Bound to every address, the view is reached under this computer's own
// address, which its link names.
TEST(ViewHost, APublicAddressIsNamedAndAccepted) {
    EXPECT_TRUE(viewHostAllowed("192.168.1.5:8080", "0.0.0.0", 8080, "192.168.1.5"));
    EXPECT_TRUE(viewHostAllowed("192.168.1.5", "0.0.0.0", 8080, "192.168.1.5"));
    EXPECT_FALSE(viewHostAllowed("192.168.1.6:8080", "0.0.0.0", 8080, "192.168.1.5"));
    EXPECT_FALSE(viewHostAllowed("192.168.1.5:8081", "0.0.0.0", 8080, "192.168.1.5"));
    EXPECT_FALSE(viewHostAllowed("evil.example:8080", "0.0.0.0", 8080, "192.168.1.5"));
    EXPECT_FALSE(viewHostAllowed("192.168.1.5:8080", "0.0.0.0", 8080));
    LiveView view;
    // Set before Start, and the view is bound to loopback only, so the address in the link can
    // come only from this call.
    view.SetPublicHost("192.168.1.5");
    std::string error;
    ASSERT_TRUE(view.Start("127.0.0.1", 0, &error)) << error;
    const std::string url = view.Url();
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind("http://192.168.1.5:", 0), 0u) << url;
    EXPECT_NE(url.find("/?token=" + view.Token()), std::string::npos) << url;
    // Start was given port 0 and the system picked a free one; the link is where the test learns
    // it.
    const int port = probePortOf(url);
    EXPECT_EQ(probeRequest(port, "GET /state HTTP/1.1\r\nHost: 192.168.1.5:" + std::to_string(port) + "\r\n\r\n").status,
              200);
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
    // No public address is passed, so each result rests on the bound address, the loopback names
    // and the port alone.
    for (const Case& c : cases) EXPECT_EQ(viewHostAllowed(c.host, c.bound, c.port), c.allowed) << c.host;
}

}  // namespace
