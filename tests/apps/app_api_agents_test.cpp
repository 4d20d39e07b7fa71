// An app's agent runs over the real server: a real runner on a migrated
// SQLite file, the program's lanes and a scripted model. What the run is
// given, the whole answer, the event stream, the refusals, and that the run
// stops when its caller stops reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/session_store.h"
#include "app_api_fixture.h"
#include "server/apps/app_api_agents.h"
#include "server/chat/chat_run.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "support/eventually.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using agent::test::Script;
using nlohmann::json;

// Adds a real runner to the app API fixture. A test scripts the model through provider_, calls
// start() and then ask(). The handlers get a copy of starter_, but its registry, lanes and runner
// are shared, so the test can watch a run from outside through run_open().
class AppAgentsTest : public AppApiTest {
protected:
    void SetUp() override {
        AppApiTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the code below would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        // An app needs two things here: a running entry in the registry, which holds its token,
        // and a row in the agents table.
        run_app("notes");
        add_app_agent("notes", "Notes");
        // The 0 marks the row as not an app, so "helper" serves as a target for other apps and not
        // as a caller.
        add_app_agent("helper", "Helper", 0);
        starter_.store = store_;
        starter_.run_registry = RunRegistry::create();
        starter_.lanes = std::make_shared<LaneManager>();
        starter_.main_lane = starter_.lanes->lane("main");
        agent::RunnerServices services;
        services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        services.providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider_});
        services.data_dir = dir_ / "data";
        // A backoff base of one millisecond keeps a retry from slowing the tests.
        services.timings.backoff_base = std::chrono::milliseconds(1);
        starter_.runner = std::make_shared<agent::Runner>(std::move(services));
        // services was moved into the runner on the line before, so the session manager is read
        // back from there. Starter and runner then share one manager.
        starter_.sessions = starter_.runner->services().sessions;
    }
    // Runs are cancelled first so that one held open by its script can end before the server and
    // the lanes go down. The checks for null cover a SetUp that returned early.
    void TearDown() override {
        if (starter_.run_registry) starter_.run_registry->cancel_all_runs();
        if (server_) server_.reset();
        if (starter_.lanes) starter_.lanes->shutdown();
        AppApiTest::TearDown();
    }
    // Hides the start() of the base class, which registers no run starter. The handlers are
    // registered before the server starts, and starter_ is copied here, so replacing one of its
    // members later has no effect on them.
    void start(std::chrono::milliseconds invoke_limit = std::chrono::minutes(10)) {
        apps::register_app_api_handlers({store_, apps_, nullptr, port_, nullptr, nullptr,
                                         std::make_shared<const RunStarter>(starter_), invoke_limit},
                                        parts_.api);
        serve();
    }
    RawResponse ask(const std::string& route, const std::string& body, const std::string& app = "notes") {
        return app_call("POST", app, "/agents/" + route, body);
    }
    // The key has the same form as the session_key that app_agent_run_request builds, for example
    // "app:notes:api". If that form changed, this would report false for a run that is still open.
    bool run_open(const std::string& agent) const {
        return starter_.run_registry->has_session_run("app:" + agent + ":api");
    }

    RunStarter starter_;
    // Held by both the test and the runner, so scripts pushed after start() still reach the run.
    std::shared_ptr<agent::test::ScriptedProvider> provider_ = std::make_shared<agent::test::ScriptedProvider>();
};

// The turn ends in a tool call, so the runner has to ask the model again after handling it. A test
// that uses this must push a second script for that request.
Script tool_call_then_text() {
    ai::ToolCall c{"call_1", "missing_tool", json{{"q", "x"}}, std::nullopt};
    return Script::answer({ai::StreamEvent::tool(std::move(c)), ai::StreamEvent::done("tool_calls")});
}

