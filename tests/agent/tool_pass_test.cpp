// The tool pass of a run: calls that run, calls the gates refuse, what is
// stored for the model and what the run does next.
#include <condition_variable>
#include <mutex>

#include "core/random.h"
#include "db/integration_queries.h"
#include "db/profile_queries.h"
#include "support/log_capture.h"
#include "tool_pass_support.h"
#include "tools/operations.h"
#include "tools/permissions.h"

namespace orvo::agent {
namespace {

using namespace test;

// Follows one call through each place it shows up: the events, the tool's run count, the stored
// rows and the second request to the model. The second script is needed because a tool result
// makes the run ask the model again.
TEST(ToolPass, ExecutedCallIsStoredAndReachesTheNextRequest) {
    PassFixture f;
    auto probe = f.add_tool("probe", [](const tools::ToolContext&, const json& in) {
        return tools::tool_result_ok("found " + in.value("q", std::string()));
    });
    f.provider->push(calls({call("c1", "probe", {{"q", "x"}})}));
    f.provider->push(Script::text({"All done."}));
    const auto events = f.run(f.request("look it up"));

    EXPECT_EQ(kinds(events), (std::vector<std::string>{"ToolCall", "ToolResult", "Text", "Usage", "Done"}));
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tool_id, "c1");
    EXPECT_EQ(results[0].content, "found x");
    EXPECT_FALSE(results[0].is_error);
    EXPECT_EQ(probe->runs.load(), 1);

    const auto rows = f.stored();
    // The four rows are the prompt, the assistant message with the call, the tool message and the
    // closing answer.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].role, "assistant");
    EXPECT_EQ(rows[2].role, "tool");
    EXPECT_EQ(rows[2].content, "");
    ASSERT_TRUE(rows[2].tool_results);
    // Compared as text, so this also fixes the stored form: the content stays in tool_results with
    // an empty row content, and a successful result has no "is_error" member. Failed results do
    // carry one.
    EXPECT_EQ(*rows[2].tool_results, R"([{"content":"found x","tool_call_id":"c1"}])");
    EXPECT_EQ(rows[3].content, "All done.");

    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 2u);
    bool saw_result = false;
    // sent[1] is the request made after the tool ran. Storing the result is not enough; the model
    // has to receive it too.
    for (const auto& m : sent[1].messages) {
        if (m.role == "tool" && m.tool_results && (*m.tool_results)[0]["content"] == "found x") saw_result = true;
    }
    EXPECT_TRUE(saw_result);
}

// The same input is looked at in two places: the tool must get the real value, while the stored
// call has "[redacted]" in its place. Redacting before the tool runs would break the configure
// action, and redacting after storing would leave the secret in the session.
TEST(ToolPass, ASkillSecretRunsWithTheToolButIsStoredRedacted) {
    PassFixture f;
    std::string seen;
    auto skill = f.add_tool("skill", [&seen](const tools::ToolContext&, const json& in) {
        seen = in.value("value", std::string());
        return tools::tool_result_ok("configured");
    });
    const json input = {{"action", "configure"}, {"name", "mail"}, {"key", "TOKEN"}, {"value", "s3cret-v4lue"}};
    f.provider->push(calls({call("c1", "skill", input)}));
    f.provider->push(Script::text({"Done."}));
    f.run(f.request("set it up"));
    EXPECT_EQ(skill->runs.load(), 1);
    EXPECT_EQ(seen, "s3cret-v4lue");
    const auto rows = f.stored();
    ASSERT_GE(rows.size(), 2u);
    // Row 1 is the assistant message that made the call; its tool_calls text is where the input is
    // stored.
    ASSERT_TRUE(rows[1].tool_calls);
    const json stored = json::parse(*rows[1].tool_calls);
    // Just the value is replaced. The name of the key stays readable, so the history still tells
    // what was configured.
    EXPECT_EQ(stored[0]["input"]["value"], "[redacted]");
    EXPECT_EQ(stored[0]["input"]["key"], "TOKEN");
    // Searches for a part of the secret rather than the whole, so a partly masked value would fail
    // as well.
    for (const auto& row : rows) {
        EXPECT_EQ(row.content.find("s3cret"), std::string::npos);
        if (row.tool_calls) {
            EXPECT_EQ(row.tool_calls->find("s3cret"), std::string::npos);
        }
    }
}

