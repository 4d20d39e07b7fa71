#include "sandbox/proxy_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sandbox/proxy_heads.h"
#include "socket_helpers.h"

namespace sandbox = orvo::sandbox;
using orvo::sandbox_test::EchoUpstream;
using orvo::sandbox_test::proxy_exchange;

namespace {

struct Refusals {
    std::mutex mu;
    std::vector<std::string> seen;
    sandbox::RefusalHook hook() {
        return [this](const std::string& host, std::uint16_t port) {
            std::lock_guard lk(mu);
            seen.push_back(host + ":" + std::to_string(port));
        };
    }
};

std::unique_ptr<sandbox::ProxyServer> start(sandbox::ProxyKind kind, std::vector<std::string> allowed,
                                            sandbox::RefusalHook hook = {}, sandbox::ProxyTimeouts t = {}) {
    sandbox::SandboxConfig c;
    c.allowed_domains = std::move(allowed);
    auto s = sandbox::ProxyServer::start_tcp(kind, sandbox::NetworkFilter(sandbox::make_shared_config(c), nullptr),
                                             std::move(hook), t);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
}

std::string socks(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

TEST(HttpProxy, RefusesWithTheFixedAnswers) {
    Refusals refusals;
    auto proxy = start(sandbox::ProxyKind::Http, {}, refusals.hook());
    ASSERT_TRUE(proxy);
    EXPECT_NE(proxy->port(), 0);
    EXPECT_EQ(proxy_exchange(proxy->port(), "CONNECT example.com:443 HTTP/1.1\r\n\r\n"), sandbox::kHttpBlocked);
    EXPECT_EQ(proxy_exchange(proxy->port(), "GET http://example.com/x HTTP/1.1\r\n\r\n"), sandbox::kHttpBlocked);
    EXPECT_EQ(proxy_exchange(proxy->port(), "garbage\r\n\r\n"), sandbox::kHttpBadRequest);
    EXPECT_EQ(proxy_exchange(proxy->port(), ""), "");
    std::lock_guard lk(refusals.mu);
    EXPECT_EQ(refusals.seen, (std::vector<std::string>{"example.com:443", "example.com:80"}));
}

TEST(HttpProxy, TunnelsToAnAllowedUpstreamAndForwardsBytesAfterTheHead) {
    EchoUpstream upstream;
    auto proxy = start(sandbox::ProxyKind::Http, {"127.0.0.2"});
    ASSERT_TRUE(proxy);
    const std::string target = "127.0.0.2:" + std::to_string(upstream.port());
    EXPECT_EQ(proxy_exchange(proxy->port(), "CONNECT " + target + " HTTP/1.1\r\n\r\nearly"),
              std::string(sandbox::kHttpTunnelReady) + "upstream:early");
    const std::string get = "GET http://" + target + "/x HTTP/1.1\r\n\r\n";
    EXPECT_EQ(proxy_exchange(proxy->port(), get), "upstream:" + get);
}

TEST(HttpProxy, RefusesLoopbackAnswersForNamesAndUnreachableUpstreams) {
    EchoUpstream upstream("127.0.0.1");
    // "localhost" is allowed by name, but its address is loopback and not
    // named in the list: the proxy does not connect, and says it refused.
    auto proxy = start(sandbox::ProxyKind::Http, {"localhost", "127.0.0.3"});
    ASSERT_TRUE(proxy);
    EXPECT_EQ(
        proxy_exchange(proxy->port(), "CONNECT localhost:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n"),
        sandbox::kHttpBlocked);
    EXPECT_EQ(upstream.accepted(), 0);
    EXPECT_EQ(proxy_exchange(proxy->port(), "CONNECT 127.0.0.3:1 HTTP/1.1\r\n\r\n"), sandbox::kHttpBadGateway);
}

TEST(HttpProxy, ClosesASilentClient) {
    auto proxy = start(sandbox::ProxyKind::Http, {}, {}, {std::chrono::milliseconds(200), std::chrono::seconds(1)});
    ASSERT_TRUE(proxy);
    int fd = orvo::sandbox_test::connect_tcp("127.0.0.1", proxy->port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(orvo::sandbox_test::read_until_closed(fd), "");  // closed by the proxy, nothing written
    ::close(fd);
}

TEST(SocksProxy, AnswersWithItsFixedReplies) {
    Refusals refusals;
    auto proxy = start(sandbox::ProxyKind::Socks, {}, refusals.hook());
    ASSERT_TRUE(proxy);
    const std::string choice = socks({5, 0});
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {socks({4, 1, 0}), ""},
        {socks({5, 1, 2, 5, 2, 0, 1}), choice + sandbox::socks_reply(7)},
        {socks({5, 1, 0, 5, 1, 0, 7}), choice + sandbox::socks_reply(8)},
        {socks({5, 1, 0, 5, 1, 0, 3, 0, 1, 187}), choice + sandbox::socks_reply(2)},
        {socks({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0, 80}), choice + sandbox::socks_reply(2)},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_exchange(proxy->port(), c.in), c.out) << testing::PrintToString(c.in);
    std::lock_guard lk(refusals.mu);
    EXPECT_EQ(refusals.seen, (std::vector<std::string>{":443", "10.0.0.1:80"}));
}

TEST(SocksProxy, ConnectsToAnAllowedUpstream) {
    EchoUpstream upstream;
    auto proxy = start(sandbox::ProxyKind::Socks, {"127.0.0.2"});
    ASSERT_TRUE(proxy);
    const auto p = upstream.port();
    const std::string req = socks({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 2, p >> 8, p & 0xff}) + "hello";
    EXPECT_EQ(proxy_exchange(proxy->port(), req), socks({5, 0}) + sandbox::socks_reply(0) + "upstream:hello");
}

}  // namespace
