// The real program on a loopback port with an OpenAI-compatible fake model:
// a stored workflow of three activities run by hand over /api/v1/workflows
// with the run's headers on every request, a cancel while the model holds
// its stream, and a run without any provider, followed over /ws; budgets,
// retries, an early exit, step mode and graph runs through the same routes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/fake_provider_service.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The definition's own id is "w", which differs from the id the server gives the installed
// workflow. It has no connections, so its activities run in list order: a, b, c.
std::string three_activities() {
    json acts = json::array();
    for (const char* id : {"a", "b", "c"}) acts.push_back({{"id", id}, {"intent", std::string("do ") + id}});
    return json{{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", acts}}.dump();
}

// The running program and a client for its HTTP routes. The helpers record a failure and still
// return a value, so a test that needs to stop must check the result itself.
struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    // Any status is handed back, because some tests expect a 500. No answer at all gives status 0,
    // and a body that is not JSON gives a discarded value instead of an exception.
    std::pair<int, json> post(const std::string& path, const std::string& body) {
        auto r = http.send(net::HttpRequest::post_json(url(path), body));
        EXPECT_TRUE(r) << path;
        if (!r) return {0, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    // Unlike post(), this expects a 200 and records a failure for anything else. That holds inside
    // a polling loop too: one bad answer fails the test even if a later poll succeeds.
    json get(const std::string& path) {
        auto r = http.get(url(path));
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // The definition is sent as JSON text within the JSON body. The id returned is the server's,
    // the one that the later routes need.
    std::string install(const std::string& name, const std::string& definition = three_activities()) {
        auto [status, body] = post("/workflows", json{{"name", name}, {"definition", definition}}.dump());
        EXPECT_EQ(status, 200) << body.dump();
        return body["workflow"].value("id", "");
    }
};

// The frames of one interface socket until one of `type` came.
std::vector<json> frames_until(orvo::test::WsTestClient& ws, const std::string& type) {
    // Reading consumes the frames, so a later call continues where this one stopped. The result
    // includes the frames that came before the wanted one, and a test can look for those as well.
    return orvo::test::read_frames_until(ws, [&](const json& f) { return orvo::test::is_frame(f, type); }).frames;
}

// Gives the first match, or null when there is none, so callers check it before use. The pointer
// points into the vector passed in.
const json* frame_of(const std::vector<json>& frames, const std::string& type) {
    for (const auto& f : frames) {
        if (f.value("type", "") == type) return &f;
    }
    return nullptr;
}

// The frames must outlive the pointer.
const json* frame_of(std::vector<json>&& frames, const std::string& type) = delete;

// The fake model's completions route answered by `answer`; anything else 404.
orvo::test::FakeHttpServer::Handler completions(std::function<orvo::test::ScriptedResponse()> answer) {
    // The returned handler owns its copy of answer. Since answer does not see the request, tests
    // whose reply depends on the activity write their own handler instead.
    return [answer = std::move(answer)](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return orvo::test::ScriptedResponse::text(404, "{}", "application/json");
        return answer();
    };
}

// The program (with the fake model as its provider when asked) and one
// interface socket on it.
class WorkflowsProgram : public ::testing::Test {
protected:
    // Tests set the model's handler before calling this. The socket is opened here, before any
    // install or run, so that no frame of theirs is missed. An ASSERT leaves this function only,
    // which is why each test checks HasFatalFailure() afterwards.
    void bring_up(bool with_model) {
        ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
        if (with_model) {
            auto created = orvo::test::add_compatible_provider(p.orvo, vendor.url("/v1"), "sk-workflow");
            ASSERT_TRUE(created && created->status == 200);
        }
        ws = std::make_unique<orvo::test::WsSession>(p.orvo.port());
        ASSERT_TRUE(ws->ok()) << ws->failure();
    }
    // Members are destroyed in reverse order: the socket closes first, then the program goes, and
    // the fake model last, so the program does not outlive the server it calls.
    orvo::test::FakeHttpServer vendor;
    Program p;
    std::unique_ptr<orvo::test::WsSession> ws;
};

TEST_F(WorkflowsProgram, AManualRunOfThreeActivitiesCarriesTheRunHeaders) {
    // The counter is shared with the handler, which runs apart from the test's own thread, hence
    // the atomic. Request 0 answers "ra", request 1 "rb" and request 2 "rc", so each result shows
    // the order in which the activities asked.
    auto answered = std::make_shared<std::atomic<int>>(0);
    vendor.set_handler(completions([answered] {
        const int n = (*answered)++;
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(std::string("r") + char('a' + n)), {});
    }));
    bring_up(true);
    if (HasFatalFailure()) return;

    const std::string id = p.install("digest");
    auto [status, run] = p.post("/workflows/" + id + "/run", R"({"inputs":{"topic":"x"}})");
    ASSERT_EQ(status, 200) << run.dump();
    const std::string run_id = run["run"]["id"];
    EXPECT_EQ(run["run"]["status"], "running");
    // The inputs come back as JSON text and not as an object, so they are compared with a string.
    EXPECT_EQ(run["run"]["inputs"], R"({"topic":"x"})");
    EXPECT_EQ(run["run"]["sessionKey"], "workflow-" + id + "-" + run_id);

    auto frames = frames_until(*ws, "workflow_run_completed");
    const json* done = frame_of(frames, "workflow_run_completed");
    ASSERT_TRUE(done) << "no workflow_run_completed";
    // The whole object is compared, so an added or missing field fails as well as a wrong value.
    EXPECT_EQ((*done)["data"], (json{{"name", "digest"}, {"runId", run_id}, {"workflowId", id}}));
    // This frame was sent at the install, before the run; it is in the same batch because nothing
    // had read the socket until then.
    EXPECT_TRUE(frame_of(frames, "workflow_installed"));

    json row;
    // The frame does not promise that the row can already be read as completed, so the row is
    // polled.
    ASSERT_TRUE(orvo::test::eventually([&] {
        row = p.get("/workflows/" + id + "/runs/" + run_id);
        return row["run"]["status"] == "completed";
    }));
    // Each result is written with a newline before and after it, which leaves one blank line
    // between two neighbours.
    EXPECT_EQ(row["run"]["output"],
              "\n[Activity 'a' result]: ra\n\n[Activity 'b' result]: rb\n\n[Activity 'c' result]: rc\n");
    EXPECT_TRUE(row["run"]["completedAt"].is_number_integer());
    ASSERT_EQ(row["activities"].size(), 3u);
    for (const auto& a : row["activities"]) {
        EXPECT_EQ(a["status"], "completed") << a.dump();
        EXPECT_EQ(a["attempts"], 1) << a.dump();
    }

    auto requests = vendor.requests();
    // One request per activity; the count must hold before the loop below indexes the requests.
    ASSERT_EQ(requests.size(), 3u);
    const char* actions[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& h = requests[i].headers;
        EXPECT_EQ(h.get("x-run-id").value_or(""), run_id);
        // This is the id from inside the definition, not the installed workflow's id that the
        // routes use.
        EXPECT_EQ(h.get("x-workflow-id").value_or(""), "w");
        EXPECT_EQ(h.get("x-action-id").value_or(""), actions[i]);
        // An activity without steps sends no step header; the step mode test shows the other case.
        EXPECT_FALSE(h.get("x-step-id").has_value());
        EXPECT_EQ(json::parse(requests[i].body)["max_completion_tokens"], 16384);
    }
    // The second activity's request must carry what the first one produced.
    EXPECT_NE(requests[1].body.find("## Prior Results"), std::string::npos);

    // Uninstalled: its folder goes, and it is no longer found.
    const std::filesystem::path folder = p.orvo.home() / "user" / "workflows" / "digest";
    // Checked before the delete, since the later check that the folder is gone would also pass if
    // it had never been written.
    EXPECT_TRUE(std::filesystem::exists(folder / "workflow.json"));
    auto removed = p.http.send(net::HttpRequest::del(p.url("/workflows/" + id)));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(json::parse(removed->body, nullptr, false).value("message", ""), "Workflow deleted") << removed->body;
    const auto after = frames_until(*ws, "workflow_uninstalled");
    const json* gone = frame_of(after, "workflow_uninstalled");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["data"], (json{{"name", "digest"}, {"workflowId", id}}));
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A second delete finds nothing and answers 404, so the workflow itself is gone and not just
    // its folder.
    auto again = p.http.send(net::HttpRequest::del(p.url("/workflows/" + id)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

TEST_F(WorkflowsProgram, ACancelWhileTheModelHoldsItsStreamEndsTheRunThere) {
    // The model sends its headers and then nothing for 60 seconds, so the run sits in the middle
    // of a call when the cancel arrives.
    vendor.set_handler(completions([] { return orvo::test::fake_vendor::headers_then_silence(60s); }));
    bring_up(true);
    if (HasFatalFailure()) return;

    const std::string id = p.install("slow");
    // An empty body is accepted here: a run does not need inputs.
    auto [status, run] = p.post("/workflows/" + id + "/run", "");
    ASSERT_EQ(status, 200);
    const std::string run_id = run["run"]["id"];
    // Without this wait the cancel could arrive before the model was asked, and the test would no
    // longer cover a cancel during an open stream.
    ASSERT_TRUE(orvo::test::eventually([&] { return vendor.requests().size() == 1; }, 60s));

    auto [cancelled, answer] = p.post("/workflows/" + id + "/runs/" + run_id + "/cancel", "");
    ASSERT_EQ(cancelled, 200) << answer.dump();
    EXPECT_EQ(answer, (json{{"cancelled", true}, {"runId", run_id}}));
    auto frames = frames_until(*ws, "workflow_run_cancelled");
    const json* frame = frame_of(frames, "workflow_run_cancelled");
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["data"], (json{{"runId", run_id}}));

    // Once the run's task is over, nothing is left to cancel.
    ASSERT_TRUE(orvo::test::eventually([&] {
        // While the cancelled task is still winding down, a further cancel may succeed, so it is
        // repeated until it answers 500. After that the row is read once, without polling.
        return p.post("/workflows/" + id + "/runs/" + run_id + "/cancel", "").first == 500;
    }, 60s));
    auto row = p.get("/workflows/" + id + "/runs/" + run_id)["run"];
    EXPECT_EQ(row["status"], "cancelled");
    EXPECT_EQ(row["error"], "cancelled by user");
    EXPECT_TRUE(row["completedAt"].is_number_integer());
    // Still one request: the interrupted call was not retried, and b and c were not started.
    EXPECT_EQ(vendor.requests().size(), 1u);
    // The answer is kept: a range over a member of a temporary would read
    // freed memory.
    const json notes = p.get("/notifications");
    for (const auto& n : notes["notifications"]) {
        // A failed run leaves a notification whose id is wf-fail: and the run id, as the next test
        // shows. A cancel by the user must not leave one.
        EXPECT_FALSE(n.value("id", "").starts_with("wf-fail:")) << n.dump();
    }
}

TEST_F(WorkflowsProgram, WithoutAProviderTheRunFailsWithANotification) {
    bring_up(false);
    if (HasFatalFailure()) return;
    const std::string id = p.install("lonely");
    auto [status, run] = p.post("/workflows/" + id + "/run", "");
    // Starting succeeds even without a provider; the failure belongs to the run and shows up in
    // its frames and its row.
    ASSERT_EQ(status, 200);
    const std::string run_id = run["run"]["id"];

    // Reading stops at the failure frame, so the notification is found below only if it was sent
    // before that frame.
    auto frames = frames_until(*ws, "workflow_run_failed");
    const json* note = frame_of(frames, "notification_created");
    const json* failed = frame_of(frames, "workflow_run_failed");
    ASSERT_TRUE(note && failed);
    // A copy, so that the varying time can be checked for its type and removed; what remains is
    // compared as a whole.
    json data = (*note)["data"];
    EXPECT_TRUE(data["createdAt"].is_number_integer());
    data.erase("createdAt");
    EXPECT_EQ(data, (json{{"actionUrl", "/" + id + "/runs/" + run_id},
                          {"agentId", id},
                          {"body", "no AI provider available"},
                          {"id", "wf-fail:" + run_id},
                          {"readAt", nullptr},
                          {"title", id + " failed"},
                          {"type", "error"}}));
    EXPECT_EQ((*failed)["data"]["error"], "no AI provider available");
    ASSERT_TRUE(orvo::test::eventually([&] {
        return p.get("/workflows/" + id + "/runs/" + run_id)["run"]["status"] == "failed";
    }));
    auto [code, answer] = p.post("/workflows/" + id + "/runs/" + run_id + "/cancel", "");
    EXPECT_EQ(code, 500);
    // A run that has failed is no longer active, so a cancel is refused with the run's id in the
    // message.
    EXPECT_EQ(answer["error"], "no active run found: " + run_id);

    auto stopped = p.orvo.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);  // the dispatcher and every run ended with the server
}

// The definition of one workflow "w" of `activities`, joined by
// `connections` when there are any.
std::string workflow_of(json activities, json connections = nullptr) {
    json d = {{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", std::move(activities)}};
    // With no connections the key is left out, not sent as null, so the definition is a plain list
    // like three_activities(). The graph tests pass connections.
    if (!connections.is_null()) d["connections"] = std::move(connections);
    return d.dump();
}

// The label says which way out of a node the link follows: True or False from a condition, Each
// item or Done from a loop. A link without a label has no such key.
json link(std::string from, std::string to, std::optional<std::string> label = std::nullopt) {
    json c = {{"from", std::move(from)}, {"to", std::move(to)}};
    if (label) c["label"] = *label;
    return c;
}

// A request without the header shows as "?", so it stays visible in the joined list of
// actions_asked().
std::string action_of(const orvo::test::RecordedRequest& r) {
    return std::string(r.headers.get("x-action-id").value_or("?"));
}

// Joins the actions in the order they arrived, for example "a,b,b,b" when b was asked three times,
// so one comparison checks both order and count.
std::string actions_asked(const std::vector<orvo::test::RecordedRequest>& requests) {
    std::string s;
    for (const auto& r : requests) s += (s.empty() ? "" : ",") + action_of(r);
    return s;
}

// A streamed answer of one tool call.
orvo::test::ScriptedResponse tool_call_answer(const std::string& tool, const json& args, const json& usage = nullptr) {
    // The chunks follow the order of an OpenAI stream: the tool call, the finish reason, the usage
    // if given, then the [DONE] line.
    std::string body = orvo::test::sse(
        {{"choices", json::array({{{"index", 0},
                                   {"delta", {{"tool_calls", json::array({orvo::test::sse_tool_call(0, "c1", tool, args)})}}}}})}});
    body += orvo::test::sse_finish("tool_calls");
    // The usage travels in a chunk of its own with an empty choices list, after the finish reason.
    // A reader that stopped at the finish reason would miss it.
    if (!usage.is_null()) body += orvo::test::sse({{"choices", json::array()}, {"usage", usage}});
    return orvo::test::ScriptedResponse::split_at(body + "data: [DONE]\n\n", {});
}

orvo::test::ScriptedResponse text_answer(const std::string& text) {
    return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(text), {});
}

// For tests that judge a run by its stored detail, read over HTTP after it ended, and not by its
// frames.
class WorkflowRunsProgram : public WorkflowsProgram {
protected:
    // Installs `definition`, runs it with `inputs` and waits for the run to
    // end; its detail (run, activities, taskItems).
    json run_to_end(const std::string& name, const std::string& definition, const json& inputs = json::object()) {
        const std::string id = p.install(name, definition);
        auto [status, run] = p.post("/workflows/" + id + "/run", json{{"inputs", inputs}}.dump());
        EXPECT_EQ(status, 200) << run.dump();
        // Without a started run there is no id to poll, so the caller gets a null value after the
        // failure recorded above.
        if (status != 200) return json();
        const std::string run_id = run["run"]["id"];
        json detail;
        EXPECT_TRUE(orvo::test::eventually([&] {
            detail = p.get("/workflows/" + id + "/runs/" + run_id);
            // Any status other than running ends the wait, so failed and exited runs come back too
            // and the test decides which it wanted. The limit is generous because some runs wait
            // between retries.
            return detail["run"].value("status", "") != "running";
        }, 120s)) << detail.dump();
        return detail;
    }
};

TEST_F(WorkflowRunsProgram, ATokenBudgetStopsTheActivityBeforeItsToolCallRuns) {
    // Every completion calls exit and reports 600 + 500 = 1100 tokens, 100 over the maximum of
    // 1000 set below. The budget has to be checked between the answer and the tool call, or the
    // run would end as exited.
    vendor.set_handler(completions([] {
        return tool_call_answer("exit", {{"reason", "should not run"}},
                                {{"prompt_tokens", 600}, {"completion_tokens", 500}, {"total_tokens", 1100}});
    }));
    bring_up(true);
    if (HasFatalFailure()) return;
    const json detail = run_to_end(
        "budget", workflow_of(json::array({{{"id", "a"}, {"intent", "call exit"}, {"token_budget", {{"max", 1000}}}}})));
    EXPECT_EQ(detail["run"]["status"], "failed") << detail.dump();
    EXPECT_EQ(detail["run"]["error"], "activity a exceeded token budget (1100/1000)");
    // The exit call would have ended the run "exited"; one request, no round after it.
    EXPECT_EQ(vendor.requests().size(), 1u);
    ASSERT_EQ(detail["activities"].size(), 1u);
    EXPECT_EQ(detail["activities"][0]["status"], "failed");
}

TEST_F(WorkflowRunsProgram, ARateLimitedModelIsRetriedPerCallAndPerAttempt) {
    vendor.set_handler(completions([] {
        return orvo::test::ScriptedResponse::text(429, R"({"error":{"message":"slow down","type":"rate_limit"}})",
                                                  "application/json");
    }));
    bring_up(true);
    if (HasFatalFailure()) return;
    // The retry value counts attempts in total, not extra ones: with 2 the activity is tried
    // twice, so attempts is 2 and the log shows one retry.
    const json detail =
        run_to_end("limited", workflow_of(json::array({{{"id", "a"}, {"intent", "go"}, {"on_error", {{"retry", 2}}}}})));
    EXPECT_EQ(detail["run"]["status"], "failed") << detail.dump();
    EXPECT_TRUE(detail["run"].value("error", "").starts_with("provider error: rate limit exceeded")) << detail.dump();
    EXPECT_EQ(vendor.requests().size(), 6u);  // three calls in each of two attempts
    ASSERT_EQ(detail["activities"].size(), 1u);
    EXPECT_EQ(detail["activities"][0]["attempts"], 2);
    // The retry of the activity is visible in the program's log, which tells it apart from the
    // repeated calls inside one attempt.
    const std::string log = p.orvo.output();
    std::size_t retries = 0;
    // Searches on from one past the last hit, so each occurrence is counted once.
    for (auto at = log.find("activity failed, retrying"); at != std::string::npos;
         at = log.find("activity failed, retrying", at + 1))
        ++retries;
    EXPECT_EQ(retries, 1u) << log;
}

// What b answers decides how the run ends: an exit call, a blank answer,
// or a tool that does not exist called round after round.
TEST_F(WorkflowRunsProgram, TheSecondActivitysAnswerEndsTheRun) {
    // The test thread changes the mode between cases while the server's handler reads it, so both
    // sides take the mutex. The program and the handler stay the same for the three cases.
    auto mode = std::make_shared<std::string>();
    auto mu = std::make_shared<std::mutex>();
    vendor.set_handler([mode, mu](const orvo::test::RecordedRequest& req) {
        if (req.target != "/v1/chat/completions") return orvo::test::ScriptedResponse::text(404, "{}", "application/json");
        std::string m;
        {
            std::lock_guard lock(*mu);
            m = *mode;
        }
        // Activities other than b get a plain answer, so whatever ends the run comes from b.
        if (action_of(req) != "b") return text_answer("r" + action_of(req));
        // A tool message in the request means that the call from the previous round has been
        // answered. In exit mode a further round would then get "rb", and the run would go on to c
        // instead of repeating the call, which the expected statuses and requests would reveal.
        const bool has_result = req.body.find(R"("role":"tool")") != std::string::npos;
        if (m == "exit" && !has_result) return tool_call_answer("exit", {{"reason", "nothing new"}});
        if (m == "nosuch") return tool_call_answer("nosuch", json::object());
        if (m == "blank") return text_answer("  \n");
        return text_answer("rb");
    });
    bring_up(true);
    if (HasFatalFailure()) return;
    struct Case {
        const char* mode;
        const char* status;
        // A JSON value and not a string, because the blank case expects null.
        json error;
        const char* asked;
    };
    // None of the three cases reaches c. A blank answer ends the run early but as completed, with
    // no error; a tool that does not exist is tolerated for three rounds of b before the activity
    // fails.
    const Case cases[] = {
        {"exit", "exited", "nothing new", "a,b"},
        {"blank", "completed", nullptr, "a,b"},
        {"nosuch", "failed", "activity b failed: repeated tool-not-found for: nosuch", "a,b,b,b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        {
            std::lock_guard lock(*mu);
            *mode = c.mode;
        }
        // The fake model keeps its requests across the cases, so each case looks at those that
        // came after this count.
        const std::size_t before = vendor.requests().size();
        const json detail = run_to_end(std::string("ends-") + c.mode, three_activities());
        EXPECT_EQ(detail["run"]["status"], c.status) << detail.dump();
        EXPECT_EQ(detail["run"]["error"], c.error);
        // b is named as the activity that ended the run even where the run completed and has no
        // error.
        EXPECT_EQ(detail["run"]["errorActivity"], "b");
        if (std::string(c.status) != "failed") {
            // Only a's result is kept: neither the exit nor the blank answer of b adds an entry.
            EXPECT_EQ(detail["run"]["output"], "\n[Activity 'a' result]: ra\n");
        }
        const auto all = vendor.requests();
        EXPECT_EQ(actions_asked({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}), c.asked);
    }
}

TEST_F(WorkflowRunsProgram, StepModeTracksItsStepsAndTheEvaluatorCanExit) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    // The first request is the work of step one and the second is its evaluation. Answering that
    // with "exit: no data" ends the run, so step two is never asked.
    vendor.set_handler(completions([answered] {
        return text_answer((*answered)++ == 0 ? "found nothing" : "exit: no data");
    }));
    bring_up(true);
    if (HasFatalFailure()) return;
    const json detail = run_to_end("stepped", workflow_of(json::array({{{"id", "s"}, {"steps", {"one", "two"}}}})));
    EXPECT_EQ(detail["run"]["status"], "exited") << detail.dump();
    // Messages count steps from 1, while the x-step-id header checked below counts from 0: "Step
    // 1/2" and "0" are the same step.
    EXPECT_EQ(detail["run"]["error"], "Step 1/2 evaluator: no data");
    const json& items = detail["taskItems"]["s"];
    ASSERT_EQ(items.size(), 2u) << detail.dump();
    // The step's work counts as completed although its evaluation ended the run; the step after it
    // stays pending.
    EXPECT_EQ(items[0]["status"], "completed");
    EXPECT_EQ(items[1]["status"], "pending");

    const auto requests = vendor.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The step's own call and its evaluation both name the step.
    EXPECT_EQ(requests[0].headers.get("x-step-id").value_or(""), "0");
    const auto& evaluator = requests[1];
    EXPECT_EQ(evaluator.headers.get("x-step-id").value_or(""), "0");
    // The evaluation has a much smaller output limit than an activity's ordinary call, 100 against
    // the 16384 seen in the manual run.
    EXPECT_EQ(json::parse(evaluator.body)["max_completion_tokens"], 100);
    EXPECT_NE(evaluator.body.find("## Step Evaluation Mode"), std::string::npos);
    EXPECT_NE(evaluator.body.find("Step 1/2"), std::string::npos);
}

TEST_F(WorkflowRunsProgram, GraphRunsRouteLoopAndMeetTheirNodesFailures) {
    // The answer names the activity that asked, so the outputs show which nodes ran. Condition,
    // loop and wait nodes do not ask the model and so do not appear among the requests.
    vendor.set_handler([](const orvo::test::RecordedRequest& req) {
        if (req.target != "/v1/chat/completions") return orvo::test::ScriptedResponse::text(404, "{}", "application/json");
        return text_answer("r" + action_of(req));
    });
    bring_up(true);
    if (HasFatalFailure()) return;
    const json agent_x = {{"id", "X"}, {"intent", "work"}}, agent_y = {{"id", "Y"}, {"intent", "work"}},
               agent_j = {{"id", "J"}, {"intent", "work"}};

    // A condition routes by the run's inputs; the join after it runs once.
    const std::string routed = workflow_of(
        json::array({{{"id", "C"}, {"type", "condition"}, {"params", {{"expression", "count >= 10"}}}}, agent_x, agent_y,
                     agent_j}),
        json::array({link("__trigger__", "C"), link("C", "X", "True"), link("C", "Y", "False"), link("X", "J"),
                     link("Y", "J")}));
    struct Case {
        json count;
        const char* taken;
    };
    // The number 9 must go to Y: it is below 10 as a number, although the text "9" sorts after
    // "10". The text "abc" is no number and still takes X, which fits a comparison as text, where
    // "a" sorts after "1".
    const Case cases[] = {{12, "X"}, {"12", "X"}, {9, "Y"}, {"abc", "X"}};
    // Keeps the installed names distinct, routed0 to routed3 here, and goes on counting for the
    // single nodes further down.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.dump());
        const std::size_t before = vendor.requests().size();
        const json detail = run_to_end("routed" + std::to_string(n++), routed, {{"count", c.count}});
        EXPECT_EQ(detail["run"]["status"], "completed") << detail.dump();
        const auto all = vendor.requests();
        // J has links from both X and Y but just one of them runs, so the join must not wait for
        // the branch that was not taken.
        EXPECT_EQ(actions_asked({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
                  std::string(c.taken) + ",J");
        // The condition's own result is its verdict, spelled like the label of the link that was
        // followed.
        const std::string verdict = std::string(c.taken) == "X" ? "True" : "False";
        EXPECT_EQ(detail["run"]["output"], "\n[Activity 'C' result]: " + verdict + "\n\n[Activity '" + c.taken +
                                               "' result]: r" + c.taken + "\n\n[Activity 'J' result]: rJ\n");
    }

    // A loop stops at its limit and hands each item to its body.
    {
        const std::size_t before = vendor.requests().size();
        // Three items with a limit of 2, given as text: the body runs for 1 and 2, and 3 is not
        // handed out. The link from B back to L closes the round.
        const json detail = run_to_end(
            "looped",
            workflow_of(json::array({{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}, {"maxIterations", "2"}}}},
                                     {{"id", "B"}, {"intent", "work"}}}),
                        json::array({link("__trigger__", "L"), link("L", "B", "Each item"), link("B", "L")})),
            {{"items", {1, 2, 3}}});
        EXPECT_EQ(detail["run"]["status"], "completed") << detail.dump();
        // Searched for and not compared as a whole, because the output also holds the results of
        // the body.
        EXPECT_NE(detail["run"].value("output", "").find("[Activity 'L' result]: 2 items processed\n"), std::string::npos)
            << detail.dump();
        const auto all = vendor.requests();
        // A hard check, since the next lines index two requests past the earlier ones. They also
        // need the items to come in order.
        ASSERT_EQ(all.size() - before, 2u);
        EXPECT_NE(all[before].body.find("[Current item]: 1"), std::string::npos);
        EXPECT_NE(all[before + 1].body.find("[Current item]: 2"), std::string::npos);
    }

    // A loop inside a loop runs its body per inner item of each outer one.
    {
        const std::size_t before = vendor.requests().size();
        // The inner loop reads "item", the outer loop's current row, and its Done link returns to
        // the outer loop. The rows ["x","y"] and ["z"] make 2 + 1 = 3 requests, while the outer
        // loop reports 2 items.
        const json detail = run_to_end(
            "nested",
            workflow_of(json::array({{{"id", "O"}, {"type", "loop"}, {"params", {{"source", "rows"}}}},
                                     {{"id", "I"}, {"type", "loop"}, {"params", {{"source", "item"}}}},
                                     {{"id", "B"}, {"intent", "work"}}}),
                        json::array({link("__trigger__", "O"), link("O", "I", "Each item"), link("I", "B", "Each item"),
                                     link("B", "I"), link("I", "O", "Done")})),
            {{"rows", json::array({json::array({"x", "y"}), json::array({"z"})})}});
        EXPECT_EQ(detail["run"]["status"], "completed") << detail.dump();
        EXPECT_NE(detail["run"].value("output", "").find("[Activity 'O' result]: 2 items processed\n"), std::string::npos)
            << detail.dump();
        const auto all = vendor.requests();
        ASSERT_EQ(all.size() - before, 3u);
        // A text item is shown with its JSON quotes, and these are escaped once more inside the
        // request body. The numbers in the loop above have no quotes.
        EXPECT_NE(all[before + 2].body.find(R"([Current item]: \"z\")"), std::string::npos) << all[before + 2].body;
    }

    // Built-in nodes: a wait, and the failures of a loop and an http node.
    struct Failure {
        json activity;
        json inputs;
        const char* status;
        const char* text;  // the output's or the error's
    };
    // Each node runs alone, joined to the trigger by one link. A wait reports its duration as
    // given; a loop over text fails the run instead of treating the text as a list.
    const Failure nodes[] = {
        {{{"id", "W"}, {"type", "wait"}, {"params", {{"duration", "1s"}}}}, json::object(), "completed",
         "\n[Activity 'W' result]: waited 1s\n"},
        {{{"id", "L"}, {"type", "loop"}, {"params", {{"source", "items"}}}}, {{"items", "not a list"}}, "failed",
         "activity L failed: loop source 'items' did not resolve to an array"},
    };
    for (const auto& f : nodes) {
        SCOPED_TRACE(f.activity.dump());
        const json detail = run_to_end("node" + std::to_string(n++),
                                       workflow_of(json::array({f.activity}), json::array({link("__trigger__", f.activity["id"])})),
                                       f.inputs);
        EXPECT_EQ(detail["run"]["status"], f.status) << detail.dump();
        // A failed run is judged by its error and any other by its output, so one text field
        // serves both kinds.
        EXPECT_EQ(detail["run"][std::string(f.status) == "failed" ? "error" : "output"], f.text) << detail.dump();
    }
    // The program's web tool refuses a private address.
    const json aimed = run_to_end(
        "private", workflow_of(json::array({{{"id", "H"}, {"type", "http"}, {"params", {{"url", vendor.url("/x")}}}}}),
                               json::array({link("__trigger__", "H")})));
    EXPECT_EQ(aimed["run"]["status"], "failed") << aimed.dump();
    const std::string refused = aimed["run"].value("error", "");
    // The start names the failing node; the tool's own message is searched for separately because
    // it stands further inside the text.
    EXPECT_TRUE(refused.starts_with("activity H failed")) << aimed.dump();
    EXPECT_NE(refused.find("Cannot fetch private/internal URLs"), std::string::npos) << aimed.dump();
    // Covers the whole test: the fake model records requests for other targets too, so a fetch of
    // /x that got through would show up here despite its 404.
    for (const auto& r : vendor.requests()) EXPECT_EQ(r.target, "/v1/chat/completions");
}

}  // namespace
}  // namespace orvo::server::test