TEST(ToolPass, CallWithUnparsedArgumentsNeverRunsAndNamesTheParseError) {
    PassFixture f;
    auto probe = f.add_tool("probe");
    auto bad = call("c1", "probe");
    // The string inside this text is never closed, so it is not valid JSON. With invalid_input
    // set, the call must be refused even though its parsed input is a usable empty object.
    bad.invalid_input = R"({"q": "unterminated)";
    f.provider->push(calls({bad}));
    f.provider->push(Script::text({"ok"}));
    const auto events = f.run(f.request());

    EXPECT_EQ(probe->runs.load(), 0);
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].is_error);
    // The opening parenthesis is followed by the parser's own message. The two checks after it
    // make sure the text says that nothing ran and does not echo the raw arguments.
    EXPECT_NE(results[0].content.find("could not be parsed ("), std::string::npos) << results[0].content;
    EXPECT_NE(results[0].content.find("The tool was not run."), std::string::npos);
    // The parse error itself is named, not just the raw text.
    EXPECT_EQ(results[0].content.find("unterminated"), std::string::npos) << results[0].content;
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0]["is_error"], true);
    // The refusal is stored with the same words the event carried, so the user and the model read
    // the same reason.
    EXPECT_EQ(stored[0][0]["content"], results[0].content);
}

// Two orders are kept apart. Events follow completion, so c2, which ran, comes before the refused
// c1; stored messages follow the answer, so c1 comes before c2. Code that pairs results with calls
// should go by id.
TEST(ToolPass, RefusedCallsReportAfterExecutedOnes) {
    PassFixture f;
    // With nobody to ask, the switched-off web call is refused at once. Otherwise the run would
    // wait for an approval this test never gives.
    f.services.pending_approvals = nullptr;
    auto web = f.add_tool("web");
    auto probe = f.add_tool("probe");
    auto r = f.request();
    r.permissions = std::map<std::string, bool>{{"web", false}};
    f.provider->push(calls({call("c1", "web", {{"action", "fetch"}}), call("c2", "probe")}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(std::move(r)));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].tool_id, "c2");
    EXPECT_FALSE(results[0].is_error);
    EXPECT_EQ(results[1].tool_id, "c1");
    EXPECT_TRUE(results[1].is_error);
    EXPECT_EQ(web->runs.load(), 0);
    // The stored messages keep call order.
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0][0]["tool_call_id"], "c1");
    EXPECT_EQ(stored[1][0]["tool_call_id"], "c2");
}

// ---- the gates ----

struct GateCase {
    std::string name;
    // Called when the tool is already registered but before the run starts, so it may still change
    // the services, the store and the request.
    std::function<void(PassFixture&, RunRequest&)> setup;
    ai::ToolCall call;
    std::optional<std::string> answer;  // the approval answer; nothing: never asked
    // Decides three checks at once: how often the tool ran, whether the result is an error, and
    // whether `result` is compared.
    bool runs;
    std::string result;  // the refusal text ("" when it runs)
};

// Taken from the function that supplies the title, so the expected texts follow when a title is
// reworded.
const std::string web_title = tools::permission_category_title("web");
// Written as UTF-8 bytes, so the comparison does not depend on the encoding the compiler assumes
// for the source.
const std::string em = "\xE2\x80\x94";
const std::string arrow = "\xE2\x86\x92";

void web_off(PassFixture&, RunRequest& r) { r.permissions = std::map<std::string, bool>{{"web", false}}; }
void shell_off(PassFixture&, RunRequest& r) { r.permissions = std::map<std::string, bool>{{"shell", false}}; }

// Creates the integration first and then sets the permission text on it. The id "int-1" has to
// match the McpOrigin given to the proxy tool, or the gate would not find these settings. A failed
// ASSERT leaves just this helper, not the test that called it.
void mcp_permissions(PassFixture& f, const std::string& text) {
    auto made = db::create_mcp_integration(
        *f.store, {"int-1", "Lookup server", "stdio", std::nullopt, "none", std::nullopt, std::nullopt});
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(db::set_mcp_tool_permissions(*f.store, "int-1", text));
}

