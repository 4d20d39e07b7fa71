/*
 * Runs the orchestrator with a real runner and task store against a scripted model provider, and
 * checks both the results callers get and the rows left behind. A marker word in a prompt decides
 * how the provider behaves, so a test can make a sub-agent answer, fail, hang or wait on demand.
 * The tests cover waited, background and parallel spawns, cancelling, stalls, heartbeats, recovery
 * after a restart and task graphs built from a model's reply. Others test the pieces beneath:
 * output and label text, inherited policies, reply parsing and the graph itself. Refusals come
 * back as the error of the returned expected, while a run that failed is a value whose success is
 * false.
 */
#include "agent/orchestration/orchestrator.h"

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/orchestration/decomposition.h"
#include "agent/orchestration/subagent_run.h"
#include "agent/orchestration/task_graph.h"
#include "agent/orchestration/task_metadata.h"
#include "agent/runner.h"
#include "agent_test_support.h"
#include "core/runtime.h"
#include "db/query_calls.h"
#include "db/task_queries.h"

namespace orvo::agent::orchestration {
namespace {

using namespace std::chrono_literals;

// Answers each request after the marker word ("TASK-...") of its user
// messages: "FAIL" markers fail the call, "HOLD" markers keep the stream
// open until the request is cancelled, "SLOW" markers answer after the
// stream's gate opens; every other marker gets "answer for <marker>".
class MarkerProvider final : public ai::Provider, public std::enable_shared_from_this<MarkerProvider> {
public:
    std::string id() const override { return "marker"; }
    std::string name() const override { return "marker"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }

    // Picks the behaviour in a fixed order: a decomposition request first, then a failing marker,
    // then a stream answered from a spawned task.
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        std::string marker;
        static const std::regex word("TASK-[A-Z0-9]+");
        // The last marker found wins, as each match overwrites the one before. A dependent task's
        // prompt holds "answer for TASK-P1" in its context and then "Use TASK-P2", so it is
        // answered for TASK-P2.
        for (const auto& m : request.messages) {
            if (m.role != "user") continue;
            for (std::sregex_iterator it(m.content.begin(), m.content.end(), word), end; it != end; ++it)
                marker = it->str();
        }
        {
            // Workers of a batch call this at the same time, so the list needs the lock.
            std::lock_guard lk(mu);
            // Recorded before any branch, so failing and decomposition requests are in
            // first_messages() too.
            prompts.push_back(request.messages.empty() ? std::string() : request.messages.front().content);
        }
        if (!request.messages.empty() && request.messages.front().content.starts_with("Break this task into")) {
            auto [tx, rx] = ai::make_stream_channel();
            (void)tx.send(ai::StreamEvent::text_delta(decomposition));
            (void)tx.send(ai::StreamEvent::done("end_turn"));
            // A name from a structured binding is not moved implicitly on return, so the move has
            // to be written out.
            return std::move(rx);
        }
        // The failure is the return value itself: no stream opens and the active count stays as it
        // was.
        if (marker.find("FAIL") != std::string::npos)
            return std::unexpected(ai::ProviderError::api("", failure_text, false));
        auto [tx, rx] = ai::make_stream_channel();
        auto cancel = request.cancel.value_or(core::CancellationToken::none());
        // The stream may outlive the test's fixture; it keeps the provider.
        core::spawn([self = shared_from_this(), tx = std::move(tx), marker, cancel]() mutable {
            const int now = ++self->active;
            int seen = self->peak.load();
            // Raises peak to now unless another stream has set it as high already. A failed
            // exchange reloads seen: with now 3 and seen 1, a stream storing 2 in between causes
            // one more try against 2.
            while (now > seen && !self->peak.compare_exchange_weak(seen, now)) {
            }
            if (marker.find("HOLD") != std::string::npos) {
                // Blocks until the run's token is cancelled, then leaves without sending text or a
                // done event.
                cancel.wait();
                --self->active;
                return;
            }
            // The wait is bounded so that a test that fails before opening the gate does not leave
            // this task blocked for good.
            if (marker.find("SLOW") != std::string::npos) (void)self->gate.wait_for(30s);
            --self->active;
            (void)tx.send(ai::StreamEvent::text_delta("answer for " + marker));
            (void)tx.send(ai::StreamEvent::usage_event(ai::TokenUsage{10, 5, 0, 0, 0}));
            (void)tx.send(ai::StreamEvent::done("end_turn"));
        });
        return std::move(rx);
    }

    std::vector<std::string> first_messages() {
        std::lock_guard lk(mu);
        return prompts;
    }

