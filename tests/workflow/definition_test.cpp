// Reading and checking workflow definitions: the reader's messages, the
// definition checks in their order, durations, errors' display forms and the
// graph rules.

#include "workflow/definition.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "workflow/graph_validation.h"

namespace orvo::workflow {
namespace {

using nlohmann::json;

// Turns a parse into one string, so that the tables below can list accepted and refused
// definitions side by side. "accepted" stands for success.
std::string error_of(std::string_view text) {
    auto def = parse_workflow_definition(text);
    if (def) return "accepted";
    return def.error().to_string();
}

// Leaves the connections key out when there are none, so the definition is read as a plain list.
// No budget is set either; tests that need one add it to the result.
json base(json activities, json connections = json::array()) {
    json d = {{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", std::move(activities)}};
    if (!connections.empty()) d["connections"] = std::move(connections);
    return d;
}

// The smallest activity that passes the checks. Its token budget is left to the default of 4096,
// which the sums in ChecksInOrder rely on.
json agent(std::string id) { return {{"id", std::move(id)}, {"intent", "do it"}}; }

TEST(WorkflowError, DisplayForms) {
    EXPECT_EQ(WorkflowError::cancelled().to_string(), "workflow cancelled");
    EXPECT_EQ(WorkflowError::token_budget_exceeded("a", 1200, 1000).to_string(),
              "activity a exceeded token budget (1200/1000)");
    // An empty message keeps the colon and the space after it; the form is not shortened.
    EXPECT_EQ(WorkflowError::activity_failed("a", "").to_string(), "activity a failed: ");
    // Graph errors show their message bare, without a prefix.
    EXPECT_EQ(WorkflowError::graph("unknown node 'n'").to_string(), "unknown node 'n'");
    EXPECT_EQ(WorkflowError::exited("done").to_string(), "workflow exited: done");
    // Only the operation is shown; the question put to the owner is left out of this form.
    EXPECT_EQ(WorkflowError::awaiting_approval("plugin/run", "Run it?").to_string(),
              "awaiting owner approval for operation: plugin/run");
    EXPECT_EQ(WorkflowError::provider_failed("x").to_string(), "provider error: x");
    EXPECT_EQ(WorkflowError::max_iterations("a").to_string(), "activity a exceeded max iterations");
}

TEST(WorkflowDefinition, ReadsDefaultsAndBothForms) {
    // The second activity is written as an array, its 14 values taken by position. Its nested
    // parts work the same way: [7] is a token budget with max 7, and [3,{"skip":null}] sets three
    // retries and the skip fallback. The unknown key "extra" is passed over, whatever it holds.
    auto def = parse_workflow_definition(R"({"version":"1","id":"w","name":"W","extra":[1,{"x":2}],
        "activities":[{"id":"a","intent":"x"}, ["b","","go",null,null,[],[],[],[],"",[],[7],[3,{"skip":null}],2]]})");
    ASSERT_TRUE(def) << def.error().to_string();
    ASSERT_EQ(def->activities.size(), 2u);
    const auto& a = def->activities[0];
    // The first activity gives only an id and an intent, so these are the defaults for absent
    // fields.
    EXPECT_EQ(a.token_budget.max, 4096u);
    EXPECT_EQ(a.on_error.retry, 1u);
    EXPECT_EQ(a.on_error.fallback, FallbackAction::notify_owner);
    EXPECT_FALSE(a.params.has_value());
    const auto& b = def->activities[1];
    EXPECT_EQ(b.intent, "go");
    EXPECT_EQ(b.token_budget.max, 7u);
    EXPECT_EQ(b.on_error.retry, 3u);
    EXPECT_EQ(b.on_error.fallback, FallbackAction::skip);
    EXPECT_EQ(b.min_iterations, 2u);
    // Zero when no budget is given. It means no limit: definitions without a budget pass although
    // their activities add up to more than zero.
    EXPECT_EQ(def->budget.total_per_run, 0u);

    // A written zero is kept and must not be mistaken for an absent value, whereas the empty
    // object below lacks "max" and so gets the default of 4096.
    auto zero = parse_workflow_definition(base({{{"id", "a"}, {"intent", "x"}, {"token_budget", {{"max", 0}}}}}).dump());
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->activities[0].token_budget.max, 0u);
    auto empty_budget = parse_workflow_definition(base({{{"id", "a"}, {"intent", "x"}, {"token_budget", json::object()}}}).dump());
    ASSERT_TRUE(empty_budget);
    EXPECT_EQ(empty_budget->activities[0].token_budget.max, 4096u);
}

TEST(WorkflowDefinition, ReaderMessages) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The column is the place where the reader notices the problem, counted from 1. A missing
    // field shows only at the closing brace (column 37 in the first case), and a duplicate at the
    // end of the second key (column 28), before its value is read. With several fields missing, as
    // in the second case, the first one is named.
    const Case cases[] = {
        {R"({"id":"w","name":"W","activities":[]})", "parse error: missing field `version` at line 1 column 37"},
        {R"({"version":"1","name":"W"})", "parse error: missing field `id` at line 1 column 26"},
        {R"({"version":"1","id":"w","id":"x","name":"W","activities":[]})",
         "parse error: duplicate field `id` at line 1 column 28"},
        {R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","on_error":{"fallback":"retry"}}]})",
         "parse error: unknown variant `retry`, expected one of `notify_owner`, `skip`, `abort` at line 1 column 102"},
        {R"({"version":"1","id":"w","name":"W","activities":[[]]})",
         "parse error: invalid length 0, expected struct Activity with 14 elements at line 1 column 51"},
        {R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x"}]} x)",
         "parse error: trailing characters at line 1 column 76"},
        {R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","on_error":"skip"}]})",
         "parse error: invalid type: string \"skip\", expected struct OnError at line 1 column 89"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;

    // Kinds that the strict reader refuses, whatever their exact message.
    const char* refused[] = {
        R"({"version":1,"id":"w","name":"W","activities":[{"id":"a","intent":"x"}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","min_iterations":5.0}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","min_iterations":-1}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","min_iterations":"5"}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","token_budget":null}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x","steps":null}]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x"}],"budget":null})",
        R"({"version":"1","id":"w","name":"W","activities":[["a","","x",null,null,[],[],[],[],"",[],[],[],0,1]]})",
        R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"x"}])",
    };
    // Counts must be written as whole, non-negative numbers: 5.0, -1 and "5" are all refused. A
    // field with a default may be absent but not null, and the array form takes no fifteenth
    // element. Only the kind of error is compared here.
    for (const char* text : refused) {
        auto def = parse_workflow_definition(text);
        ASSERT_FALSE(def) << text;
        EXPECT_EQ(def.error().kind(), WorkflowError::Kind::Parse) << text;
    }
}