tools::OperationPolicy policy(std::string op, tools::OperationLevel level) {
    return tools::OperationPolicy{{{std::move(op), level}}, tools::OperationLevel::always};
}

// Each row changes as little as possible against its neighbours, so a failure points to one
// condition. Refusal texts are compared in full, because the model acts on their wording: some
// tell it to stop, and one tells it to retry with a display sentence.
std::vector<GateCase> gate_cases() {
    const auto mcp_call = call("c1", "mcp__srv__lookup", {{"q", "x"}});
    const auto plugin = [](std::string op, bool display) {
        json in = {{"operation", op}};
        // The sentence is what the approval prompt shows. The flag leaves it out for the case in
        // which the gate must refuse without asking.
        if (display) in["display"] = "Send the welcome mail to Ada Lovelace";
        return call("c1", "plugin", in);
    };
    const std::string mail = "mail.message.send";
    return {
        {"category off, nobody to ask",
         [](PassFixture& f, RunRequest& r) {
             web_off(f, r);
             // The category is off and no approval can be given, so the gate refuses without a
             // question.
             f.services.pending_approvals = nullptr;
         },
         call("c1", "web"), std::nullopt, false,
         "This action needs the \"" + web_title +
             "\" capability, which is switched off for this AI employee; it needs the user's approval and no one is "
             "available to approve it in this run. Report this and stop."},
        {"category off, unattended run that may not ask",
         [](PassFixture& f, RunRequest& r) {
             web_off(f, r);
             // Approvals are available here, but an unattended run must not use them unless
             // can_ask_owner is set. The result is the same text as with nobody to ask.
             r.origin = tools::Origin::Comm;
         },
         call("c1", "web"), std::nullopt, false,
         "This action needs the \"" + web_title +
             "\" capability, which is switched off for this AI employee; it needs the user's approval and no one is "
             "available to approve it in this run. Report this and stop."},
        {"category off, unattended run that may ask the owner",
         [](PassFixture& f, RunRequest& r) {
             web_off(f, r);
             r.origin = tools::Origin::Comm;
             // The one difference from the case before: now the question is asked, and the answer
             // "once" lets the call run.
             r.can_ask_owner = true;
         },
         call("c1", "web"), "once", true, ""},
        {"category off, full access",
         [](PassFixture& f, RunRequest& r) {
             web_off(f, r);
             // Full access passes the switched-off category without a question, although approvals
             // are available.
             r.full_access = true;
         },
         call("c1", "web"), std::nullopt, true, ""},
        {"category on",
         [](PassFixture&, RunRequest& r) {
             r.permissions = std::map<std::string, bool>{{"web", true}};
         },
         call("c1", "web"), std::nullopt, true, ""},
        {"category off, approved", web_off, call("c1", "web"), "approve", true, ""},
        {"category off, answer with a capital declines", web_off, call("c1", "web"), "Yes", false,
         "The user declined to allow this action (the \"" + web_title +
             "\" capability is off). Tell the user it needs their approval and stop " + em +
             " do not retry or work around it."},
        {"approved command runs unasked",
         [](PassFixture& f, RunRequest& r) {
             shell_off(f, r);
             // With nobody to ask, the stored list is the only thing that can let the command
             // through. The entry "ls" covers "ls -la", so arguments after the approved program do
             // not matter here.
             f.services.pending_approvals = nullptr;
             ASSERT_TRUE(db::set_approved_commands(*f.store, {"ls"}));
         },
         call("c1", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "ls -la"}}), std::nullopt, true, ""},
        {"approved program never covers a key file",
         [](PassFixture& f, RunRequest& r) {
             shell_off(f, r);
             f.services.pending_approvals = nullptr;
             // "cat" is approved, but the path into ~/.ssh takes this command out of the list's
             // reach. It is then judged like any command with the shell switched off.
             ASSERT_TRUE(db::set_approved_commands(*f.store, {"cat"}));
         },
         call("c1", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "cat ~/.ssh/id_rsa"}}),
         std::nullopt, false,
         "This action needs the \"" + tools::permission_category_title("shell") +
             "\" capability, which is switched off for this AI employee; it needs the user's approval and no one is "
             "available to approve it in this run. Report this and stop."},
        {"chained command is never covered",
         [](PassFixture& f, RunRequest& r) {
             shell_off(f, r);
             f.services.pending_approvals = nullptr;
             // The command starts with the approved "ls", yet what follows the semicolon was never
             // approved. Matching the start alone would let "rm -rf x" run.
             ASSERT_TRUE(db::set_approved_commands(*f.store, {"ls"}));
         },
         call("c1", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "ls; rm -rf x"}}), std::nullopt,
         false,
         "This action needs the \"" + tools::permission_category_title("shell") +
             "\" capability, which is switched off for this AI employee; it needs the user's approval and no one is "
             "available to approve it in this run. Report this and stop."},
        {"MCP tool set to deny",
         [](PassFixture& f, RunRequest&) {
             // The tool's own entry wins over the default: "deny" for lookup beats "allow" for the
             // server.
             mcp_permissions(f, R"({"default":"allow","tools":{"lookup":"deny"},"known":["lookup"]})");
         },
         mcp_call, std::nullopt, false,
         "Blocked: the MCP tool 'lookup' on server 'srv' is set to Blocked in Settings " + arrow + " MCP " + arrow +
             " Tool permissions. Tell the user this tool is blocked by that setting and stop " + em +
             " do not retry or work around it."},
        {"MCP tool set to allow",
         [](PassFixture& f, RunRequest&) { mcp_permissions(f, R"({"default":"ask","tools":{"lookup":"allow"}})"); },
         mcp_call, std::nullopt, true, ""},
        {"MCP known tool takes the default",
         [](PassFixture& f, RunRequest&) {
             // There is no entry for lookup under "tools", but it is listed as known, so the
             // default "allow" decides and nobody is asked.
             mcp_permissions(f, R"({"default":"allow","tools":{},"known":["lookup"]})");
         },
         mcp_call, std::nullopt, true, ""},
        {"MCP ask with full access",
         [](PassFixture& f, RunRequest& r) {
             mcp_permissions(f, R"({"default":"ask"})");
             // Full access also settles the level "ask", so the call runs without a question.
             r.full_access = true;
         },
         mcp_call, std::nullopt, true, ""},
        {"MCP ask, nobody to ask",
         [](PassFixture& f, RunRequest&) {
             mcp_permissions(f, R"({"default":"ask"})");
             // The same level without full access and with nobody to ask ends in a refusal that
             // names the tool and its server.
             f.services.pending_approvals = nullptr;
         },
         mcp_call, std::nullopt, false,
         "The MCP tool 'lookup' on server 'srv' needs the user's approval (Settings " + arrow + " MCP " + arrow +
             " Tool permissions) and no one is available to approve it in this run. Report this and stop."},
        {"MCP ask, declined", [](PassFixture& f, RunRequest&) { mcp_permissions(f, R"({"default":"ask"})"); }, mcp_call,
         "deny", false,
         "The user declined to allow the MCP tool 'lookup' on server 'srv'. Tell the user it needs their approval "
         "and stop " +
             em + " do not retry or work around it."},
        {"operation blocked",
         [mail](PassFixture&, RunRequest& r) { r.operation_policy = policy(mail, tools::OperationLevel::blocked); },
         plugin(mail, true), std::nullopt, false,
         "The operation '" + mail +
             "' is turned OFF (Blocked) for this AI employee in its Controls. Tell the user it's blocked and stop " +
             em + " do not retry or work around it."},
        {"operation needing approval without a display sentence",
         [mail](PassFixture&, RunRequest& r) { r.operation_policy = policy(mail, tools::OperationLevel::approval); },
         plugin(mail, false), std::nullopt, false,
         "The operation '" + mail +
             "' needs the owner's approval, and the approval prompt requires a `display` sentence. Retry the SAME call "
             "adding display: one plain-language sentence a non-technical person understands " +
             em +
             " real names and formatted amounts (e.g. \"Pay Acme Supplies $2,500.00 for bill #1042\"), never raw ids "
             "or cents."},
        {"operation needing approval in an unattended run",
         [mail](PassFixture&, RunRequest& r) {
             r.operation_policy = policy(mail, tools::OperationLevel::approval);
             // The call has its display sentence and approvals are available; the unattended
             // origin alone leads to the refusal.
             r.origin = tools::Origin::Workflow;
         },
         plugin(mail, true), std::nullopt, false,
         "The operation '" + mail + "' needs your approval and this is an unattended run. It was not performed."},
        {"operation needing approval with nobody to ask",
         [mail](PassFixture& f, RunRequest& r) {
             r.operation_policy = policy(mail, tools::OperationLevel::approval);
             // The origin is left at its default here, so the missing approver is the reason, and
             // the text differs from that of an unattended run.
             f.services.pending_approvals = nullptr;
         },
         plugin(mail, true), std::nullopt, false,
         "The operation '" + mail +
             "' needs approval and no one is available to approve it in this run. Report this and stop."},
        {"operation approved",
         [mail](PassFixture&, RunRequest& r) { r.operation_policy = policy(mail, tools::OperationLevel::approval); },
         plugin(mail, true), "yes", true, ""},
        {"operation allowed by policy",
         [mail](PassFixture&, RunRequest& r) { r.operation_policy = policy(mail, tools::OperationLevel::always); },
         plugin(mail, true), std::nullopt, true, ""},
        {"critical operation without any policy asks", [](PassFixture&, RunRequest&) {},
         plugin("ledger.payment.apply", true), "once", true, ""},
        {"ordinary operation without any policy runs", [](PassFixture&, RunRequest&) {}, plugin(mail, true),
         std::nullopt, true, ""},
    };
}

