// A chat over the real socket with tools registered: the OpenAI-compatible
// service sees the offered tools sorted by name and the same bytes in both
// requests of the run.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "ai/providers/openai.h"
#include "socket_app_fixture.h"
#include "support/fake_http_server.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Runs one chat with seven registered tools and compares the tools offered in its two requests.
// The tools are NamedTool stubs that differ only in their name and the description built from it,
// and they are registered unsorted. The registry and the provider go into the state before
// serve(). The fake vendor's first answer carries no text, which makes the run ask a second time,
// and both recorded bodies are then parsed and compared.
class NamedTool final : public tools::Tool {
public:
    explicit NamedTool(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "Does " + name_ + " things."; }
    json input_schema() const override {
        // The inner braces around "path" hold a single string and so become a JSON array, the form
        // a schema's required list has.
        return {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}};
    }
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok(""); }

private:
    std::string name_;
};

// Builds one stream event with a single choice. A null finish means that the answer goes on;
// "stop" ends it.
std::string sse(const json& delta, const json& finish) {
    return "data: " +
           json{{"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}.dump() +
           "\n\n";
}

TEST(ChatToolOffer, BothRequestsOfARunOfferTheSameSortedTools) {
    SocketApp app({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)});
    auto registry = tools::ToolRegistry::create();
    for (const char* n : {"web", "os", "message", "work", "notebook", "mcp__files__read", "agent"}) {
        registry->register_tool(std::make_shared<NamedTool>(n));
    }
    auto services = app.state.runner()->services();
    services.tool_registry = registry;
    app.state.set_runner(std::make_shared<agent::Runner>(services));

    orvo::test::FakeHttpServer vendor;
    std::mutex mu;
    int answered = 0;
    vendor.set_handler([&](const orvo::test::RecordedRequest&) {
        // The lock keeps the count right even if requests are handled on different threads.
        std::lock_guard lk(mu);
        // Request 1 gets only the finishing event, and later ones get the text "Automated." before
        // it.
        std::string body = ++answered == 1 ? "" : sse({{"content", "Automated."}}, nullptr);
        body += sse(json::object(), "stop") + "data: [DONE]\n\n";
        return orvo::test::ScriptedResponse::split_at(body, {});
    });
    app.state.providers()->replace({ai::new_openai_compatible_provider("sk-offer", "gpt-offer", vendor.url("/v1"))});
    app.serve();

    auto c = app.session();
    ASSERT_TRUE(c->ok()) << c->failure();
    c->send(R"({"type":"chat","data":{"prompt":"Please automate my report","session_id":"offer"}})");
    auto frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    // The empty first answer has to be dealt with inside the run and must not reach the client as
    // an error.
    for (const auto& f : frames) EXPECT_FALSE(is_type(f, "chat_error")) << f.dump();

    const auto sent = vendor.requests();
    ASSERT_EQ(sent.size(), 2u);
    const json first = json::parse(sent[0].body);
    const json second = json::parse(sent[1].body);
    // Parsing and dumping keep the order of an array, so tools in a different order fail here even
    // if the set is the same.
    EXPECT_EQ(first["tools"].dump(), second["tools"].dump());
    std::vector<std::string> names;
    for (const auto& t : first["tools"]) names.push_back(t["function"]["name"]);
    // "automate" selects the work group; notebook is neither core nor named.
    EXPECT_EQ(names, (std::vector<std::string>{"agent", "mcp__files__read", "message", "os", "web", "work"}));
    // After sorting, "agent" is the first entry, so index 0 is compared with the schema of a stub
    // of that name.
    EXPECT_EQ(first["tools"][0]["function"]["parameters"], NamedTool("agent").input_schema());
    EXPECT_EQ(sent[0].headers.value_or("x-run-id"), sent[1].headers.value_or("x-run-id"));
}

}  // namespace
}  // namespace orvo::server::test
