/*
 * Runs workflows in process against a real database file and a scripted model. A test builds a
 * document, parses it into a definition, queues model replies on the provider and calls run, which
 * hands the store and provider to the workflow driver. What happened is then read back from the
 * stored rows, from the provider's recorded requests or from a tool's call counter. Replies must
 * be queued before the run that uses them.
 */
#pragma once
// A migrated SQLite file, the scripted model and small tools for running
// workflows in process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "db/workflow_run_queries.h"
#include "support/fake_provider.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/plugin_call_rules.h"
#include "tools/tool.h"
#include "workflow/definition.h"
#include "workflow/run_driver.h"

namespace orvo::workflow::test {

using Script = agent::test::Script;

// A tool that counts its calls and answers with either a fixed text or the given function. The
// rules pointer isn't owned, so what it points to must outlive the tool.
class CountingTool final : public tools::Tool {
public:
    using Run = std::function<tools::ToolResult(const nlohmann::json&)>;
    explicit CountingTool(std::string name, Run run = {}) : name_(std::move(name)), run_(std::move(run)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "test tool " + name_; }
    nlohmann::json input_schema() const override { return {{"type", "object"}}; }
    const tools::CallRules& call_rules() const override { return rules ? *rules : tools::no_call_rules(); }
    tools::ToolResult execute(const tools::ToolContext&, nlohmann::json input) const override {
        // Counted before run_ is invoked, so a call that returns an error or throws still counts.
        // The counter is mutable because execute is const, and atomic so that calls from several
        // threads are not lost.
        ++calls;
        if (run_) return run_(input);
        return tools::tool_result_ok("ran " + name_);
    }
    mutable std::atomic<int> calls{0};
    const tools::CallRules* rules = nullptr;  // none: the base rules

private:
    std::string name_;
    Run run_;
};

inline ai::StreamEvent tool_call(std::string id, std::string name, nlohmann::json input = nlohmann::json::object()) {
    return ai::StreamEvent::tool(ai::ToolCall{std::move(id), std::move(name), std::move(input), std::nullopt});
}

// Completes a scripted reply by adding token usage and then the "tool_use" stop after the given
// events, so callers pass only the events that come before them.
inline Script calls(std::vector<ai::StreamEvent> events, std::uint32_t in = 12, std::uint32_t out = 5) {
    events.push_back(ai::StreamEvent::usage_event(ai::TokenUsage{in, out, 0, 0, 0}));
    events.push_back(ai::StreamEvent::done("tool_use"));
    return Script::answer(std::move(events));
}

class WorkflowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy must be in place before the store opens this path. A failed open ends SetUp,
        // and gtest then skips the test body.
        orvo::test::copy_migrated_db(dir_ / "orvo.db");
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
    }

    WorkflowDef definition(const nlohmann::json& doc) {
        // The document goes through text so that the real parser sees it. On a parse error the
        // test is marked failed and continues with an empty definition.
        auto def = parse_workflow_definition(doc.dump());
        EXPECT_TRUE(def) << def.error().to_string();
        return def ? *def : WorkflowDef{};
    }

    WorkflowResult<RunOutcome> run(const WorkflowDef& def, RunRequest req = {}) {
        // Overwrites whatever definition the request held. The pointer is to the caller's object,
        // which has to live until the run returns. The 1 ms wait keeps retries from slowing the
        // tests.
        req.definition = &def;
        req.retry.wait = std::chrono::milliseconds(1);
        return run_workflow(RunServices{store_.get(), provider_}, req);
    }

    db::WorkflowRun row(const std::string& id) {
        auto r = db::get_workflow_run(*store_, id);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : db::WorkflowRun{};
    }
    // The newest run's row (for runs that failed before telling their id).
    db::WorkflowRun only_run(const std::string& workflow_id) {
        // The limit is 10 rather than 1 so that a second, unexpected run shows up and fails the
        // size check.
        auto runs = db::list_workflow_runs(*store_, workflow_id, 10, 0);
        EXPECT_TRUE(runs && runs->size() == 1);
        return runs && !runs->empty() ? runs->front() : db::WorkflowRun{};
    }
    std::vector<db::ActivityResult> results(const std::string& run_id) {
        auto r = db::list_activity_results(*store_, run_id);
        EXPECT_TRUE(r);
        return r ? *r : std::vector<db::ActivityResult>{};
    }

    // Declared first and so destroyed last: the fixture lets go of its store before the directory
    // holding the database goes away.
    orvo::test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<agent::test::ScriptedProvider> provider_;
};

// The binding "daily" of an agent that asks its owner before sending mail.
inline ApprovalContext mail_send_needs_approval() {
    // Only mail.message.send is listed as needing approval; the second argument is the level for
    // operations not listed.
    return {"daily", tools::OperationPolicy{{{"mail.message.send", tools::OperationLevel::approval}},
                                            tools::OperationLevel::always}};
}

inline nlohmann::json workflow_doc(nlohmann::json activities) {
    return {{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", std::move(activities)}};
}

}  // namespace orvo::workflow::test
