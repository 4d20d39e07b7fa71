/*
 * Checks how a tool's JSON input becomes a request to a sidecar, and how the sidecar's answer
 * becomes a tool result. The first test calls build_sidecar_call directly and compares method,
 * path, query and body. The second runs the whole tool against a fake client that returns a preset
 * answer and keeps the request it was given. Tool and test share that fake, so the answer has to
 * be set before each execute.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qapp/agent/agent_records.h"
#include "tools/sidecar_tool/sidecar_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using json = nlohmann::json;

// Records the request and answers as it is told.
struct FakeSidecar final : SidecarClient {
    // Mutable because sidecar_request is const and still has to note the call.
    mutable SidecarCall last;
    std::expected<SidecarResponse, std::string> answer = SidecarResponse{200, "fine"};
    std::expected<SidecarResponse, std::string> sidecar_request(std::string_view method, std::string_view path,
                                                                std::string_view query,
                                                                std::string_view body) const override {
        last = {std::string(method), std::string(path), std::string(query), std::string(body)};
        return answer;
    }
};

TEST(SidecarToolTest, CallsBecomeRequests) {
    struct Case {
        const char* method;
        const char* path;
        const char* input;
        SidecarCall call;
    };
    // A member named in the path fills its placeholder and is taken out of the rest. For GET the
    // rest becomes the query: {"id":42,"q":"x y","n":null} on /items/{id} gives items/42 and
    // q=x+y, with the null left out. POST and PUT send the rest as the JSON body, DELETE drops it.
    // A placeholder without a member stays as it is.
    const Case cases[] = {
        {"get", "/items/{id}", R"({"id":42,"q":"x y","n":null})", {"GET", "items/42", "q=x+y", ""}},
        {"post", "/items/{id}", R"({"id":"7","name":"a"})", {"POST", "items/7", "", R"({"name":"a"})"}},
        {"PUT", "/items/{id}", R"({"name":"a"})", {"PUT", "items/{id}", "", R"({"name":"a"})"}},
        {"delete", "/items", R"({"id":1})", {"DELETE", "items", "", ""}},
        {"head", "/items/{id}", R"({"id":1})", {"HEAD", "items/1", "", ""}},
        // Values arrive as a page's path does: decoded.
        {"get", "/o/{v}", R"({"v":{"a":1}})", {"GET", "o/{\"a\":1}", "", ""}},
        {"get", "/notes/{title}", R"({"title":"Grüße 100% ? #1"})", {"GET", "notes/Grüße 100% ? #1", "", ""}},
        // A value is never read again for another member's placeholder.
        {"get", "/{a}/{b}", R"({"a":"{b}","b":"x"})", {"GET", "{b}/x", "", ""}},
        {"get", "/items", R"({"a&b":"c=d&e"})", {"GET", "items", "a%26b=c%3Dd%26e", ""}},
        {"post", "/items", R"("text")", {"POST", "items", "", R"("text")"}},
        {"post", "/items", "null", {"POST", "items", "", "null"}},
        {"get", "/items/{id}", R"([1])", {"GET", "items/{id}", "", ""}},
    };
    for (const auto& c : cases) {
        auto call = build_sidecar_call(c.method, c.path, json::parse(c.input));
        ASSERT_TRUE(call) << c.input;
        EXPECT_EQ(call->method, c.call.method) << c.input;
        EXPECT_EQ(call->path, c.call.path) << c.input;
        EXPECT_EQ(call->query, c.call.query) << c.input;
        EXPECT_EQ(call->body, c.call.body) << c.input;
    }
    // A value that would climb or split into more segments is refused.
    for (const char* dots : {R"({"id":"."})", R"({"id":".."})", R"({"id":"1/../../admin"})", R"({"id":"a/b"})"})
        EXPECT_FALSE(build_sidecar_call("get", "/items/{id}", json::parse(dots))) << dots;
}

TEST(SidecarToolTest, AnswersBecomeResults) {
    qapp::agent::AgentToolDef def{.name = "items", .description = "Items", .method = "get", .path = "/items/{id}"};
    auto sidecar = std::make_shared<FakeSidecar>();
    auto tool = make_sidecar_tool(def, sidecar);
    EXPECT_EQ(tool->name(), "items");
    // A definition without a schema still offers an object schema with no properties.
    EXPECT_EQ(tool->input_schema(), (json{{"type", "object"}, {"properties", json::object()}}));
    // The tool does not count as read-only even though its method is "get".
    EXPECT_FALSE(tool->is_read_only(json::object()));
    const auto ctx = new_tool_context();
    struct Case {
        std::expected<SidecarResponse, std::string> answer;
        bool error;
        std::string text;
    };
    // 399 and 400 are the two sides of the error limit. The literal is split after \xff because
    // the b would otherwise be read as another hex digit. The transport failure has no status and
    // gets its own wording.
    const Case cases[] = {
        {SidecarResponse{399, "body"}, false, "body"},
        {SidecarResponse{400, "bad"}, true, "Sidecar returned HTTP 400: bad"},
        {SidecarResponse{200, std::string("a\xff" "b")}, false, "a\xEF\xBF\xBD" "b"},
        {std::unexpected(std::string("unreachable")), true, "Failed to call sidecar: unreachable"},
    };
    for (const auto& c : cases) {
        sidecar->answer = c.answer;
        auto r = tool->execute(ctx, json{{"id", 5}});
        EXPECT_EQ(r.is_error, c.error);
        EXPECT_EQ(r.content, c.text);
    }
    // The id given to execute reached the path through the tool as well.
    EXPECT_EQ(sidecar->last.path, "items/5");
    // The refusal comes from building the request, yet it is reported with the same prefix as a
    // failed call.
    auto refused = tool->execute(ctx, json{{"id", ".."}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.content, "Failed to call sidecar: invalid path parameter '..'");
}

}  // namespace
}  // namespace orvo::tools
