// Tool-batch summaries: the batch text, the answer handling against a
// scripted provider, and the ToolSummary event on a real run channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_summary.h"
#include "support/env_guard.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"
#include "tools/os/os_tool.h"
#include "tools/registry.h"

namespace orvo::agent {
namespace {

using nlohmann::json;
using test::Script;
using test::ScriptedProvider;

// Follows a batch of tool calls from its calls and results to a one-sentence summary. A batch is
// first marked with which calls are secret, then rendered as bounded text, then sent to a provider
// as a single small request. The last test runs that in the background and listens on the run's
// event channel. Throughout, a summary is optional: every failure shown here yields no summary
// rather than an error.
ai::ToolCall tool(std::string name, json input) {
    ai::ToolCall c;
    c.id = "c";
    c.name = std::move(name);
    c.input = std::move(input);
    return c;
}

// Whether a call's input and result are withheld is its tool's rule, asked
// through the registry under the tool's name or its former one: the os
// tool's keyring calls are; without the tool in the registry nothing is.
TEST(ToolSummary, TheToolSaysWhichCallsAreSecret) {
    auto registry = tools::ToolRegistry::create();
    registry->register_tool(tools::os::make_os_tool());
    const json keyring = {{"resource", "keychain"}, {"action", "get"}, {"name", "bank"}};
    auto calls = [&] {
        // The first two are the same keyring call under the tool's two names. The third belongs to
        // os but touches no keyring; the fourth has the keyring input, but its tool is not
        // registered.
        return std::vector<ai::ToolCall>{tool("os", keyring), tool("system", keyring),
                                         tool("os", {{"resource", "file"}, {"action", "read"}}), tool("web", keyring)};
    };
    const std::vector<std::string> results(4, "hunter2");
    EXPECT_EQ(make_tool_batch(calls(), results, "", registry.get()).secret,
              (std::vector<bool>{true, true, false, false}));
    // Without the tool, or without a registry at all, the list still has one entry per call, each
    // false. The temporary registry lives until the end of the full expression, so the raw pointer
    // stays valid during the call.
    EXPECT_EQ(make_tool_batch(calls(), results, "", tools::ToolRegistry::create().get()).secret,
              (std::vector<bool>(4, false)));
    EXPECT_EQ(make_tool_batch(calls(), results, "", nullptr).secret, (std::vector<bool>(4, false)));
    EXPECT_EQ(tool_batch_text(make_tool_batch({tool("system", keyring)}, {"hunter2"}, "", registry.get())),
              "- system | in: (withheld) | out: (withheld)\n");
}

// Any rewording that changes the length has to change this number too.
TEST(ToolSummary, InstructionIsTheFixedSentence) { EXPECT_EQ(tool_summary_instruction.size(), 203u); }

TEST(ToolSummary, BatchText) {
    ToolBatch batch;
    batch.intent = std::string(250, 'i');
    batch.calls = {tool("web", {{"action", "fetch"}, {"url", "https://x.test"}}), tool("system", {{"x", 1}})};
    // One result for two calls: the second call is shown with "(no result)". The intent is cut
    // from 250 to 200 bytes and this result from 400 to 300. The secret list is left empty, which
    // counts as nothing withheld.
    batch.results = {std::string(400, 'r')};
    EXPECT_EQ(tool_batch_text(batch), "Intent: " + std::string(200, 'i') +
                                          "\n- web | in: {\"action\":\"fetch\",\"url\":\"https://x.test\"} | out: " +
                                          std::string(300, 'r') + "\n- system | in: {\"x\":1} | out: (no result)\n");

    // A call its tool marks secret keeps neither input nor result.
    ToolBatch keys;
    keys.calls = {tool("os", {{"resource", "keychain"}, {"action", "get"}, {"name", "bank"}})};
    keys.results = {"hunter2"};
    keys.secret = {true};
    EXPECT_EQ(tool_batch_text(keys), "- os | in: (withheld) | out: (withheld)\n");

    // 2,000 bytes at most, never inside a character.
    ToolBatch many;
    // Each line takes 23 bytes before the result, 300 for it and a newline, 324 in all, so ten
    // lines exceed the limit. Six lines fill 1,944 bytes; a cut at 2,000 would fall 33 bytes into
    // the seventh result, in the middle of a two-byte "é", so the text has to end earlier.
    for (int i = 0; i < 10; ++i) {
        many.calls.push_back(tool("file", json::object()));
        std::string out;
        while (out.size() < 300) out += "\xC3\xA9";
        many.results.push_back(out);
    }
    const std::string text = tool_batch_text(many);
    EXPECT_LE(text.size(), 2000u);
    EXPECT_GE(text.size(), 1998u);
    // dump throws on a broken character, so a bad cut would already show here.
    EXPECT_TRUE(nlohmann::json::accept(json(text).dump()));
    EXPECT_NE(text.back(), '\xC3');
}

TEST(ToolSummary, AnswerHandling) {
    // Text followed by a failure must give no summary: the partial "Read the" is dropped, not
    // returned.
    Script error_after_text;
    error_after_text.events = {ai::StreamEvent::text_delta("Read the"), ai::StreamEvent::failure("cut off")};
    struct Case {
        std::string name;
        Script script;
        std::optional<std::string> summary;
    };
    std::vector<Case> cases{
        {"trimmed", Script::text({" Read the config. "}), "Read the config."},
        {"error_after_text", error_after_text, std::nullopt},
        {"white_space", Script::text({"  \n"}), std::nullopt},
        {"call_fails", Script::fails(ai::ProviderError::api("", "down", false)), std::nullopt},
    };
    ToolBatch batch;
    batch.calls = {tool("file", {{"path", "config.yaml"}})};
    batch.results = {"port: 1"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<ScriptedProvider>("openai");
        p->push(c.script);
        // The route "openai/gpt" picks the provider by its first part and sends only "gpt" as the
        // model, as checked below.
        EXPECT_EQ(summarize_tool_batch({p}, batch, "", "openai/gpt"), c.summary);
        const auto requests = p->requests();
        // Exactly one request, also for the failing scripts: a summary is not retried.
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.system, tool_summary_instruction);
        EXPECT_EQ(r.model, "gpt");
        EXPECT_EQ(r.max_tokens, 100);
        EXPECT_EQ(r.temperature, 0);
        EXPECT_TRUE(r.tools.empty());
    }
    auto unused = std::make_shared<ScriptedProvider>();
    // An empty batch returns before any provider is called, so this provider still has no calls
    // when the hung script is pushed later.
    EXPECT_EQ(summarize_tool_batch({unused}, ToolBatch{}, "", ""), std::nullopt);
    EXPECT_EQ(unused->calls(), 0u);
    EXPECT_EQ(summarize_tool_batch({}, batch, "", ""), std::nullopt);