    // Streams now being answered. A test polls it to learn that its sub-agent has reached the
    // provider.
    std::atomic<int> active{0};
    std::atomic<int> peak{0};
    core::CancellationToken gate;  // cancelled: "SLOW" streams answer
    std::mutex mu;
    std::vector<std::string> prompts;
    std::string decomposition;  // the answer to a decomposition request
    std::string failure_text = "scripted failure";
};

// A store, a runner and an orchestrator joined to one MarkerProvider. The options come in through
// the constructor, as the orchestrator takes them when it is built.
struct OrchestratorFixture : test::StoreFixture {
    explicit OrchestratorFixture(OrchestratorOptions options = {}) {
        RunnerServices services;
        services.sessions = sessions;
        services.store = store;
        services.data_dir = dir.path() / "data";
        // Shortens the base of the retry delay, so that tests with failing runs stay quick.
        services.timings.backoff_base = 1ms;
        services.providers->replace({provider});
        runner = std::make_shared<Runner>(services);
        orchestrator = std::make_shared<Orchestrator>(runner, store, options);
    }

    tools::SubagentSpawnRequest request(std::string prompt, std::string parent = "agent:a1:web") {
        tools::SubagentSpawnRequest r;
        r.prompt = std::move(prompt);
        // The description is the first 20 bytes of the prompt: "Look up TASK-ONE please" becomes
        // "Look up TASK-ONE ple", which the status text later shows.
        r.description = r.prompt.substr(0, 20);
        r.parent_session_key = std::move(parent);
        r.user_id = "u1";
        return r;
    }

    // Empty when there is no such task. A failed query is empty too, but also fails the test.
    std::optional<db::PendingTask> row(const std::string& id) {
        auto r = db::get_task(*store, id);
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }

    // Waits (bounded) until the row's status is `status`.
    bool row_reaches(const std::string& id, const std::string& status) {
        // 3000 tries with pauses of 5 ms allow at least 15 seconds.
        for (int i = 0; i < 3000; ++i) {
            if (auto r = row(id); r && r->status == status) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Has to be owned by a shared_ptr, because stream() calls shared_from_this(). The initializer
    // runs before the constructor's body, which registers the provider.
    std::shared_ptr<MarkerProvider> provider = std::make_shared<MarkerProvider>();
    std::shared_ptr<Runner> runner;
    std::shared_ptr<Orchestrator> orchestrator;
};

TEST(SubagentText, PreamblesByType) {
    const std::string general = "[Execute the task using whatever tools are needed.]\n\n";
    EXPECT_TRUE(subagent_preamble("Explore").starts_with("[EXPLORE agent \xE2\x80\x94 a fast, read-only"));
    EXPECT_TRUE(subagent_preamble("plan").starts_with("[PLANNING agent"));
    // The type must match as a whole: "planner" is not taken for "plan" and gets the general text,
    // like an empty type.
    EXPECT_EQ(subagent_preamble("planner"), general);
    EXPECT_EQ(subagent_preamble(""), general);
}

TEST(SubagentText, FinishedOutput) {
    EXPECT_EQ(finish_subagent_output("", false), "Sub-agent completed (no text output).");
    EXPECT_EQ(finish_subagent_output("done", false), "done");
    // A stall is reported even when there is no output, and the wording differs from the case with
    // partial text, which follows after a blank line.
    EXPECT_EQ(finish_subagent_output("", true),
              "[partial \xE2\x80\x94 worker stalled after 120s of no activity] (no output produced)");
    EXPECT_EQ(finish_subagent_output("half", true),
              "[partial \xE2\x80\x94 worker stalled after 120s of no activity]\n\nhalf");
    const std::string cut = finish_subagent_output(std::string(40'000, 'a'), false);
    EXPECT_EQ(cut, std::string(32'000, 'a') +
                       "\n\n[Sub-agent output truncated: 40000 chars total, showing first 32000.]");
    // Byte 32,000 inside a two-byte character: the character is left out.
    const std::string straddling = finish_subagent_output(std::string(31'999, 'a') + "\xC3\xA9" + "tail", false);
    // The input is 31,999 + 2 + 4 = 32,005 bytes. The notice gives this full size, while the text
    // kept ends at 31,999 because the two-byte character would cross the limit.
    EXPECT_TRUE(straddling.starts_with(std::string(31'999, 'a') + "\n\n[Sub-agent output truncated: 32005 chars"));
}

TEST(SubagentText, ActivityLabels) {
    struct Case {
        const char* tool;
        const char* input;
        const char* label;
    };
    // The resource leads the label, so without a text resource the tool's name stands alone even
    // when an action is given. For a command, leading spaces are skipped and the first word is
    // taken: "  send now" gives "send".
    const Case cases[] = {
        {"web", R"({"resource":"search","action":"query"})", "search: query"},
        {"web", R"({"resource":"search"})", "search"},
        {"web", R"({"action":"query"})", "web"},
        {"plugin", R"({"resource":"mail","command":"  send now"})", "mail: send"},
        {"plugin", R"({"resource":"mail"})", "mail"},
        {"os", R"({"resource":7,"action":"x"})", "os"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_activity_label(c.tool, nlohmann::json::parse(c.input)), c.label) << c.input;
}

TEST(SubagentRequest, CapabilitiesAndInheritance) {
    tools::SubagentInheritance inherit;
    inherit.origin = tools::Origin::Workflow;
    inherit.agent_id = "a1";
    inherit.permissions = std::map<std::string, bool>{{"shell", false}};
    inherit.allowed_paths = {"/srv"};
    // The caller's origin, agent, permissions and paths must arrive unchanged, whereas memory
    // writes, the short prompt and the lack of full access are set for a sub-agent without the
    // caller asking.
    auto r = build_subagent_run_request("subagent:k:sa-1", "do it", "gpt", "u1", core::CancellationToken(), 7, inherit);
    EXPECT_TRUE(r.memory_writes_disabled);
    EXPECT_TRUE(r.reduced_prompt);
    EXPECT_FALSE(r.full_access);
    EXPECT_EQ(r.origin, tools::Origin::Workflow);
    EXPECT_EQ(r.agent_id, "a1");
    EXPECT_EQ(r.permissions, inherit.permissions);
    EXPECT_EQ(r.allowed_paths, inherit.allowed_paths);
    EXPECT_EQ(r.max_iterations, 7u);
    // The tool names come out sorted and without repeats: web, plugin, web becomes plugin, web.
    add_subagent_capabilities(r, {"docx"}, {"PLUG-1"}, {"web", "plugin", "web"});
    EXPECT_EQ(r.preload_skills, std::vector<std::string>{"docx"});
    EXPECT_EQ(r.preload_plugins, std::vector<std::string>{"PLUG-1"});
    EXPECT_EQ(r.requested_tools, (std::vector<std::string>{"plugin", "web"}));
}

TEST(Orchestrator, WaitedSpawnRecordsTheRowAndReturnsTheAnswer) {
    OrchestratorFixture f;
    auto r = f.request("Look up TASK-ONE please");
    r.agent_type = "plan";
    auto result = f.orchestrator->spawn(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->output, "answer for TASK-ONE");
    // Three characters of prefix and 36 of id.
    EXPECT_EQ(result->task_id.size(), 39u);
    EXPECT_TRUE(result->task_id.starts_with("sa-"));
    auto row = f.row(result->task_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "completed");
    EXPECT_EQ(row->task_type, "subagent");
    // The key puts "subagent:" before the parent's key and the task id after it. The depth limit
    // depends on these prefixes adding up level by level.
    EXPECT_EQ(row->session_key, "subagent:agent:a1:web:" + result->task_id);
    // A single spawn stores the prompt and the preamble in separate columns; a parallel worker's
    // row holds them together.
    EXPECT_EQ(row->prompt, "Look up TASK-ONE please");
    EXPECT_EQ(row->lane, "subagent");
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->output, "answer for TASK-ONE");
    EXPECT_TRUE(row->system_prompt->starts_with("[PLANNING agent"));
    // A finished task leaves the list of active ones, so the status asked for below has to come
    // from the database.
    EXPECT_TRUE(f.orchestrator->list().empty());
    // The sub-agent read its preamble and then the prompt.
    const auto prompts = f.provider->first_messages();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], std::string(subagent_preamble("plan")) + "Look up TASK-ONE please");
    // The status now comes from the row.
    auto status = f.orchestrator->status(result->task_id);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "Task: " + result->task_id +
                           "\nType: subagent\nStatus: completed\nDescription: Look up TASK-ONE ple\nOutput:\nanswer for "
                           "TASK-ONE");
}

// A delegation's sub-agent runs as the target agent, and its stored task
// says so for a recovery; a plain spawn keeps the caller's agent.
TEST(Orchestrator, ADelegationRunsAsItsTarget) {
    // Spawns the same request twice, first with a target and then without, and reads the agent id
    // back from the stored metadata.
    OrchestratorFixture f;
    auto r = f.request("Look up TASK-TWO please");
    r.inherit.agent_id = "a1";
    r.target_agent_id = "digest-bot";
    auto result = f.orchestrator->spawn(r);
    ASSERT_TRUE(result) << result.error();
    auto back = read_task_metadata(f.row(result->task_id)->metadata);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inherit.agent_id, "digest-bot");

    r.target_agent_id.clear();
    result = f.orchestrator->spawn(r);
    ASSERT_TRUE(result) << result.error();
    back = read_task_metadata(f.row(result->task_id)->metadata);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inherit.agent_id, "a1");
}

// A run that fails is a failure whatever its text says (it stays due for
// another attempt); only a cancel of the task's own token makes it cancelled.
TEST(Orchestrator, FailureWhoseTextReadsCancelledIsStillAFailure) {
    OrchestratorFixture f;
    f.provider->failure_text = "Cancelled";
    auto result = f.orchestrator->spawn(f.request("TASK-FAILX"));
    ASSERT_TRUE(result) << result.error();
    // The call itself has a value, since the task was accepted and run; the failure shows in the
    // success flag.
    EXPECT_FALSE(result->success);
    auto row = f.row(result->task_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "pending") << result->error.value_or("");
    // The provider's text arrives behind the prefixes added on the way, while a real cancel
    // reports plain "Cancelled".
    EXPECT_EQ(result->error.value_or(""), "Agent error: Provider error: Cancelled");
}

TEST(Orchestrator, DepthLimitRefusesTheThirdLevelAndWritesNothing) {
    OrchestratorFixture f;
    // The parent key has one "subagent:" prefix, so the new task is on the second level, the last
    // one allowed.
    auto second = f.orchestrator->spawn(f.request("TASK-TWO", "subagent:agent:a1:web:sa-x"));
    ASSERT_TRUE(second) << second.error();
    auto row = f.row(second->task_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->session_key, "subagent:subagent:agent:a1:web:sa-x:" + second->task_id);

    // Two prefixes in the parent's key would put this task on a third level.
    auto third = f.orchestrator->spawn(f.request("TASK-THREE", "subagent:subagent:agent:a1:web:sa-x:sa-y"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(),
              "Sub-agent depth limit reached (2 levels). Do this work yourself with your own tools and report the "
              "result \xE2\x80\x94 do not spawn another sub-agent.");
    auto pending = db::list_tasks_by_status(*f.store, "pending");
    auto completed = db::list_tasks_by_status(*f.store, "completed");
    ASSERT_TRUE(pending && completed);
    // The completed row belongs to the second-level spawn. The refused one left no row, neither
    // pending nor completed.
    EXPECT_TRUE(pending->empty());
    EXPECT_EQ(completed->size(), 1u);
}

// The SLOW marker keeps the answer back until the gate opens, so the checks before that see a task
// that is surely unfinished.
TEST(Orchestrator, BackgroundSpawnAnswersAtOnceAndCompletesTheRowLater) {
    OrchestratorFixture f;
    auto r = f.request("TASK-SLOW1");
    r.wait = false;
    auto result = f.orchestrator->spawn(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, "Sub-agent spawned in background.");
    // For a background spawn, success means that the task was started and says nothing of its
    // outcome.
    EXPECT_TRUE(result->success);
    // The row says pending while status() below says running: the status of an active task comes
    // from the orchestrator's own list, not from the row.
    EXPECT_EQ(f.row(result->task_id)->status, "pending");
    auto status = f.orchestrator->status(result->task_id);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "Task: " + result->task_id + "\nDescription: TASK-SLOW1\nStatus: running");
    f.provider->gate.cancel();
    ASSERT_TRUE(f.row_reaches(result->task_id, "completed"));
    EXPECT_EQ(f.row(result->task_id)->output, "answer for TASK-SLOW1");
}

TEST(Orchestrator, CancelledWaitedSpawnStaysCancelled) {
    OrchestratorFixture f;
    std::expected<tools::SubagentSpawnResult, std::string> result;
    // A waited spawn blocks its caller, so it needs a thread of its own. The test reads result
    // after join(), when nothing writes to it any more.
    std::thread caller([&] { result = f.orchestrator->spawn(f.request("TASK-HOLD1")); });
    // Wait until the sub-agent's stream is open.
    for (int i = 0; i < 3000 && f.provider->active.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    // The stream is open by now, so the task must be in the list, which is also where the test
    // learns its id.
    auto active = f.orchestrator->list();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].status, "running");
    f.orchestrator->cancel(active[0].task_id);
    caller.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->output, "");
    EXPECT_EQ(result->error, "Cancelled");
    auto row = f.row(active[0].task_id);
    ASSERT_TRUE(row);
    // The worker ends after the cancel and must not overwrite the status with a failure or put the
    // row back to pending.
    EXPECT_EQ(row->status, "cancelled");
    EXPECT_TRUE(f.orchestrator->list().empty());
}

// No run is active for these ids, so the cancel has to work on the rows alone.
TEST(Orchestrator, CancelOfAnIdleIdCancelsItsRowAndChildren) {
    OrchestratorFixture f;
    ASSERT_TRUE(db::create_subagent_task(*f.store, {"dag-1", "dag", "k", "u1", "p", std::nullopt, std::nullopt}));
    ASSERT_TRUE(db::create_subagent_task(*f.store, {"c-1", "subagent", "k:1", "u1", "p", std::nullopt, std::nullopt}));
    // Makes c-1 a child of dag-1, the link by which the cancel reaches it.
    ASSERT_TRUE(db::execute_on(*f.store, "UPDATE pending_tasks SET parent_task_id = 'dag-1' WHERE id = 'c-1'", {}));
    f.orchestrator->cancel("dag-1");
    // An id without a row leaves the other tasks alone; status() below is what reports it as not
    // found.
    f.orchestrator->cancel("nobody");
    EXPECT_EQ(f.row("dag-1")->status, "cancelled");
    EXPECT_EQ(f.row("c-1")->status, "cancelled");
    auto missing = f.orchestrator->status("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Task 'nobody' not found");
}

TEST(Orchestrator, ParallelWorkersReportEachAndCountFailures) {
    OrchestratorFixture f;
    // A capacity of 100 leaves ample room for three workers' events, which nobody reads until the
    // batch has ended.
    auto [tx, rx] = run_event_channel(100);
    std::vector<tools::SubagentSpawnRequest> requests = {f.request("TASK-A"), f.request("TASK-FAILB"),
                                                         f.request("TASK-C")};
    requests[0].agent_type = "Explore";
    auto result = f.orchestrator->spawn_parallel(requests, tx);
    tx.reset();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->task_id.starts_with("batch-"));
    // One failed worker makes the whole batch unsuccessful, but the answers of the other two stay
    // in the output.
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "One or more sub-agents failed");
    EXPECT_TRUE(result->output.starts_with("3 sub-agents completed (2 succeeded, 1 failed):\n\n")) << result->output;
    EXPECT_NE(result->output.find("## TASK-A\n\nanswer for TASK-A"), std::string::npos);
    EXPECT_NE(result->output.find("## TASK-FAILB (FAILED)\n\n"), std::string::npos);
    EXPECT_NE(result->output.find("\n\n---\n\n"), std::string::npos);

    int starts = 0, completes = 0;
    // The batch is over and its events are queued, so the loop reads until nothing is left and
    // does not wait.
    while (auto e = rx.try_recv()) {
        if (auto* s = std::get_if<SubagentStart>(&*e)) {
            ++starts;
            // Each start event carries the size of the whole batch.
            EXPECT_EQ((*s->details)["total_count"], 3);
            if ((*s->details)["description"] == "TASK-A") {
                EXPECT_EQ((*s->details)["agent_type"], "Explore");
            }
        }
        if (auto* c = std::get_if<SubagentComplete>(&*e)) {
            ++completes;
            // A complete event reports its own worker's outcome, not that of the batch.
            EXPECT_EQ((*c->details)["success"], (*c->details)["description"] != "TASK-FAILB");
            EXPECT_EQ((*c->details)["tool_count"], 0);
        }
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(completes, 3);
    auto completed = db::list_tasks_by_status(*f.store, "completed");
    ASSERT_TRUE(completed);
    // Of the three workers, the failed one is missing here.
    ASSERT_EQ(completed->size(), 2u);
    // A worker's row keeps the preamble with the prompt.
    EXPECT_TRUE((*completed)[0].prompt.starts_with("["));
    EXPECT_TRUE(f.orchestrator->list().empty());
}

TEST(Orchestrator, ParallelRefusals) {
    OrchestratorFixture f;
    // Eleven requests, one above the limit of ten.
    std::vector<tools::SubagentSpawnRequest> many(11, f.request("TASK-X"));
    auto too_many = f.orchestrator->spawn_parallel(many, nullptr);
    ASSERT_FALSE(too_many);
    EXPECT_NE(too_many.error().find("at most 10"), std::string::npos);
    auto deep = f.orchestrator->spawn_parallel({f.request("TASK-X", "subagent:subagent:k:a:b")}, nullptr);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(),
              "Sub-agent depth limit reached (2 levels). Do this work yourself instead of spawning more sub-agents.");
    // An empty batch is not refused: with no failures it counts as a success.
    auto empty = f.orchestrator->spawn_parallel({}, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->output, "0 sub-agents completed (0 succeeded, 0 failed):\n\n");
    EXPECT_TRUE(empty->success);
    // None of the three calls got as far as the provider.
    EXPECT_EQ(f.provider->first_messages().size(), 0u);
}

TEST(Orchestrator, StalledWorkerKeepsItsMarkerAndItsRowStaysPending) {
    OrchestratorOptions options;
    // Short enough that a HOLD stream, which sends nothing, counts as stalled soon.
    options.stall_timeout = 300ms;
    OrchestratorFixture f(options);
    auto result = f.orchestrator->spawn_parallel({f.request("TASK-HOLD2")}, nullptr);
    ASSERT_TRUE(result) << result.error();
    // A stall is not counted as a failure for the caller, although the row below stays pending
    // with the marker as its last error.
    EXPECT_TRUE(result->success);
    // The marker's text is fixed. It says 120s even though the timeout here is 300 ms.
    EXPECT_NE(result->output.find("## TASK-HOLD2\n\n[partial \xE2\x80\x94 worker stalled after 120s of no activity] "
                                  "(no output produced)"),
              std::string::npos)
        << result->output;
    auto pending = db::list_tasks_by_status(*f.store, "pending");
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ((*pending)[0].last_error, std::string(stall_marker));
}

TEST(Orchestrator, HeartbeatReachesTheCallingRun) {
    OrchestratorOptions options;
    // A short interval, so that the first heartbeat comes soon.
    options.heartbeat = 50ms;
    OrchestratorFixture f(options);
    auto [tx, rx] = run_event_channel(100);
    auto r = f.request("TASK-HOLD3");
    // The heartbeat goes to this channel, the events of the run that asked for the sub-agent.
    r.parent_events = tx;
    std::expected<tools::SubagentSpawnResult, std::string> result;
    std::thread caller([&] { result = f.orchestrator->spawn(r); });
    // A held stream sends no text, so the first event has to be the heartbeat. The wait is bounded
    // in case none comes.
    auto first = rx.recv_for(30s);
    ASSERT_TRUE(first);
    auto* text = std::get_if<TextDelta>(&*first);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "\n_Working..._\n");
    auto active = f.orchestrator->list();
    ASSERT_EQ(active.size(), 1u);
    // Nothing else ends a held stream; without the cancel, spawn() would keep the thread busy and
    // join() would wait.
    f.orchestrator->cancel(active[0].task_id);
    caller.join();
    EXPECT_EQ(result->error, "Cancelled");
}

// Seeds one row for each outcome of recover(), calls it once and compares the rows. The queued
// work is run by hand at the end.
TEST(Orchestrator, RecoveryGivesUpCompletesOrRunsAgain) {
    OrchestratorOptions options;
    std::vector<std::string> lanes;
    std::vector<std::function<void()>> queued;
    // Keeps the work instead of running it, so that the test can look at the row between queueing
    // and execution.
    options.enqueue = [&](std::string lane, std::string label, std::function<void()> work) {
        lanes.push_back(lane + " " + label);
        queued.push_back(std::move(work));
    };
    OrchestratorFixture f(options);
    // Inserts a task and then sets its age, attempts and metadata by SQL. The id is part of the
    // prompt, so a re-run of RERUN asks for TASK-RERUN and gets that answer.
    auto seed = [&](const char* id, const char* type, std::int64_t age, int attempts, const char* metadata) {
        ASSERT_TRUE(db::create_subagent_task(*f.store, {id, type, std::string("subagent:k:") + id, "u1",
                                                        std::string("Do TASK-") + id, std::nullopt, std::nullopt}));
        ASSERT_TRUE(db::execute_on(*f.store,
                                   "UPDATE pending_tasks SET created_at = unixepoch() - ?2, attempts = ?3, metadata = ?4 "
                                   "WHERE id = ?1",
                                   {id, age, attempts, metadata ? std::optional<std::string>(metadata) : std::nullopt}));
    };
    // Two hours are 7200 seconds: 7201 is just over the limit, while the 7000 of RERUN is still
    // under it.
    seed("STALE", "subagent", 7201, 0, nullptr);
    seed("EXHAUSTED", "subagent", 10, 3, nullptr);
    seed("DONE", "subagent", 10, 0, nullptr);
    seed("RERUN", "subagent", 7000, 1, nullptr);
    seed("WAITED", "subagent", 10, 1, R"({"mode":"wait"})");
    seed("GRAPH", "dag", 10, 0, nullptr);
    // A tracking task is no sub-agent; it must not show up among the queued work.
    ASSERT_TRUE(db::add_tracking_task(*f.store, "session:s1", "a step", std::nullopt));
    // The key equals the session key seeded for DONE, so recovery finds a conversation that
    // already ends in an assistant's answer and completes the row without another run.
    auto session = f.sessions->get_or_create("subagent:k:DONE", "u1");
    ASSERT_TRUE(session);
    ASSERT_TRUE(f.sessions->append_message(session->id, "user", "go", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(f.sessions->append_message(session->id, "assistant", std::string(51, 'x'), std::nullopt, std::nullopt,
                                           std::nullopt));

    f.orchestrator->recover();
    EXPECT_EQ(f.row("STALE")->status, "failed");
    EXPECT_EQ(f.row("STALE")->last_error, "Stale: older than 2 hours");
    EXPECT_EQ(f.row("EXHAUSTED")->status, "failed");
    EXPECT_EQ(f.row("EXHAUSTED")->last_error, "Max retry attempts exceeded");
    EXPECT_EQ(f.row("DONE")->status, "completed");
    // Completing a row this way does not copy the answer into it.
    EXPECT_FALSE(f.row("DONE")->output);
    for (const char* id : {"WAITED", "GRAPH"}) {
        EXPECT_EQ(f.row(id)->status, "failed") << id;
        EXPECT_EQ(f.row(id)->last_error, "Abandoned: nobody waits for this task any more") << id;
    }
    ASSERT_EQ(lanes, std::vector<std::string>{"subagent recover:RERUN"});
    // The status and the attempt count, from 1 to 2, change when the work is queued and not when
    // it starts.
    EXPECT_EQ(f.row("RERUN")->status, "running");
    EXPECT_EQ(f.row("RERUN")->attempts, 2);
    // The re-run can be listed and cancelled like any sub-agent.
    ASSERT_EQ(f.orchestrator->list().size(), 1u);
    // Runs the kept work on this thread, so the checks after it need no waiting.
    queued[0]();
    EXPECT_EQ(f.row("RERUN")->status, "completed");
    EXPECT_EQ(f.row("RERUN")->output, "answer for TASK-RERUN");
    EXPECT_TRUE(f.orchestrator->list().empty());
}

TEST(Orchestrator, OrchestrateRunsAChainWithItsDependencyContext) {
    OrchestratorFixture f;
    // The fenced reply gives two tasks, the second depending on the first. "EXPLORE" is in
    // capitals, and the second has no type at all.
    f.provider->decomposition =
        "```json\n[{\"id\": \"1\", \"description\": \"first\", \"prompt\": \"Find TASK-P1\", \"agent_type\": \"EXPLORE\"},"
        " {\"id\": \"2\", \"description\": \"second\", \"prompt\": \"Use TASK-P2\", \"depends_on\": [\"1\"]}]\n```";
    auto r = f.request("Plan the launch");
    auto result = f.orchestrator->orchestrate(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_TRUE(result->task_id.starts_with("dag-"));
    // The first task's answer is not repeated here; it went into the second task's prompt as
    // context.
    EXPECT_EQ(result->output, "## second (Task 2)\n\nanswer for TASK-P2");
    const auto prompts = f.provider->first_messages();
    // One decomposition request and two tasks. The order is fixed, as the second task cannot start
    // before the first has finished.
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0], std::string(decompose_prompt) + "Plan the launch");
    EXPECT_EQ(prompts[1], std::string(subagent_preamble("explore")) + "Find TASK-P1");
    // The results of prerequisites come first, then the preamble and the task's own prompt. A
    // missing type is treated as general.
    EXPECT_EQ(prompts[2], "[Results from prerequisite tasks]\n\n--- Task \"first\" (completed) ---\nanswer for TASK-P1\n\n"
                          "---\n\nYour task:\n\n" + std::string(subagent_preamble("general")) + "Use TASK-P2");
    auto dag = f.row(result->task_id);
    ASSERT_TRUE(dag);
    EXPECT_EQ(dag->task_type, "dag");
    EXPECT_EQ(dag->status, "completed");
    EXPECT_EQ(dag->description, "DAG orchestration");
    EXPECT_EQ(dag->prompt, "Plan the launch");
    auto second = f.row(result->task_id + "-2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, "completed");
    EXPECT_EQ(second->parent_task_id, result->task_id);
    // The session key ends in the task's id within the graph, "2", while the row's id is the
    // graph's id followed by "-2".
    EXPECT_EQ(second->session_key, "subagent:agent:a1:web:2");
}

TEST(Orchestrator, OrchestrateNamesFailuresAndSingleTasksSpawn) {
    OrchestratorFixture f;
    f.provider->decomposition = R"([{"id":"1","description":"first","prompt":"TASK-FAIL1"},
        {"id":"2","description":"second","prompt":"TASK-P2","depends_on":["1"]}])";
    auto failed = f.orchestrator->orchestrate(f.request("x"));
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->error, "One or more sub-tasks failed");
    EXPECT_NE(failed->output.find("## first (Task 1) \xE2\x80\x94 FAILED\n\nError: "), std::string::npos) << failed->output;
    // The dependent task is named in the output but did not run, which is why it has no row below.
    EXPECT_NE(failed->output.find("## second (Task 2) \xE2\x80\x94 SKIPPED (dependency failed)"), std::string::npos);
    EXPECT_EQ(f.row(failed->task_id)->status, "failed");
    EXPECT_EQ(f.row(failed->task_id + "-1")->status, "failed");
    EXPECT_FALSE(f.row(failed->task_id + "-2"));