TEST_F(AppAgentsTest, InvokeAnswersTheTextAndTheToolsOfTheRun) {
    start();
    provider_->push(tool_call_then_text());
    // Answers the second request, the one after the tool call. Its two pieces come back joined as
    // "Hello".
    provider_->push(Script::text({"Hel", "lo"}));
    auto r = ask("invoke", R"({"message":"say hi","data":{"b":2,"a":1}})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto got = body_json(r);
    EXPECT_EQ(got["text"], "Hello");
    ASSERT_EQ(got["tools"].size(), 2u) << r.body;  // the call and its result
    // Both entries carry the id, input and name of the same call, so the result can be matched to
    // it.
    EXPECT_EQ(got["tools"][0].dump(), R"({"id":"call_1","input":{"q":"x"},"name":"missing_tool"})");
    EXPECT_EQ(got["tools"][1].dump(), R"({"id":"call_1","input":{"q":"x"},"name":"missing_tool"})");
    // Offset 1 is directly after the opening brace.
    EXPECT_EQ(r.body.find("\"text\""), 1u) << "text comes first: " << r.body;
    const auto seen = provider_->requests();
    ASSERT_FALSE(seen.empty());
    // The data reaches the model beside the user's message.
    std::string seen_text = seen.front().system;
    // The system text and the messages are searched as one string, so the test holds whichever of
    // them carries the data.
    for (const auto& m : seen.front().messages) seen_text += "\n" + m.content;
    EXPECT_NE(seen_text.find(R"(App data context: {"a":1,"b":2})"), std::string::npos);
    EXPECT_NE(seen_text.find("say hi"), std::string::npos);
    // Polled, because the run may leave the registry a little after the answer has been sent.
    EXPECT_TRUE(orvo::test::eventually([&] { return !run_open("notes"); }));
}

TEST_F(AppAgentsTest, TheRunRequestOfAnAppRun) {
    // The pairs form a JSON object whose keys are dumped in sorted order, so b before a here still
    // gives {"a":1,"b":2} in the context. Data that is JSON null gives no context, while a plain
    // string is kept with its quotes.
    auto run = apps::app_agent_run_request(store_.get(), {"hi", std::nullopt, json{{"b", 2}, {"a", 1}}},
                                           {"helper", "Helper"});
    EXPECT_EQ(run.session_key, "app:helper:api");
    EXPECT_EQ(run.prompt, "hi");
    EXPECT_EQ(run.channel, "app");
    EXPECT_EQ(run.lane, "events");
    EXPECT_EQ(run.agent_id, "helper");
    EXPECT_EQ(run.display_name, "Helper");
    EXPECT_EQ(run.origin, tools::Origin::App);
    EXPECT_EQ(run.context, R"(App data context: {"a":1,"b":2})");
    EXPECT_EQ(apps::app_agent_run_request(store_.get(), {"", std::nullopt, json(nullptr)}, {"n", "N"}).context,
              std::nullopt);
    EXPECT_EQ(apps::app_data_context(json("x")), R"(App data context: "x")");
}

TEST_F(AppAgentsTest, AnErrorEndsInvokeWithItsMessage) {
    start();
    provider_->push(Script::fails(ai::ProviderError::auth("bad key")));
    auto r = ask("invoke", R"({"message":"hi"})");
    EXPECT_EQ(r.status, 500) << r.body;
    // The default "" makes a missing error field fail as well as an empty one.
    EXPECT_NE(body_json(r).value("error", ""), "") << r.body;
}

TEST_F(AppAgentsTest, StreamFramesEveryEventThenTheEndFrame) {
    start();
    provider_->push(Script::text({"a \"q\"\nb"}));
    auto r = ask("stream", R"({"message":"hi"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    // The newline inside the text stays escaped as JSON, so it can't break the frame. The real
    // blank line that ends an event is added as a separate literal, because a raw string doesn't
    // process escapes.
    EXPECT_NE(r.body.find(R"(data: {"done":false,"text":"a \"q\"\nb","type":"Text"})" "\n\n"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find(R"(data: {"done":false,"text":"","type":"Done"})" "\n\n"), std::string::npos) << r.body;
    // The end frame has no type and puts text before done, unlike the frames of run events, whose
    // keys are sorted. That tells it apart from the "Done" event before it.
    EXPECT_TRUE(r.body.ends_with("data: {\"text\":\"\",\"done\":true}\n\n")) << r.body;
}

TEST_F(AppAgentsTest, AnErrorFrameCarriesTheMessageAndTheStreamEnds) {
    start();
    provider_->push(Script::fails(ai::ProviderError::auth("bad key")));
    auto r = ask("stream", R"({"message":"hi"})");
    // The status is 200 although the run fails: on this route the failure travels inside the
    // stream, where invoke answers 500.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(R"("error":")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("type":"Error")"), std::string::npos) << r.body;
    EXPECT_TRUE(r.body.ends_with("data: {\"text\":\"\",\"done\":true}\n\n")) << r.body;
}

TEST_F(AppAgentsTest, InvokeGivesUpAtItsLimitAndStopsTheRun) {
    start(std::chrono::milliseconds(300));
    Script held = Script::text({"thinking"});
    // The model's stream stays open after its text, so the 300 ms limit is what ends the request.
    held.hold_open = true;
    provider_->push(std::move(held));
    auto r = ask("invoke", R"({"message":"hi"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"agent invoke timed out"})");
    // The timeout answer alone doesn't show that the run was stopped, so the registry is checked
    // too.
    EXPECT_TRUE(orvo::test::eventually([&] { return !run_open("notes"); }));
}

TEST_F(AppAgentsTest, RefusalsAndTheSubAgentRule) {
    run_app("plain");
    add_app_agent("plain", "Plain", 0);
    run_app("granted", {"subagent:helper"});
    add_app_agent("granted", "Granted");
    start();
    struct Case {
        std::string name, app, body;
        std::optional<std::string> token;
        int status;
        std::string text;  // the whole body; empty: not checked
    };
    // The rows also pin the order of the checks. A missing message with a bad token gives 422, so
    // the body comes before the token. An unknown target gives 404 and not 403, so existence comes
    // before the grant. An empty agent counts as a name that isn't found, not as the app's own
    // agent. "plain" has a valid token, but its row isn't an app.
    const std::vector<Case> cases = {
        {"no message, bad token", "notes", R"({"agent":"notes"})", "bad", 422, ""},
        {"message twice", "notes", R"({"message":"a","message":"b"})", std::nullopt, 422, ""},
        {"message not a string", "notes", R"({"message":1})", std::nullopt, 422, ""},
        {"agent not a string", "notes", R"({"message":"a","agent":3})", std::nullopt, 422, ""},
        {"bad token", "notes", R"({"message":"a"})", "bad", 401, "invalid app token"},
        {"not an app", "plain", R"({"message":"a"})", std::nullopt, 401, R"({"error":"unauthorized"})"},
        {"unknown target", "notes", R"({"message":"a","agent":"nobody"})", std::nullopt, 404,
         R"({"error":"not found"})"},
        {"empty target", "notes", R"({"message":"a","agent":""})", std::nullopt, 404, R"({"error":"not found"})"},
        {"another agent without the grant", "notes", R"({"message":"a","agent":"helper"})", std::nullopt, 403,
         "app lacks permission: subagent:helper"},
    };
    for (const std::string route : {"invoke", "stream"}) {
        for (const auto& c : cases) {
            auto r = app_call("POST", c.app, "/agents/" + route, c.body, c.token);
            EXPECT_EQ(r.status, c.status) << route << " " << c.name << ": " << r.body;
            if (!c.text.empty()) {
                EXPECT_EQ(r.body, c.text) << route << " " << c.name;
            }
        }
    }
    // Both routes turned every row away before the model was asked.
    EXPECT_EQ(provider_->calls(), 0u);

    // With the grant the other agent runs, in its own session.
    provider_->push(Script::text({"from helper"}));
    // "helper" isn't an app itself and can still be the target; the grant belongs to the caller.
    auto granted = ask("invoke", R"({"message":"a","agent":"helper"})", "granted");
    ASSERT_EQ(granted.status, 200) << granted.body;
    EXPECT_EQ(body_json(granted)["text"], "from helper");
}

// Uses a raw socket because the client has to disconnect in the middle of the answer, which a
// helper that returns the whole response can't do.
TEST_F(AppAgentsTest, AStreamClientThatLeavesStopsTheRun) {
    start();
    Script held = Script::text({"thinking"});
    held.hold_open = true;  // the model goes quiet until the run is stopped
    provider_->push(std::move(held));
    const std::string body = R"({"message":"hi"})";
    const std::string request = "POST /api/v1/apps/notes/agents/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " + token_of("notes") +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL makes a connection closed by the peer show up as a failed send instead of a
    // signal that ends the test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Read until the run's first frame has come.
    std::string got;
    char buf[4096];
    // A frame can arrive split over several reads, so the search runs over everything received so
    // far. If the server closes or recv fails, the loop ends and the assertion below prints what
    // came.
    while (got.find(R"("type":"Text")") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(got.find(R"("text":"thinking")"), std::string::npos) << got;
    // Shows that the run was open before the disconnect. Without this, the last check would also
    // pass for a run that had already ended.
    ASSERT_TRUE(run_open("notes"));
    ::close(fd);
    EXPECT_TRUE(orvo::test::eventually([&] { return !run_open("notes"); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace orvo::server::test