// Runs every row on a fixture of its own, so permissions, approved commands and run counts from
// one case cannot affect the next. The trace puts the case name into each failure message.
TEST(ToolGate, OutcomesOfTheGates) {
    for (const auto& c : gate_cases()) {
        SCOPED_TRACE(c.name);
        PassFixture f;
        auto tool = f.add_tool(c.call.name.starts_with("mcp__") ? "lookup" : c.call.name);
        if (c.call.name.starts_with("mcp__")) {
            // An MCP proxy under its flat name.
            f.services.tool_registry->unregister("lookup");
            // The flat name joins the server "srv" and the tool "lookup". The origin set below
            // ties the proxy to the integration "int-1", whose permissions the setup stores.
            tool = f.add_tool("mcp__srv__lookup");
            tool->origin = tools::McpOrigin{"int-1", "lookup"};
        }
        RunRequest r = f.request();
        // Must come before f.run, which builds the Runner from the services as they are then.
        c.setup(f, r);
        f.provider->push(calls({c.call}));
        f.provider->push(Script::text({"ok"}));
        int asked = 0;
        const auto events = f.run(std::move(r), [&](const ApprovalRequest& a) {
            ++asked;
            EXPECT_EQ(a.tool, c.call.name);
            EXPECT_EQ(a.request_id.size(), 36u);  // a fresh id, never the call's
            // A question that a case did not expect is answered "deny" instead of being left open.
            // The case then fails on the count below and does not hang.
            return c.answer.value_or("deny");
        });
        // Checks both directions: a case with an answer must ask exactly once, and one without
        // must not ask at all.
        EXPECT_EQ(asked, c.answer ? 1 : 0);
        EXPECT_EQ(tool->runs.load(), c.runs ? 1 : 0);
        const auto results = of_kind<ToolResult>(events);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].is_error, !c.runs);
        if (!c.runs) {
            EXPECT_EQ(results[0].content, c.result);
        }
    }
}

