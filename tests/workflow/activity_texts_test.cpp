// The texts around an agent activity: its instructions, the step decision,
// MCP prefixes, the fallback output, and the narrowing of the tools.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "workflow/activity_loop.h"
#include "workflow/activity_runner.h"
#include "workflow/definition.h"
#include "workflow/instructions.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

using nlohmann::json;

// Both full-text tests below compare the prompt with EXPECT_EQ, so this copy has to match the
// builder to the character, including the long dashes and the blank line at the end.
const std::string rules =
    "## Execution Rules\n"
    "You are an autonomous agent executing a workflow activity. Bias toward action:\n"
    "- ZERO text when making tool calls. If you are calling a tool, output ONLY the tool call — no text.\n"
    "- After a tool returns results, take the NEXT action immediately. Do not re-read data you already have.\n"
    "- Do not call the same tool with identical parameters twice. If you got a result, act on it.\n"
    "- When processing a collection (emails, files, records), use batch operations if available. Do NOT process "
    "items one at a time when a batch call exists.\n"
    "- Track your progress. Do not re-fetch the full list after every single operation.\n"
    "- If something fails, diagnose why before retrying. Do not retry the identical call blindly.\n"
    "- Complete the ENTIRE task. Do not stop at 10% and ask whether to continue.\n"
    "- Do NOT repeat information you already told the user. Each response must contain NEW information only.\n"
    "- Report the final result only. No status updates, no intermediate summaries.\n"
    "- If a prior step already resolved the task (e.g., 'no meeting found', 'not applicable', 'nothing to do'), "
    "call the exit tool immediately instead of repeating the same conclusion. Do not waste steps re-analyzing data "
    "you already evaluated.\n"
    "- After completing all tool calls for a step, always end with a brief text summary of what you found or did. "
    "Never end a step with zero text output — downstream activities depend on your summary.\n\n";

// Starts with a newline of its own and ends with a single one. The closing blank line is left to
// the tests, because FullActivity puts an emit bullet between this text and that line.
const std::string controls =
    "\n## Workflow Controls\nYou have access to these workflow control tools:\n- exit(reason: \"...\") — call this "
    "to stop the workflow early if the condition in your task is not met or there is nothing to do.\n";

TEST(ActivityInstructions, BareActivity) {
    Activity a;
    a.id = "a";
    // An intent of spaces counts as missing: the Task section then shows the generic sentence
    // instead of three blanks.
    a.intent = "   ";
    // An empty array, not an object. The builder must accept it and leave out the Inputs heading.
    json inputs = json::array();
    InstructionArgs args;
    args.inputs = &inputs;
    EXPECT_EQ(activity_instructions(a, args),
              rules + "## Task\nExecute this activity as defined by its type and parameters above.\n\n" + controls + "\n");
}

