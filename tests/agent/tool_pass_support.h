/*
 * Runs a whole agent turn against scripted answers and lets a test look at it from both sides, as
 * events sent and as messages stored. A test makes a PassFixture, registers fake tools, queues one
 * script per expected model request and then calls run, which builds a Runner from the fixture's
 * services and collects events until Done. Services and tools therefore have to be changed before
 * run is called, or from within a callback during it. The request and the later look at the store
 * use the same fixed session key, which is how the stored rows are found again.
 */
#pragma once
// A run with real tools in a real registry: scripted model answers that
// call them, a SQLite store, and the events the run sends, with approvals
// answered as the interface answers them.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/runner.h"
#include "agent/sessions/request_messages.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"
#include "tools/agent_tool/agent_call_rules.h"
#include "tools/os/os_call_rules.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"
#include "tools/skill_tool/skill_call_rules.h"
#include "tools/tool_search.h"
#include "tools/web_tool/web_call_rules.h"

namespace orvo::agent::test {

using nlohmann::json;

// A tool whose behaviour the test gives; counts its runs.
class FakeTool final : public tools::Tool {
public:
    using Body = std::function<tools::ToolResult(const tools::ToolContext&, const json&)>;
    FakeTool(std::string name, Body body, bool read_only = false)
        : name_(std::move(name)), body_(std::move(body)), read_only_(read_only) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return "A fake " + name_ + " tool."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    bool is_read_only(const json&) const override { return read_only_; }
    std::optional<tools::McpOrigin> mcp_origin() const override { return origin; }
    // Returns a reference into the object held by `rules`, so `rules` must not be replaced while a
    // run may still be using it.
    const tools::CallRules& call_rules() const override { return rules ? *rules : tools::no_call_rules(); }
    tools::ToolResult execute(const tools::ToolContext& ctx, json input) const override {
        // Counted before the body is called, so a run that returns an error counts as well. A
        // count of 0 means that the call never reached the tool.
        runs.fetch_add(1);
        return body_ ? body_(ctx, input) : tools::tool_result_ok("ok");
    }

    std::optional<tools::McpOrigin> origin;
    std::shared_ptr<const tools::CallRules> rules;  // none: the base rules
    // Mutable because execute is const, and atomic so that calls running at the same time lose no
    // count.
    mutable std::atomic<int> runs{0};

private:
    std::string name_;
    Body body_;
    bool read_only_;
};

// A call without arguments carries an empty object rather than a JSON null, so tools can use
// value() on it, which throws on null.
inline ai::ToolCall call(std::string id, std::string name, json input = json::object()) {
    return ai::ToolCall{std::move(id), std::move(name), std::move(input), std::nullopt};
}

// The rules of the built-in tool of that name (the agent library's view:
// the MCP listing tool is not among them); none for other names.
inline std::shared_ptr<const tools::CallRules> builtin_rules(std::string_view name,
                                                             std::shared_ptr<const tools::SkillLoader> loader) {
    // Uses the aliasing constructor with an empty owner: the pointer refers to r but never deletes
    // it. This fits only rules that outlive the tools holding them.
    auto unowned = [](const tools::CallRules& r) {
        return std::shared_ptr<const tools::CallRules>(std::shared_ptr<const tools::CallRules>(), &r);
    };
    if (name == "os") return unowned(tools::os::os_call_rules());
    if (name == "agent") return unowned(tools::agent_call_rules());
    if (name == "plugin") return unowned(tools::plugin_call_rules());
    if (name == "skill") return std::make_shared<tools::SkillCallRules>(std::move(loader));
    if (name == "tool_search") return std::make_shared<tools::ToolSearchCallRules>();
    if (name == "web") return unowned(tools::web::web_call_rules());
    // With null, FakeTool::call_rules falls back to no_call_rules().
    return nullptr;
}

// A model answer made of these tool calls.
inline Script calls(std::vector<ai::ToolCall> cs) {
    std::vector<ai::StreamEvent> ev;
    for (auto& c : cs) ev.push_back(ai::StreamEvent::tool(std::move(c)));
    // The done event has to come last, after every tool call of the answer.
    ev.push_back(ai::StreamEvent::done("tool_calls"));
    return Script::answer(std::move(ev));
}

struct PassFixture : StoreFixture {
    PassFixture() {
        services.sessions = sessions;
        services.store = store;
        services.data_dir = dir.path() / "data";
        // Keeps the base delay at one millisecond, so a run that retries after a provider error
        // does not slow the test down.
        services.timings.backoff_base = std::chrono::milliseconds(1);
        services.tool_registry = tools::ToolRegistry::create();
        // Tests set this to null to get a run in which nobody can be asked; the gates then refuse
        // at once instead of waiting.
        services.pending_approvals = PendingApprovals::create();
        provider = std::make_shared<ScriptedProvider>();
        services.providers->replace({provider});
    }

