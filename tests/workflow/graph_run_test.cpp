// Graph runs in process: conditions and joins, loops (limits, nesting, bad
// sources), waits, http nodes, exits, the visit cap and the path rules of
// the expression context.

#include <gtest/gtest.h>

#include "workflow/graph.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

using nlohmann::json;

// Makes one edge. The label key is left out when none is given, as for an edge that is followed
// whatever the node's result; condition and loop nodes choose their way by label.
json conn(std::string from, std::string to, std::optional<std::string> label = std::nullopt) {
    json c = {{"from", std::move(from)}, {"to", std::move(to)}};
    if (label) c["label"] = *label;
    return c;
}

// Adds the edges to an ordinary document. The same activities without connections would run one
// after the other in list order.
json graph_doc(json activities, json connections) {
    auto d = workflow_doc(std::move(activities));
    d["connections"] = std::move(connections);
    return d;
}

// An activity with no type is one the model carries out, so each visit takes at least one scripted
// answer.
json agent(std::string id) { return {{"id", std::move(id)}, {"intent", "work"}}; }

// Helpers for checking the path a run took through a graph.
class GraphRunTest : public WorkflowRunTest {
protected:
    // The request keeps a pointer to inputs. A temporary passed by the caller is fine, since it
    // lives until the whole call expression ends, but the request must not be kept for later.
    WorkflowResult<RunOutcome> run_with_inputs(const WorkflowDef& def, const json& inputs, RunRequest req = {}) {
        req.inputs = &inputs;
        return run(def, req);
    }
    // Joins the activity ids of the model requests in the order made, such as "X,J". Condition,
    // loop, wait and http nodes ask no model, so they do not show up, and an activity that needs
    // two rounds is listed twice.
    std::string action_ids() {
        std::string s;
        for (const auto& r : provider_->requests()) s += (s.empty() ? "" : ",") + r.run_context->action_id;
        return s;
    }
};

// A diamond: C sends the run to X or Y, and both lead to J. J must run after the one branch taken,
// without waiting for the other, and must run once.
TEST_F(GraphRunTest, ConditionRoutesAndTheJoinRunsOnce) {
    auto def = definition(graph_doc(
        {{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "count >= 10"}}}}, agent("X"), agent("Y"),
         agent("J")},
        {conn("__trigger__", "C"), conn("C", "X", "True"), conn("C", "Y", "False"), conn("X", "J"), conn("Y", "J")}));
    struct Case {
        json count;
        const char* taken;
    };
    // A count given as the text "12" is routed like the number. "abc" takes the True branch, the
    // result that comparing it with "10" as text gives, since 'a' sorts after '1'.
    const Case cases[] = {{12, "X"}, {"12", "X"}, {9, "Y"}, {"abc", "X"}};
    for (const auto& c : cases) {
        // A new provider per case, so that requests and unused answers of the case before do not
        // count.
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        provider_->push(Script::text({std::string("r") + c.taken}));
        provider_->push(Script::text({"rj"}));
        auto out = run_with_inputs(def, {{"count", c.count}});
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(action_ids(), std::string(c.taken) + ",J") << c.count.dump();
        const std::string verdict = std::string(c.taken) == "X" ? "True" : "False";
        // The condition's verdict is part of the output like any other result, and the branch not
        // taken leaves no trace in it.
        EXPECT_EQ(out->output, "\n[Activity 'C' result]: " + verdict + "\n\n[Activity '" + c.taken + "' result]: r" +
                                   c.taken + "\n\n[Activity 'J' result]: rj\n");
        auto reqs = provider_->requests();
        ASSERT_EQ(reqs.size(), 2u);
        // J is shown the results of the nodes that ran before it, the verdict included, in the
        // order they ran.
        EXPECT_NE(reqs[1].system.find("## Prior Results\n\n[Activity 'C' result]: " + verdict + "\n\n[Activity '" +
                                      c.taken + "' result]: r" + c.taken + "\n\n"),
                  std::string::npos);
        EXPECT_EQ(row(out->run_id).status, "completed");
        // Rows exist for C, the branch taken and J. The skipped branch gets no row, not even one
        // marked as skipped.
        EXPECT_EQ(results(out->run_id).size(), 3u);
    }
}