// Fills every optional part at once so that one comparison fixes the order of the sections: rules,
// extra, skills, tools, type, parameters, task, steps, inputs, prior results, controls.
TEST(ActivityInstructions, FullActivity) {
    Activity a;
    a.id = "a";
    a.type = "notify";
    // The leading spaces come back unchanged under the Task heading. Blanks matter when deciding
    // whether there is an intent, but the text itself is not trimmed.
    a.intent = "  Tell them";
    a.params = json{{"to", "owner"}};
    a.steps = {"first", "second"};
    // "x" has no entry in the map and "s2" has an entry without text. Both are dropped silently,
    // so just s1 and s3 appear, with one blank line between them.
    a.skills = {"x", "s1", "s2", "s3"};
    a.cmds = {"emit"};
    SkillTexts skills{{"s1", "SKILL ONE"}, {"s2", std::nullopt}, {"s3", "SKILL THREE"}};
    // The expected text has no "_emit", and the other inputs follow in key order: data, n, name.
    // An object is split into one fenced block per key, so "k" and "list" get separate blocks,
    // while the number and the string are printed bare.
    json inputs = {{"_emit", "x"}, {"name", "Ann"}, {"data", {{"k", 1}, {"list", {1, 2}}}}, {"n", 42}};
    InstructionArgs args;
    args.inputs = &inputs;
    args.skill_texts = &skills;
    args.tool_names = {"message", "exit"};
    // Begins with a newline, as the results of a run do, which is why an empty line follows the
    // Prior Results heading.
    args.prior_results = "\n[Activity 'z' result]: rz\n";
    args.extra = "EXTRA\n";
    const std::string expected =
        rules + "EXTRA\n" + "## Skills\nSKILL ONE\n\nSKILL THREE\n\n" +
        "## Available Tools\nYour tools (case-sensitive, call ONLY these): message, exit\nDo NOT call any tool not in "
        "this list. Do NOT prefix tool names with mcp__ or any namespace.\n\n" +
        "## Activity Type: notify\nThis is a notification activity: deliver one concise notification to the owner via "
        "the message tool. No follow-up actions.\n\n" +
        "## Parameters\nConfigured parameters for this activity — treat them as authoritative:\n```json\n{\n  \"to\": "
        "\"owner\"\n}\n```\n\n" +
        "## Task\n  Tell them\n\n" + "## Steps\n1. first\n2. second\n\n" +
        "## Inputs\n### data\n```json\n{\n  \"k\": 1\n}\n```\n```json\n{\n  \"list\": [\n    1,\n    2\n  ]\n}\n```\n\n"
        "### n\n42\n\n### name\nAnn\n\n" +
        "## Prior Results\n\n[Activity 'z' result]: rz\n\n" + controls +
        "- emit(source: \"...\", payload: {...}) — call this to announce your result to other workflows. Can be called "
        "multiple times, once per item, if processing a collection.\n\n";
    EXPECT_EQ(activity_instructions(a, args), expected);

    // Naming a source changes how emit is described: the optional bullet in the controls gives way
    // to a closing Output section that makes the call mandatory.
    args.emit_source = "lead.found";
    const std::string with_emit = activity_instructions(a, args);
    // The two descriptions must not appear together, since one says the call may be made and the
    // other that it must.
    EXPECT_EQ(with_emit.find("- emit(source"), std::string::npos);
    // Checked with ends_with because the Output section has to come last, without a newline after
    // it.
    EXPECT_TRUE(with_emit.ends_with(
        "\n\n## Output\nWhen you have completed your work, you MUST call the emit tool with:\n- source: \"lead.found\"\n"
        "- payload: your actual output or result (not a summary of what you did — the content itself)\n\nDo not say "
        "\"done\" or \"completed\". Call emit with the real output."));
}

// Tests both sides of the limit: 4000 characters pass whole, 4001 lose the last one and gain a
// note.
TEST(ActivityInstructions, LongInputsAreCut) {
    Activity a;
    a.id = "a";
    a.intent = "x";
    json inputs = {{"exact", std::string(4000, 'e')}, {"long", std::string(4001, 'l')}};
    InstructionArgs args;
    args.inputs = &inputs;
    auto text = activity_instructions(a, args);
    // The blank line straight after the last "e" shows that no note was added.
    EXPECT_NE(text.find("### exact\n" + std::string(4000, 'e') + "\n\n"), std::string::npos);
    // The note gives the full length, 4001, not the 4000 characters that were kept.
    EXPECT_NE(text.find("### long\n" + std::string(4000, 'l') + "\n\n... (truncated — 4001 total chars)\n\n"),
              std::string::npos);
}

