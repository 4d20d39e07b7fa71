/*
 * Drives run_structured_call and StructuredAgent against a scripted provider, with no real model
 * behind them. A test queues replies in the order the model would give them, runs the call, then
 * checks the result, the tools that ran and the requests the provider recorded. Those requests
 * carry the growing conversation, so the message indexes below follow its order: prompt, assistant
 * turn, tool results. The last test leaves the model out and checks how sub-agent events behave on
 * a bounded stream.
 */
#include "agent/orchestration/structured_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "agent/orchestration/structured_runner.h"
#include "agent/run_events.h"
#include "support/fake_provider.h"
#include "tools/registry.h"

namespace orvo::agent::orchestration {
namespace {

using nlohmann::json;
using test::Script;
using test::ScriptedProvider;

// With additionalProperties false, an answer such as {"extra": true} breaks two rules at once: the
// required key is missing and an unknown one is present.
const json kSchema = json::parse(R"({"type":"object","required":["answer"],"properties":{"answer":{"type":"string"}},
                                     "additionalProperties":false})");

// Builds one model reply: the text first if there is any, then the tool calls in list order, then
// the closing event. Ids restart at call_1 for every reply, so they are unique within a reply but
// repeat across the turns of one conversation.
Script calls(std::vector<std::pair<std::string, json>> list, std::string text = "") {
    std::vector<ai::StreamEvent> events;
    if (!text.empty()) events.push_back(ai::StreamEvent::text_delta(text));
    int n = 0;
    for (auto& [name, input] : list) {
        ai::ToolCall c;
        c.id = "call_" + std::to_string(++n);
        c.name = name;
        c.input = input;
        events.push_back(ai::StreamEvent::tool(std::move(c)));
    }
    events.push_back(ai::StreamEvent::done("tool_use"));
    return Script::answer(std::move(events));
}

// The default executor captures this, so a copied or moved fixture would keep writing to the old
// object's executed list. Keep fixtures as plain locals.
struct StructuredFixture {
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::shared_ptr<concurrency::ConcurrencyController> permits = std::make_shared<concurrency::ConcurrencyController>(1);
    std::vector<std::string> executed;
    // Every call gets the same text, but only "web" is marked as failed, so one reply can mix a
    // failing tool with a succeeding one.
    StructuredToolExecutor executor = [this](const ai::ToolCall& c) {
        executed.push_back(c.name);
        return ToolRunResult{"no such page", c.name == "web"};
    };
    // The executor is read when run is called, so a test can replace it beforehand. The call is
    // taken by value: a test that passes its own variable keeps a copy to inspect or cancel.
    std::expected<json, std::string> run(StructuredCall call) {
        return run_structured_call(provider, std::move(call), executor, permits);
    }
};

TEST(StructuredCall, ToolsRunUntilTheAnswerAndFailingToolsReachTheModel) {
    StructuredFixture f;
    f.provider->push(calls({{"web", json{{"url", "x"}}}, {"structuredoutput", json::object()}}, "looking"));
    f.provider->push(calls({{"os", json::object()}, {"StructuredOutput", json{{"answer", "42"}}},
                            {"StructuredOutput", json{{"answer", "no"}}}}));
    StructuredCall call("sys", "question", kSchema);
    // The counter sits behind a shared pointer, so the copy given to run and the one kept here
    // count into the same number.
    call.activity = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto r = f.run(call);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"answer", "42"}}));
    // A name that differs in case is an ordinary call; the answer's other call never runs.
    EXPECT_EQ(f.executed, (std::vector<std::string>{"web", "structuredoutput"}));
    const auto sent = f.provider->requests();
    // Two replies make two requests: the first runs both of its tools, the second ends the call
    // with its first StructuredOutput, giving "42" and not "no".
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tools.back().name, "StructuredOutput");
    EXPECT_EQ(sent[0].tool_choice, ai::ToolChoice::automatic());
    // One prompt, one assistant turn and a separate result message for each of the two tool calls
    // make four.
    ASSERT_EQ(sent[1].messages.size(), 4u);
    EXPECT_EQ(sent[1].messages[1].content, "looking");
    EXPECT_EQ((*sent[1].messages[2].tool_results)[0]["content"], "Tool error: no such page");
    // A failing tool is reported through the "Tool error: " prefix while is_error stays false; a
    // rejected answer, in the corrections test below, sets it to true.
    EXPECT_EQ((*sent[1].messages[2].tool_results)[0]["is_error"], false);
    EXPECT_GT(call.activity->load(), 0u);
    EXPECT_EQ(f.permits->llm_available(), 2u);  // every request gave its permit back
}

