// The outgoing-request URL parser: the pieces of the URLs the program builds
// and is given, the numeric host forms a request would reach, and the texts
// it refuses.
#include <gtest/gtest.h>

#include <string>

#include "net/url.h"

namespace orvo::net {
namespace {

// One row of the table: the input and each piece expected from it. The url field is the normalized
// whole, with a "/" added where the input had no path.
struct Parsed {
    const char* text;
    const char* url;
    const char* scheme;
    // Without brackets, zone id, user info or port, and with escapes decoded; the case of letters
    // is kept. Empty for file URLs.
    const char* host;
    bool host_is_ip;
    // Empty when the text gives none or only a bare colon.
    const char* port;
    // The given port or else the scheme's default, 80 for http and 443 for https. It stays empty
    // for wss and file.
    const char* effective_port;
    // Stops before the query and fragment and keeps its escapes.
    const char* path;
};

TEST(UrlParser, ReadsThePieces) {
    const Parsed cases[] = {
        // The addresses the router and the start-up check.
        {"https://api.orvoai.invalid", "https://api.orvoai.invalid/", "https", "api.orvoai.invalid", false, "", "443",
         "/"},
        {"https://ravik.orvoai.invalid", "https://ravik.orvoai.invalid/", "https", "ravik.orvoai.invalid", false, "",
         "443", "/"},
        {"http://127.0.0.1:27895/api/health?x=1#top", "http://127.0.0.1:27895/api/health?x=1#top", "http", "127.0.0.1",
         true, "27895", "27895", "/api/health"},
        {"HTTP://Example.COM", "http://Example.COM/", "http", "Example.COM", false, "", "80", "/"},
        {"wss://h.test/socket", "wss://h.test/socket", "wss", "h.test", false, "", "", "/socket"},
        // Numeric IPv4 hosts come out dotted, as the request would reach them.
        {"http://2130706433:8080/a", "http://127.0.0.1:8080/a", "http", "127.0.0.1", true, "8080", "8080", "/a"},
        {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", true, "", "80", "/"},
        {"http://017700000001/", "http://127.0.0.1/", "http", "127.0.0.1", true, "", "80", "/"},
        {"http://127.1/", "http://127.0.0.1/", "http", "127.0.0.1", true, "", "80", "/"},
        {"http://1.2.3/", "http://1.2.0.3/", "http", "1.2.0.3", true, "", "80", "/"},
        {"http://0xffffffff/", "http://255.255.255.255/", "http", "255.255.255.255", true, "", "80", "/"},
        {"http://0/", "http://0.0.0.0/", "http", "0.0.0.0", true, "", "80", "/"},
        {"http://2%3130706433/", "http://127.0.0.1/", "http", "127.0.0.1", true, "", "80", "/"},
        // Numbers out of range, or not numbers, stay names.
        {"http://256.1.1.1/", "http://256.1.1.1/", "http", "256.1.1.1", false, "", "80", "/"},
        {"http://4294967296/", "http://4294967296/", "http", "4294967296", false, "", "80", "/"},
        {"http://1.2.3.4.5/", "http://1.2.3.4.5/", "http", "1.2.3.4.5", false, "", "80", "/"},
        {"http://1.08/", "http://1.08/", "http", "1.08", false, "", "80", "/"},
        {"http://0x/", "http://0x/", "http", "0x", false, "", "80", "/"},
        // IPv6 literals: brackets and zone id off the host, the shorter text kept.
        {"https://[::ffff:10.1.2.3]/", "https://[::ffff:10.1.2.3]/", "https", "::ffff:10.1.2.3", true, "", "443", "/"},
        {"http://[::0fff:10.1.2.3]/", "http://[::fff:a01:203]/", "http", "::fff:a01:203", true, "", "80", "/"},
        {"http://[fe80::1%25eth0]:9/", "http://[fe80::1%25eth0]:9/", "http", "fe80::1", true, "9", "9", "/"},
        {"http://[::1]:/", "http://[::1]/", "http", "::1", true, "", "80", "/"},
        // Escapes in a host name are decoded; user info is kept.
        {"http://h%41.test/", "http://hA.test/", "http", "hA.test", false, "", "80", "/"},
        {"http://us:pw@h.test/p?q=1#f", "http://us:pw@h.test/p?q=1#f", "http", "h.test", false, "", "80", "/p"},
        // Dot segments go; escaped dots, doubled slashes and the query stay.
        {"http://h.test/a/./b/../c", "http://h.test/a/c", "http", "h.test", false, "", "80", "/a/c"},
        {"http://h.test/a/../../b", "http://h.test/b", "http", "h.test", false, "", "80", "/b"},
        {"http://h.test/a/b/..", "http://h.test/a/", "http", "h.test", false, "", "80", "/a/"},
        {"http://h.test/%2e%2e/b", "http://h.test/%2e%2e/b", "http", "h.test", false, "", "80", "/%2e%2e/b"},
        {"http://h.test//a//b", "http://h.test//a//b", "http", "h.test", false, "", "80", "//a//b"},
        {"http://h.test?a/../b", "http://h.test/?a/../b", "http", "h.test", false, "", "80", "/"},
        // An empty query or fragment is dropped; a port loses its leading zeros.
        {"http://h.test/?#", "http://h.test/", "http", "h.test", false, "", "80", "/"},
        {"http://h.test:0080/", "http://h.test:80/", "http", "h.test", false, "80", "80", "/"},
        {"http://h.test:/x", "http://h.test/x", "http", "h.test", false, "", "80", "/x"},
        // One to three slashes after the scheme.
        {"http:/h.test", "http://h.test/", "http", "h.test", false, "", "80", "/"},
        {"http:///h.test", "http://h.test/", "http", "h.test", false, "", "80", "/"},
        {"file:///etc/hosts", "file:///etc/hosts", "file", "", false, "", "", "/etc/hosts"},
        {"file://localhost/etc/hosts", "file:///etc/hosts", "file", "", false, "", "", "/etc/hosts"},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion lines, so the trace tells which input failed.
        SCOPED_TRACE(c.text);
        auto p = parse_url(c.text);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->url, c.url);
        EXPECT_EQ(p->scheme, c.scheme);
        EXPECT_EQ(p->host, c.host);
        EXPECT_EQ(p->host_is_ip, c.host_is_ip);
        EXPECT_EQ(p->port, c.port);
        EXPECT_EQ(p->effective_port, c.effective_port);
        EXPECT_EQ(p->path, c.path);
        // The whole reads back to itself.
        auto again = parse_url(p->url);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->url, p->url);
    }
}

// The rows cover a missing or unsupported scheme, none or more than three slashes, blanks and
// control characters, ports above 65535 or with a sign, broken IPv6 brackets and an empty host.
// Host escapes are judged by what they decode to: %20, %2F and %00 are refused although %41 is
// fine, and %zz is no escape at all. A file URL may name no host but localhost.
TEST(UrlParser, RefusesWhatNoRequestCouldTake) {
    const char* cases[] = {
        "example.com",
        "//example.com/x",
        "  http://h.test/",
        "http:example.com",
        "http:////h.test/",
        "http:\\\\h.test/",
        "http://",
        "http://:80/",
        "http://a b/",
        "http://h.test/a b",
        "http://h.test/a\tb",
        "http://h.test/a?b c",
        "http://h.test/#a b",
        "http://u x@h/",
        "http://h.test:8080x/",
        "http://h.test:65536/",
        "http://h.test:-1/",
        "http://h.test:+1/",
        "http://[::g]/",
        "http://[1:2]/",
        "http://[::1]x/",
        "http://[::1",
        "http://a@b@c/",
        "http://h\\x/",
        "http://h%20x/",
        "http://h%2Fx/",
        "http://h%00x/",
        "http://h%zz/",
        "http://h%/",
        "http://h{x}/",
        "http://h!x/",
        "file://host/x",
        "mailto:a@b",
        "http://[::1%25a!b]/",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto p = parse_url(text);
        // The streamed p->url is evaluated only when the assertion fails, which is when p does
        // hold a value.
        ASSERT_FALSE(p) << p->url;
        EXPECT_FALSE(p.error().empty());
    }
    EXPECT_FALSE(parse_url(std::string("http://h.test/\0x", 16)));
}

// A relative path replaces what follows the base's last slash: "z" against /x/y gives /x/z. Then
// dot segments are removed, so "../z" becomes /x/../z and ends as /z. A reference starting with
// "//" takes over only the scheme, "?r" keeps the path, and "#f" keeps path and query. Fragments
// never reach the result.
TEST(UrlParser, ResolvesReferences) {
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;  // "" when refused
    };
    // The result is normalized like any parsed URL, so 2130706433 comes out as 127.0.0.1. A base
    // that does not parse is refused even when the reference is fine.
    const Case cases[] = {
        {"http://a.test/x/y?q#f", "../z#frag", "http://a.test/z"},
        {"http://a.test/x/y", "z", "http://a.test/x/z"},
        {"http://a.test/x/y", "/z?k", "http://a.test/z?k"},
        {"http://a.test/x/y", "//b.test/w", "http://b.test/w"},
        {"http://a.test/x/y", "https://c.test", "https://c.test/"},
        {"http://a.test/x/y?q", "?r", "http://a.test/x/y?r"},
        {"http://a.test/x/y?q", "#f", "http://a.test/x/y?q"},
        {"http://a.test/x/", "./z", "http://a.test/x/z"},
        {"http://a.test", "z", "http://a.test/z"},
        {"http://a.test/x/y", "../../../z", "http://a.test/z"},
        {"http://a.test:81/x/y", "z/./w/../v", "http://a.test:81/x/z/v"},
        {"http://a.test/mcp/sse", "/messages?sessionId=1", "http://a.test/messages?sessionId=1"},
        {"http://a.test/mcp/sse", "messages?sessionId=1", "http://a.test/mcp/messages?sessionId=1"},
        {"http://a.test/x", "http://2130706433/", "http://127.0.0.1/"},
        {"http://a.test/x", "a b", ""},
        {"not a url", "/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        auto r = resolve_url_reference(c.base, c.reference);
        // An empty expected text marks a row that must fail, so r is read as a value only in the
        // first branch.
        if (*c.resolved) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.resolved);
        } else {
            EXPECT_FALSE(r) << *r;
        }
    }
}

}  // namespace
}  // namespace orvo::net
