// The tools a run's requests offer: chosen by the selection rules from the
// registry, sorted by name, each under the schema it was first offered
// with, so that the offer is byte-identical across a run's iterations.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "ai/providers/openai.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"
#include "tools/registry.h"

namespace orvo::agent {
namespace {

using ai::StreamEvent;
using nlohmann::json;
using test::Script;
using test::ScriptedProvider;

class FakeTool final : public tools::Tool {
public:
    explicit FakeTool(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "The " + name_ + " tool.\nMore about it."; }
    json input_schema() const override {
        std::lock_guard lk(mu_);
        return schema_;
    }
    void set_schema(json s) {
        std::lock_guard lk(mu_);
        schema_ = std::move(s);
    }
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok("ok"); }

private:
    std::string name_;
    mutable std::mutex mu_;
    json schema_ = json{{"properties", {{"query", {{"type", "string"}}}}}, {"type", "object"}};
};

std::vector<std::string> names_of(const std::vector<ai::ToolDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.name);
    return out;
}

void drain(RunEventReceiver& rx) {
    while (true) {
        auto e = rx.recv_for(std::chrono::seconds(30));
        ASSERT_TRUE(e) << "the run did not end";
        if (is_done(*e)) return;
    }
}

struct OfferFixture : test::StoreFixture {
    OfferFixture() {
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        services.timings.backoff_base = std::chrono::milliseconds(1);
        services.tool_registry = registry;
        for (const char* n : {"web", "os", "kinn", "notebook", "mcp__git__status"}) add(n);
        for (const char* n : {"vm", "publisher"}) {
            auto t = std::make_shared<FakeTool>(n);
            tools[n] = t;
            registry->register_deferred(t);
        }
        auto helper = std::make_shared<FakeTool>("a1_helper");
        tools["a1_helper"] = helper;
        registry->register_agent_tool("a1", helper);
    }

    std::shared_ptr<FakeTool> add(const std::string& name) {
        auto t = std::make_shared<FakeTool>(name);
        tools[name] = t;
        registry->register_tool(t);
        return t;
    }

    // An earlier turn of the session in which tool_search found "vm".
    void seed_tool_search_history(const std::string& key) {
        auto s = sessions->get_or_create(key, "u1");
        ASSERT_TRUE(s);
        const json call = json::array({{{"id", "s1"}, {"input", {{"query", "vm"}}}, {"name", "tool_search"}}});
        const json result = json::array(
            {{{"content", json{{"matches", {"vm"}}, {"total_deferred", 2}}.dump()}, {"tool_call_id", "s1"}}});
        ASSERT_TRUE(sessions->append_message(s->id, "user", "find a vm tool", {}, {}, {}));
        ASSERT_TRUE(sessions->append_message(s->id, "assistant", "", call.dump(), {}, {}));
        ASSERT_TRUE(sessions->append_message(s->id, "tool", "", {}, result.dump(), {}));
        ASSERT_TRUE(sessions->append_message(s->id, "assistant", "Found it.", {}, {}, {}));
    }

    RunRequest request(std::string prompt, std::string key) {
        RunRequest r;
        r.session_key = std::move(key);
        r.prompt = std::move(prompt);
        r.user_id = "u1";
        r.agent_id = "a1";
        return r;
    }

    std::shared_ptr<tools::ToolRegistry> registry = tools::ToolRegistry::create();
    std::map<std::string, std::shared_ptr<FakeTool>> tools;
    RunnerServices services;
};