// A cancelled call starts no model request, and one cancelled while its
// tools run asks the model nothing more; the token reaches the request.
TEST(StructuredCall, CancellationEndsTheCall) {
    {
        // No reply is queued, because a call cancelled before it starts must not reach the
        // provider.
        StructuredFixture f;
        StructuredCall call("sys", "question", kSchema);
        call.cancel.cancel();
        auto r = f.run(call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_TRUE(f.provider->requests().empty());
    }
    StructuredFixture f;
    f.provider->push(calls({{"web", json{{"url", "x"}}}, {"os", json::object()}}));
    StructuredCall call("sys", "question", kSchema);
    // Cancels through the test's own copy of the call while the first tool runs. That must stop
    // the second tool of the same reply as well as the next request.
    f.executor = [&](const ai::ToolCall& c) {
        f.executed.push_back(c.name);
        call.cancel.cancel();
        return ToolRunResult{"done", false};
    };
    auto r = f.run(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(f.executed, std::vector<std::string>{"web"});
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].cancel.has_value());
    // The request went out before the cancel, yet its token now reads cancelled, so it shares
    // state with call.cancel and is not a snapshot.
    EXPECT_TRUE(sent[0].cancel->is_cancelled());
    EXPECT_EQ(f.permits->llm_available(), 2u);
}

TEST(StructuredCall, CorrectionsThenTheValidationFailure) {
    StructuredFixture f;
    f.provider->push(calls({{"StructuredOutput", json{{"answer", 1}}}}));
    f.provider->push(calls({{"StructuredOutput", json{{"answer", 2}}}}));
    f.provider->push(calls({{"StructuredOutput", json{{"extra", true}}}}));
    auto r = f.run(StructuredCall("sys", "q", kSchema));
    ASSERT_FALSE(r);
    // The text describes the last answer, not the two before it. Both faults lie at the root,
    // whose path is empty, so each entry starts with a bare ": ", and "; " joins them.
    EXPECT_EQ(r.error(),
              "schema validation failed: : required property 'answer' is missing; : additional property 'extra' is "
              "not allowed");
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 3u);
    // After a rejected answer the model gets no other tool and is made to call this one.
    EXPECT_EQ(sent[1].tool_choice, ai::ToolChoice::named("StructuredOutput"));
    ASSERT_EQ(sent[1].tools.size(), 1u);
    // The model sees its answer and what was wrong with it.
    ASSERT_EQ(sent[1].messages.size(), 3u);
    EXPECT_EQ((*sent[1].messages[1].tool_calls)[0]["input"], json({{"answer", 1}}));
    const json result = (*sent[1].messages[2].tool_results)[0];
    EXPECT_EQ(result["content"],
              "Output does not match required schema:\n- /answer: expected string, got number\nCall StructuredOutput "
              "again with a corrected shape.");
    EXPECT_EQ(result["is_error"], true);
    // Each rejected answer adds an assistant turn and a result: 1 + 2 + 2 = 5.
    EXPECT_EQ(sent[2].messages.size(), 5u);

    // One wrong answer is not fatal: the corrected second one is returned as the result.
    StructuredFixture g;
    g.provider->push(calls({{"StructuredOutput", json{{"answer", 1}}}}));
    g.provider->push(calls({{"StructuredOutput", json{{"answer", "fixed"}}}}));
    auto fixed = g.run(StructuredCall("sys", "q", kSchema));
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)["answer"], "fixed");
}

TEST(StructuredCall, TextOnlyAndForcedAnswers) {
    StructuredFixture f;
    // Text is not taken as an answer, however often it comes; the call ends with its own error,
    // not a schema failure.
    f.provider->push(Script::text({"just words"}));
    f.provider->push(Script::text({"still words"}));
    auto none = f.run(StructuredCall("sys", "q", kSchema));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "model produced no StructuredOutput call");

    StructuredFixture g;
    g.provider->push(calls({{"StructuredOutput", json{{"answer", "a"}}}}));
    StructuredCall call("sys", "q", kSchema);
    // With no iterations allowed for free tool use, the very first request already forces the
    // answer.
    call.max_iterations = 0;
    auto r = g.run(call);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(g.provider->requests()[0].tool_choice, ai::ToolChoice::named("StructuredOutput"));

    StructuredFixture h;
    h.provider->push(Script::fails(ai::ProviderError::api("", "down", false)));
    auto failed = h.run(StructuredCall("sys", "q", kSchema));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("provider error: ")) << failed.error();

    StructuredFixture bad;
    bad.provider->push(calls({{"StructuredOutput", json::object()}}));
    bad.provider->push(calls({{"StructuredOutput", json::object()}}));
    bad.provider->push(calls({{"StructuredOutput", json::object()}}));
    // A schema that cannot be compiled surfaces as a validation failure at "/", not as an
    // exception. Only the start of the message is compared, so the detail after it may vary.
    auto uncompiled = bad.run(StructuredCall("sys", "q", json::parse(R"({"type":"nope"})")));
    ASSERT_FALSE(uncompiled);
    EXPECT_TRUE(uncompiled.error().starts_with("schema validation failed: /: Failed to compile JSON schema: "))
        << uncompiled.error();
}

