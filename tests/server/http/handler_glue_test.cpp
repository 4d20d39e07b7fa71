// Extractors and JSON answers: the exact rejection texts over a real server,
// the error-kind statuses, the paging query.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "router_test_util.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"

namespace orvo::server::test {

// Request body type nested inside Order. The record below makes `name` required and leaves `count`
// optional, so {"name":"n"} is accepted and `count` keeps its 0.
struct Item {
    std::string name;
    std::int64_t count = 0;
};
struct Order {
    std::string title;
    std::vector<Item> items;
};

// Sits in the same namespace as Item because JsonTag<Item> brings that namespace into
// argument-dependent lookup; generic code holding only the tag type can then find this overload.
const core::JsonRecord<Item>& json_record(core::JsonTag<Item>) {
    // Built on the first call and kept for the life of the process, which is what makes returning
    // a reference valid.
    static const core::JsonRecord<Item> r("Item", {core::json_required("name", &Item::name),
                                                   core::json_field("count", &Item::count)});
    return r;
}
// Because `items` holds Item values, a fault inside an element is reported with its path, as in
// `items[1].name`.
const core::JsonRecord<Order>& json_record(core::JsonTag<Order>) {
    static const core::JsonRecord<Order> r("Order", {core::json_required("title", &Order::title),
                                                     core::json_field("items", &Order::items)});
    return r;
}

namespace {

// Binds small echo handlers to existing route names, so a request passes through real routing and
// extraction, and the answer shows what the extractor produced. What a handler does here need not
// match its name: `create_provider` reads an Order. Each call builds a new set for one server.
RouterParts glue_parts() {
    RouterParts parts;
    // POST /chats: any JSON value, echoed.
    parts.api.set("new_chat", [](net::Request& req) {
        auto body = extract_json_body(req);
        // The error is already a complete response: both returns of the lambda must deduce the
        // same type, so the handler passes the refusal on unchanged. `body.error()` is an lvalue,
        // hence the explicit move.
        if (!body) return std::move(body.error());
        return json_response(*body);
    });
    // POST /providers: a typed record.
    parts.api.set("create_provider", [](net::Request& req) {
        auto order = extract_json_body_as<Order>(req);
        if (!order) return std::move(order.error());
        // Answers with the number of items rather than the items. The JSON object sorts its keys,
        // so the text comes out as {"items":1,"title":"t"} although `title` is written first.
        return json_response(nlohmann::json{{"title", order->title}, {"items", order->items.size()}});
    });
    // GET /chats/{id}: the single path parameter.
    parts.api.set("show_chat", [](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return json_response(nlohmann::json{{"id", *id}});
    });
    // GET /chats/{chat_id}/tool-output/{tool_call_id}: misuse of the single extractor.
    parts.api.set("get_tool_output", [](net::Request& req) {
        // This route carries two parameters and the extractor accepts exactly one, so the handler
        // leaves through the error return with a 500.
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return json_response(*id);
    });
    // GET /chats: the paging query.
    parts.api.set("list_chats", [](net::Request& req) {
        // Echoes the parsed numbers, which makes the defaults visible: with no query the answer is
        // limit 50, offset 0.
        auto q = extract_page_query(req);
        if (!q) return std::move(q.error());
        return json_response(nlohmann::json{{"limit", q->limit}, {"offset", q->offset}});
    });
    // GET /memories/{id}: a shared error by kind.
    parts.api.set("get_memory", [](net::Request& req) {
        // The id in the path picks the error kind: `db` gives 500, `bad` gives 400 and any other
        // value falls through to 404.
        auto id = req.param("id");
        if (id == "db") return core_error_response(types::CoreError::database("disk I/O error"));
        if (id == "bad") return core_error_response(types::CoreError::validation("name too long"));
        return core_error_response(types::CoreError::not_found());
    });
    return parts;
}

// Yields a full header line including its CRLF, ready to be passed as the request's header text.
std::string ct(std::string_view type) { return "Content-Type: " + std::string(type) + "\r\n"; }

TEST(JsonBody, ContentTypeMustNameJson) {
    RouterServer server(glue_parts());
    const std::string refused = "Expected request with `Content-Type: application/json`";
    struct Case {
        std::string headers;
        int status;
    };
    // Accepted are `application/json` and `application/<something>+json`, in any letter case and
    // with parameters after a semicolon. The part before `+json` must not be empty, so
    // `application/+json` is refused, and so is `text/json`. The last row sends no Content-Type at
    // all.
    const Case cases[] = {
        {ct("application/json"), 200},
        {ct("application/json; charset=utf-8"), 200},
        {ct("Application/JSON"), 200},
        {ct("application/ld+json"), 200},
        {ct("application/vnd.api+json; charset=utf-8"), 200},
        {ct("text/plain"), 415},
        {ct("text/json"), 415},
        {ct("application/jsonx"), 415},
        {ct("application/+json"), 415},
        {ct("application"), 415},
        {"", 415},
    };
    for (const auto& c : cases) {
        // The body is valid JSON in every row, so the status depends on the header alone.
        auto res = server.request("POST", "/api/v1/chats", c.headers, "{}");
        EXPECT_EQ(res.status, c.status) << c.headers;
        if (c.status == 415) {
            EXPECT_EQ(res.body, refused);
            EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(JsonBody, SizeLimitIsTwoMebibytes) {
    RouterServer server(glue_parts());
    // The two quotes count towards the limit: 2,097,150 letters plus 2 quotes give exactly
    // 2,097,152 bytes, the largest body accepted.
    std::string exact = "\"" + std::string(kMaxBodyBytes - 2, 'a') + "\"";
    ASSERT_EQ(exact.size(), 2'097'152u);
    EXPECT_EQ(server.request("POST", "/api/v1/chats", ct("application/json"), exact).status, 200);
    // Trailing whitespace is legal JSON, so the one extra byte can be refused only for its length.
    auto over = server.request("POST", "/api/v1/chats", ct("application/json"), exact + " ");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(JsonBody, SyntaxAndDataFailures) {
    RouterServer server(glue_parts());
    const std::string syntax = "Failed to parse the request body as JSON: ";
    const std::string data = "Failed to deserialize the JSON body into the target type: ";
    struct Case {
        const char* path;
        std::string body;
        int status;
        std::string text;  // the whole body, or a prefix ending in "*"
    };
    // Text that is not JSON gives 400; valid JSON of the wrong shape gives 422. Columns count from
    // 1: {"a":1} fills seven, so the stray x is at column 8, and a missing `title` is reported at
    // the closing brace, column 12 of {"items":[]}. Array indexes count from 0, so a bad name in
    // the second item is `items[1].name`. A trailing newline is accepted.
    const Case cases[] = {
        {"/chats", "{\"a\":1}\n", 200, R"({"a":1})"},
        {"/chats", "{\"a\":1}x", 400, syntax + "trailing characters at line 1 column 8"},
        {"/chats", "", 400, syntax + "*"},
        {"/chats", "{\"a\":", 400, syntax + "*"},
        {"/providers", R"({"title":"t","items":[{"name":"n"}]})", 200, R"({"items":1,"title":"t"})"},
        {"/providers", R"({"items":[]})", 422, data + "missing field `title` at line 1 column 12"},
        {"/providers", R"({"title":"t","items":[{"count":1}]})", 422, data + "items[0]: *"},
        {"/providers", R"({"title":"t","items":[{"name":"a"},{"name":5}]})", 422, data + "items[1].name: *"},
        {"/providers", R"({"title":7})", 422, data + "title: *"},
        {"/providers", "{\"title\":", 400, syntax + "*"},
    };
    for (const auto& c : cases) {
        auto res = server.request("POST", std::string("/api/v1") + c.path, ct("application/json"), c.body);
        EXPECT_EQ(res.status, c.status) << c.body << " -> " << res.body;
        // A star leaves the detail after the prefix open, so these rows fix the error class and
        // the path but not the parser's wording.
        if (c.text.ends_with('*')) {
            EXPECT_TRUE(res.body.starts_with(c.text.substr(0, c.text.size() - 1))) << c.body << " -> " << res.body;
        } else {
            EXPECT_EQ(res.body, c.text) << c.body;
        }
    }
}

TEST(PathParam, DecodedAndCheckedForUtf8) {
    RouterServer server(glue_parts());
    auto ok = server.request("GET", "/api/v1/chats/a%20b%C3%A9");
    EXPECT_EQ(ok.status, 200);
    // %20 becomes a space and %C3%A9 the two bytes of one UTF-8 character. Parsing the answer
    // first keeps the check independent of how the JSON writer escapes that character.
    EXPECT_EQ(nlohmann::json::parse(ok.body)["id"], "a b\xC3\xA9");
    // %FF is a well-formed escape, but the byte 0xFF never occurs in UTF-8, so the refusal comes
    // from the check after decoding and names the parameter.
    auto bad = server.request("GET", "/api/v1/chats/%FF");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
    // Asking for a single parameter on a two-parameter route is a mistake in the handler, not in
    // the request, hence 500 rather than 400.
    auto two = server.request("GET", "/api/v1/chats/c1/tool-output/t1");
    EXPECT_EQ(two.status, 500);
    EXPECT_NE(two.body.find("expected 1 but got 2"), std::string::npos) << two.body;
}

TEST(PageQueryExtractor, ParsesAndRefuses) {
    RouterServer server(glue_parts());
    const std::string prefix = "Failed to deserialize query string: ";
    struct Case {
        const char* query;
        int status;
        std::string body;
    };
    // %2B7 decodes to +7, and an explicit plus is allowed. Unknown keys and the empty pair in `&&`
    // are skipped, and a key without `=` counts as an empty value. The full signed 64-bit range
    // passes through unclamped, negative offsets included; one step beyond either end is an error.
    // Repeating `limit` is refused even when both values agree.
    const Case cases[] = {
        {"", 200, R"({"limit":50,"offset":0})"},
        {"?limit=5&offset=10", 200, R"({"limit":5,"offset":10})"},
        {"?limit=%2B7&other=x&&offset=-3", 200, R"({"limit":7,"offset":-3})"},
        {"?limit=9223372036854775807", 200, R"({"limit":9223372036854775807,"offset":0})"},
        {"?offset=-9223372036854775808", 200, R"({"limit":50,"offset":-9223372036854775808})"},
        {"?limit=", 400, prefix + "cannot parse integer from empty string"},
        {"?limit", 400, prefix + "cannot parse integer from empty string"},
        {"?limit=1x", 400, prefix + "invalid digit found in string"},
        {"?limit=+1+", 400, prefix + "invalid digit found in string"},
        {"?limit=9223372036854775808", 400, prefix + "number too large to fit in target type"},
        {"?offset=-9223372036854775809", 400, prefix + "number too small to fit in target type"},
        {"?limit=1&limit=1", 400, prefix + "duplicate field `limit`"},
    };
    for (const auto& c : cases) {
        auto res = server.request("GET", std::string("/api/v1/chats") + c.query);
        EXPECT_EQ(res.status, c.status) << c.query;
        EXPECT_EQ(res.body, c.body) << c.query;
    }
}

TEST(ErrorAnswers, StatusByKind) {
    using types::CoreError;
    struct Case {
        CoreError err;
        int status;
        std::string message;
    };
    // Most kinds that carry a detail put a fixed prefix before it, as `database("locked")` becomes
    // "database error: locked"; `internal` passes its text through bare.
    const Case cases[] = {
        {CoreError::user_not_found(), 404, "user not found"},
        {CoreError::invalid_credentials(), 401, "invalid credentials"},
        {CoreError::email_exists(), 409, "email already exists"},
        {CoreError::invalid_token(), 401, "invalid or expired token"},
        {CoreError::unauthorized(), 401, "unauthorized"},
        {CoreError::database("locked"), 500, "database error: locked"},
        {CoreError::not_found(), 404, "not found"},
        {CoreError::migration("m"), 500, "migration error: m"},
        {CoreError::config("c"), 500, "config error: c"},
        {CoreError::data_dir("d"), 500, "data directory error: d"},
        {CoreError::port_in_use(27895, "held"), 500, "port 27895 cannot be used: held"},
        {CoreError::server("s"), 500, "server error: s"},
        {CoreError::context_overflow(), 413, "context overflow"},
        {CoreError::rate_limit(), 429, "rate limit exceeded"},
        {CoreError::validation("v"), 400, "validation error: v"},
        {CoreError::internal("just this"), 500, "just this"},
    };
    for (const auto& c : cases) {
        auto [status, message] = error_to_http(c.err);
        EXPECT_EQ(status, c.status) << c.message;
        EXPECT_EQ(message, c.message);
    }
    // Compares the status alone; the message for errno 2 is not pinned.
    EXPECT_EQ(error_to_http(CoreError::io_errno(2)).first, 500);
}

TEST(ErrorAnswers, OverTheServer) {
    RouterServer server(glue_parts());
    auto nf = server.request("GET", "/api/v1/memories/x");
    EXPECT_EQ(nf.status, 404);
    // The same message as from error_to_http, now wrapped under the key `error` and sent as JSON,
    // unlike the plain-text 415 refusal.
    EXPECT_EQ(nf.body, R"({"error":"not found"})");
    EXPECT_EQ(nf.header("content-type"), "application/json");
    auto db = server.request("GET", "/api/v1/memories/db");
    EXPECT_EQ(db.status, 500);
    EXPECT_EQ(db.body, R"({"error":"database error: disk I/O error"})");
    auto v = server.request("GET", "/api/v1/memories/bad");
    EXPECT_EQ(v.status, 400);
    EXPECT_EQ(v.body, R"({"error":"validation error: name too long"})");
}

}  // namespace
// Needs no server: it reads the member `v` from parsed values through each typed getter and
// expects at most one of them to answer.
TEST(BodyMembers, EachKindOnlyFromItsOwnJsonType) {
    struct Case {
        const char* body;
        std::optional<std::string> str;
        std::optional<bool> flag;
        std::optional<std::int64_t> num;
        // Tells a member of the wrong type from an absent one, since the typed getters return
        // nullopt for both. An explicit null counts as present.
        bool has;
        bool null;
    };
    // Nothing is converted: "1" is not a number, "true" is not a boolean and 1.0 is not an
    // integer. 9223372036854775808 is one above INT64_MAX and yields nullopt instead of wrapping
    // to a negative. When the root is an array, a string or null, the member is simply absent.
    const Case cases[] = {
        {R"({"v":"text"})", "text", std::nullopt, std::nullopt, true, false},
        {R"({"v":""})", "", std::nullopt, std::nullopt, true, false},
        {R"({"v":true})", std::nullopt, true, std::nullopt, true, false},
        {R"({"v":false})", std::nullopt, false, std::nullopt, true, false},
        {R"({"v":0})", std::nullopt, std::nullopt, 0, true, false},
        {R"({"v":-42})", std::nullopt, std::nullopt, -42, true, false},
        {R"({"v":9223372036854775807})", std::nullopt, std::nullopt, INT64_MAX, true, false},
        {R"({"v":-9223372036854775808})", std::nullopt, std::nullopt, INT64_MIN, true, false},
        {R"({"v":9223372036854775808})", std::nullopt, std::nullopt, std::nullopt, true, false},
        {R"({"v":1.5})", std::nullopt, std::nullopt, std::nullopt, true, false},
        {R"({"v":1.0})", std::nullopt, std::nullopt, std::nullopt, true, false},
        {R"({"v":"1"})", "1", std::nullopt, std::nullopt, true, false},
        {R"({"v":"true"})", "true", std::nullopt, std::nullopt, true, false},
        {R"({"v":null})", std::nullopt, std::nullopt, std::nullopt, true, true},
        {R"({"v":[1]})", std::nullopt, std::nullopt, std::nullopt, true, false},
        {R"({"v":{}})", std::nullopt, std::nullopt, std::nullopt, true, false},
        {R"({"w":"other"})", std::nullopt, std::nullopt, std::nullopt, false, false},
        {R"(["v"])", std::nullopt, std::nullopt, std::nullopt, false, false},
        {R"("v")", std::nullopt, std::nullopt, std::nullopt, false, false},
        {R"(null)", std::nullopt, std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto body = nlohmann::json::parse(c.body);
        const BodyMembers in(body);
        // Compares optionals, so an empty string and a missing one stay different results.
        EXPECT_EQ(in.string("v"), c.str);
        EXPECT_EQ(in.boolean("v"), c.flag);
        EXPECT_EQ(in.i64("v"), c.num);
        EXPECT_EQ(in.has("v"), c.has);
        EXPECT_EQ(in.is_null("v"), c.null);
    }
}

}  // namespace orvo::server::test