// An empty first answer makes the run ask again: two requests of one run.
TEST(ToolOffer, SortedByTheSelectionRulesAndFrozenForTheRun) {
    OfferFixture f;
    f.seed_tool_search_history("agent:a1:web");
    auto provider = std::make_shared<ScriptedProvider>();
    f.services.providers->replace({provider});
    const json first_schema = f.tools["os"]->input_schema();
    Script empty = Script::answer({StreamEvent::done("end_turn")});
    // While the first request is answered the registry changes: a tool
    // gets a new schema, another tool arrives.
    empty.while_answering = [&] {
        f.tools["os"]->set_schema(json{{"type", "object"}, {"properties", json::object()}});
        f.registry->refresh_definition("os");
        f.add("mcp__git__diff");
    };
    provider->push(std::move(empty));
    provider->push(Script::text({"done"}));

    RunRequest r = f.request("check my direct messages", "agent:a1:web");
    r.requested_tools = {"vm"};
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    drain(*rx);
    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 2u);

    // Core tools, kinn through "direct message", the MCP proxy, the agent's
    // own tool and the discovered deferred tool the run asked for; not the
    // unselected notebook nor the undiscovered publisher.
    EXPECT_EQ(names_of(sent[0].tools),
              (std::vector<std::string>{"a1_helper", "kinn", "mcp__git__status", "os", "vm", "web"}));
    EXPECT_EQ(names_of(sent[1].tools),
              (std::vector<std::string>{"a1_helper", "kinn", "mcp__git__diff", "mcp__git__status", "os", "vm", "web"}));
    // Apart from the new tool the second offer is the first one, and "os"
    // keeps the schema it was first offered under.
    auto second = sent[1].tools;
    second.erase(second.begin() + 2);
    EXPECT_EQ(second, sent[0].tools);
    EXPECT_EQ(*sent[1].tools[4].input_schema, first_schema);
    EXPECT_EQ(sent[0].tools[0].description, "The a1_helper tool.\nMore about it.");
}

TEST(ToolOffer, DeferredToolsStayHiddenUntilFoundAndNoRegistryOffersNothing) {
    OfferFixture f;
    auto provider = std::make_shared<ScriptedProvider>();
    f.services.providers->replace({provider});
    provider->push(Script::text({"a"}));
    RunRequest r = f.request("hello", "agent:a1:fresh");
    r.requested_tools = {"vm", "notebook"};
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    drain(*rx);
    // A requested tool is offered; a requested deferred tool only once found.
    EXPECT_EQ(names_of(provider->requests().at(0).tools),
              (std::vector<std::string>{"a1_helper", "mcp__git__status", "notebook", "os", "web"}));

    f.services.tool_registry.reset();
    provider->push(Script::text({"b"}));
    Runner bare(f.services);
    auto rx2 = bare.run(f.request("hello", "agent:a1:bare"));
    ASSERT_TRUE(rx2);
    drain(*rx2);
    EXPECT_TRUE(provider->requests().at(1).tools.empty());
}

// Through the real OpenAI-compatible provider: the "tools" member of the
// two request bodies is the same bytes.
TEST(ToolOffer, RequestBodiesCarryTheSameToolBytes) {
    OfferFixture f;
    orvo::test::FakeHttpServer server;
    auto sse = [](const std::string& delta, const std::string& finish) {
        return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":[{"
               "\"index\":0,\"delta\":" +
               delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    server.enqueue(orvo::test::ScriptedResponse::split_at(sse("{}", "\"stop\"") + "data: [DONE]\n\n", {}));
    server.enqueue(orvo::test::ScriptedResponse::split_at(
        sse(R"({"content":"ok"})", "null") + sse("{}", "\"stop\"") + "data: [DONE]\n\n", {}));
    f.services.providers->replace({ai::new_openai_compatible_provider("sk-test", "gpt-test", server.url("/v1"))});
    Runner runner(f.services);
    auto rx = runner.run(f.request("run this python script", "agent:a1:wire"));
    ASSERT_TRUE(rx);
    drain(*rx);
    ASSERT_TRUE(server.wait_for_requests(2));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json a = json::parse(requests[0].body);
    const json b = json::parse(requests[1].body);
    ASSERT_TRUE(a.contains("tools"));
    EXPECT_EQ(a["tools"].dump(), b["tools"].dump());
    std::vector<std::string> names;
    for (const auto& t : a["tools"]) names.push_back(t["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a1_helper", "mcp__git__status", "os", "web"}));
    EXPECT_EQ(requests[0].headers.value_or("x-run-id"), requests[1].headers.value_or("x-run-id"));
}

}  // namespace
}  // namespace orvo::agent