TEST(ActivityTexts, StepDecisions) {
    struct Case {
        const char* answer;
        // No value means the step goes ahead. An empty string is still an exit, just without a
        // reason, so callers must test for a value and not for empty text.
        std::optional<std::string> reason;
    };
    // The answer must begin with lower-case "exit:" once outer blanks are skipped, and the reason
    // is trimmed: "  exit:  spaced  \n" gives "spaced". Other answers, even an empty one or "Exit:
    // x", let the step proceed.
    const Case cases[] = {
        {"proceed", std::nullopt},     {"exit: no data", "no data"}, {"  exit:  spaced  \n", "spaced"},
        {"exit:", ""},                 {"Exit: x", std::nullopt},    {"exit : x", std::nullopt},
        {"EXIT: x", std::nullopt},     {"ok exit: x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_step_decision(c.answer), c.reason) << c.answer;
}

// The prefix ends at the second double underscore, and what follows is kept whole even if it
// contains another one. Without a second separator there is no tool part, so "mcp__files" stays as
// it is.
TEST(ActivityTexts, McpPrefixes) {
    EXPECT_EQ(strip_mcp_prefix("mcp__files__read"), "read");
    EXPECT_EQ(strip_mcp_prefix("mcp__files__read__all"), "read__all");
    EXPECT_EQ(strip_mcp_prefix("mcp__files"), "mcp__files");
    EXPECT_EQ(strip_mcp_prefix("read"), "read");
}

TEST(ActivityTexts, FallbackTakesTheNewestSuccessfulResults) {
    auto tool_msg = [](json results) {
        ai::Message m;
        m.role = "tool";
        m.tool_results = std::move(results);
        return m;
    };
    // The newest message holds only a failed result, so the fallback has to step back to the
    // message before it and join both of its results.
    std::vector<ai::Message> conv{
        tool_msg({{{"tool_call_id", "1"}, {"content", "A"}, {"is_error", false}},
                  {{"tool_call_id", "2"}, {"content", "B"}, {"is_error", false}}}),
        tool_msg({{{"tool_call_id", "3"}, {"content", "bad"}, {"is_error", true}}}),
    };
    EXPECT_EQ(tool_results_fallback(conv), "A\n---\nB");
    // One character over the limit. The dots are added after the cut, so the text is 4003 long,
    // and the older A and B no longer appear.
    conv.push_back(tool_msg({{{"tool_call_id", "4"}, {"content", std::string(4001, 'x')}, {"is_error", false}}}));
    EXPECT_EQ(tool_results_fallback(conv), std::string(4000, 'x') + "...");
    EXPECT_EQ(tool_results_fallback({}), "");
}

TEST(ActivityTexts, ToolsAreNarrowedToThoseNamed) {
    auto web_fetch = std::make_shared<CountingTool>("web_fetch");
    auto fetch = std::make_shared<CountingTool>("fetch");
    auto message = std::make_shared<CountingTool>("message");
    auto other = std::make_shared<CountingTool>("other");
    std::vector<std::shared_ptr<tools::Tool>> all{web_fetch, fetch, message, other};
    // Joins the names in the order returned, so the checks cover order as well as membership.
    auto names = [](const std::vector<std::shared_ptr<tools::Tool>>& ts) {
        std::string s;
        for (const auto& t : ts) s += (s.empty() ? "" : ",") + std::string(t->name());
        return s;
    };
    Activity a;
    a.id = "a";
    // "fetch" is kept too, because "web_fetch(" contains "fetch(" and the match ignores word
    // boundaries. "message" stays although the intent does not name it.
    a.intent = "call web_fetch(url)";
    EXPECT_EQ(names(scope_activity_tools(a, all, nullptr)), "web_fetch,fetch,message");
    // A name counts only with an opening parenthesis, so web_fetch is not matched here. Naming
    // message alone does not narrow the list, and the activity keeps its four tools.
    a.intent = "mention web_fetch and message(x)";
    EXPECT_EQ(names(scope_activity_tools(a, all, nullptr)), "web_fetch,fetch,message,other");
    a.intent = "";
    // With an empty intent the names come from the skill text. "missing" has no text and adds
    // nothing, and the result follows the order of the given list, not of the mentions.
    a.skills = {"sk", "missing"};
    SkillTexts skills{{"sk", "use other(...)"}};
    EXPECT_EQ(names(scope_activity_tools(a, all, &skills)), "message,other");
}

TEST_F(WorkflowRunTest, MinimumIterationsForceContinuations) {
    // One scripted answer for each expected model call: the first, then three forced
    // continuations.
    for (int i = 0; i < 4; ++i) provider_->push(Script::text({"part" + std::to_string(i)}));
    auto def = definition(workflow_doc({{{"id", "a"}, {"intent", "x"}, {"min_iterations", 3}}}));
    auto out = run(def);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: part3\n");
    auto reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 4u);
    // The opening message plus three pairs of an early answer and the continuation that followed
    // it: 1 + 3 * 2 = 7.
    EXPECT_EQ(reqs[3].messages.size(), 7u);
    // rfind from position 0 is a test for a prefix, so the rest of the continuation text may vary.
    EXPECT_EQ(reqs[1].messages.back().content.rfind("You stopped early but your task is not complete.", 0), 0u);
}

TEST_F(WorkflowRunTest, RepeatedToolGetsANudge) {
    auto tool = std::make_shared<CountingTool>("probe");
    // The call ids differ but the tool is the same, and each answer holds one call, so the third
    // answer makes three in a row.
    for (int i = 0; i < 3; ++i) provider_->push(calls({tool_call("c" + std::to_string(i), "probe")}));
    provider_->push(Script::text({""}));
    auto def = definition(workflow_doc({{{"id", "a"}, {"intent", "probe() it"}}}));
    RunRequest req;
    req.tools = {tool};
    auto out = run(def, req);
    ASSERT_TRUE(out) << out.error().to_string();
    // The empty last answer takes the newest tool results.
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: ran probe\n");
    auto reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 4u);
    // The nudge is the last message of the fourth request, after the third result. The third
    // request still ends with a plain tool message, so two calls in a row do not trigger it.
    EXPECT_EQ(reqs[3].messages.back().content,
              "You have called 'probe' 3 times in a row. Take a different action or complete this activity by "
              "responding without tool calls.");
    EXPECT_EQ(reqs[2].messages.back().role, "tool");
}

}  // namespace
}  // namespace orvo::workflow::test
