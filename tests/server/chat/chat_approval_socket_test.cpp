// A chat run whose tool call needs the user's approval waits at the tool
// gate; the interface socket gets the request and answers it by its id.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/profile_queries.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::server::test {
namespace {

using agent::test::Script;
using nlohmann::json;
using namespace std::chrono_literals;

// Stands in for the web tool: its calls fall under the "web" capability.
class WebStandIn final : public tools::Tool {
public:
    // The scripted call made by fetch_call uses this same string, and the constructor below
    // switches off the "web" permission, so the three have to stay in step for a call to reach
    // this tool and need approval.
    std::string_view name() const override { return "web"; }
    std::string description() const override { return "Fetches pages."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json input) const override {
        runs.fetch_add(1);
        return tools::tool_result_ok("fetched " + input.value("url", std::string()));
    }
    // Mutable because execute is const, and atomic so that a test can read the count while a run
    // may be adding to it on another thread.
    mutable std::atomic<int> runs{0};
};

// One scripted model turn that asks for a fetch and ends with "tool_calls". Tests push a text
// script after it for the turn that follows the tool's result. The call id is a parameter because
// several tests reuse "call_0" on purpose: an approval must be matched by its request id, not by
// this one.
Script fetch_call(const std::string& call_id, const std::string& url) {
    ai::ToolCall c{call_id, "web", json{{"action", "fetch"}, {"url", url}}, std::nullopt};
    return Script::answer({ai::StreamEvent::tool(std::move(c)), ai::StreamEvent::done("tool_calls")});
}

struct ApprovalServer : SocketApp {
    // The application's main lane runs one chat of an agent at a time; an
    // unlimited lane lets two of them wait at once.
    explicit ApprovalServer(bool unlimited_lane = false)
        : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        // Done before serve(), so that no chat can already be queued in the lane that is replaced.
        if (unlimited_lane) state.main_lane() = std::make_shared<LaneQueue>("main", 0, 0);
        // The local user has to exist first, because the permissions on the next line belong to
        // that user's profile.
        EXPECT_TRUE(db::ensure_local_user(*store));
        // With "web" off, a fetch stops at the gate and asks. This is the precondition of each
        // test that waits for an approval_request.
        EXPECT_TRUE(db::set_tool_permissions(*store, R"({"web":false})"));
        auto registry = tools::ToolRegistry::create();
        registry->register_tool(web);
        state.tools() = registry;
        agent::RunnerServices services;
        services.sessions = sessions;
        services.providers = state.providers();
        services.store = store;
        services.tool_registry = registry;
        // The runner and the server state must share one table: the run waits in it, the socket's
        // answer is looked up in it, and the tests read its size through the state.
        services.pending_approvals = state.pending_approvals();
        services.data_dir = dir / "data";
        services.timings.backoff_base = std::chrono::milliseconds(1);
        state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
        // The runner was given the provider set above, so this changes what the set holds and
        // leaves the set itself in place.
        state.providers()->replace({provider});
        // Comes last, so that a client cannot connect before the runner, the tools and the
        // provider are in place.
        serve();
    }

    // Both members are built before the constructor's body runs, which hands them to the server.
    // The test keeps its own handle to push scripts and to read the run count.
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    std::shared_ptr<WebStandIn> web = std::make_shared<WebStandIn>();
};

// Sends the chat and returns without waiting for a reply. The message id is put together from
// session and prompt, so two chats differ when either does: "m-s-one-fetch" and "m-s-two-fetch",
// or "m-s-always-fetch a" and "m-s-always-fetch b".
void start_chat(orvo::test::WsTestClient& c, const std::string& session, const std::string& prompt) {
    c.send(json{{"type", "chat"},
                {"message_id", "m-" + session + "-" + prompt},
                {"data", {{"prompt", prompt}, {"session_id", session}}}}
               .dump());
}

// Leaving out the last argument sends "always" as false, an answer for this one request only.
json approval_answer(const std::string& request_id, bool approved, bool always = false) {
    return json{{"type", "approval_response"},
                {"data", {{"request_id", request_id}, {"approved", approved}, {"always", always}}}};
}

// The whole string must match, in lower case, with 4 opening the third group and 8, 9, a or b
// opening the fourth. By this rule 00000000-0000-4000-8000-000000000000 is well formed too, which
// is why the first test can use it as an id that is valid in shape but unknown.
bool is_uuid_v4(const std::string& s) {
    static const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, v4);
}

