// The generic JSON request of the cloud client and the product listing,
// against the fake OrvoAI API on a loopback port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_files.h"
#include "support/fake_cloud_server.h"

namespace orvo::comm {
namespace {

using nlohmann::json;
using test::ScriptedResponse;

// The fake and the clients get the same token, and the expected Bearer header is built from it as
// well.
constexpr const char* kToken = "cloud-token-5e2a";

// GoogleTest builds a new fixture for each test, so the request list starts empty every time. The
// fake must stay declared before the client: members initialise in declaration order, and the
// client reads the fake's base URL.
struct CloudApi : ::testing::Test {
    test::FakeCloudServer cloud{kToken};
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
};

// Page 3 at 20 a page skips 2 x 20 = 40 of the 45 plugins, which leaves numbers 40 to 44, five in
// all.
TEST_F(CloudApi, ListProductsSendsTheSearchAsItsQuery) {
    for (int i = 0; i < 45; ++i) cloud.add_product({{"type", "plugin"}, {"name", "pdf tools " + std::to_string(i)}});
    // This one matches the search text but not the type, so a total of 45 and not 46 shows that
    // the type filter took part.
    cloud.add_product({{"type", "skill"}, {"name", "pdf tools x"}});
    auto page = list_products(client, {.type = "plugin", .q = "pdf tools", .page = 3, .limit = 20});
    ASSERT_TRUE(page) << page.error();
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/products?q=pdf%20tools&limit=20&offset=40&type=plugin");
    EXPECT_EQ(requests[0].headers.get("authorization"), std::string("Bearer ") + kToken);
    // A call without a body must not announce a content type.
    EXPECT_FALSE(requests[0].headers.get("content-type"));
    EXPECT_EQ((*page)->at("total"), 45);
    ASSERT_EQ((*page)->at("products").size(), 5u);
    EXPECT_EQ((*page)->at("products")[0]["name"], "pdf tools 40");
}

// The parameters come out in one fixed order, q, category, limit, offset, type, whatever the
// search sets. An empty type is still sent, while an empty q or category is dropped. A limit of
// zero or less drops the paging altogether, and page 1 or lower adds no offset. In the first
// overflow row, 4 x (4611686018427387905 - 1) is exactly 2^64, which would wrap to 0 in 64 bits.
TEST(ProductsPath, TableOfSearches) {
    struct Case {
        ProductQuery query;
        const char* path;
    } cases[] = {
        {{}, "/api/v1/products"},
        {{.type = "plugin"}, "/api/v1/products?type=plugin"},
        {{.type = ""}, "/api/v1/products?type="},
        {{.q = "a+b & c"}, "/api/v1/products?q=a%2Bb%20%26%20c"},
        {{.q = "", .category = ""}, "/api/v1/products"},
        {{.category = "dev tools/ü"}, "/api/v1/products?category=dev%20tools%2F%C3%BC"},
        {{.page = 3, .limit = 0}, "/api/v1/products"},
        {{.page = 3, .limit = -5}, "/api/v1/products"},
        {{.page = 1, .limit = 10}, "/api/v1/products?limit=10"},
        {{.page = 0, .limit = 10}, "/api/v1/products?limit=10"},
        {{.limit = 10}, "/api/v1/products?limit=10"},
        {{.page = 2, .limit = 10}, "/api/v1/products?limit=10&offset=10"},
        // limit x (page - 1) beyond 64 bits: the offset is left out.
        {{.page = 4611686018427387905, .limit = 4}, "/api/v1/products?limit=4"},
        {{.page = 9223372036854775807, .limit = 9223372036854775807}, "/api/v1/products?limit=9223372036854775807"},
        {{.type = "a b", .q = "x", .category = "c", .page = 2, .limit = 5},
         "/api/v1/products?q=x&category=c&limit=5&offset=5&type=a%20b"},
    };
    for (const auto& c : cases) EXPECT_EQ(products_path(c.query), c.path);
}

// Success covers 200 to 299, as the 299 and 300 rows pin, and it also needs exactly one JSON
// value: an empty body fails even with a 204. A literal null counts as a value, and of two equal
// keys the last wins. Outside that range the body is quoted as it came, whatever its content type.
TEST_F(CloudApi, AnswersAndTheirErrors) {
    struct Case {
        ScriptedResponse answer;
        std::string error;  // empty: success; ends in ": " for a prefix
        // Compared in the success rows alone; the error rows fill it with null.
        json value;
    };
    const std::vector<Case> cases = {
        {ScriptedResponse::text(500, "oops"), "OrvoAI returned 500 Internal Server Error: oops", nullptr},
        {ScriptedResponse::text(404, "<html>no</html>", "text/html"), "OrvoAI returned 404 Not Found: <html>no</html>",
         nullptr},
        {ScriptedResponse::text(200, "", "application/json"), "decode response: ", nullptr},
        {ScriptedResponse::text(204, ""), "decode response: ", nullptr},
        {ScriptedResponse::text(200, "{} x", "application/json"), "decode response: ", nullptr},
        {ScriptedResponse::text(299, "{}", "application/json"), "", json::object()},
        {ScriptedResponse::text(200, "null", "application/json"), "", nullptr},
        {ScriptedResponse::text(200, R"({"a":1,"a":2})", "application/json"), "", json{{"a", 2}}},
        {ScriptedResponse::text(300, "{}"), "OrvoAI returned 300 Multiple Choices: {}", nullptr},
        {ScriptedResponse::text(599, "x"), "OrvoAI returned 599 <unknown status code>: x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // All rows share one fake, so each queued answer has to be used up by the one call that
        // follows it.
        cloud.enqueue(c.answer);
        auto r = cloud_api_get(client, "GET", "/api/v1/anything");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            // The first star opens the expected, the second reaches the JSON value it holds.
            EXPECT_EQ(**r, c.value);
        } else if (c.error.ends_with(": ")) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            // The parser's own words must follow the prefix, but their wording is left open.
            EXPECT_GT(r.error().size(), c.error.size());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(CloudApi, ABodySentWithItsTypeAndALongErrorBodyCut) {
    cloud.enqueue(ScriptedResponse::text(201, R"({"ok":true})", "application/json"));
    const json body = {{"code", "ORVO-1"}};
    auto r = cloud_api_get(client, "POST", "/api/v1/codes/redeem", &body);
    ASSERT_TRUE(r) << r.error();
    // A copy taken before the second call, so index 0 is the POST.
    auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.get("content-type"), "application/json");
    // Compared as parsed JSON, so key order and spacing do not matter here.
    EXPECT_EQ(json::parse(requests[0].body), body);

    // 2,047 ASCII bytes, then a two-byte letter across the limit.
    const std::string page = std::string(2047, 'x') + "é" + std::string(5000, 'y');
    cloud.enqueue(ScriptedResponse::text(502, page, "text/html"));
    r = cloud_api_get(client, "DELETE", "/api/v1/x");
    ASSERT_FALSE(r);
    // The limit of 2,048 bytes falls between the two bytes of the letter, so the whole letter goes
    // and the message stays valid UTF-8. The ellipsis marks the cut.
    EXPECT_EQ(r.error(), "OrvoAI returned 502 Bad Gateway: " + std::string(2047, 'x') + "…");
}

TEST_F(CloudApi, TheTokenGoesOnlyOverHttpsOrToThisMachine) {
    // 0.0.0.0 is no loopback name, though a connection to it would reach
    // the fake here: the refusal comes before anything is sent.
    const std::string port = cloud.base_url().substr(cloud.base_url().rfind(':'));
    // The port keeps its leading colon, so it can be appended to a host directly. The second base
    // shows that a loopback address alone is not enough: the scheme counts too.
    for (const std::string& base : {"http://0.0.0.0" + port, "ftp://127.0.0.1" + port}) {
        SCOPED_TRACE(base);
        CloudClient remote(base, kToken, "bot", nullptr);
        auto r = cloud_api_get(remote, "GET", "/api/v1/products");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "request failed: refusing to send the OrvoAI token over plain http");
        // The file calls lead the same reason with their own words.
        auto fetched = fetch_file(remote, "f1");
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind, FileFetchError::Kind::Request);
        EXPECT_EQ(fetched.error().message, "fetch failed: refusing to send the OrvoAI token over plain http");
        auto uploaded = upload_file(remote, "x", "a.txt", "text/plain");
        ASSERT_FALSE(uploaded);
        EXPECT_EQ(uploaded.error(), "upload failed: refusing to send the OrvoAI token over plain http");
    }
    // Three calls over two bases, and none of them reached the fake.
    EXPECT_TRUE(cloud.requests().empty());
    // A loopback base URL is allowed, by name too.
    CloudClient local("http://localhost" + port, kToken, "bot", nullptr);
    auto r = cloud_api_get(local, "GET", "/api/v1/products");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cloud.requests().size(), 1u);
}

}  // namespace
}  // namespace orvo::comm
