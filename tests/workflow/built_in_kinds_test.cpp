// Activities the engine carries out itself (condition, loop, http) in runs
// without connections, runs that need no model, and the result rows of long
// runs of built-in nodes.

#include <gtest/gtest.h>

#include "workflow/graph_executor.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

using nlohmann::json;

// Adds runs whose model provider is picked by the test, which makes it possible to run with none
// at all.
class BuiltInKindsTest : public WorkflowRunTest {
protected:
    // The request keeps plain pointers to the definition and the inputs, so both must outlive the
    // call. Temporary inputs written in the call are fine, as they last until the full expression
    // ends. Any definition or inputs already set in the request are overwritten.
    WorkflowResult<RunOutcome> run_on(ai::ProviderHandle provider, const WorkflowDef& def, const json& inputs,
                                      RunRequest req = {}) {
        req.definition = &def;
        req.inputs = &inputs;
        // Keeps the pause before a retry short, so that tests of failures do not wait.
        req.retry.wait = std::chrono::milliseconds(1);
        return run_workflow(RunServices{store_.get(), std::move(provider)}, req);
    }
};

TEST_F(BuiltInKindsTest, ALoneActivityRunsByItsKindWithoutAModel) {
    // The http activity gets its page through this tool, so the test needs no network and knows
    // the body in advance.
    auto web = std::make_shared<CountingTool>("web", [](const json&) { return tools::tool_result_ok("page body"); });
    struct Case {
        json activity;
        json inputs;
        const char* output;
    };
    // A condition that does not hold, 3 >= 10, is a completed activity with the result "False",
    // not a failure. The loop has no body and just reports its count.
    const Case cases[] = {
        {{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "count >= 10"}}}}, {{"count", 12}}, "True"},
        {{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "count >= 10"}}}}, {{"count", 3}}, "False"},
        {{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}}}}, {{"items", {1, 2}}}, "2 items processed"},
        {{{"id", "H"}, {"type", "http"}, {"params", {{"url", "http://example.invalid/x"}}}}, json::object(), "page body"},
    };
    for (const auto& c : cases) {
        auto def = definition(workflow_doc({c.activity}));
        const std::string id = c.activity["id"];
        // With a model and without one: the model is never asked.
        for (ai::ProviderHandle provider : {ai::ProviderHandle(provider_), ai::ProviderHandle()}) {
            RunRequest req;
            req.tools = {web};
            auto out = run_on(provider, def, c.inputs, req);
            ASSERT_TRUE(out) << c.activity.dump() << ": " << out.error().to_string();
            EXPECT_EQ(out->output, "\n[Activity '" + id + "' result]: " + c.output + "\n") << c.activity.dump();
            EXPECT_EQ(row(out->run_id).status, "completed");
            // One activity must leave one result row, whether or not a provider was given.
            auto rows = results(out->run_id);
            ASSERT_EQ(rows.size(), 1u) << c.activity.dump();
            EXPECT_EQ(rows[0].activity_id, id);
            EXPECT_EQ(rows[0].status, "completed");
        }
    }
    // Checked after both rounds of the table: even the runs that had a provider left it untouched.
    EXPECT_EQ(provider_->calls(), 0u);
}

TEST_F(BuiltInKindsTest, ABuiltInFailureInALinearRunFailsTheRunWithOneRow) {
    auto def = definition(workflow_doc({{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}}}}}));
    // Without a provider, the error can only come from the loop, whose source must be an array.
    auto out = run_on(nullptr, def, {{"items", "not a list"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "activity L failed: loop source 'items' did not resolve to an array");
    auto r = only_run("w");
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.error_activity, "L");
    auto rows = results(r.id);
    // The failure is recorded once, and the run row names the same activity in error_activity.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
}

TEST_F(BuiltInKindsTest, ModelStepsBesideBuiltInsSeeTheirResults) {
    provider_->push(Script::text({"summary"}));
    // No connections are given, so the activities run in the order listed, and the condition is
    // finished before the model step starts.
    auto def = definition(workflow_doc({{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "n == 1"}}}},
                                        {{"id", "A"}, {"intent", "sum up"}}}));
    auto out = run_on(provider_, def, {{"n", 1}});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'C' result]: True\n\n[Activity 'A' result]: summary\n");
    ASSERT_EQ(provider_->calls(), 1u);
    // The earlier result reaches the model through the system text, the same place as the
    // instructions.
    EXPECT_NE(provider_->requests()[0].system.find("[Activity 'C' result]: True"), std::string::npos);
    EXPECT_EQ(results(out->run_id).size(), 2u);
}

TEST_F(BuiltInKindsTest, AModelStepWithoutAModelFailsTheRun) {
    auto def = definition(workflow_doc({{{"id", "A"}, {"intent", "sum up"}}}));
    auto out = run_on(nullptr, def, json::object());
    ASSERT_FALSE(out);
    // The missing provider comes back as an ordinary error value, and the run is still stored as
    // failed.
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::ProviderFailed);
    EXPECT_EQ(only_run("w").status, "failed");
}

TEST_F(BuiltInKindsTest, EveryConditionOfALongRunHasItsRow) {
    constexpr int n = 202;
    json acts = json::array();
    json conns = json::array();
    for (int i = 0; i < n; ++i) {
        std::string id = "n" + std::to_string(i);
        acts.push_back({{"id", id}, {"type", "condition"}, {"params", {{"expression", "x == 1"}}}});
        // Builds a single chain: the trigger enters n0, and each later node is entered from the
        // one before.
        json c = {{"from", i == 0 ? std::string("__trigger__") : "n" + std::to_string(i - 1)}, {"to", id}};
        // Trigger edges may not carry a label, so the first edge has none. The others follow the
        // "True" branch, which x = 1 takes at every node, so the whole chain runs.
        if (i > 0) c["label"] = "True";
        conns.push_back(std::move(c));
    }
    auto linear = definition(workflow_doc(acts));
    auto doc = workflow_doc(acts);
    doc["connections"] = conns;
    auto graph = definition(doc);
    // The same activities run once in list order and once along connections. Both ways must store
    // all 202 rows.
    for (const WorkflowDef* def : {&linear, &graph}) {
        auto out = run_on(nullptr, *def, {{"x", 1}});
        ASSERT_TRUE(out) << out.error().to_string();
        auto rows = results(out->run_id);
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(n)) << (def == &linear ? "linear" : "graph");
        for (const auto& r : rows) EXPECT_EQ(r.status, "completed");
    }
}

TEST(WorkflowModelNeed, OnlyActivitiesOfAModelNeedOne) {
    auto def_of = [](json acts) {
        auto d = parse_workflow_definition(workflow_doc(std::move(acts)).dump());
        EXPECT_TRUE(d) << d.error().to_string();
        // EXPECT_TRUE does not stop the test, so a failed parse returns an empty definition
        // instead of reading a missing value.
        return d ? *d : WorkflowDef{};
    };
    json cond = {{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "x"}}}};
    json wait = {{"id", "W"}, {"type", "wait"}, {"params", {{"duration", "1s"}}}};
    json agent = {{"id", "A"}, {"intent", "go"}};
    json custom = {{"id", "K"}, {"type", "summarise"}, {"intent", "go"}};
    // One activity for the model is enough to need a provider, and a type the engine does not
    // carry out itself, such as "summarise", counts as one.
    EXPECT_FALSE(needs_model(def_of({cond, wait})));
    EXPECT_TRUE(needs_model(def_of({cond, agent})));
    EXPECT_TRUE(needs_model(def_of({custom})));
}

}  // namespace
}  // namespace orvo::workflow::test
