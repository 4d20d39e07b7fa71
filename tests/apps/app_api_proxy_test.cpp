// The app HTTP proxy over the real server against a local target: what the
// target receives, the answer the app gets, the refusals in their order,
// redirects re-checked hop by hop, and the limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_api_fixture.h"
#include "support/fake_http_server.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;

// Fixture with one local target for the app "notes". The server is started by start_with(), not by
// SetUp, so a test can change settings such as port_ before that call.
class AppProxyTest : public AppApiTest {
protected:
    // Registers the app with its grants, written as "network:<host>", and then starts the server.
    // The grants can still be replaced on the running app, as the redirect test does.
    void start_with(std::vector<std::string> grants) {
        run_app("notes", std::move(grants));
        start();
    }
    // Sends the ask as JSON. dump() throws on text that is not valid UTF-8, so odd bytes in an ask
    // must still form valid characters.
    RawResponse proxy(const json& ask) { return app_call("POST", "notes", "/http/proxy", ask.dump()); }
    // Places the host in the URL exactly as given, so an IPv6 address must come with its brackets.
    // Whatever the host, the port is the target's; a refused request that slipped through to this
    // machine would therefore be recorded there.
    std::string local(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(target_.port()) + path;
    }
    FakeHttpServer target_;
};

TEST_F(AppProxyTest, SendsTheAsk_AnswersTheTargetsAnswer) {
    start_with({"network:127.0.0.1"});
    ScriptedResponse a = ScriptedResponse::text(404, "no\xff" "pe", "text/plain");
    a.headers.add("Set-Cookie", "first=1");
    a.headers.add("Set-Cookie", "second=2");
    a.headers.add("X-Bad", "caf\xc3\xa9");
    target_.enqueue(a);
    auto r = proxy({{"url", local("127.0.0.1", "/items?q=1")},
                    {"method", "po\xc5\xbft"},
                    {"headers", {{"X-B", "2"}, {"X-A", "1"}, {"N", 5}, {"x-orvo-app", "forged"}}},
                    {"body", "hello"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto got = body_json(r);
    // The outer 200 only says that the proxy did its work; the target's own status travels inside
    // the JSON.
    EXPECT_EQ(got["status"], 404);
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
    // which lets the body fit in a JSON string.
    EXPECT_EQ(got["body"], "no\xef\xbf\xbdpe");
    // The answer's headers are an object with lower-case names, so of two equal names only the
    // last value survives. A value with non-ASCII bytes, like X-Bad, is left out altogether.
    EXPECT_EQ(got["headers"]["set-cookie"], "second=2");
    EXPECT_FALSE(got["headers"].contains("x-bad"));
    EXPECT_EQ(got["headers"]["content-type"], "text/plain");

    auto seen = target_.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The ask spelled the method with U+017F, the long s, whose Unicode upper case is S. "poſt"
    // therefore goes out as POST.
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/items?q=1");
    EXPECT_EQ(seen[0].body, "hello");
    std::vector<std::string> names;
    for (const auto& [n, v] : seen[0].headers) {
        if (n == "N" || n == "X-A" || n == "X-B" || net::iequals(n, "x-orvo-app")) names.push_back(n + "=" + v);
    }
    // The headers arrive in the sorted key order of the JSON object, not in the order written
    // above. A value that is no string, like 5, is sent empty. The app's own x-orvo-app is
    // replaced by a single header holding its real id.
    EXPECT_EQ(names, (std::vector<std::string>{"N=", "X-A=1", "X-B=2", "X-Orvo-App=notes"}));
    EXPECT_EQ(seen[0].headers.get_all("accept"), std::vector<std::string>{"*/*"});
}

TEST_F(AppProxyTest, RefusalsInTheirOrder) {
    start_with({"network:127.0.0.1", "network:*"});
    struct Case {
        std::string name;
        json ask;
        int status;
        std::string text;  // the body, or its beginning for 502
    };
    // The checks run in the order URL, host grant, method, headers: "head" to an ungranted
    // localhost gets 403, and to the granted host 400. The host is lower-cased before it is
    // compared and reported. The backslash URL could be read as naming either of two hosts, so it
    // is invalid. The value with a NUL needs its explicit length of 3, or the string would end
    // after "a". The ftp URL passes the host check and fails only afterwards, hence 502.
    const std::vector<Case> cases = {
        {"not an object", json::array({1}), 400, "missing url field"},
        {"no url", {{"method", "GET"}}, 400, "missing url field"},
        {"url a number", {{"url", 5}}, 400, "missing url field"},
        {"no scheme", {{"url", "example.com/x"}}, 400, "invalid URL"},
        {"backslash", {{"url", "http://127.0.0.1\\@example.com/"}}, 400, "invalid URL"},
        {"empty", {{"url", ""}}, 400, "invalid URL"},
        {"loopback by name needs its own grant", {{"url", local("LOCALHOST", "/")}}, 403,
         "app lacks permission: network:localhost"},
        {"private address, wildcard grant", {{"url", "http://10.0.0.1/"}}, 403, "app lacks permission: network:10.0.0.1"},
        {"private ipv6", {{"url", "http://[::1]:1/"}}, 403, "app lacks permission: network:[::1]"},
        {"ungranted method is judged after the host", {{"url", local("localhost", "/")}, {"method", "head"}}, 403,
         "app lacks permission: network:localhost"},
        {"unsupported method", {{"url", local("127.0.0.1", "/")}, {"method", "head"}}, 400, "unsupported method"},
        {"spaces around the method", {{"url", local("127.0.0.1", "/")}, {"method", " GET"}}, 400, "unsupported method"},
        {"CR LF in a value", {{"url", local("127.0.0.1", "/")}, {"headers", {{"X", "a\r\nInjected: 1"}}}}, 400,
         "invalid header"},
        {"NUL in a value", {{"url", local("127.0.0.1", "/")}, {"headers", {{"X", std::string("a\0b", 3)}}}}, 400,
         "invalid header"},
        {"bad name", {{"url", local("127.0.0.1", "/")}, {"headers", {{"A B", "x"}}}}, 400, "invalid header"},
        {"another scheme", {{"url", "ftp://127.0.0.1/x"}}, 502, "proxy error: "},
        {"file scheme", {{"url", "file://127.0.0.1/etc/passwd"}}, 400, "invalid URL"},
        {"file scheme on this machine", {{"url", "file:///etc/passwd"}}, 400, "invalid URL"},
    };
    for (const auto& c : cases) {
        auto r = proxy(c.ask);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // After the fixed prefix comes the detail of the failure, so only the beginning is
        // compared.
        if (c.status == 502) {
            EXPECT_TRUE(r.body.starts_with(c.text)) << c.name << ": " << r.body;
        } else {
            EXPECT_EQ(r.body, c.text) << c.name;
        }
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.name;
    }
    // Many of these asks name the target's real port, so an empty record shows that they were
    // stopped before sending.
    EXPECT_TRUE(target_.requests().empty());
    // The gate comes first, the body's extraction before it.
    auto no_token = app_call("POST", "notes", "/http/proxy", R"({"url":"http://x/"})", "bad");
    EXPECT_EQ(no_token.body, "invalid app token");
}

TEST_F(AppProxyTest, NeverTheServersOwnPort) {
    // Set before start_with(), because that call starts the server. From then on the target's port
    // counts as the server's own, and both hosts are refused despite their grants.
    port_ = target_.port();  // the target stands where this server listens
    start_with({"network:127.0.0.1", "network:localhost"});
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto r = proxy({{"url", local(host, "/api/v1/agent/settings")}});
        EXPECT_EQ(r.status, 403) << host;
        EXPECT_EQ(r.body, std::string("app lacks permission: network:") + host);
    }
    EXPECT_TRUE(target_.requests().empty());
}

// As the program runs it: this machine, its link and the cloud metadata
// addresses are out of reach even when the app's manifest grants them by
// name.
TEST_F(AppProxyTest, ThisMachineAndItsLinkStayOutOfReachWhateverTheGrants) {
    proxy_loopback_reachable_ = false;
    const std::vector<std::string> hosts = {"127.0.0.1", "localhost", "127.1.2.3", "0.0.0.0", "169.254.169.254",
                                            "[::1]", "[::ffff:127.0.0.1]", "[fe80::1]", "[fd00:ec2::254]"};
    std::vector<std::string> grants;
    // Each host is granted in exactly the form asked for, so a refusal cannot come from a missing
    // grant.
    for (const auto& h : hosts) grants.push_back("network:" + h);
    start_with(grants);
    for (const auto& h : hosts) {
        auto r = proxy({{"url", local(h, "/secret")}});
        EXPECT_EQ(r.status, 403) << h << ": " << r.body;
        EXPECT_EQ(r.body, "app lacks permission: network:" + h);
    }
    EXPECT_TRUE(target_.requests().empty());
}

TEST_F(AppProxyTest, RedirectHopsAreCheckedAndCredentialsStayBehind) {
    target_.set_handler([this](const RecordedRequest& r) {
        if (r.target == "/start") {
            ScriptedResponse a = ScriptedResponse::text(302, "moved");
            a.headers.add("Location", local("localhost", "/final"));
            return a;
        }
        return ScriptedResponse::text(200, "final");
    });
    start_with({"network:127.0.0.1"});
    const json ask = {{"url", local("127.0.0.1", "/start")},
                      {"headers", {{"Authorization", "Bearer app-secret"}, {"Cookie", "c=1"}, {"X-Keep", "k"}}}};
    // The second host is not granted: the redirect itself is the answer.
    auto stopped = proxy(ask);
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(body_json(stopped)["status"], 302);
    EXPECT_EQ(body_json(stopped)["headers"]["location"], local("localhost", "/final"));
    EXPECT_EQ(target_.requests().size(), 1u);

    // Replaces the grants of the running app and keeps its token, so the same ask can be repeated
    // without a restart.
    apps_->find("notes")->set_credentials(token_of("notes"), {"network:127.0.0.1", "network:localhost"});
    auto followed = proxy(ask);
    ASSERT_EQ(followed.status, 200) << followed.body;
    EXPECT_EQ(body_json(followed)["status"], 200);
    EXPECT_EQ(body_json(followed)["body"], "final");
    auto seen = target_.requests();
    // One /start from the stopped ask, then /start and /final from the followed one. Index 1 is
    // thus the first hop with its credentials, and index 2 the hop to the new host without them.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].headers.value_or("authorization"), "Bearer app-secret");
    EXPECT_EQ(seen[2].target, "/final");
    EXPECT_FALSE(seen[2].headers.contains("authorization"));
    EXPECT_FALSE(seen[2].headers.contains("cookie"));
    EXPECT_EQ(seen[2].headers.value_or("x-keep"), "k");
    EXPECT_EQ(seen[2].headers.value_or("x-orvo-app"), "notes");
}

TEST_F(AppProxyTest, RedirectLoopsAndHugeBodiesEndAsProxyErrors) {
    target_.set_handler([this](const RecordedRequest& r) {
        // 16777217 bytes, one more than 16 MiB.
        if (r.target == "/big") return ScriptedResponse::text(200, std::string(16u * 1024 * 1024 + 1, 'x'));
        ScriptedResponse a = ScriptedResponse::text(302, "");
        a.headers.add("Location", local("127.0.0.1", "/loop"));
        return a;
    });
    start_with({"network:127.0.0.1"});
    auto loop = proxy({{"url", local("127.0.0.1", "/loop")}});
    EXPECT_EQ(loop.status, 502);
    EXPECT_EQ(loop.body, "proxy error: too many redirects");
    // The first request plus ten followed redirects; the redirect in the eleventh answer is the
    // one that ends it.
    EXPECT_EQ(target_.requests().size(), 11u);
    auto big = proxy({{"url", local("127.0.0.1", "/big")}});
    EXPECT_EQ(big.status, 502);
    EXPECT_EQ(big.body, "proxy error: response too large");
}

}  // namespace
}  // namespace orvo::server::test
