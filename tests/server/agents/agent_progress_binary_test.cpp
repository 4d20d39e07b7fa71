// The real program tells its interface what the agents are doing: while a
// chat's model call is under way, "agent_progress" lists the chat's run;
// the program still ends cleanly afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(AgentProgressProgram, ARunningChatIsListedUntilItEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    orvo::test::FakeHttpServer vendor;
    // The turn's model call waits until the test has seen the progress.
    vendor.set_handler([released](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        if (!orvo::test::is_side_call(req.body)) (void)released.wait_for(60s);
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer("Done."), {});
    });
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-progress");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Hello","session_id":"progress-1"}})");

    json progress;
    bool complete = false;
    // Sent every five seconds while the run lasts: the wait is bounded
    // generously, never timed.
    for (int frames = 0; frames < 10'000 && progress.is_null() && !complete; ++frames) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no agent_progress";
        auto f = json::parse(*t);
        if (f.value("type", "") == "agent_progress") progress = f["data"];
        if (f.value("type", "") == "chat_complete") complete = true;
    }
    release.set_value();
    ASSERT_FALSE(complete) << "the chat ended before any agent_progress";
    ASSERT_EQ(progress["runs"].size(), 1u) << progress.dump();
    const json& run = progress["runs"][0];
    EXPECT_NE(run["sessionKey"].get<std::string>().find("progress-1"), std::string::npos) << run.dump();
    EXPECT_TRUE(run["parentRunId"].is_null());
    EXPECT_EQ(run["childCount"], 0);
    EXPECT_TRUE(run["runId"].is_string());

    while (!complete) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete";
        complete = json::parse(*t).value("type", "") == "chat_complete";
    }
    ws.close();
    auto status = orvo.stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);  // exited with 0: every task was stopped and joined
}

}  // namespace
}  // namespace orvo::server::test