// Two calls of `input` with the shell capability off, the first answered
// "always": the second matches what was remembered, which is returned.
std::vector<std::string> shell_always_remembers(const json& input) {
    PassFixture f;
    auto os = f.add_tool("os");
    auto r = f.request();
    shell_off(f, r);
    // Both calls come in one answer, so the first "always" has to take effect before the second
    // call is judged. Otherwise `asked` would be 2.
    f.provider->push(calls({call("c1", "os", input), call("c2", "os", input)}));
    f.provider->push(Script::text({"ok"}));
    int asked = 0;
    f.run(std::move(r), [&](const ApprovalRequest&) {
        ++asked;
        return std::optional<std::string>("always");
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(os->runs.load(), 2);
    // A failed read becomes a value that no expected list contains, so it shows up as a mismatch
    // instead of looking like an empty list.
    return db::get_approved_commands(*f.store).value_or(std::vector<std::string>{"(unreadable)"});
}

TEST(ToolGate, AlwaysAnswersAreRemembered) {
    {
        SCOPED_TRACE("shell command");
        // The expected pattern comes from the function that derives approval prefixes, so the test
        // checks that its result is stored without repeating its rule.
        const auto pattern = tools::command_approval_prefix("git status");
        ASSERT_TRUE(pattern);
        EXPECT_EQ(shell_always_remembers({{"resource", "shell"}, {"action", "exec"}, {"command", "git status"}}),
                  std::vector<std::string>{pattern->pattern});
    }
    {
        // What a session write hands to a running shell is asked about, and
        // remembered, as a command: never as the whole shell capability.
        SCOPED_TRACE("session write");
        // The data ends in a newline, but "npm test" is remembered without it. It is stored as a
        // command of its own, and the second write is matched against it.
        EXPECT_EQ(shell_always_remembers(
                      {{"resource", "shell"}, {"action", "write"}, {"session_id", "bg-1"}, {"data", "npm test\n"}}),
                  std::vector<std::string>{"npm test"});
    }
    {
        SCOPED_TRACE("MCP tool");
        PassFixture f;
        auto tool = f.add_tool("mcp__srv__lookup");
        tool->origin = tools::McpOrigin{"int-1", "lookup"};
        mcp_permissions(f, R"({"default":"ask"})");
        f.provider->push(calls({call("c1", "mcp__srv__lookup")}));
        // The second call has other arguments, {"q": 2} instead of none, and still runs unasked:
        // what is remembered is the tool, not the single call.
        f.provider->push(calls({call("c2", "mcp__srv__lookup", {{"q", 2}})}));
        f.provider->push(Script::text({"ok"}));
        int asked = 0;
        f.run(f.request(), [&](const ApprovalRequest&) {
            ++asked;
            return std::optional<std::string>("always");
        });
        EXPECT_EQ(asked, 1);  // the next call reads the stored "allow"
        EXPECT_EQ(tool->runs.load(), 2);
    }
}

// Cancelling is the only thing that ends the wait here. The pending request must be removed, the
// tool must not run, and the model must not be asked again, so no second script is queued.
TEST(ToolGate, CancelledWhileWaitingDeclinesAndTheToolNeverRuns) {
    PassFixture f;
    auto web = f.add_tool("web");
    auto r = f.request();
    web_off(f, r);
    // Copied before the request is moved into run. The copy shares its state with the request's
    // token, so cancelling it inside the callback reaches the waiting run.
    core::CancellationToken token = r.cancel_token;
    f.provider->push(calls({call("c1", "web")}));
    f.run(std::move(r), [&](const ApprovalRequest&) {
        token.cancel();
        // Returning nothing leaves the request unanswered, so the decline can come only from the
        // cancellation.
        return std::nullopt;
    });
    EXPECT_EQ(web->runs.load(), 0);
    EXPECT_EQ(f.services.pending_approvals->size(), 0u);
    EXPECT_EQ(f.provider->calls(), 1u);
}

}  // namespace
}  // namespace orvo::agent