// A tool that reads (action "read") or writes (anything else), counting its runs.
class CountingTool final : public tools::Tool {
public:
    std::string_view name() const override { return "files"; }
    std::string description() const override { return "reads and writes files"; }
    nlohmann::json input_schema() const override { return {{"type", "object"}}; }
    // Decided per input, not per tool. A missing action defaults to "", which counts as a write.
    bool is_read_only(const nlohmann::json& input) const override { return input.value("action", "") == "read"; }
    tools::ToolResult execute(const tools::ToolContext& ctx, nlohmann::json input) const override {
        ++runs;
        // Echoes the session key so the test can see that it travelled from the request to the
        // tool.
        return tools::tool_result_ok("ran " + input.value("action", "") + " for " + ctx.session_key);
    }
    // Mutable because execute is const.
    mutable std::atomic<int> runs{0};
};

TEST(StructuredAgentTest, OffersKnownToolsAndRunsOnlyCallsThatRead) {
    auto registry = tools::ToolRegistry::create();
    // The test keeps its own pointer so it can read the run count after registering the tool.
    auto files = std::make_shared<CountingTool>();
    registry->register_tool(files);
    auto provider = std::make_shared<ScriptedProvider>();
    auto providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{provider});
    StructuredAgent agent(providers, registry, std::make_shared<concurrency::ConcurrencyController>());
    // Same tool, two inputs: the read runs, the delete is refused, and the model is told why.
    provider->push(calls({{"files", json{{"action", "read"}}}, {"files", json{{"action", "delete"}}}}));
    provider->push(calls({{"StructuredOutput", json{{"answer", "ok"}}}}));
    tools::StructuredAgentRequest request;
    request.system = "sys";
    request.prompt = "q";
    request.tools = {"nope", "files"};
    request.session_key = "subagent:research:1";
    request.schema = kSchema;
    auto r = agent.run_structured_agent(request, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(files->runs.load(), 1);
    const auto sent = provider->requests();
    // "nope" is not registered and is left out without an error; "files" and the added
    // StructuredOutput make two.
    ASSERT_EQ(sent[0].tools.size(), 2u);
    EXPECT_EQ(sent[0].tools[0].name, "files");
    EXPECT_EQ((*sent[1].messages[2].tool_results)[0]["content"], "ran read for subagent:research:1");
    EXPECT_EQ((*sent[1].messages[3].tool_results)[0]["content"],
              "Tool error: 'files' may change something and nobody is here to approve it; it was not run.");
    // A direct call_tool is not held to the read-only rule: the write runs here.
    EXPECT_EQ(agent.call_tool("k", "files", json{{"action", "write"}}).content, "ran write for k");

    StructuredAgent empty(std::make_shared<ProviderList>(), registry, nullptr);
    EXPECT_EQ(empty.run_structured_agent(request, nullptr).error(), "no AI providers configured");
}

}  // namespace
}  // namespace orvo::agent::orchestration

namespace orvo::agent::orchestration {
namespace {

// A research run's sub-agent events must never hold the run up: with the
// stream full they are dropped, and the stream keeps what it had.
TEST(StructuredAgentTest, SubagentEventsOnAFullStreamAreDroppedWithoutWaiting) {
    auto [tx, rx] = agent::run_event_channel(1);
    // Fills the single slot, so the relayed events below find no room.
    ASSERT_TRUE(tx->send(agent::text_event("first")));
    auto agent = std::make_shared<StructuredAgent>(std::make_shared<ProviderList>(), nullptr, nullptr);
    // The relaying thread owns what it uses: a send that waited for room
    // would never end (nothing reads the stream) and is left behind.
    auto relayed = std::make_shared<std::promise<void>>();
    auto done = relayed->get_future();
    std::thread([agent, tx, relayed] {
        const json snapshot = {{"phase", "searching"}};
        agent->relay_subagent_event(tx, "start", json{{"task_id", "search-0"}}, nullptr);
        agent->relay_subagent_event(tx, "progress", json::object(), &snapshot);
        agent->relay_subagent_event(tx, "complete", json{{"task_id", "search-0"}}, nullptr);
        // Reached only once all three relays have returned, which is what the wait below tests.
        relayed->set_value();
    }).detach();
    // The limit matters only on failure. The future comes from a promise, not std::async, so
    // leaving the test early does not block on the stuck thread.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(agent::kind_name(*first), "Text");
    // Nothing follows the first event: all three relayed ones were dropped, not queued for later.
    EXPECT_FALSE(rx.try_recv());
    // With room again, events go through.
    agent->relay_subagent_event(tx, "start", json{{"task_id", "search-1"}}, nullptr);
    auto next = rx.try_recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(agent::kind_name(*next), "SubagentStart");
}

}  // namespace
}  // namespace orvo::agent::orchestration