// The body is joined to the loop by two edges: "Each item" leads in, and the edge from B back to L
// asks for the next item. "Done" is followed once the items or the limit run out.
TEST_F(GraphRunTest, LoopRespectsItsLimitAndHandsOverEachItem) {
    // maxIterations is given as text and still counts as the number 2, so the third item is never
    // handed out.
    auto def = definition(graph_doc(
        {{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}, {"maxIterations", "2"}}}}, agent("B"),
         agent("D")},
        {conn("__trigger__", "L"), conn("L", "B", "Each item"), conn("B", "L"), conn("L", "D", "Done")}));
    provider_->push(Script::text({"b1"}));
    provider_->push(Script::text({"b2"}));
    provider_->push(Script::text({"done"}));
    auto out = run_with_inputs(def, {{"items", {1, 2, 3}}});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(action_ids(), "B,B,D");
    auto reqs = provider_->requests();
    EXPECT_NE(reqs[0].system.find("\n[Current item]: 1\n"), std::string::npos);
    EXPECT_NE(reqs[1].system.find("\n[Current item]: 2\n"), std::string::npos);
    // D runs after the loop, so the current item must be gone from its instructions.
    EXPECT_EQ(reqs[2].system.find("[Current item]"), std::string::npos);
    // The count is of the items handed to the body, 2, not of the 3 in the list.
    EXPECT_NE(out->output.find("[Activity 'L' result]: 2 items processed\n"), std::string::npos);
}

// The inner loop reads "item", the row the outer loop is on, and has to begin afresh for each row.
// The row ["x","y"] gives two calls of B and ["z"] gives one, three in all.
TEST_F(GraphRunTest, NestedLoopRunsItsInnerBodyPerOuterItem) {
    // The inner loop's "Done" edge goes back to O and so ends one outer round. O has no "Done"
    // edge itself, so the run ends when the rows are used up.
    auto def = definition(graph_doc(
        {{{"id", "O"}, {"type", "loop"}, {"params", {{"source", "rows"}}}},
         {{"id", "I"}, {"type", "loop"}, {"params", {{"source", "item"}}}}, agent("B")},
        {conn("__trigger__", "O"), conn("O", "I", "Each item"), conn("I", "B", "Each item"), conn("B", "I"),
         conn("I", "O", "Done")}));
    for (int i = 0; i < 3; ++i) provider_->push(Script::text({"b" + std::to_string(i)}));
    auto out = run_with_inputs(def, {{"rows", {{"x", "y"}, {"z"}}}});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(action_ids(), "B,B,B");
    auto reqs = provider_->requests();
    // In the body of two loops the current item is the inner one's, the text "z", not the row that
    // holds it. Items are written as JSON, hence the quotes.
    EXPECT_NE(reqs[2].system.find("[Current item]: \"z\""), std::string::npos);
    EXPECT_NE(out->output.find("[Activity 'O' result]: 2 items processed\n"), std::string::npos);
}

// Each case is a graph with one built-in node that cannot do its work. The failure must end the
// run and be recorded, without a model being asked.
TEST_F(GraphRunTest, BuiltInNodeFailures) {
    struct Case {
        json activity;
        json inputs;
        // Null means that the text is not compared, as for the broken regex, where the kind of the
        // error is checked alone.
        const char* error;
    };
    // The source is text where a list is needed, the http node has no web tool among the request's
    // tools, and "(" is a pattern that does not compile.
    const Case cases[] = {
        {{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}}}},
         {{"items", "not a list"}},
         "activity L failed: loop source 'items' did not resolve to an array"},
        {{{"id", "H"}, {"type", "http"}, {"params", {{"url", "http://127.0.0.1:9/x"}}}},
         json::object(),
         "activity H failed: http activity requires the web tool, which is not available"},
        {{{"id", "R"}, {"type", "condition"}, {"params", {{"expression", "("}, {"mode", "regex"}}}},
         json::object(),
         nullptr},
    };
    for (const auto& c : cases) {
        auto def = definition(graph_doc({c.activity}, {conn("__trigger__", c.activity["id"])}));
        auto out = run_with_inputs(def, c.inputs);
        ASSERT_FALSE(out);
        if (c.error != nullptr) {
            EXPECT_EQ(out.error().to_string(), c.error);
        }
        EXPECT_EQ(out.error().kind(), WorkflowError::Kind::ActivityFailed);
    }
    // The cases share the workflow id "w", so one query finds their runs. Each must be marked
    // failed and hold a single failed row for its node.
    auto runs = db::list_workflow_runs(*store_, "w", 10, 0);
    ASSERT_TRUE(runs);
    for (const auto& r : *runs) {
        EXPECT_EQ(r.status, "failed");
        auto rows = results(r.id);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, "failed");
    }
}