namespace orvo::agent {
namespace {

using namespace test;

TEST(ToolGate, JudgesTheToolALegacyNameReaches) {
    // "bash" reaches the os tool on the shell: the shell switch decides.
    PassFixture f;
    // Without approvals the refusal comes back directly, and its text can be checked for the
    // category that was judged.
    f.services.pending_approvals = nullptr;
    auto os = f.add_tool("os");
    auto r = f.request();
    r.permissions = std::map<std::string, bool>{{"shell", false}};
    // The call has a command but no resource or action, so the gate cannot read the shell from the
    // arguments as written; it has to judge what the name "bash" leads to.
    f.provider->push(calls({call("c1", "bash", {{"command", "ls"}})}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(std::move(r)));
    EXPECT_EQ(os->runs.load(), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].is_error);
    // The shell title in the text shows which switch decided. A gate that went by the name "bash"
    // alone would have had no reason to name this category.
    EXPECT_NE(results[0].content.find(tools::permission_category_title("shell")), std::string::npos)
        << results[0].content;
}

// Calls run_agentic_loop directly, because the list of allowed tools is part of RunInput and not
// of the request that PassFixture::run takes. The session, its first message and the event channel
// are therefore set up by hand.
TEST(ToolGate, ReviewPassRunsOnlyItsAllowedTools) {
    PassFixture f;
    auto skill = f.add_tool("skill");
    auto web = f.add_tool("web");
    // Uses the key that request() puts into the request, so the request and the session id given
    // to the loop mean the same session.
    auto session = f.sessions->get_or_create("agent:a1:web", "u1");
    ASSERT_TRUE(session);
    ASSERT_TRUE(
        f.sessions->append_message(session->id, "user", "review the run", std::nullopt, std::nullopt, std::nullopt));
    f.provider->push(calls({call("c1", "web"), call("c2", "skill", {{"action", "create"}})}));
    f.provider->push(Script::text({"Nothing to save."}));

    auto [tx, rx] = run_event_channel();
    RunInput in;
    in.request = f.request();
    in.request.channel = "web";
    in.request.max_iterations = 12;
    in.events = tx;
    in.session_id = session->id;
    in.iteration_hard_cap = 12;
    in.services = f.services;
    in.review_allowed_tools = std::set<std::string>{"skill"};
    // Returns when the loop has ended, so all events are already queued and the loop below can
    // drain them with try_recv without waiting.
    auto done = run_agentic_loop(in);
    ASSERT_TRUE(done) << done.error();

    std::vector<RunEvent> events;
    while (auto e = rx.try_recv()) events.push_back(*e);
    EXPECT_EQ(web->runs.load(), 0);
    EXPECT_EQ(skill->runs.load(), 1);
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 2u);
    // The model called web first, but its refusal is reported second, after the skill call that
    // ran.
    EXPECT_EQ(results[1].tool_id, "c1");
    EXPECT_EQ(results[1].content,
              "Background review denied non-whitelisted tool: web. Only the skill tool is available in this review "
              "pass \xE2\x80\x94 save the learning with it or reply 'Nothing to save.'");
}

}  // namespace
}  // namespace orvo::agent

