// The real program with a linked OrvoAI account, ORVOAI_API_URL at the fake
// cloud and a fake model that calls the skill tool's `reviews` action: the
// path and token that reach the cloud, our reason table in the tool's
// result, the 15 s request limit and a closed port, and no token in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_cloud_server.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::comm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::ScriptedResponse;

// Runs the real program between two fake servers, one acting as the model and one as the OrvoAI
// cloud. A chat turn goes in over a WebSocket, the fake model asks for the skill tool, the program
// calls the cloud, and the tool's result comes back as a frame that the test reads. The cloud's
// address is passed in the environment when the process starts, so it must be known by then. Both
// accounts have to be linked before the first turn.
constexpr const char* kToken = "orvoai-token-5e1d";

// One server-sent event: a data line closed by a blank line. Without the blank line the reader
// would not see the event as finished.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// Calls skill reviews of "a b/c" once, then answers "Done.".
ScriptedResponse completion(const test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions")
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    std::string out;
    // Parsing with exceptions off gives a discarded value for a bad body, which the is_object()
    // check below then filters out.
    const json body = json::parse(req.body, nullptr, false);
    bool has_result = false;
    // A tool message in the conversation means the call has been made. Without this check the
    // model would ask for the same tool again after each result.
    if (body.is_object() && body.contains("messages"))
        for (const auto& m : body["messages"]) has_result = has_result || m.value("role", "") == "tool";
    // Requests the program makes beside the chat itself get plain text as well, so the tool call
    // is offered just to the main conversation.
    if (test::is_side_call(req.body) || req.body.find("describing what these tool operations") != std::string::npos ||
        has_result) {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
    } else {
        // The arguments are a string holding JSON, not a nested object, as the chat completions
        // format has it.
        const json call = {{"index", 0},
                           {"id", "call_1"},
                           {"type", "function"},
                           {"function", {{"name", "skill"}, {"arguments", R"({"action":"reviews","name":"a b/c"})"}}}};
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}});
    }
    return ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

struct Program {
    // Declared before the process, so it is up when the program starts and is destroyed after it.
    test::FakeHttpServer vendor;
    test::OrvoProcess orvo;

    explicit Program(const std::string& api_url) : orvo(test::OrvoProcess::Options{.env = {{"ORVOAI_API_URL", api_url}}}) {
        vendor.set_handler(completion);
    }

    // The model's provider and the OrvoAI account.
    void link() {
        auto model = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-model-key");
        ASSERT_TRUE(model);
        ASSERT_EQ(model->status, 200) << model->body;
        net::HttpClient http;
        const json account = {{"name", "OrvoAI"}, {"provider", "orvoai"}, {"apiKey", kToken}};
        // The account goes in through the program's own HTTP API, so the running process stores
        // the token itself, as it would for a user.
        auto linked = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", account.dump()));
        ASSERT_TRUE(linked);
        ASSERT_EQ(linked->status, 200) << linked->body;
    }

    // One chat turn: the skill tool's result; `took` gets the time from the
    // tool's start to its result.
    json turn(const std::string& session, std::chrono::steady_clock::duration* took = nullptr) {
        // Each turn opens its own connection and names its own session. Reusing a session could
        // bring back an earlier tool message, and the model would then answer "Done." without
        // calling the tool.
        test::WsSession ws(orvo.port());
        EXPECT_TRUE(ws.ok()) << ws.failure();
        ws.send(json{{"type", "chat"}, {"message_id", "m-" + session}, {"data", {{"prompt", "Reviews?"}, {"session_id", session}}}}
                    .dump());
        json result;
        std::chrono::steady_clock::time_point started;
        for (;;) {
            // The limit applies to each frame, not to the whole turn, and leaves ample room for
            // the 15 s a held request takes.
            auto t = ws.next_text(60s);
            if (!t) {
                ADD_FAILURE() << "no chat_complete: " << orvo.output();
                break;
            }
            auto f = json::parse(*t);
            const std::string type = f.value("type", "");
            // Both times are taken when the frames arrive here, so the measured span can differ a
            // little from the time the tool really ran.
            if (type == "tool_start") started = std::chrono::steady_clock::now();
            if (type == "tool_result") {
                result = f["data"];
                if (took) *took = std::chrono::steady_clock::now() - started;
            }
            // An error frame is recorded as a failure, but reading goes on until chat_complete.
            if (type == "chat_error") ADD_FAILURE() << f.dump();
            if (type == "chat_complete") break;
        }
        ws.close();
        return result;
    }

