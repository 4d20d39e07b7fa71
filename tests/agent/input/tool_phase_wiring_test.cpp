// The tool phase's calls into the plugin hooks, the steering pass, the
// screenshot describer and the batch summary, in runs of the turn loop with
// fake tools, in-process hooks and a scripted provider.
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/input/image_descriptions.h"
#include "agent/memory/memory_tasks.h"
#include "agent/prompt/system_prompt.h"
#include "agent/sessions/stop_request.h"
#include "agent/text_util.h"
#include "agent/tool_calls/tool_summary.h"
#include "db/agent_queries.h"
#include "qapp/hooks/hook_registry.h"
#include "support/fake_hook.h"
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;
using orvo::test::FakeHook;
using qapp::FilterOutcome;
using qapp::HookKind;

struct HookedFixture : PassFixture {
    HookedFixture() { services.hooks = hooks; }
    void add_hook(std::string_view point, std::shared_ptr<FakeHook> hook, HookKind kind = HookKind::Filter) {
        ASSERT_TRUE(hooks->register_hook(point, "plugin", std::move(hook), 0, kind));
    }
    std::string session_id() { return *sessions->session_id_for_key("agent:a1:web"); }

    std::shared_ptr<qapp::HookRegistry> hooks = std::make_shared<qapp::HookRegistry>();
};

// The trailing user messages of a request that are not stored: reminders
// and directives, in order.
std::vector<std::string> injected(const ai::ChatRequest& r) {
    std::vector<std::string> out;
    for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it) {
        if (it->role != "user" || !it->content.starts_with("<system-reminder>")) break;
        out.insert(out.begin(), it->content);
    }
    return out;
}

// ---- tool.pre_execute ----

TEST(ToolPhaseHooks, PreExecuteAnswersDecideWhatRuns) {
    struct Case {
        std::string name;
        std::string answer;
        bool runs;
        std::string tool_saw;  // the q the tool got
        std::string result;    // what the model reads
    };
    const Case cases[] = {
        {"blocked with its text", R"({"blocked":true,"blocked_message":"Not on Fridays."})", false, "",
         "Not on Fridays."},
        {"blocked without text", R"({"blocked":true})", false, "", "Blocked by plugin hook"},
        {"array form", R"([true, "No."])", false, "", "No."},
        {"a new input", R"({"input":{"q":"y"}})", true, "y", "saw y"},
        {"a block wins over a new input", R"({"blocked":true,"input":{"q":"y"}})", false, "", "Blocked by plugin hook"},
        {"a null input changes nothing", R"({"input":null})", true, "x", "saw x"},
        {"the payload unchanged", "", true, "x", "saw x"},
        {"not JSON", "keep going", true, "x", "saw x"},
        {"blocked given as text", R"({"blocked":"yes"})", true, "x", "saw x"},
        {"a repeated key", R"({"blocked":true,"blocked":false})", true, "x", "saw x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookedFixture f;
        std::string saw;
        auto probe = f.add_tool("probe", [&](const tools::ToolContext&, const json& in) {
            saw = in.value("q", "");
            return tools::tool_result_ok("saw " + saw);
        });
        auto hook = std::make_shared<FakeHook>([&](const std::string& payload) {
            return FilterOutcome{c.answer.empty() ? payload : c.answer, false};
        });
        f.add_hook("tool.pre_execute", hook);
        f.provider->push(calls({call("c1", "probe", {{"q", "x"}})}));
        f.provider->push(Script::text({"done"}));
        const auto events = f.run(f.request());

        EXPECT_EQ(probe->runs.load(), c.runs ? 1 : 0);
        EXPECT_EQ(saw, c.tool_saw);
        const auto results = of_kind<ToolResult>(events);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].content, c.result);
        EXPECT_EQ(results[0].is_error, !c.runs);
        ASSERT_EQ(hook->payloads().size(), 1u);
        EXPECT_EQ(hook->payloads()[0],
                  R"({"tool_name":"probe","input":{"q":"x"},"session_id":")" + f.session_id() + R"("})");

        // The model reads the hook's text as the call's result; the stored
        // assistant turn keeps the input the model sent.
        const auto sent = f.provider->requests();
        ASSERT_EQ(sent.size(), 2u);
        bool seen = false;
        for (const auto& m : sent[1].messages) {
            if (m.role == "tool" && m.tool_results) seen = (*m.tool_results)[0]["content"] == c.result;
        }
        EXPECT_TRUE(seen);
        const auto rows = f.stored();
        ASSERT_GE(rows.size(), 2u);
        ASSERT_TRUE(rows[1].tool_calls);
        EXPECT_EQ(json::parse(*rows[1].tool_calls)[0]["input"], (json{{"q", "x"}}));
    }
}

TEST(ToolPhaseHooks, ABlockedCallSkipsTheApprovalAndOthersOfTheBatchRun) {
    HookedFixture f;
    auto guarded = f.add_tool("guarded");
    auto free = f.add_tool("free");
    f.add_hook("tool.pre_execute", std::make_shared<FakeHook>([](const std::string& payload) {
                   if (payload.find(R"("tool_name":"guarded")") != std::string::npos) {
                       return FilterOutcome{R"({"blocked":true,"blocked_message":"Refused by policy."})", false};
                   }
                   return FilterOutcome{payload, false};
               }));
    f.provider->push(calls({call("a", "guarded"), call("b", "free")}));
    f.provider->push(Script::text({"ok"}));
    const auto events = f.run(f.request());
    EXPECT_EQ(guarded->runs.load(), 0);
    EXPECT_EQ(free->runs.load(), 1);
    // The refused call reports after the executed one.
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].tool_id, "b");
    EXPECT_EQ(results[1].tool_id, "a");
    EXPECT_EQ(results[1].content, "Refused by policy.");
    EXPECT_TRUE(results[1].is_error);
}

// ---- tool.post_execute and agent.turn ----

TEST(ToolPhaseHooks, PostExecuteSeesEachResultAndAgentTurnTheBatch) {
    HookedFixture f;
    f.add_tool("probe", [](const tools::ToolContext&, const json& in) {
        if (in.value("fail", false)) return tools::tool_result_error("it broke");
        return tools::tool_result_ok("fine");
    });
    auto post = std::make_shared<FakeHook>();
    auto turn = std::make_shared<FakeHook>();
    f.add_hook("tool.post_execute", post, HookKind::Action);
    f.add_hook("agent.turn", turn, HookKind::Action);
    f.provider->push(calls({call("a", "probe"), call("b", "probe", {{"fail", true}})}));
    f.provider->push(calls({call("c", "probe", {{"n", 1}})}));
    f.provider->push(Script::text({"ok"}));
    auto r = f.request();
    r.requested_tools = {"web"};
    (void)f.run(r);
    const std::string id = f.session_id();
    EXPECT_EQ(post->payloads(),
              (std::vector<std::string>{
                  R"({"tool_name":"probe","result":"fine","is_error":false,"session_id":")" + id + R"("})",
                  R"({"tool_name":"probe","result":"it broke","is_error":true,"session_id":")" + id + R"("})",
                  R"({"tool_name":"probe","result":"fine","is_error":false,"session_id":")" + id + R"("})"}));
    // One per tool batch, then the text answer's.
    EXPECT_EQ(
        turn->payloads(),
        (std::vector<std::string>{
            R"({"session_id":")" + id +
                R"(","turn":1,"tool_calls":["probe","probe"],"total_tool_calls":["web","probe","probe"],"has_active_task":false})",
            R"({"session_id":")" + id +
                R"(","turn":2,"tool_calls":["probe"],"total_tool_calls":["web","probe","probe","probe"],"has_active_task":false})",
            R"({"session_id":")" + id +
                R"(","turn":3,"tool_calls":[],"total_tool_calls":["web","probe","probe","probe"],"has_active_task":false})"}));
}

// ---- steering.generate and message.pre_send ----

TEST(RequestHooks, DirectivesComeBeforeTheRemindersAndPreSendReplacesTheSystemText) {
    HookedFixture f;
    auto steer = FakeHook::answering(
        R"({"directives":[{"content":"Be brief. ","label":"Style"},{"content":"Cite files."},["Bare.",""]]})");
    auto pre_send = std::make_shared<FakeHook>([](const std::string&) {
        return FilterOutcome{R"({"system_prompt":"Replaced system text."})", false};
    });
    f.add_hook("steering.generate", steer);
    f.add_hook("message.pre_send", pre_send);
    f.provider->push(Script::text({"hi"}));
    (void)f.run(f.request("hello"));

    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto extra = injected(sent[0]);
    ASSERT_EQ(extra.size(), 4u);
    EXPECT_EQ(extra[0], wrap_system_reminder("Style: Be brief."));
    EXPECT_EQ(extra[1], wrap_system_reminder("Hook: Cite files."));
    EXPECT_EQ(extra[2], wrap_system_reminder("Bare."));
    EXPECT_NE(extra[3].find("Message sent at "), std::string::npos) << extra[3];
    EXPECT_EQ(steer->payloads(),
              std::vector<std::string>{R"({"session_id":")" + f.session_id() + R"(","iteration":1})"});

    // The replacement is sent; the cache breakpoints stay those of the
    // composed prompt.
    EXPECT_EQ(sent[0].system, "Replaced system text.");
    EXPECT_FALSE(sent[0].cache_breakpoints.empty());
    EXPECT_EQ(sent[0].cache_breakpoints, prompt::cache_breakpoints(sent[0].static_system));
    ASSERT_EQ(pre_send->payloads().size(), 1u);
    const json payload = json::parse(pre_send->payloads()[0]);
    EXPECT_NE(payload["system_prompt"].get<std::string>().find(sent[0].static_system), std::string::npos);
    EXPECT_EQ(payload["message_count"], sent[0].messages.size());
}

TEST(RequestHooks, UnreadableAnswersChangeNothing) {
    struct Case {
        std::string name;
        std::string steering;
        std::string pre_send;
    };
    const Case cases[] = {
        {"a text priority drops every directive",
         R"({"directives":[{"content":"a"},{"content":"b","priority":"urgent"}]})", R"({"system_prompt":""})"},
        {"trailing text", R"({"directives":[{"content":"a"}]} x)", R"({"system_prompt":"x"} y)"},
        {"no directives member", R"({"other":1})", R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookedFixture f;
        f.add_hook("steering.generate", FakeHook::answering(c.steering));
        f.add_hook("message.pre_send", FakeHook::answering(c.pre_send));
        f.provider->push(Script::text({"hi"}));
        (void)f.run(f.request("hello"));
        const auto sent = f.provider->requests();
        ASSERT_EQ(sent.size(), 1u);
        const auto extra = injected(sent[0]);
        ASSERT_EQ(extra.size(), 1u);
        EXPECT_NE(extra[0].find("Message sent at "), std::string::npos);
        EXPECT_TRUE(sent[0].system.starts_with(sent[0].static_system));
    }
}

// ---- the steering pass after a batch ----

TEST(BatchSteering, ThreeIdenticalCallsBringTheDuplicateCallReminder) {
    PassFixture f;
    // Failed results, so that no nudge about reading results comes first.
    f.add_tool("probe", [](const tools::ToolContext&, const json&) { return tools::tool_result_error("not yet"); });
    for (int i = 0; i < 3; ++i) f.provider->push(calls({call("c" + std::to_string(i), "probe", {{"q", "x"}})}));
    f.provider->push(Script::text({"done"}));
    (void)f.run(f.request());
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(injected(sent[3]),
              std::vector<std::string>{wrap_system_reminder(
                  "You have called probe with identical arguments 3 times. The result will not change. Try a "
                  "different approach: different parameters, a different tool, or summarize what you know and "
                  "respond to the user.")});
    EXPECT_TRUE(injected(sent[1]).empty());
    EXPECT_TRUE(injected(sent[2]).empty());
}

TEST(BatchSteering, IterationNineOfTenBringsTheBudgetWarning) {
    PassFixture f;
    f.add_tool("probe");
    // Eight text turns the minimum keeps going, a tool turn, the answer.
    for (int i = 0; i < 8; ++i) f.provider->push(Script::text({"working"}));
    f.provider->push(calls({call("c9", "probe")}));
    f.provider->push(Script::text({"done"}));
    auto r = f.request();
    r.max_iterations = 10;
    r.min_iterations = 10;
    (void)f.run(r);
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(injected(sent[9]),
              std::vector<std::string>{wrap_system_reminder(
                  "BUDGET WARNING: Iteration 9/10. Only 1 left. Provide your final answer NOW. No more tool calls "
                  "unless absolutely critical.")});
}

TEST(BatchSteering, NoTwoConsecutiveRequestsCarryANudge) {
    PassFixture f;
    f.add_tool("probe", [](const tools::ToolContext&, const json&) { return tools::tool_result_error("failed"); });
    // Nine batches of the same failing call: repetitions, failures and the
    // budget all ask for a nudge.
    for (int i = 1; i <= 9; ++i) f.provider->push(calls({call("c" + std::to_string(i), "probe", {{"q", "x"}})}));
    f.provider->push(Script::text({"done"}));
    auto r = f.request();
    r.max_iterations = 10;
    (void)f.run(r);
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 10u);
    std::size_t nudged = 0;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const bool now = !injected(sent[i]).empty();
        nudged += now ? 1 : 0;
        if (i > 1) {
            EXPECT_FALSE(now && !injected(sent[i - 1]).empty()) << "requests " << i << " and " << i + 1;
        }
        EXPECT_LE(injected(sent[i]).size(), 1u);
    }
    EXPECT_GE(nudged, 3u);
}

// The identity reminder after the eighth reply names the agent from its
// record and quotes the first sentence of its soul.
TEST(BatchSteering, TheIdentityReminderQuotesTheAgentsSoul) {
    PassFixture f;
    ASSERT_TRUE(db::create_agent(*f.store, "a1", std::nullopt, "Ada", "", "", "{}", std::nullopt, std::nullopt));
    ASSERT_TRUE(db::update_agent(*f.store, "a1",
                                 {.name = "Ada",
                                  .description = "",
                                  .agent_md = "",
                                  .frontmatter = "{}",
                                  .soul = "\n  Calm and exact. Never rushed.\nSecond line."}));
    f.add_tool("probe");
    // Eight replies the minimum keeps going, a tool turn, the answer.
    for (int i = 0; i < 8; ++i) f.provider->push(Script::text({"working"}));
    f.provider->push(calls({call("c9", "probe")}));
    f.provider->push(Script::text({"done"}));
    auto r = f.request();
    r.max_iterations = 30;
    r.min_iterations = 10;
    (void)f.run(r);
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(injected(sent[9]), std::vector<std::string>{wrap_system_reminder(
                                     "You are Ada \xE2\x80\x94 Calm and exact. Stay in character \xE2\x80\x94 keep "
                                     "your established voice, personality, and boundaries. Don't slip into a "
                                     "generic assistant tone.")});
}

// ---- cached tool documentation ----

TEST(BatchReferenceDocs, DocumentationResultsReachTheNextRequestsSystemText) {
    PassFixture f;
    const std::string manual = "Usage: report --from <date> --to <date>. " + std::string(80, '.');
    f.add_tool("skill", [&](const tools::ToolContext&, const json&) { return tools::tool_result_ok(manual); });
    f.provider->push(calls({call("s1", "skill", {{"action", "docs"}, {"name", "reports"}})}));
    f.provider->push(Script::text({"done"}));
    (void)f.run(f.request());
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string head = "\n\n---\n[Reference Documentation \xE2\x80\x94 cached from earlier tool calls]\n";
    EXPECT_EQ(sent[0].system.find(head), std::string::npos);
    EXPECT_NE(sent[1].system.find(head + "[skill:reports]\n" + manual), std::string::npos) << sent[1].system;
}

// ---- the user's stop request while tools run ----

TEST(ToolPhaseStop, AStopTypedWhileToolsRunEndsTheRun) {
    PassFixture f;
    int runs = 0;
    f.add_tool("probe", [&](const tools::ToolContext& ctx, const json&) {
        // The user writes "stop" while the first batch runs.
        if (++runs == 1) {
            EXPECT_TRUE(
                f.sessions->append_message(ctx.session_id, "user", "stop", std::nullopt, std::nullopt, std::nullopt));
        }
        return tools::tool_result_ok("step " + std::to_string(runs));
    });
    for (int i = 0; i < 5; ++i) f.provider->push(calls({call("c" + std::to_string(i), "probe", {{"n", i}})}));
    const auto events = f.run(f.request());
    // Iteration 2 still calls the model; iteration 3 stops before its call.
    EXPECT_EQ(f.provider->calls(), 2u);
    EXPECT_EQ(runs, 2);
    const auto notices = of_kind<ControlNotice>(events);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Stopped at your request.");
    EXPECT_EQ(notices[0].stop_reason, "user_requested_stop");
    EXPECT_TRUE(is_done(events.back()));
}

// ---- screenshots ----

TEST(BatchScreenshots, TheNextRequestsProviderDescribesAScreenshot) {
    PassFixture f;
    f.add_tool("shot", [](const tools::ToolContext&, const json&) {
        tools::ToolResult r = tools::tool_result_ok("captured");
        r.image_url = "data:image/png;base64,iVBORw0KGgo=";
        return r;
    });
    f.provider->push(calls({call("s1", "shot")}));
    f.provider->push(Script::text({"A login ", "form."}));  // the description
    f.provider->push(Script::text({"I see it."}));
    auto r = f.request();
    r.model_override = "scripted/eye-1";
    (void)f.run(std::move(r));
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].system, screenshot_prompt);
    // The run's own model on the run's provider.
    EXPECT_EQ(sent[0].model, "eye-1");
    EXPECT_EQ(sent[1].model, "eye-1");
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0]["content"], "captured\n\n[Screen Visual]\nA login form.");
    EXPECT_FALSE(stored[0][0].contains("image_url"));
}

// ---- the batch summary ----

// A provider that answers the batch summary's side call itself and leaves
// every other request to the scripted one, so the detached summary never
// takes a turn's answer.
class SummaryAwareProvider final : public ai::Provider {
public:
    SummaryAwareProvider(std::shared_ptr<ScriptedProvider> turns, Script summary)
        : turns_(std::move(turns)), summary_(std::move(summary)) {}
    std::string id() const override { return turns_->id(); }
    std::string name() const override { return turns_->name(); }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return true; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        if (request.system != tool_summary_instruction) return turns_->stream(request);
        {
            std::lock_guard lk(mu_);
            summary_requests_.push_back(request);
        }
        auto [tx, rx] = ai::make_stream_channel();
        for (auto& e : summary_.events) (void)tx.send(e);
        return std::move(rx);
    }
    std::vector<ai::ChatRequest> summary_requests() const {
        std::lock_guard lk(mu_);
        return summary_requests_;
    }

private:
    std::shared_ptr<ScriptedProvider> turns_;
    Script summary_;
    mutable std::mutex mu_;
    std::vector<ai::ChatRequest> summary_requests_;
};

struct SummaryFixture : PassFixture {
    explicit SummaryFixture(Script summary) {
        services.tool_batch_summaries = true;
        aware = std::make_shared<SummaryAwareProvider>(provider, std::move(summary));
        services.providers->replace({aware});
    }
    // Every event until the channel closes: the summary may come after Done.
    std::vector<RunEvent> run_all(RunRequest r) {
        Runner runner(services);
        auto rx = runner.run(std::move(r));
        EXPECT_TRUE(rx);
        std::vector<RunEvent> out;
        if (!rx) return out;
        while (true) {
            auto e = rx->recv_for(std::chrono::seconds(60));
            if (!e) {
                EXPECT_EQ(e.error(), core::RecvError::Closed);
                return out;
            }
            out.push_back(*e);
        }
    }
    std::shared_ptr<SummaryAwareProvider> aware;
};

TEST(BatchSummary, TheTrimmedSentenceReachesTheClients) {
    SummaryFixture f(Script::text({" Read the ", "config. "}));
    f.add_tool("lookup", [](const tools::ToolContext&, const json&) { return tools::tool_result_ok("port=8080"); });
    f.provider->push(Script::answer({ai::StreamEvent::text_delta("Let me look."),
                                     ai::StreamEvent::tool(call("r1", "lookup", {{"path", "app.conf"}})),
                                     ai::StreamEvent::done("tool_calls")}));
    f.provider->push(Script::text({"It listens on 8080."}));
    const auto events = f.run_all(f.request());
    const auto summaries = of_kind<ToolSummary>(events);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].summary, "Read the config.");
    const auto asked = f.aware->summary_requests();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].messages.size(), 1u);
    EXPECT_EQ(asked[0].messages[0].content,
              "Intent: Let me look.\n- lookup | in: {\"path\":\"app.conf\"} | out: port=8080\n");
    // The run's own requests took the scripted answers in order.
    EXPECT_EQ(f.provider->calls(), 2u);
}

TEST(BatchSummary, TextFollowedByAnErrorGivesNone) {
    Script broken;
    broken.events = {ai::StreamEvent::text_delta("Read"), ai::StreamEvent::failure("overloaded")};
    SummaryFixture f(std::move(broken));
    f.add_tool("read");
    f.provider->push(calls({call("r1", "read")}));
    f.provider->push(Script::text({"ok"}));
    const auto events = f.run_all(f.request());
    EXPECT_TRUE(of_kind<ToolSummary>(events).empty());
    EXPECT_EQ(f.aware->summary_requests().size(), 1u);
}

// The shutdown's drain of background work waits for a summary still being
// written: once it returns, the sentence has been sent.
TEST(BatchSummary, TheShutdownDrainWaitsForAPendingSummary) {
    auto provider = std::make_shared<ScriptedProvider>("p");
    std::atomic<bool> draining{false};
    Script held = Script::text({"Checked the disk."});
    held.while_answering = [&] { draining.wait(false); };
    provider->push(std::move(held));
    auto [tx, rx] = run_event_channel();
    ToolBatch batch;
    batch.calls.push_back(call("1", "probe"));
    batch.results.push_back("ok");
    start_tool_batch_summary({provider}, std::move(batch), "p/m", tx);
    tx.reset();

    std::thread shutdown([&] {
        draining = true;
        draining.notify_all();
        memory::drain_in_flight_tasks(std::chrono::seconds(30));
    });
    shutdown.join();
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    const auto* summary = std::get_if<ToolSummary>(&*e);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->summary, "Checked the disk.");
}

TEST(BatchSummary, CredentialShapedValuesAreWithheld) {
    struct Case {
        std::string name;
        json input;
        std::string result;
        std::string line;
    };
    const Case cases[] = {
        {"a key in the result",
         {{"path", "creds"}},
         "aws_key=AKIAIOSFODNN7EXAMPLE",
         "- os | in: {\"path\":\"creds\"} | out: (withheld)\n"},
        {"a password in the input",
         {{"cmd", "login --password=hunter2222"}, {"user", "ann"}},
         "logged in",
         "- os | in: {\"cmd\":\"(withheld)\",\"user\":\"ann\"} | out: logged in\n"},
        {"nested input values",
         {{"env", {{"list", json::array({"ok", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"})}}}},
         "set",
         "- os | in: {\"env\":{\"list\":[\"ok\",\"(withheld)\"]}} | out: set\n"},
        {"plain text stays", {{"q", "weather"}}, "sunny", "- os | in: {\"q\":\"weather\"} | out: sunny\n"},
        {"a secret past the shown 300 bytes still withholds the preview",
         {{"q", "x"}},
         std::string(295, 'a') + " AKIAIOSFODNN7EXAMPLE",
         "- os | in: {\"q\":\"x\"} | out: (withheld)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolBatch batch;
        batch.calls.push_back(call("1", "os", c.input));
        batch.results.push_back(c.result);
        EXPECT_EQ(tool_batch_text(batch), c.line);
    }
}

}  // namespace
}  // namespace orvo::agent