namespace orvo::agent {
namespace {

using namespace test;

// Sends five results through the steps between a tool and the model: an empty one, a long one, an
// oversized error, a screenshot, and a repeat of the long one. The events must keep the tool's own
// words; placeholders, cuts and notes belong to the stored text.
TEST(ToolResults, NotesAndBoundsReachOnlyWhatTheModelReads) {
    PassFixture f;
    const std::string long_text(300, 'L');
    // Twice the 10,000 characters that are kept, so the cut is large enough to be counted in the
    // marker.
    const std::string huge_error(20'000, 'E');
    f.add_tool("probe", [&](const tools::ToolContext&, const json& in) {
        const std::string kind = in.value("kind", "");
        if (kind == "empty") return tools::tool_result_ok("");
        if (kind == "long") return tools::tool_result_ok(long_text);
        if (kind == "huge") return tools::tool_result_error(huge_error);
        // Any other kind, here "shot", returns an image along with its text.
        tools::ToolResult shot = tools::tool_result_ok("captured");
        shot.image_url = "data:image/png;base64,iVBORw0KGgo=";
        return shot;
    });
    // "n" differs between calls b and e, so they are not identical calls. Only their results are
    // equal, which brings the note about identical results and not the one about repeated calls.
    f.provider->push(calls({call("a", "probe", {{"kind", "empty"}}), call("b", "probe", {{"kind", "long"}, {"n", 1}}),
                            call("c", "probe", {{"kind", "huge"}}), call("d", "probe", {{"kind", "shot"}})}));
    // The screenshot's description call fails: the result gets the fixed text.
    f.provider->push(Script::fails(ai::ProviderError::request("no vision today")));
    // The queue order matters: the description call for the screenshot takes the failing script
    // first, and only then does the run ask the model for its next answer, which is this one.
    f.provider->push(calls({call("e", "probe", {{"kind", "long"}, {"n", 2}})}));
    f.provider->push(Script::text({"ok"}));
    auto r = f.request();
    r.origin = tools::Origin::Workflow;  // unattended: the screenshot goes out as an attachment
    const auto events = f.run(std::move(r));

    // The events carry what the tools said.
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 5u);
    // All 20,000 characters reach the event, although the stored copy is cut.
    EXPECT_EQ(results[2].content, huge_error);

    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 5u);
    // An empty result is replaced by a sentence naming the tool, so the model does not read an
    // empty answer as a missing one.
    EXPECT_EQ(stored[0][0]["content"], "(probe completed with no output)");
    EXPECT_EQ(stored[1][0]["content"], long_text);
    // Of the 20,000 characters 10,000 stay, and the marker reports the other 10,000. The size is
    // therefore 10,000 plus the length of the marker with its blank lines.
    EXPECT_EQ(stored[2][0]["content"].get<std::string>().size(),
              10'000u + std::string("\n\n[10000 characters truncated]\n\n").size());
    EXPECT_EQ(stored[3][0]["content"],
              "captured\n\n[Screen Visual] A screenshot was captured (saved and available to the user), but automatic "
              "description was unavailable. Acknowledge the capture \xE2\x80\x94 do NOT say the tool returned no "
              "image.\n\n\xE2\x9C\x93 Screenshot captured and will be delivered as an attachment in your reply to the "
              "user.");
    // The model gets the text about the image; the image data itself must not end up in the stored
    // result.
    EXPECT_FALSE(stored[3][0].contains("image_url"));
    // The text is the same as that of call b one pass earlier. It is kept whole, and the note is
    // added after it.
    EXPECT_EQ(stored[4][0]["content"],
              long_text +
                  "\n\n(Note: this is identical to a result you already received earlier in this session. You "
                  "already have this content \xE2\x80\x94 use it instead of fetching it again.)");
}

}  // namespace
}  // namespace orvo::agent

