// Paths of the OrvoAI API, where the token may go, and URLs as logs show them.
#include <gtest/gtest.h>

#include "comm/cloud/cloud_path.h"

namespace orvo::comm {
namespace {

// Checks the pure string functions that build API paths, decide whether a URL lies under the API
// base, and shorten URLs for the log. Each segment is encoded before the parts are joined, so a
// slash in a value cannot become a separator. The base check compares scheme, host, port and whole
// path segments, not text prefixes.
TEST(CloudPath, EverySegmentIsEncodedOnItsOwn) {
    EXPECT_EQ(api_path({"bots", "b/1", "channels", "a/b?c", "messages"}),
              "/api/v1/bots/b%2F1/channels/a%2Fb%3Fc/messages");
    // A non-ASCII letter is escaped byte by byte in UTF-8. A segment that is exactly ".." has its
    // dots escaped, because URL handling would otherwise climb a level.
    EXPECT_EQ(api_path({"kinns", "\xC3\xA9", "agents", "..", "x y#z"}), "/api/v1/kinns/%C3%A9/agents/%2E%2E/x%20y%23z");
    EXPECT_EQ(api_path({"skills", ".", "reviews"}), "/api/v1/skills/%2E/reviews");
    // Three dots have no special meaning in a path, so they stay.
    EXPECT_EQ(api_path({"skills", "...", "a.b"}), "/api/v1/skills/.../a.b");
    EXPECT_EQ(api_path({"collections", "Az09-._~"}), "/api/v1/collections/Az09-._~");
    // Input is taken as raw text: its percent sign is escaped again, so one decoding gives back
    // "%2F".
    EXPECT_EQ(encode_path_segment("%2F"), "%252F");
}

TEST(CloudPath, TheTokenGoesOnlyUnderTheApiBase) {
    struct Case {
        std::string base;
        std::string url;
        bool under;
    };
    // Host case and a default port (443 for https, 80 for http) make no difference. "/v10" shares
    // its first characters with "/v1" but is another segment, and a base that cannot be parsed
    // covers nothing.
    const std::vector<Case> cases = {
        {"https://api.host", "https://api.host/api/v1/x", true},
        {"https://api.host", "https://API.HOST:443/api/v1/x", true},
        {"https://api.host", "https://api.host.evil.net/x", false},
        {"https://api.host", "http://api.host/x", false},
        {"https://api.host", "https://api.host:8443/x", false},
        {"https://api.host/v1", "https://api.host/v1/apps/x", true},
        {"https://api.host/v1", "https://api.host/v1", true},
        {"https://api.host/v1/", "https://api.host/v1/apps", true},
        {"https://api.host/v1", "https://api.host/v10/apps", false},
        {"https://api.host/v1", "https://api.host/other", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v1/x?sig=1", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081/api/v1/x", false},
        {"http://127.0.0.1:80", "http://127.0.0.1/x", true},
        {"not a url", "https://api.host/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + c.url);
        EXPECT_EQ(under_api_base(c.base, c.url), c.under);
    }
}

TEST(CloudPath, LogsShowNoQueryOrFragment) {
    EXPECT_EQ(url_for_log("https://cdn.host/p.qapp?sig=XYZ&exp=1"), "https://cdn.host/p.qapp");
    EXPECT_EQ(url_for_log("https://cdn.host/p.qapp#frag"), "https://cdn.host/p.qapp");
    EXPECT_EQ(url_for_log("https://cdn.host/p.qapp"), "https://cdn.host/p.qapp");
    EXPECT_TRUE(is_loopback_http("http://127.0.0.1:9/x"));
    EXPECT_TRUE(is_loopback_http("http://localhost:9/x"));
    EXPECT_TRUE(is_loopback_http("http://[::1]:9/x"));
    // Loopback alone is not enough: the scheme must be plain http.
    EXPECT_FALSE(is_loopback_http("https://127.0.0.1/x"));
    EXPECT_FALSE(is_loopback_http("http://10.0.0.1/x"));
}

}  // namespace
}  // namespace orvo::comm
