// The real program on a loopback port with an OpenAI-compatible fake model:
// an agent's binding (from its agent.json) run by hand over
// /api/v1/agents/{id}/workflows/{name}/run, its chat messages and events on
// /ws, and a run whose gated operation parks it until the owner approves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/agent_workflow_queries.h"
#include "db/store.h"
#include "db/workflow_run_queries.h"
#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/frame_schema.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives a running orvo process from outside: HTTP requests start runs, a WebSocket session shows
// what they report, and the process's own database file shows what was stored. The fixture writes
// agent "A" with the two bindings below, restarts the process and points it at a fake model, whose
// answers each test sets with script() before it starts a run. Two tests take the run id from the
// HTTP answer and collect frames up to an event of that run; the scheduler test looks runs up by
// workflow id and trigger type. Final statuses are polled, since runs end on their own time.
constexpr const char* k_agent_json = R"({"workflows":{
    "a":{"trigger":{"type":"manual"},"activities":[{"id":"x","intent":"say x"}]},
    "b":{"trigger":{"type":"manual"},"inputs":{"topic":"news"},"activities":[{"id":"s","intent":"send it"}]}}})";

class BindingRunsProgram : public ::testing::Test {
protected:
    // The order matters: the agent folder is written under the home of a process that is already
    // up, so the restart comes before anything uses the agent. The provider is added and the
    // socket opened only after that, because a connection made earlier would end with the old
    // process.
    void SetUp() override {
        ASSERT_TRUE(orvo.running()) << orvo.error();
        orvo::test::AgentFolder(orvo.home() / "user" / "agents" / "A")
            .front_matter("name: Desk")
            .manifest(R"({"id":"A"})")
            .agent_json(k_agent_json)
            .write();
        ASSERT_TRUE(orvo.restart()) << orvo.error();
        auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-binding");
        ASSERT_TRUE(created && created->status == 200);
        ws = std::make_unique<orvo::test::WsSession>(orvo.port());
        ASSERT_TRUE(ws->ok()) << ws->failure();
    }

    // The fake model answers the n-th completion request with script(n).
    void script(std::function<std::string(int)> answer) {
        // The counter is held by shared_ptr so that copies of the handler go on with one count,
        // and is atomic because requests may be served on other threads. Requests that get the 404
        // below do not advance it.
        auto n = std::make_shared<std::atomic<int>>(0);
        vendor.set_handler([n, answer = std::move(answer)](const orvo::test::RecordedRequest& req) {
            if (req.method != "POST" || req.target != "/v1/chat/completions")
                return orvo::test::ScriptedResponse::text(404, "{}", "application/json");
            return orvo::test::ScriptedResponse::split_at(answer((*n)++), {});
        });
    }

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    // Returns status 0 and null when no response came, which also marks the test as failed. A body
    // that is not JSON gives a discarded value instead of an exception, so a caller can still
    // check the status.
    std::pair<int, json> post(const std::string& path, const std::string& body) {
        auto r = http.send(net::HttpRequest::post_json(url(path), body));
        EXPECT_TRUE(r) << path;
        if (!r) return {0, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    std::pair<int, json> get(const std::string& path) {
        auto r = http.get(url(path));
        EXPECT_TRUE(r) << path;
        if (!r) return {0, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }

    // Every frame until one of `type` whose data names `run_id` came.
    std::vector<json> frames_until(const std::string& type, const std::string& run_id) {
        // Reads on from where the last call stopped, so frames returned once are not seen again.
        // Callers count the awaited type in the result, because that is what proves the frame
        // came.
        return ws
            ->frames_until([&](const json& f) {
                // The object check comes before value(), which throws when called on anything but
                // an object.
                return orvo::test::is_frame(f, type) && f.contains("data") && f["data"].is_object() &&
                       f["data"].value("runId", "") == run_id;
            })
            .frames;
    }

    // Opens the same database file the running program uses; value() throws if it can't be opened.
    std::shared_ptr<db::Store> store() { return db::open_store((orvo.home() / "data" / "orvo.db").string()).value(); }

    // Members are destroyed in reverse order, so the socket and the program go before the fake
    // model they depend on.
    orvo::test::FakeHttpServer vendor;
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;
    std::unique_ptr<orvo::test::WsSession> ws;
};

// Gives the data member of the matching frames, in order of arrival. A matching frame must have
// one, since operator[] on a const json can't add a missing key.
std::vector<json> of_type(const std::vector<json>& frames, const std::string& type) {
    std::vector<json> out;
    for (const auto& f : frames)
        if (f.value("type", "") == type) out.push_back(f["data"]);
    return out;
}

TEST_F(BindingRunsProgram, AManualRunOfABindingTellsTheAgentsChat) {
    script([](int) { return orvo::test::sse_text_answer("all sent"); });
    auto [status, answer] = post("/agents/A/workflows/b/run", R"({"inputs":{"extra":5}})");
    ASSERT_EQ(status, 200) << answer.dump();
    const std::string run_id = answer["runId"];
    const json& run = answer["run"];
    EXPECT_EQ(run["id"], run_id);
    EXPECT_EQ(run["workflowId"], "agent:A");
    EXPECT_EQ(run["triggerType"], "manual");
    EXPECT_EQ(run["triggerDetail"], "b");
    EXPECT_EQ(run["sessionKey"], "agent:A:workflow:" + run_id);
    // The inputs are stored as JSON text inside the run, hence the second parse. The binding's
    // default topic "news" and the caller's extra 5 are merged: {"extra":5,"topic":"news"}.
    EXPECT_EQ(json::parse(run["inputs"].get<std::string>()), (json{{"extra", 5}, {"topic", "news"}}));

    const auto frames = frames_until("workflow_run_completed", run_id);
    ASSERT_EQ(of_type(frames, "workflow_run_completed").size(), 1u);
    EXPECT_EQ(of_type(frames, "workflow_run_started").size(), 1u);
    EXPECT_FALSE(of_type(frames, "workflow_activity_update").empty());
    std::vector<std::string> said;
    for (const auto& c : of_type(frames, "chat_complete")) {
        // Keeps just the messages for the agent's web chat. The vector comparison below then also
        // checks their order and that there are no others.
        if (c.value("chatId", "") == "agent:A:web") said.push_back(c.value("content", ""));
    }
    EXPECT_EQ(said, (std::vector<std::string>{"**Automation started** \u2014 b (manual)",
                                              "**Automation completed** \u2014 b (manual)\n\n"
                                              "\n[Activity 's' result]: all sent\n"}));

    auto db = store();
    auto bindings = db::list_agent_workflows(*db, "A");
    ASSERT_TRUE(bindings);
    for (const auto& b : *bindings) {
        // Binding "a" was not run, so only "b" must have a firing time, written with a zero UTC
        // offset.
        if (b.binding_name != "b") continue;
        ASSERT_TRUE(b.last_fired);
        EXPECT_TRUE(b.last_fired->ends_with("+00:00")) << *b.last_fired;
    }
    // Polled, so that the test does not depend on the row being final at the moment the completed
    // frame arrives.
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto row = db::get_workflow_run(*db, run_id);
        return row && *row && (*row)->status == "completed";
    }));