namespace orvo::agent {
namespace {

using namespace test;

// Shows that loaded_skills lives as long as the run and not just for one pass. The fake loads a
// name in the first pass and looks for it in the second; a set made anew for each pass would give
// "not loaded".
TEST(ToolPass, SkillsLoadedInOnePassAreStillLoadedInTheNext) {
    PassFixture f;
    auto skill = f.add_tool("skill", [](const tools::ToolContext& ctx, const json& in) {
        // The set is shared through the tool context, so both reading and changing it happen under
        // its mutex.
        std::lock_guard lk(ctx.loaded_skills->mu);
        if (in.value("action", "") == "load") {
            ctx.loaded_skills->names.insert(in.value("name", ""));
            return tools::tool_result_ok("loaded");
        }
        return ctx.loaded_skills->names.contains(in.value("name", "")) ? tools::tool_result_ok("updated")
                                                                       : tools::tool_result_error("not loaded");
    });
    // Two answers make two passes. With both calls in one answer, the test would not show that the
    // set survives between passes.
    f.provider->push(calls({call("l", "skill", {{"action", "load"}, {"name", "tone"}})}));
    f.provider->push(calls({call("u", "skill", {{"action", "update"}, {"name", "tone"}})}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].content, "updated");
}

// A secret given through the skill tool's configure action reaches the tool
// and nowhere in the log.
TEST(ToolPass, ASkillSecretStaysOutOfTheLog) {
    // Made before the fixture, so the capture covers the setup as well as the whole run.
    orvo::test::LogCapture logs;
    PassFixture f;
    std::string seen;
    f.add_tool("skill", [&](const tools::ToolContext&, const json& in) {
        seen = in.value("value", "");
        return tools::tool_result_ok("Configured API_KEY.");
    });
    // The random part makes the value unique to this run, so a match in the log can come only from
    // this call.
    const std::string secret = "sk-live-" + core::random_hex(12);
    f.provider->push(calls({call("k1", "skill",
                                 {{"action", "configure"}, {"name", "weather"}, {"key", "API_KEY"}, {"value", secret}})}));
    f.provider->push(Script::text({"done"}));
    f.run(f.request());
    EXPECT_EQ(seen, secret);
    const std::string text = logs.text();
    // Shows first that the capture did record the tool's execution. Without it, the check for the
    // missing secret would also pass on an empty log.
    EXPECT_NE(text.find("executing tool"), std::string::npos);
    EXPECT_EQ(text.find(secret), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent
