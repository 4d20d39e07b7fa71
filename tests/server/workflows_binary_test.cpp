// The real program on a loopback port with an OpenAI-compatible fake model:
// a stored workflow of three activities run by hand over /api/v1/workflows
// with the run's headers on every request, a cancel while the model holds
// its stream, and a run without any provider, followed over /ws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the running server from outside, through HTTP requests and the frames of one socket,
// while a fake model server records what the program sends it. Each test sets the model's
// behaviour if it needs one, calls bring_up, installs the three-activity definition built here and
// starts a run by its id. It then reads frames up to the one that ends the run, and checks the
// stored row over HTTP. The socket is opened before the install, so the frames of install and run
// both reach it, and each read carries on where the last one stopped.
std::string three_activities() {
    json acts = json::array();
    for (const char* id : {"a", "b", "c"}) acts.push_back({{"id", id}, {"intent", std::string("do ") + id}});
    return json{{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", acts}}.dump();
}

struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    // Returns the status with the parsed body. A transport failure gives status 0 and null, and a
    // body that is not JSON becomes a discarded value instead of an exception, so callers can
    // check the status first.
    std::pair<int, json> post(const std::string& path, const std::string& body) {
        auto r = http.send(net::HttpRequest::post_json(url(path), body));
        EXPECT_TRUE(r) << path;
        if (!r) return {0, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    json get(const std::string& path) {
        auto r = http.get(url(path));
        // A status other than 200 fails the test even inside a polling loop, since the expectation
        // is recorded on each try; poll only for rows that already exist.
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    std::string install(const std::string& name) {
        // The definition travels as a string holding JSON text, not as a nested object, because
        // three_activities() returns dumped text.
        auto [status, body] = post("/workflows", json{{"name", name}, {"definition", three_activities()}}.dump());
        EXPECT_EQ(status, 200) << body.dump();
        return body["workflow"].value("id", "");
    }
};

// The frames of one interface socket until one of `type` came.
std::vector<json> frames_until(orvo::test::WsTestClient& ws, const std::string& type) {
    std::vector<json> out;
    // Two bounds keep a missing frame from hanging the test: 500 frames in total and 60 seconds
    // for each. On either, the frames read so far are returned, so the caller has to look for the
    // wanted one itself.
    for (int i = 0; i < 500; ++i) {
        auto t = ws.next_text(60s);
        if (!t) break;
        auto f = json::parse(*t, nullptr, false);
        out.push_back(f);
        if (f.value("type", "") == type) break;
    }
    return out;
}

// Gives the first match, or null if there is none. The pointer refers into the caller's vector.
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
    // A failed ASSERT here leaves just this helper, not the test, so each test checks
    // HasFatalFailure() right after the call.
    void bring_up(bool with_model) {
        ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
        if (with_model) {
            auto created = orvo::test::add_compatible_provider(p.orvo, vendor.url("/v1"), "sk-workflow");
            ASSERT_TRUE(created && created->status == 200);
        }
        ws = std::make_unique<orvo::test::WsTestClient>(p.orvo.port(), "/ws");
        ASSERT_TRUE(ws->ok());
        ASSERT_TRUE(ws->open_interface_session());
    }
    // Members are destroyed in reverse order: the socket closes first, then the program goes, and
    // the fake model last, so the program does not outlive the model it calls.
    orvo::test::FakeHttpServer vendor;
    Program p;
    std::unique_ptr<orvo::test::WsTestClient> ws;
};

TEST_F(WorkflowsProgram, AManualRunOfThreeActivitiesCarriesTheRunHeaders) {
    // The counter is shared because the handler is stored in a copyable std::function, and atomic
    // because the server may call it from another thread than the test's.
    auto answered = std::make_shared<std::atomic<int>>(0);
    vendor.set_handler(completions([answered] {
        const int n = (*answered)++;
        // The answer names its turn: n = 0 gives "ra", 1 gives "rb" and 2 gives "rc", so the
        // output below also proves the order of the calls.
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(std::string("r") + char('a' + n)), {});
    }));
    bring_up(true);
    if (HasFatalFailure()) return;

    const std::string id = p.install("digest");
    auto [status, run] = p.post("/workflows/" + id + "/run", R"({"inputs":{"topic":"x"}})");
    ASSERT_EQ(status, 200) << run.dump();
    const std::string run_id = run["run"]["id"];
    EXPECT_EQ(run["run"]["status"], "running");
    // The inputs come back as JSON text, so they are compared with a string and not with an
    // object.
    EXPECT_EQ(run["run"]["inputs"], R"({"topic":"x"})");
    EXPECT_EQ(run["run"]["sessionKey"], "workflow-" + id + "-" + run_id);

    auto frames = frames_until(*ws, "workflow_run_completed");
    const json* done = frame_of(frames, "workflow_run_completed");
    ASSERT_TRUE(done) << "no workflow_run_completed";
    EXPECT_EQ((*done)["data"], (json{{"name", "digest"}, {"runId", run_id}, {"workflowId", id}}));
    // The install frame was sent before the run began and sits earlier in the same vector.
    EXPECT_TRUE(frame_of(frames, "workflow_installed"));

    json row;
    // The frame and the stored row are checked separately; the poll avoids relying on the row
    // being final when the frame arrives.
    ASSERT_TRUE(orvo::test::eventually([&] {
        row = p.get("/workflows/" + id + "/runs/" + run_id);
        return row["run"]["status"] == "completed";
    }));
    // Each activity adds "\n[Activity 'x' result]: ...\n", so the blank lines between results come
    // from one piece's closing newline meeting the next one's opening newline.
    EXPECT_EQ(row["run"]["output"],
              "\n[Activity 'a' result]: ra\n\n[Activity 'b' result]: rb\n\n[Activity 'c' result]: rc\n");
    EXPECT_TRUE(row["run"]["completedAt"].is_number_integer());
    ASSERT_EQ(row["activities"].size(), 3u);

    auto requests = vendor.requests();
    ASSERT_EQ(requests.size(), 3u);
    const char* actions[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& h = requests[i].headers;
        EXPECT_EQ(h.get("x-run-id").value_or(""), run_id);
        // This is the "w" from inside the definition, not the id the install returned, which is
        // what the URLs and frames carry.
        EXPECT_EQ(h.get("x-workflow-id").value_or(""), "w");
        EXPECT_EQ(h.get("x-action-id").value_or(""), actions[i]);
        EXPECT_FALSE(h.get("x-step-id").has_value());
        EXPECT_EQ(json::parse(requests[i].body)["max_completion_tokens"], 16384);
    }
    // Request 1 is activity "b", the first one with an earlier result to be handed.
    EXPECT_NE(requests[1].body.find("## Prior Results"), std::string::npos);

    // Uninstalled: its folder goes, and it is no longer found.
    const std::filesystem::path folder = p.orvo.home() / "user" / "workflows" / "digest";
    // The folder takes the name given at install, "digest", not the definition's id or name.
    EXPECT_TRUE(std::filesystem::exists(folder / "workflow.json"));
    auto removed = p.http.send(net::HttpRequest::del(p.url("/workflows/" + id)));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(json::parse(removed->body, nullptr, false).value("message", ""), "Workflow deleted") << removed->body;
    const auto after = frames_until(*ws, "workflow_uninstalled");
    const json* gone = frame_of(after, "workflow_uninstalled");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["data"], (json{{"name", "digest"}, {"workflowId", id}}));
    // No polling here: by the time the uninstall frame is out, the folder must already be gone.
    EXPECT_FALSE(std::filesystem::exists(folder));
    auto again = p.http.send(net::HttpRequest::del(p.url("/workflows/" + id)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

TEST_F(WorkflowsProgram, ACancelWhileTheModelHoldsItsStreamEndsTheRunThere) {
    // Headers without a body keep the first activity waiting inside its model call, so the run
    // cannot finish before the cancel.
    vendor.set_handler(completions([] { return orvo::test::fake_vendor::headers_then_silence(60s); }));
    bring_up(true);
    if (HasFatalFailure()) return;

    const std::string id = p.install("slow");
    auto [status, run] = p.post("/workflows/" + id + "/run", "");
    ASSERT_EQ(status, 200);
    const std::string run_id = run["run"]["id"];
    // The cancel must hit a run that is inside the model call, so the test waits until the request
    // has arrived.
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
        // A 500 is the answer for a run that is no longer active, so repeating the cancel until it
        // comes back tells when the task has ended. The row can then be read without polling.
        return p.post("/workflows/" + id + "/runs/" + run_id + "/cancel", "").first == 500;
    }, 60s));
    auto row = p.get("/workflows/" + id + "/runs/" + run_id)["run"];
    EXPECT_EQ(row["status"], "cancelled");
    EXPECT_EQ(row["error"], "cancelled by user");
    EXPECT_TRUE(row["completedAt"].is_number_integer());
    // Still one request: activities "b" and "c" never reached the model.
    EXPECT_EQ(vendor.requests().size(), 1u);
    // A cancel is not a failure, so no notification may carry the "wf-fail:" prefix that a failed
    // run's notification has.
    for (const auto& n : p.get("/notifications")["notifications"]) {
        EXPECT_FALSE(n.value("id", "").starts_with("wf-fail:")) << n.dump();
    }
}

TEST_F(WorkflowsProgram, WithoutAProviderTheRunFailsWithANotification) {
    bring_up(false);
    if (HasFatalFailure()) return;
    const std::string id = p.install("lonely");
    auto [status, run] = p.post("/workflows/" + id + "/run", "");
    // Starting succeeds even without a provider; the failure shows up later, in the frames and the
    // row.
    ASSERT_EQ(status, 200);
    const std::string run_id = run["run"]["id"];

    auto frames = frames_until(*ws, "workflow_run_failed");
    // Reading stopped at the failure frame, so finding the notification here also proves that it
    // was sent first.
    const json* note = frame_of(frames, "notification_created");
    const json* failed = frame_of(frames, "workflow_run_failed");
    ASSERT_TRUE(note && failed);
    json data = (*note)["data"];
    EXPECT_TRUE(data["createdAt"].is_number_integer());
    // The creation time differs on each run, so it is checked by type and taken out; the remaining
    // fields can then be compared exactly.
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
    EXPECT_EQ(answer["error"], "no active run found: " + run_id);

    auto stopped = p.orvo.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);  // the dispatcher and every run ended with the server
}

}  // namespace
}  // namespace orvo::server::test