    f.provider->decomposition = R"([{"id":"1","description":"only","prompt":"TASK-SOLO"}])";
    auto single = f.orchestrator->orchestrate(f.request("y"));
    ASSERT_TRUE(single) << single.error();
    // A reply with one task needs no graph: the id has the prefix of a plain spawn.
    EXPECT_TRUE(single->task_id.starts_with("sa-"));
    EXPECT_EQ(single->output, "answer for TASK-SOLO");

    // A repeated id is refused as an error before any task runs, since dependencies could not tell
    // the two apart.
    f.provider->decomposition = R"([{"id":"1","description":"a","prompt":"p"},{"id":"1","description":"b","prompt":"q"}])";
    auto duplicate = f.orchestrator->orchestrate(f.request("z"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "Task id '1' is used by more than one task");
}

TEST(Decomposition, ReadingTheReply) {
    struct Case {
        const char* reply;
        const char* outcome;  // the first task's id and type, or the error's start
    };
    // A task may be an object or a plain list of id, description, prompt and type. Types are
    // lower-cased, so "Plan" becomes plan, and an unknown one such as "planner" becomes general;
    // an extra key is ignored. Words around a single list do no harm, but an earlier bracket such
    // as "See [1]." breaks the parse, as do a numeric id and a repeated key.
    const Case cases[] = {
        {"```json\n[{\"id\":\"1\",\"description\":\"d\",\"prompt\":\"p\"}]\n```", "1 general"},
        {"```\n[[\"7\",\"d\",\"p\",\"Plan\"]]\n```", "7 plan"},
        {"Here: [{\"id\":\"1\",\"description\":\"d\",\"prompt\":\"p\",\"agent_type\":\"planner\",\"priority\":1}] done",
         "1 general"},
        {"[{\"id\":1,\"description\":\"d\",\"prompt\":\"p\"}]", "Failed to parse decomposition JSON: "},
        {"See [1]. [{\"id\":\"1\",\"description\":\"d\",\"prompt\":\"p\"}]", "Failed to parse decomposition JSON: "},
        {"[{\"id\":\"1\",\"id\":\"2\",\"description\":\"d\",\"prompt\":\"p\"}]", "Failed to parse decomposition JSON: "},
        {"", "Failed to parse decomposition JSON: "},
        {"[]", "Decomposition returned empty task list"},
        {"] no [", "Failed to parse decomposition JSON: "},
    };
    for (const auto& c : cases) {
        auto r = parse_decomposition_reply(c.reply);
        const std::string got = r ? r->front().id + " " + r->front().agent_type : r.error();
        // Compares the start alone, because the parser's own message follows the fixed part.
        EXPECT_TRUE(got.starts_with(c.outcome)) << c.reply << " -> " << got;
    }
    std::string eleven = "[";
    // All eleven tasks share the id "x", yet the error is about their number: the count is checked
    // before repeated ids are.
    for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + R"({"id":"x","description":"d","prompt":"p"})";
    EXPECT_EQ(parse_decomposition_reply(eleven + "]").error(), "Decomposition returned 11 tasks, maximum is 10");
    // The error ends with the reply itself, so a log shows what the model sent.
    EXPECT_TRUE(parse_decomposition_reply("[{\"id\":5}]").error().ends_with("\xE2\x80\x94 response: [{\"id\":5}]"));
    // Pins the prompt's length in bytes, so an accidental edit of the text shows up here.
    EXPECT_EQ(decompose_prompt.size(), 892u);
}

TEST(TaskGraphTest, ReadinessCyclesAndOutput) {
    auto task = [](std::string id, std::vector<std::string> deps) {
        SubTask t;
        t.id = id;
        t.description = "d" + id;
        t.prompt = "p";
        t.depends_on = std::move(deps);
        return t;
    };
    // A task that depends on itself is the smallest cycle.
    EXPECT_EQ(TaskGraph({task("1", {"1"})}).validate(), "Task graph contains a cycle");
    EXPECT_EQ(TaskGraph({task("1", {"2"}), task("2", {"1"})}).validate(), "Task graph contains a cycle");
    EXPECT_EQ(TaskGraph({task("1", {"9"})}).validate(), "Task '1' depends on '9' which does not exist");

    TaskGraph wide({task("1", {}), task("2", {}), task("10", {})});
    // validate() returns the error text if there is one, so an empty result means a good graph.
    EXPECT_FALSE(wide.validate());
    EXPECT_EQ(wide.ready_tasks().size(), 3u);
    for (const char* id : {"1", "2", "10"}) wide.complete(id, std::string("r") + id);
    // The sections are ordered by the id as text, which puts "10" before "2".
    EXPECT_EQ(wide.combined_output(), "## d1 (Task 1)\n\nr1\n\n---\n\n## d10 (Task 10)\n\nr10\n\n---\n\n## d2 (Task 2)\n\nr2");

    TaskGraph diamond({task("1", {}), task("2", {"1"}), task("3", {"1"}), task("4", {"3", "2"})});
    diamond.complete("1", "one");
    // Finishing task 1 releases both 2 and 3; task 4 still waits for the two of them.
    EXPECT_EQ(diamond.ready_tasks(), (std::vector<std::string>{"2", "3"}));
    // One character over the 4000 that a dependent task gets to see, so the context must show the
    // cut.
    diamond.complete("3", std::string(4001, 'x'));
    diamond.complete("2", "two");
    const std::string context = diamond.dependency_context("4");
    // The context is not sorted by id: task 3 is both named and finished before task 2 here.
    EXPECT_LT(context.find("d3"), context.find("d2"));
    EXPECT_NE(context.find(std::string(4000, 'x') + "...(truncated)"), std::string::npos);
}

// Writes the inherited policies as metadata and reads them back. Recovery has nothing but the row
// to work from, so a field lost here would give a re-run other rights than its caller had.
TEST(Orchestrator, TaskMetadataKeepsThePolicies) {
    tools::SubagentInheritance in;
    in.origin = tools::Origin::Comm;
    in.agent_id = "a7";
    in.permissions = std::map<std::string, bool>{{"shell", false}};
    in.resource_grants = std::map<std::string, std::string>{{"screen", "deny"}};
    in.working_folder = "/home/me/project";
    tools::OperationPolicy policy;
    policy.default_policy = tools::OperationLevel::approval;
    policy.operations["email.send"] = tools::OperationLevel::blocked;
    in.operation_policy = policy;
    auto back = read_task_metadata(task_metadata_json("background", in));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mode, "background");
    EXPECT_EQ(back->inherit.origin, tools::Origin::Comm);
    EXPECT_EQ(back->inherit.agent_id, "a7");
    EXPECT_EQ(back->inherit.permissions, in.permissions);
    EXPECT_EQ(back->inherit.resource_grants, in.resource_grants);
    EXPECT_EQ(back->inherit.operation_policy, in.operation_policy);
    // A recovered sub-agent works in its caller's folder again.
    EXPECT_EQ(back->inherit.working_folder, "/home/me/project");
    // One field of the wrong type makes the whole metadata unreadable. In the last case the mode
    // is good, but permissions that are a number are refused, not skipped.
    for (const char* bad : {"", "[]", R"({"mode":1})", R"({"mode":"x","permissions":3})"})
        EXPECT_FALSE(read_task_metadata(std::string_view(bad))) << bad;
    // A row without metadata has no policies to read, which is told apart from policies that are
    // merely empty.
    EXPECT_FALSE(read_task_metadata(std::nullopt));
}

}  // namespace
}  // namespace orvo::agent::orchestration