    // Errors: an unknown binding, and the manager's own run by address.
    EXPECT_EQ(post("/agents/A/workflows/B/run", "").first, 404);
    auto [missing, why] = post("/workflows/agent:A:nope/run", "{}");
    EXPECT_EQ(why.value("error", ""), "no workflow named 'nope' \u2014 this agent owns: a, b") << missing;
}

TEST_F(BindingRunsProgram, AGatedOperationParksTheRunUntilTheOwnerApproves) {
    {
        auto r = http.send(net::HttpRequest::put_json(
            url("/entity-config/agent/A"), R"({"operationPolicy":{"operations":{"mail.message.send":"approval"}}})"));
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    }
    // Only the first request gets a tool call. Every later one gets plain text, so neither the
    // second run started below nor the resumed first run parks, whichever of them asks the model
    // first.
    script([](int n) {
        if (n == 0)
            return orvo::test::sse_tool_calls_answer(json::array(
                {orvo::test::sse_tool_call(0, "call-1", "plugin",
                                           {{"operation", "mail.message.send"}, {"display", "Send the weekly mail"}})}));
        return orvo::test::sse_text_answer("mail sent");
    });
    auto [status, answer] = post("/agents/A/workflows/b/run", "");
    ASSERT_EQ(status, 200) << answer.dump();
    const std::string run_id = answer["runId"];

    const auto parked = frames_until("workflow_run_awaiting_approval", run_id);
    const auto waiting = of_type(parked, "workflow_run_awaiting_approval");
    // On failure the message lists the frames that did come, each cut to 300 characters.
    ASSERT_EQ(waiting.size(), 1u) << [&] {
        std::string all;
        for (const auto& f : parked) all += f.dump().substr(0, 300) + "\n";
        return all;
    }();
    EXPECT_EQ(waiting[0], (json{{"agentId", "A"}, {"bindingName", "b"}, {"display", "Send the weekly mail"},
                                {"operation", "mail.message.send"}, {"runId", run_id}}));
    EXPECT_EQ(orvo::test::frame_issues("workflow_run_awaiting_approval", waiting[0]), "");
    // The frames end at the awaiting-approval event, so the notification must have been sent
    // before it. The flag makes the test fail when the loop finds no match and would otherwise
    // check nothing.
    bool notified = false;
    for (const auto& n : of_type(parked, "notification_created")) {
        if (n.value("id", "") != "wf-approval:" + run_id) continue;
        notified = true;
        EXPECT_EQ(n["title"], "b needs your approval");
        EXPECT_EQ(n["type"], "approval");
        EXPECT_EQ(n["actionUrl"], "/A/runs/" + run_id);
    }
    EXPECT_TRUE(notified);
    EXPECT_EQ(get("/agents/workflow-runs/" + run_id + "/approval").second, (json{{"status", "pending"}}));

    // A caller's own resume member resumes nothing: a new run, without it.
    auto [other, fresh] = post("/agents/A/workflows/b/run", json{{"inputs", {{"_resume_run", run_id}}}}.dump());
    ASSERT_EQ(other, 200);
    EXPECT_NE(fresh["runId"], run_id);
    // Compared as stored text: the _resume_run member is gone and the binding's default topic is
    // all that is left. The check after it shows that the first run still waits.
    EXPECT_EQ(fresh["run"]["inputs"], R"({"topic":"news"})");
    EXPECT_EQ(get("/agents/workflow-runs/" + run_id + "/approval").second, (json{{"status", "pending"}}));

    auto [approved, decision] = post("/agents/workflow-runs/" + run_id + "/approval", R"({"approved":true})");
    ASSERT_EQ(approved, 200) << decision.dump();
    EXPECT_EQ(decision, (json{{"runId", run_id}, {"status", "approved"}}));
    auto db = store();
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto row = db::get_workflow_run(*db, run_id);
        return row && *row && (*row)->status == "completed";
    }));
    // Once the run has ended a second approval finds nothing to decide and gets 404, while reading
    // the approval still reports the run's status.
    EXPECT_EQ(post("/agents/workflow-runs/" + run_id + "/approval", R"({"approved":true})").first, 404);
    EXPECT_EQ(get("/agents/workflow-runs/" + run_id + "/approval").second, (json{{"status", "completed"}}));
    EXPECT_EQ(get("/agents/workflow-runs/nowhere/approval").second, (json{{"status", "unknown"}}));
}

// The scheduler's runs go through the manager: a "workflow" task runs its
// stored workflow ("cron"), an "agent_workflow" task the agent's binding
// ("schedule").
TEST_F(BindingRunsProgram, ScheduledTasksRunWorkflowsAndBindings) {
    script([](int) { return orvo::test::sse_text_answer("done"); });
    const json definition = {{"version", "1"}, {"id", "w"}, {"name", "W"},
                             {"activities", json::array({{{"id", "a"}, {"intent", "do a"}}})}};
    // The definition travels as a string inside the JSON body, so it is dumped once by itself and
    // once more with the body.
    auto [installed, workflow] = post("/workflows", json{{"name", "digest"}, {"definition", definition.dump()}}.dump());
    ASSERT_EQ(installed, 200) << workflow.dump();
    // Later steps use the id the program answers with, not the "w" inside the definition.
    const std::string id = workflow["workflow"]["id"];
    const std::pair<std::string, json> tasks[] = {
        {"wf", {{"command", id}, {"taskType", "workflow"}}},
        {"bound", {{"command", "agent:A:b"}, {"taskType", "agent_workflow"}}},
    };
    // The binding copies each pair, which lets the loop add members to task although the array is
    // const.
    for (auto [name, task] : tasks) {
        task["name"] = name;
        // Due once a year, at midnight on 1 January, so the runs awaited below come from the
        // explicit /run request.
        task["schedule"] = "0 0 1 1 *";
        auto [created, body] = post("/tasks", task.dump());
        ASSERT_EQ(created, 200) << body.dump();
        auto [ran, started] = post("/tasks/" + name + "/run", "");
        ASSERT_EQ(ran, 200) << started.dump();
    }
    auto db = store();
    // Looks through up to ten runs of the workflow for a completed one with this trigger type. A
    // failed query counts as "not yet" and is tried again.
    auto ended_with = [&](const std::string& workflow_id, const std::string& trigger) {
        return orvo::test::eventually([&] {
            auto runs = db::list_workflow_runs(*db, workflow_id, 10, 0);
            if (!runs) return false;
            for (const auto& r : *runs) {
                if (r.trigger_type == trigger && r.status == "completed") return true;
            }
            return false;
        });
    };
    EXPECT_TRUE(ended_with(id, "cron"));
    // A binding's runs are stored under "agent:A", without the binding's name, though the task's
    // command is "agent:A:b".
    EXPECT_TRUE(ended_with("agent:A", "schedule"));
}

}  // namespace
}  // namespace orvo::server::test