    // Joins the process output with every .log file at any depth under its home directory, so a
    // single search covers them all.
    std::string logs() const {
        std::string all = orvo.output();
        for (const auto& e : std::filesystem::recursive_directory_iterator(orvo.home())) {
            if (e.path().extension() != ".log") continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
};

TEST(CloudToolsProgram, TheSkillToolsReviewsReachTheCloudAndItsErrorsReadPlainly) {
    test::FakeCloudServer cloud{kToken};
    Program p(cloud.base_url());
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();

    auto ok = p.turn("reviews-ok");
    EXPECT_EQ(ok.value("result", ""), "No reviews yet for skill 'a b/c'.") << ok.dump();
    const auto requests = cloud.requests();
    // The turn led to one call to the cloud and no repeat.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The name "a b/c" has a space and a slash, which become %20 and %2F and keep the name in one
    // segment.
    EXPECT_EQ(requests[0].target, "/api/v1/skills/a%20b%2Fc/reviews");
    EXPECT_EQ(requests[0].headers.value_or("authorization"), std::string("Bearer ") + kToken);

    struct Case {
        int status;
        std::string reason;
        std::string shown;
    };
    // The server sends made-up reasons, yet the text shows "Not Found" for 404, so the wording
    // comes from the program's table. 599 has no entry there and gets the placeholder.
    for (const auto& c : {Case{404, "Whatever", "OrvoAI returned 404 Not Found: nope"},
                          Case{599, "Odd", "OrvoAI returned 599 <unknown status code>: nope"}}) {
        SCOPED_TRACE(c.status);
        auto answer = ScriptedResponse::text(c.status, "nope");
        answer.reason = c.reason;
        cloud.script("GET", "/api/v1/skills/a%20b%2Fc/reviews", answer);
        auto r = p.turn("reviews-" + std::to_string(c.status));
        EXPECT_TRUE(r.value("is_error", false)) << r.dump();
        EXPECT_NE(r.value("result", "").find("failed to fetch reviews: " + c.shown), std::string::npos) << r.dump();
    }

    // The body is a valid answer, so the delay alone can make this call fail.
    auto held = ScriptedResponse::text(200, R"({"reviews":[]})", "application/json");
    held.delay_before_headers = 25s;
    cloud.script("GET", "/api/v1/skills/a%20b%2Fc/reviews", held);
    std::chrono::steady_clock::duration took{};
    auto slow = p.turn("reviews-held", &took);
    EXPECT_NE(slow.value("result", "").find("failed to fetch reviews: request failed: timeout"), std::string::npos)
        << slow.dump();
    // The answer would have come at 25 s: the text above shows the call
    // ended before it, and not before the 15 s limit.
    EXPECT_GE(took, 14s);

    // Searched after the successful, refused and timed-out calls, so the log lines of all three
    // are included.
    EXPECT_EQ(p.logs().find(kToken), std::string::npos) << "the token is in no log";
    ASSERT_TRUE(p.orvo.stop());
}

TEST(CloudToolsProgram, AClosedPortFailsQuickly) {
    std::string api_url;
    {
        // A server is started to obtain a port that was free and is destroyed at the end of the
        // block. The address remains valid, but connections to it are refused.
        test::FakeHttpServer gone;
        api_url = gone.url("");
    }
    Program p(api_url);
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    std::chrono::steady_clock::duration took{};
    auto r = p.turn("reviews-closed", &took);
    EXPECT_NE(r.value("result", "").find("failed to fetch reviews: request failed: connection refused"),
              std::string::npos)
        << r.dump();
    // The bound is far below the 15 s limit, so a call that waited for the timeout would fail
    // here.
    EXPECT_LT(took, 1s) << "a refused connection ends the call at once";
    ASSERT_TRUE(p.orvo.stop());
}

}  // namespace
}  // namespace orvo::comm