// The stand-alone web tool records its input, which shows how the http node fills in the call it
// makes.
TEST_F(GraphRunTest, WaitAndHttpNodes) {
    // The tool's lambda writes here by reference, so this must be declared before the tool and
    // outlive the run.
    json seen;
    auto web = std::make_shared<CountingTool>("web", [&](const json& input) {
        seen = input;
        return tools::tool_result_ok("page body");
    });
    // The edge from H to "__emit__" leads to no activity, so it adds nothing to the output.
    auto def = definition(graph_doc(
        {{{"id", "W"}, {"type", "wait"}, {"params", {{"duration", "1s"}}}},
         {{"id", "H"},
          {"type", "http"},
          {"params", {{"url", "http://example.invalid/x"}, {"method", " post "}, {"headers", "[1]"}}}}},
        {conn("__trigger__", "W"), conn("W", "H"), conn("H", "__emit__")}));
    RunRequest req;
    req.tools = {web};
    auto out = run(def, req);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'W' result]: waited 1s\n\n[Activity 'H' result]: page body\n");
    // The method is trimmed and put in upper case, from " post " to "POST". Headers given as "[1]"
    // parse but are not an object, so an empty object is sent, and a body that was not given
    // becomes empty text.
    EXPECT_EQ(seen, (json{{"resource", "http"}, {"action", "fetch"}, {"url", "http://example.invalid/x"},
                          {"method", "POST"}, {"headers", json::object()}, {"body", ""}}));
}

// Both conditions hold every time, so the walk goes A, B, A, B without asking a model. Just the
// cap on visits to a node can end it.
TEST_F(GraphRunTest, ConditionCycleHitsTheVisitCap) {
    json always = {{"expression", "1 == 1"}};
    auto def = definition(graph_doc({{{"id", "A"}, {"type", "condition"}, {"params", always}},
                                     {{"id", "B"}, {"type", "condition"}, {"params", always}}},
                                    json::array()));
    // The reader refuses cycles, so the cycle is added after reading.
    def.connections = {Connection{"A", "B", "True"}, Connection{"B", "A", "True"}};
    auto out = run(def);
    ASSERT_FALSE(out);
    // The walk begins with A, which therefore goes over the cap before B does.
    EXPECT_EQ(out.error().to_string(), "node 'A' exceeded the visit cap — malformed graph");
}

// An exit is an outcome, not an error: the run returns a value, its row says "exited" and the
// error column holds the reason. A single model call shows that B was not started.
TEST_F(GraphRunTest, ExitStopsTheRunExited) {
    provider_->push(calls({tool_call("c1", "exit", {{"reason", "no rows"}})}));
    auto def = definition(graph_doc({agent("A"), agent("B")}, {conn("__trigger__", "A"), conn("A", "B")}));
    auto out = run(def);
    ASSERT_TRUE(out) << out.error().to_string();
    auto r = row(out->run_id);
    EXPECT_EQ(r.status, "exited");
    EXPECT_EQ(r.error, "no rows");
    EXPECT_EQ(provider_->calls(), 1u);
}

// Tells apart two answers that are easy to mix up: a path that leads nowhere gives nullopt, while
// a path to a null value gives JSON null.
TEST(GraphPaths, Resolution) {
    GraphState state;
    // A node's output is read as JSON when the whole text parses, so A has fields. "42 more"
    // begins with a number but must stay text, not turn into 42.
    state.outputs = {{"A", R"({"status":"ok"})"}, {"P", "plain words"}, {"N", "42 more"}};
    WalkScope top;
    json ctx = expression_context({{"list", {1, 2}}, {"name", "n"}}, top, state);
    EXPECT_EQ(resolve_path(ctx, "  "), std::nullopt);
    // Outside a loop "item" is present and null, so the name itself resolves but nothing below it
    // does.
    EXPECT_EQ(resolve_path(ctx, "item"), json());
    EXPECT_EQ(resolve_path(ctx, "item.name"), std::nullopt);
    EXPECT_EQ(resolve_path(ctx, "nodes.Q"), std::nullopt);
    // A node can be addressed by its id alone, without the "nodes." prefix.
    EXPECT_EQ(resolve_path(ctx, "A.status"), "ok");
    EXPECT_EQ(resolve_path(ctx, "P"), "plain words");
    EXPECT_EQ(resolve_path(ctx, "N"), "42 more");
    // List positions count from zero, so "list.1" is the second entry, 2. A leading plus sign is
    // accepted, and a name is no position.
    EXPECT_EQ(resolve_path(ctx, "list.1"), 2);
    EXPECT_EQ(resolve_path(ctx, "list.+1"), 2);
    EXPECT_EQ(resolve_path(ctx, "list.x"), std::nullopt);
    // Text is returned without quotes, other values as compact JSON.
    EXPECT_EQ(value_to_text("s"), "s");
    EXPECT_EQ(value_to_text(json{{"a", 1}}), R"({"a":1})");
}

}  // namespace
}  // namespace orvo::workflow::test

#include "tools/web_tool/web_tool.h"