    // The stream sends some text and then stays open, so only the 100 ms limit can end the call;
    // the text received by then is discarded.
    Script hung;
    hung.events = {ai::StreamEvent::text_delta("Read")};
    hung.hold_open = true;
    unused->push(hung);
    EXPECT_EQ(summarize_tool_batch({unused}, batch, "", "", std::chrono::milliseconds(100)), std::nullopt);
}

TEST(ToolSummary, SentenceArrivesAsOneEventOnTheRunChannel) {
    struct Case {
        Script script;
        std::vector<std::string> events;
    };
    Script error_after_text;
    error_after_text.events = {ai::StreamEvent::text_delta("Read"), ai::StreamEvent::failure("cut off")};
    std::vector<Case> cases{{Script::text({" Read the config. "}), {"Read the config."}}, {error_after_text, {}}};
    // The route is read from models.yaml of a data directory of the test's own.
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    env.set("ORVO_HOME", home.path().string());
    for (auto& c : cases) {
        auto p = std::make_shared<ScriptedProvider>();
        p->push(c.script);
        auto [tx, rx] = run_event_channel();
        ToolBatch batch;
        batch.calls = {tool("file", {{"path", "config.yaml"}})};
        batch.results = {"port: 1"};
        // The work goes on after this call returns, and its outcome can be seen only through the
        // channel.
        start_tool_batch_summary({p}, batch, "", tx);
        tx.reset();  // the task's own sender keeps the channel open until it ends
        std::vector<std::string> seen;
        // Ends when the channel closes after the task, or after 30 seconds without an event. Other
        // kinds of event are ignored, and the exact comparison below also catches a summary sent
        // twice or one sent after a failure.
        while (auto e = rx.recv_for(std::chrono::seconds(30))) {
            if (const auto* s = std::get_if<ToolSummary>(&*e)) seen.push_back(s->summary);
        }
        EXPECT_EQ(seen, c.events);
    }
}

}  // namespace
}  // namespace orvo::agent