// Compared as a whole with the tool result, so a change of wording on the server has to be made
// here as well. The three escaped bytes are an em dash in UTF-8; the space after them ends the
// last escape, which would otherwise take in a following hex digit.
const std::string declined =
    "The user declined to allow this action (the \"Web Access\" capability is off). Tell the user it needs their "
    "approval and stop \xE2\x80\x94 do not retry or work around it.";

// One answer and what must follow from it. The name also becomes part of the session key, as in
// "s-once", and runs is the expected count of tool executions, not an input.
struct AnswerCase {
    std::string name;
    bool approved;
    int runs;
    std::string result;
    bool is_error;
};

// Each case gets its own server, so run counts and waiting requests start from zero. The run is
// held at the gate while wrong ids are tried, then answered, and only then may the tool result and
// the end of the chat arrive.
TEST(ChatApprovalSocket, TheRunWaitsForTheAnswerToItsFreshRequestId) {
    const std::vector<AnswerCase> cases = {
        {"once", true, 1, "fetched https://example.org/a", false},
        {"deny", false, 0, declined, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ApprovalServer srv;
        srv.provider->push(fetch_call("call_0", "https://example.org/a"));
        srv.provider->push(Script::text({"done"}));
        auto c = srv.session();
        start_chat(*c, "s-" + tc.name, "fetch it");

        // Waiting stops at the matching frame, so the request is the last one collected.
        auto frames = frames_until(*c, [](const json& f) { return is_type(f, "approval_request"); });
        ASSERT_FALSE(frames.empty());
        const json request = frames.back()["data"];
        // The key names are compared as an exact set, so a field added to the request fails the
        // test just as a missing one does.
        std::set<std::string> keys;
        for (const auto& [k, v] : request.items()) keys.insert(k);
        EXPECT_EQ(keys, (std::set<std::string>{"session_id", "request_id", "tool", "input"})) << request.dump();
        EXPECT_EQ(request["session_id"], "s-" + tc.name);
        EXPECT_EQ(request["tool"], "web");
        EXPECT_EQ(request["input"], (json{{"action", "fetch"}, {"url", "https://example.org/a"}}));
        const std::string id = request.value("request_id", "");
        EXPECT_TRUE(is_uuid_v4(id)) << id;

        // The model's call id and an unknown id answer nothing.
        c->send(approval_answer("call_0", true).dump());
        c->send(approval_answer("00000000-0000-4000-8000-000000000000", true).dump());
        // Acts as a fence: the test counts on frames being handled in order, so the reply shows
        // that both wrong answers have been dealt with. Checking the table straight after sending
        // could pass before the server had read them.
        c->send(R"({"type":"list_active_runs","data":{}})");
        frames_until(*c, [](const json& f) { return is_type(f, "active_runs"); });
        EXPECT_EQ(srv.state.pending_approvals()->size(), 1u);
        EXPECT_EQ(srv.web->runs.load(), 0);

        c->send(approval_answer(id, tc.approved).dump());
        // A second answer to the same request changes nothing.
        c->send(approval_answer(id, !tc.approved).dump());
        frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
        json result;
        for (const auto& f : frames) {
            if (is_type(f, "tool_result")) result = f["data"];
            // The request was answered once, so the rest of the run must not ask again.
            EXPECT_FALSE(is_type(f, "approval_request")) << f.dump();
        }
        EXPECT_EQ(result.value("tool_id", ""), "call_0");
        EXPECT_EQ(result.value("result", ""), tc.result);
        // The default is the opposite of the expected value, so a missing is_error fails the check
        // instead of passing by accident.
        EXPECT_EQ(result.value("is_error", !tc.is_error), tc.is_error);
        EXPECT_EQ(srv.web->runs.load(), tc.runs);
        EXPECT_EQ(srv.state.pending_approvals()->size(), 0u);
    }
}

// Each chat uses up two scripts, a fetch and a closing text. The second fetch has another url but
// the same call id and session, and nobody answers for it, so it can only finish if the first
// answer was remembered.
TEST(ChatApprovalSocket, AlwaysIsRememberedForTheNextRun) {
    ApprovalServer srv;
    srv.provider->push(fetch_call("call_0", "https://example.org/a"));
    srv.provider->push(Script::text({"first"}));
    srv.provider->push(fetch_call("call_0", "https://example.org/b"));
    srv.provider->push(Script::text({"second"}));
    auto c = srv.session();
    start_chat(*c, "s-always", "fetch a");
    auto frames = frames_until(*c, [](const json& f) { return is_type(f, "approval_request"); });
    ASSERT_FALSE(frames.empty());
    c->send(approval_answer(frames.back()["data"].value("request_id", ""), true, true).dump());
    // The first chat must end before the second starts, or the scripts could be taken in another
    // order and the count below might not be 1.
    frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    EXPECT_EQ(srv.web->runs.load(), 1);

    start_chat(*c, "s-always", "fetch b");
    frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    for (const auto& f : frames) EXPECT_FALSE(is_type(f, "approval_request")) << f.dump();
    EXPECT_EQ(srv.web->runs.load(), 2);
}

TEST(ChatApprovalSocket, CancellingTheWaitingRunRemovesTheRequestAndDeclines) {
    ApprovalServer srv;
    srv.provider->push(fetch_call("call_0", "https://example.org/a"));
    srv.provider->push(Script::text({"never"}));
    auto c = srv.session();
    start_chat(*c, "s-cancel", "fetch it");
    auto frames = frames_until(*c, [](const json& f) { return is_type(f, "approval_request"); });
    ASSERT_FALSE(frames.empty());
    const std::string id = frames.back()["data"].value("request_id", "");
    // Sent while the run is still waiting at the gate, with the request id already saved for the
    // late answer further down.
    c->send(R"({"type":"cancel","data":{"session_id":"s-cancel"}})");
    frames_until(*c, [](const json& f) { return is_type(f, "chat_cancelled"); });
    // The waiter leaves the table as the run stops.
    for (int i = 0; i < 2000 && srv.state.pending_approvals()->size() != 0; ++i) {
        // The cancelled frame may arrive before the waiter has left the table, so the test polls:
        // 2000 rounds of 5 ms give it about ten seconds at most.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(srv.state.pending_approvals()->size(), 0u);
    c->send(approval_answer(id, true).dump());  // too late: nothing runs
    // The same fence as in the first test: once this is answered, the late approval has been
    // handled and the run count can be trusted to be final.
    c->send(R"({"type":"list_active_runs","data":{}})");
    frames_until(*c, [](const json& f) { return is_type(f, "active_runs"); });
    EXPECT_EQ(srv.web->runs.load(), 0);
}

// Both runs draw from one provider, and which run asks first is not fixed. The scripts are
// therefore interchangeable: two equal fetches, then two equal texts. No answer is sent until both
// runs wait, so neither can reach a text while the other still needs its fetch.
TEST(ChatApprovalSocket, TwoRunsWithTheSameCallIdWaitApart) {
    ApprovalServer srv(true);
    for (int i = 0; i < 2; ++i) srv.provider->push(fetch_call("call_0", "https://example.org/x"));
    for (int i = 0; i < 2; ++i) srv.provider->push(Script::text({"ok"}));
    auto c = srv.session();
    start_chat(*c, "s-one", "fetch");
    start_chat(*c, "s-two", "fetch");
    std::map<std::string, std::string> request_of;  // session -> request id
    // Keyed by session, so the wait ends only when two different sessions have asked; a repeated
    // request from one session would not count as the second.
    frames_until(*c, [&](const json& f) {
        if (is_type(f, "approval_request")) {
            request_of[f["data"].value("session_id", "")] = f["data"].value("request_id", "");
        }
        return request_of.size() == 2;
    });
    ASSERT_EQ(request_of.size(), 2u);
    EXPECT_NE(request_of["s-one"], request_of["s-two"]);
    // Answered in the reverse order of starting and with opposite answers, so a mix-up between the
    // two runs would show in their results.
    c->send(approval_answer(request_of["s-two"], true).dump());
    c->send(approval_answer(request_of["s-one"], false).dump());
    std::map<std::string, json> result_of;
    std::set<std::string> complete;
    frames_until(*c, [&](const json& f) {
        // Some frames may have no data object, and value() throws on anything that is not an
        // object, so those are filed under an empty session.
        const std::string session =
            f.contains("data") && f["data"].is_object() ? f["data"].value("session_id", "") : "";
        if (is_type(f, "tool_result")) result_of[session] = f["data"];
        if (is_type(f, "chat_complete")) complete.insert(session);
        // The frames of the two runs can interleave, so completions are gathered in a set instead
        // of being expected in a fixed order.
        return complete.size() == 2;
    });
    EXPECT_EQ(result_of["s-two"].value("result", ""), "fetched https://example.org/x");
    EXPECT_EQ(result_of["s-one"].value("result", ""), declined);
    // Two calls were made but only the approved one reached the tool.
    EXPECT_EQ(srv.web->runs.load(), 1);
}

}  // namespace
}  // namespace orvo::server::test
