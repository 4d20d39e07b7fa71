/*
 * Sends requests to local servers to check the limits a caller can put on one request: fixed
 * addresses, an address filter and a cap on the body. Each test sets the limit on the request,
 * sends it and looks at both the answer and what the server saw. The last test covers the parsing
 * of URLs.
 */
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/url.h"
#include "support/fake_http_server.h"

namespace orvo::net {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

TEST(HttpClientGuard, PinnedAddressesStandInForTheResolver) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(200, "pinned"));
    HttpClient client;
    // Names under .invalid do not resolve, so only the pinned address can lead to the server.
    HttpRequest req = HttpRequest::get("http://pinned.invalid:" + std::to_string(server.port()) + "/x");
    req.pinned_addresses = {"127.0.0.1"};
    auto r = client.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "pinned");
    // Pinning changes where the socket goes, not the name the server is told.
    EXPECT_EQ(server.requests().at(0).headers.value_or("host"), "pinned.invalid:" + std::to_string(server.port()));
}

TEST(HttpClientGuard, AddressFilterRefusesTheSocket) {
    FakeHttpServer server;
    HttpClient client;
    HttpRequest req = HttpRequest::get(server.url("/x"));
    req.address_filter = [](std::string_view ip) { return ip != "127.0.0.1"; };
    auto r = client.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::AddressRefused);
    EXPECT_EQ(r.error().message, "address refused: 127.0.0.1");
    // The refusal comes before the connection, not after it.
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClientGuard, FilteredRequestsIgnoreTheEnvironmentProxy) {
    FakeHttpServer proxy, target;
    target.enqueue(ScriptedResponse::text(200, "direct"));
    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    HttpClient client;
    HttpRequest req = HttpRequest::get(target.url("/x"));
    // The filter accepts every address; having one at all is what bypasses the proxy.
    req.address_filter = [](std::string_view) { return true; };
    auto r = client.send(req);
    ::unsetenv("http_proxy");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "direct");
    EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST(HttpClientGuard, BodyCapCutsTheBody) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(200, std::string(100000, 'a')));
    server.enqueue(ScriptedResponse::text(200, "short"));
    HttpClient client;
    HttpRequest req = HttpRequest::get(server.url("/big"));
    req.max_body_bytes = 1000;
    auto r = client.send(req);
    ASSERT_TRUE(r) << r.error().message;
    // A body over the cap is still a success, cut to 1000 bytes and flagged. The five bytes of the
    // next answer pass whole.
    EXPECT_EQ(r->body.size(), 1000u);
    EXPECT_TRUE(r->body_truncated);
    auto s = client.send(req);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->body_truncated);
    EXPECT_EQ(s->body, "short");
}

TEST(UrlParse, NumericHostsAndReferences) {
    auto p = parse_url("http://2130706433:8080/a");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "127.0.0.1");
    EXPECT_TRUE(p->host_is_ip);
    EXPECT_EQ(p->effective_port, "8080");
    auto v6 = parse_url("https://[::ffff:10.1.2.3]/");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->host_is_ip);
    EXPECT_EQ(v6->effective_port, "443");
    EXPECT_EQ(parse_url("ftp://x.test/")->scheme, "ftp");
    // From the directory /x/ one step up is the root. The base's query and both fragments are
    // dropped.
    EXPECT_EQ(resolve_url_reference("http://a.test/x/y?q#f", "../z#frag").value(), "http://a.test/z");
}

}  // namespace
}  // namespace orvo::net