// Only the first failed check is reported. Several definitions are wrong in two ways to fix which
// message wins: the first has an empty id and duplicate activities, and the id is named.
TEST(WorkflowDefinition, ChecksInOrder) {
    struct Case {
        json def;
        const char* expected;
    };
    // A waitUntil that is not text does not matter next to a valid duration; the text "noon" in
    // the same place is refused.
    json wait_ok = {{"id", "w1"}, {"type", "wait"}, {"params", {{"duration", "30s"}, {"waitUntil", 5}}}};
    // Blanks are not treated alike. A workflow id of one space passes, so the second case goes on
    // to the name, while a blank url or intent counts as missing, even one made of a no-break
    // space. Activity ids and types depend on case: "a" and "A" are different ids, and "Wait" is
    // not the wait type, so it needs an intent or steps.
    const Case cases[] = {
        {json{{"version", "1"}, {"id", ""}, {"name", "W"}, {"activities", {agent("a"), agent("a")}}},
         "validation error: workflow id is required"},
        {json{{"version", "1"}, {"id", " "}, {"name", ""}, {"activities", {agent("a")}}},
         "validation error: workflow name is required"},
        {base(json::array()), "validation error: at least one activity is required"},
        {base({agent("a"), agent(""), agent("a")}), "validation error: activity id is required"},
        {base({agent("a"), agent("A"), agent("a")}), "validation error: duplicate activity id: a"},
        {[] {
             // Three default budgets make 3 * 4096 = 12288, which is over the 10000 allowed.
             auto d = base({agent("a"), agent("b"), agent("c")});
             d["budget"] = {{"total_per_run", 10000}};
             return d;
         }(),
         "validation error: activity token budgets sum (12288) exceeds total_per_run (10000)"},
        {base({{{"id", "L"}, {"type", "loop"}, {"params", json::array()}}}),
         "validation error: loop activity 'L' requires params.source (data path to iterate)"},
        {base({{{"id", "H"}, {"type", "http"}, {"params", {{"url", "   "}}}}}),
         "validation error: http activity 'H' requires params.url"},
        {base({{{"id", "H"}, {"type", "http"}, {"params", {{"url", 5}}}}}),
         "validation error: http activity 'H' requires params.url"},
        {base({{{"id", "W"}, {"type", "wait"}, {"params", {{"duration", "30s"}, {"waitUntil", "noon"}}}}}),
         "validation error: wait activity 'W': waitUntil is not supported — use params.duration, or trigger a "
         "chained workflow on the event"},
        {base({{{"id", "W"}, {"type", "wait"}}}),
         "validation error: wait activity 'W' requires params.duration (e.g. \"30s\", \"5m\", \"1h\")"},
        {base({{{"id", "W"}, {"type", "wait"}, {"params", {{"duration", 30}}}}}),
         "validation error: wait activity 'W' requires params.duration (e.g. \"30s\", \"5m\", \"1h\")"},
        {base({{{"id", "C"}, {"type", "condition"}}}),
         "validation error: condition activity 'C' requires params.expression — routing is deterministic, never "
         "AI-decided"},
        {base({{{"id", "W"}, {"type", "Wait"}}}), "validation error: activity 'W' requires an intent or steps"},
        {base({{{"id", "a"}, {"intent", " \u00a0"}}}), "validation error: activity 'a' requires an intent or steps"},
        {base({{{"id", "a"}, {"intent", "x"}, {"branches", {{{"label", "go"}, {"nextId", ""}}}}}, {{"id", "b"}}}),
         "validation error: activity 'a' branch 'go' references unknown activity ''"},
        // accepted
        {base({wait_ok}), "accepted"},
        {base({{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "x"}}}}}), "accepted"},
        {base({{{"id", "a"}, {"steps", {""}}}}), "accepted"},
        {base({{{"id", "a"}, {"intent", "x"}, {"branches", {{{"label", "weird"}, {"nextId", "c"}}, {{"label", "n"}}}}},
               agent("b"), agent("c")}),
         "accepted"},
        {[] {
             // The same sum, now equal to the total: the limit itself is still allowed.
             auto d = base({agent("a"), agent("b"), agent("c")});
             d["budget"] = {{"total_per_run", 12288}};
             return d;
         }(),
         "accepted"},
    };
    // Each definition is written out and parsed again, so it passes through the strict reader
    // before the checks.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.def.dump()), c.expected) << c.def.dump();
}