    // A fake under the name of a built-in tool follows that tool's rules.
    std::shared_ptr<FakeTool> add_tool(std::string name, FakeTool::Body body = {}, bool read_only = false) {
        auto t = std::make_shared<FakeTool>(std::move(name), std::move(body), read_only);
        // The name is read back from the tool because `name` was moved from when the tool was
        // made. The skill loader is the one set at this moment; changing it later does not reach
        // tools already added.
        t->rules = builtin_rules(t->name(), services.skill_loader);
        services.tool_registry->register_tool(t);
        return t;
    }

    RunRequest request(std::string prompt = "go") {
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = std::move(prompt);
        r.user_id = "u1";
        r.agent_id = "a1";
        return r;
    }

    // Every event up to Done. `answer` decides each approval request
    // (nothing: left unanswered until the run is cancelled).
    using Answer = std::function<std::optional<std::string>(const ApprovalRequest&)>;
    std::vector<RunEvent> run(RunRequest r, Answer answer = {}) {
        Runner runner(services);
        auto rx = runner.run(std::move(r));
        // EXPECT rather than ASSERT, since ASSERT can return only from void functions. The
        // explicit return below stops the run instead.
        EXPECT_TRUE(rx) << (rx ? "" : rx.error().message);
        std::vector<RunEvent> out;
        if (!rx) return out;
        while (true) {
            // The 60 seconds are for each event, not for the whole run, so a long run passes as
            // long as it keeps sending.
            auto e = rx->recv_for(std::chrono::seconds(60));
            if (!e) {
                ADD_FAILURE() << "the run sent no Done";
                return out;
            }
            if (const auto* a = std::get_if<ApprovalRequest>(&*e); a && answer) {
                if (auto d = answer(*a)) services.pending_approvals->answer(a->request_id, std::nullopt, *d);
            }
            out.push_back(*e);
            if (is_done(*e)) return out;
        }
    }

    std::vector<ChatMessage> stored() {
        auto id = sessions->session_id_for_key("agent:a1:web");
        EXPECT_TRUE(id);
        if (!id) return {};
        auto rows = get_session_messages(*sessions, *id);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<ChatMessage>{};
    }

    // The stored tool results, parsed, in order.
    std::vector<json> tool_results() {
        // Each tool row holds a JSON array, so tests read result i as tool_results()[i][0].
        std::vector<json> out;
        for (const auto& m : stored()) {
            if (m.role == "tool" && m.tool_results) out.push_back(json::parse(*m.tool_results));
        }
        return out;
    }

    RunnerServices services;
    std::shared_ptr<ScriptedProvider> provider;
};

inline std::vector<std::string> kinds(const std::vector<RunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(kind_name(e));
    return out;
}

// Copies the matching events out, so the result stays valid when the event vector is a temporary,
// as in of_kind<ToolResult>(f.run(...)).
template <class T>
std::vector<T> of_kind(const std::vector<RunEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events) {
        if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
}

}  // namespace orvo::agent::test
