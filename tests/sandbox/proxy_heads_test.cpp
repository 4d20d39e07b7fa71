#include "sandbox/proxy_heads.h"

#include <gtest/gtest.h>

namespace sandbox = orvo::sandbox;
using sandbox::HttpHeadKind;
using sandbox::SocksStep;

namespace {

TEST(HttpProxyHead, ReadsTargets) {
    struct Case {
        std::string bytes;
        HttpHeadKind kind;
        std::string host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"CONNECT example.com HTTP/1.1\r\n\r\n", HttpHeadKind::Connect, "example.com", 443},
        {"CONNECT example.com:abc HTTP/1.1\r\n\r\n", HttpHeadKind::Connect, "example.com", 443},
        {"CONNECT example.com:+8443 HTTP/1.1\r\n\r\n", HttpHeadKind::Connect, "example.com", 8443},
        {"CONNECT example.com:70000 HTTP/1.1\r\n\r\n", HttpHeadKind::Connect, "example.com", 443},
        {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", HttpHeadKind::Connect, "[", 443},
        {"CONNECT :443 HTTP/1.1\r\n\r\n", HttpHeadKind::BadRequest, "", 0},
        {"GET http://example.com/x HTTP/1.1\r\n\r\n", HttpHeadKind::Forward, "example.com", 80},
        {"GET https://example.com/x HTTP/1.1\r\n\r\n", HttpHeadKind::Forward, "example.com", 443},
        {"GET http://example.com:8080/x HTTP/1.1\r\n\r\n", HttpHeadKind::Forward, "example.com", 8080},
        {"GET /x HTTP/1.1\r\nHOST:  Example.com:8443 \r\n\r\n", HttpHeadKind::Forward, "Example.com", 8443},
        {"GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n", HttpHeadKind::BadRequest, "", 0},
        {"GET\r\n\r\n", HttpHeadKind::BadRequest, "", 0},
        {"\x16\x03\x01 garbage", HttpHeadKind::BadRequest, "", 0},
        {"connect example.com:443 HTTP/1.1\r\nHost: other.test\r\n\r\n", HttpHeadKind::Forward, "other.test", 80},
    };
    for (const auto& c : cases) {
        const auto head = sandbox::parse_http_proxy_head(c.bytes);
        EXPECT_EQ(head.kind, c.kind) << c.bytes;
        EXPECT_EQ(head.host, c.host) << c.bytes;
        EXPECT_EQ(head.port, c.port) << c.bytes;
    }
}

TEST(HttpProxyHead, FindsTheBytesAfterAConnectHead) {
    const std::string bytes = "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test\r\n\r\n\x16\x03\x01tls";
    const auto head = sandbox::parse_http_proxy_head(bytes);
    EXPECT_EQ(bytes.substr(head.body_offset), "\x16\x03\x01tls");
}

TEST(HttpProxyHead, FixedResponsesHaveTheirSizes) {
    EXPECT_EQ(sandbox::kHttpBlocked.size(), 128u);
    EXPECT_EQ(sandbox::kHttpBadRequest.size(), 28u);
    EXPECT_EQ(sandbox::kHttpBadGateway.size(), 28u);
    EXPECT_EQ(sandbox::kHttpTunnelReady.size(), 39u);
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

TEST(SocksParse, ReadsGreetingAndRequest) {
    struct Case {
        std::string in;
        SocksStep step;
        std::uint8_t code;
        std::string host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {bytes({5}), SocksStep::NeedMore, 0, "", 0},
        {bytes({4, 1, 0}), SocksStep::Close, 0, "", 0},
        {bytes({5, 1, 2}), SocksStep::NeedMore, 0, "", 0},
        {bytes({5, 1, 2, 5, 2, 0, 1}), SocksStep::Reply, sandbox::kSocksCommandNotSupported, "", 0},
        {bytes({5, 0, 5, 3, 0, 1}), SocksStep::Reply, sandbox::kSocksCommandNotSupported, "", 0},
        {bytes({5, 1, 0, 5, 1, 0, 9}), SocksStep::Reply, sandbox::kSocksAddressNotSupported, "", 0},
        {bytes({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0, 80}), SocksStep::Connect, 0, "10.0.0.1", 80},
        {bytes({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0}), SocksStep::NeedMore, 0, "", 0},
        {bytes({5, 1, 0, 5, 1, 0, 3, 0, 1, 187}), SocksStep::Connect, 0, "", 443},
        {bytes({5, 1, 0, 5, 1, 0, 3, 3, 'a', 'b', 'c', 0x1f, 0x90}), SocksStep::Connect, 0, "abc", 8080},
        {bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}), SocksStep::Connect, 0,
         "0:0:0:0:0:0:0:1", 443},
    };
    for (const auto& c : cases) {
        const auto p = sandbox::parse_socks(c.in);
        EXPECT_EQ(p.step, c.step) << testing::PrintToString(c.in);
        if (c.step == SocksStep::Reply) {
            EXPECT_EQ(p.code, c.code);
        }
        if (c.step == SocksStep::Connect) {
            EXPECT_EQ(p.host, c.host);
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.consumed, c.in.size());
        }
    }
}

TEST(SocksParse, RepliesAreTenBytes) {
    EXPECT_EQ(sandbox::socks_reply(0), bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 0}));
    EXPECT_EQ(sandbox::socks_reply(2), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
    const std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(sandbox::format_ipv6_groups(v6), "2001:db8:0:0:0:0:0:1");
}

}  // namespace