namespace orvo::workflow::test {
namespace {

// Uses the real web tool in place of a counting one, to show that its refusal of a loopback
// address comes back as the activity's failure instead of as page text.
TEST_F(WorkflowRunTest, HttpNodeMeetsTheWebToolsPrivateAddressRefusal) {
    tools::web::WebConfig config;
    // Puts the files the tool may write into the test's own folder.
    config.spill_folder = dir_.path();
    std::shared_ptr<tools::Tool> web = tools::web::make_web_tool(store_, nullptr, nullptr, config);
    auto doc = workflow_doc({{{"id", "H"}, {"type", "http"}, {"params", {{"url", "http://127.0.0.1:9/x"}}}}});
    doc["connections"] = {{{"from", "__trigger__"}, {"to", "H"}}};
    auto def = definition(doc);
    RunRequest req;
    req.tools = {web};
    auto out = run(def, req);
    ASSERT_FALSE(out);
    // The node's prefix is followed by the tool's own message. Just the beginning is compared, so
    // the tool may word the rest as it likes.
    EXPECT_TRUE(out.error().to_string().starts_with("activity H failed: Cannot fetch private/internal URLs"))
        << out.error().to_string();
    auto r = only_run("w");
    EXPECT_EQ(r.status, "failed");
}

}  // namespace
}  // namespace orvo::workflow::test

namespace orvo::workflow::test {
namespace {

// A and B both follow the trigger. When A's call needs approval the whole run is parked, so B must
// not start either, and no answer is scripted for it.
TEST_F(WorkflowRunTest, GraphApprovalParksTheRunAndStopsTheOtherBranches) {
    auto plugin = std::make_shared<CountingTool>("plugin");
    plugin->rules = &tools::plugin_call_rules();
    provider_->push(calls({tool_call("c1", "plugin", {{"operation", "mail.message.send"}, {"display", "Send it"}})}));
    auto doc = workflow_doc({{{"id", "A"}, {"intent", "plugin(...) send"}}, {{"id", "B"}, {"intent", "other"}}});
    doc["connections"] = {{{"from", "__trigger__"}, {"to", "A"}}, {{"from", "__trigger__"}, {"to", "B"}}};
    auto def = definition(doc);
    // The request points to this object, so it has to live until run() returns.
    const ApprovalContext approval = mail_send_needs_approval();
    RunRequest req;
    req.agent_id = "ag";
    req.tools = {plugin};
    req.approval = &approval;
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::AwaitingApproval);
    EXPECT_EQ(provider_->calls(), 1u);
    auto r = only_run("w");
    EXPECT_EQ(r.status, "awaiting_approval");
    // A parked activity has no row yet, because its outcome is still open.
    EXPECT_TRUE(results(r.id).empty());
    auto s = db::get_run_suspension(*store_, r.id);
    // The query's own success and the presence of a suspension are two separate questions, hence
    // the double check.
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->activity_id, "A");
}

}  // namespace
}  // namespace orvo::workflow::test

namespace orvo::workflow::test {
namespace {

// The source named in "_emit" is told to one activity: the last one in a linear run, and in a
// graph the one with an edge to "__emit__", wherever it stands.
TEST_F(WorkflowRunTest, OnlyTheEmittingActivityIsToldItsSource) {
    const nlohmann::json inputs = {{"_emit", "lead.found"}};
    const std::string contract = "- source: \"lead.found\"";
    // Linear: the last activity.
    provider_->push(Script::text({"ra"}));
    provider_->push(Script::text({"rb"}));
    auto linear = definition(workflow_doc({{{"id", "a"}, {"intent", "x"}}, {{"id", "b"}, {"intent", "y"}}}));
    RunRequest req;
    req.inputs = &inputs;
    ASSERT_TRUE(run(linear, req));
    // Graph: the activity feeding "__emit__".
    provider_->push(Script::text({"rc"}));
    provider_->push(Script::text({"rd"}));
    auto doc = workflow_doc({{{"id", "c"}, {"intent", "x"}}, {{"id", "d"}, {"intent", "y"}}});
    // c feeds "__emit__" and also leads on to d, so the activity that emits is not the one that
    // runs last. A rule that looked for the last activity would fail here.
    doc["connections"] = {{{"from", "__trigger__"}, {"to", "c"}}, {{"from", "c"}, {"to", "__emit__"}},
                          {{"from", "c"}, {"to", "d"}}};
    auto graph = definition(doc);
    ASSERT_TRUE(run(graph, req));
    // One provider serves both runs, so requests 0 and 1 are the linear a and b, and 2 and 3 are
    // the graph's c and d.
    auto reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].system.find(contract), std::string::npos);
    EXPECT_NE(reqs[1].system.find(contract), std::string::npos);
    EXPECT_NE(reqs[2].system.find(contract), std::string::npos);
    EXPECT_EQ(reqs[3].system.find(contract), std::string::npos);
}

}  // namespace
}  // namespace orvo::workflow::test