TEST(WorkflowDefinition, Durations) {
    struct Case {
        const char* text;
        // No value stands for text that is refused. Zero is refused as well, so a parsed duration
        // is at least one second.
        std::optional<std::uint64_t> seconds;
    };
    // A bare number is in seconds, units may be in either case, and blanks are allowed around the
    // number and before the unit: " 2 H " is 2 * 3600 = 7200. The last two cases overflow at
    // different points: the first number still fits 64 bits and fails when multiplied by 3600, the
    // second does not fit at all.
    const Case cases[] = {
        {"30", 30},      {"2m", 120},     {"1H", 3600},         {"5 m", 300},       {"+5m", 300},
        {" 2 H ", 7200}, {"30s", 30},     {"0s", std::nullopt}, {"-5", std::nullopt}, {"1d", std::nullopt},
        {"1.5m", std::nullopt}, {"ms", std::nullopt}, {"", std::nullopt}, {"s", std::nullopt},
        {"0m", std::nullopt}, {"18446744073709551615h", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    // The quotes make blanks and empty text visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.seconds) << '"' << c.text << '"';
}

// Without a label the key is left out, while an empty string is written as a label. The duplicate
// rule must treat the two as equal, so the tests need both forms.
json conn(std::string from, std::string to, std::optional<std::string> label = std::nullopt) {
    json c = {{"from", std::move(from)}, {"to", std::move(to)}};
    if (label) c["label"] = *label;
    return c;
}

TEST(WorkflowGraph, Rules) {
    json cond = {{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "x > 1"}}}};
    // Declared branches replace the built-in labels: this condition accepts "Yes" and "No" but no
    // longer "True".
    json yes_no = cond;
    yes_no["branches"] = {{{"label", "Yes"}}, {{"label", "No"}}};
    // A loop has two ways out, "Each item" into its body and "Done" past it, and an edge leaving
    // it must say which one it takes.
    json loop = {{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}}}};
    // Shared by the cases that end in a cycle: an edge from an activity to itself, a loop whose
    // Done edge returns to it, and a longer way back from the Done side.
    const std::string cycle =
        "validation error: workflow graph contains a cycle (only a loop's Each-item body may return to its loop "
        "activity)";
    struct Case {
        json activities;
        // Edges are built with conn, where the order is from, to, label.
        json connections;
        std::string expected;
    };
    // Two edges between the same activities are allowed if their labels differ. A body may lead
    // back to its loop, but no edge from outside or from the trigger may enter it. An activity
    // reached both from the body and by "Done", like J, does not count as part of the body. In the
    // last case the inner loop M returns to L by its own Done edge, so nested loops pass.
    const Case cases[] = {
        {{agent("a")}, {conn("__trigger__", "__emit__")}, "accepted"},
        {{agent("a")}, {conn("__trigger__", "__emit__", "x")}, "validation error: trigger edges cannot carry branch labels"},
        {{agent("a")}, {conn("__emit__", "__trigger__")}, "validation error: connection cannot originate from __emit__"},
        {{agent("a")}, {conn("a", "__trigger__")}, "validation error: connection cannot target __trigger__"},
        {{agent("a")}, {conn("x", "y")}, "validation error: connection references unknown activity 'x'"},
        {{agent("a")}, {conn("a", "y")}, "validation error: connection references unknown activity 'y'"},
        {{cond, agent("b")}, {conn("C", "b", "True"), conn("C", "b", "False")}, "accepted"},
        {{agent("a"), agent("b")}, {conn("a", "b"), conn("a", "b")}, "validation error: duplicate connection a -> b"},
        {{agent("a"), agent("b")}, {conn("a", "b"), conn("a", "b", "")}, "validation error: duplicate connection a -> b"},
        {{cond, agent("b")}, {conn("C", "b", "true")}, "validation error: unknown branch label 'true' on activity 'C'"},
        {{yes_no, agent("b")}, {conn("C", "b", "Yes"), conn("C", "b", "No")}, "accepted"},
        {{yes_no, agent("b")}, {conn("C", "b", "True")}, "validation error: unknown branch label 'True' on activity 'C'"},
        {{loop, agent("b")}, {conn("L", "b")}, "validation error: edges leaving 'L' (loop) must carry a branch label"},
        {{agent("a"), agent("b")}, {conn("a", "b", "True")},
         "validation error: labeled edge 'True' leaves non-branching activity 'a'"},
        {{loop, agent("A"), agent("B")},
         {conn("__trigger__", "L"), conn("L", "A", "Each item"), conn("A", "B"), conn("B", "L")},
         "accepted"},
        {{loop, agent("A"), agent("B"), agent("X")},
         {conn("L", "A", "Each item"), conn("A", "B"), conn("B", "L"), conn("L", "X", "Done"), conn("X", "L")},
         cycle},
        {{loop, agent("A"), agent("o")}, {conn("L", "A", "Each item"), conn("o", "A")},
         "validation error: activity 'A' is inside the body of loop 'L' and may only be entered via its Each-item "
         "branch (edge from 'o')"},
        {{loop, agent("A")}, {conn("L", "A", "Each item"), conn("__trigger__", "A")},
         "validation error: activity 'A' is inside the body of loop 'L' and cannot be a trigger entry point"},
        {{loop, agent("A"), agent("J")},
         {conn("L", "A", "Each item"), conn("A", "J"), conn("L", "J", "Done")},
         "accepted"},
        {{agent("a")}, {conn("a", "a")}, cycle},
        {{loop}, {conn("L", "L", "Done")}, cycle},
        {{loop, json{{"id", "M"}, {"type", "loop"}, {"params", {{"source", "x"}}}}, agent("A")},
         {conn("L", "M", "Each item"), conn("M", "A", "Each item"), conn("A", "M"), conn("M", "L", "Done")},
         "accepted"},
    };
    for (const auto& c : cases) {
        // The graph rules are reached through the parser, so a case must first pass the checks on
        // its activities.
        auto text = base(c.activities, c.connections).dump();
        EXPECT_EQ(error_of(text), c.expected) << text;
    }
}

// A walk that used one stack frame per activity could run out of stack on a chain this long, so
// the graph checks have to keep their own list of what is left to visit.
TEST(WorkflowGraph, DeepChainHasNoRecursion) {
    json acts = json::array();
    json conns = json::array();
    for (int i = 0; i < 20000; ++i) {
        acts.push_back(agent("n" + std::to_string(i)));
        // Skipped for the first activity, which has none before it: 20000 activities give 19999
        // edges.
        if (i) conns.push_back(conn("n" + std::to_string(i - 1), "n" + std::to_string(i)));
    }
    EXPECT_EQ(error_of(base(acts, conns).dump()), "accepted");
    // Closes the chain into a ring of plain activities, without a loop that could justify the way
    // back. The cycle must be found at full depth, not just in short graphs.
    conns.push_back(conn("n19999", "n0"));
    EXPECT_EQ(error_of(base(acts, conns).dump()),
              "validation error: workflow graph contains a cycle (only a loop's Each-item body may return to its "
              "loop activity)");
}

}  // namespace
}  // namespace orvo::workflow
