// The real program: an agent draws a surface through the a2ui tool, the
// interface's clicks answer on /ws, and the surface survives a restart until
// the interface closes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"
#include "tools/domain.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the real server process against a scripted model vendor and follows one surface from its
// creation to its close. The vendor answers the agent's requests from a turn counter, so the tool
// calls come in a fixed order: create, components, data, a refused delete, then plain text.
// Results are read from the /ws frames, from the request bodies the vendor recorded and, after the
// restart, over HTTP. The sections of the test depend on each other, since each one uses the
// surface and data left by the one before.
constexpr const char* kSurface = "agent:assistant:dashboard";

json surfaces_of(const orvo::test::OrvoProcess& orvo) {
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/agents/assistant/surfaces");
    EXPECT_TRUE(r);
    // Becomes a JSON null, so a failed request shows up as a failed comparison in the caller.
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << r->body;
    // The false turns off exceptions: a malformed body gives a discarded value, not a throw out of
    // the test.
    return json::parse(r->body, nullptr, false);
}

// Frames up to and including the first of `type` (bounded generously).
std::vector<json> frames_until(orvo::test::WsTestClient& ws, const std::string& type) {
    // A missing frame is recorded as a failure without stopping the test, and the frames read so
    // far are still returned.
    auto read = orvo::test::read_frames_until(ws, [&](const json& f) { return orvo::test::is_frame(f, type); });
    if (!read.reached) ADD_FAILURE() << "no " << type;
    return std::move(read.frames);
}

// Keeps arrival order. Each matching frame must carry a "data" member, because the lookup is on a
// const object and cannot add one.
std::vector<json> of_type(const std::vector<json>& frames, const std::string& type) {
    std::vector<json> out;
    for (const auto& f : frames)
        if (f.value("type", "") == type) out.push_back(f["data"]);
    return out;
}

TEST(A2uiProgram, ASurfaceAnswersClicksAndSurvivesARestart) {
    // Shared between the vendor's handler and the test body, hence atomic. It is declared before
    // the vendor so that it outlives the handler, which holds it by reference.
    std::atomic<int> turn{0};
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&turn](const orvo::test::RecordedRequest& req) {
        using orvo::test::sse_tool_call;
        using orvo::test::sse_tool_calls_answer;
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        std::string answer;
        // Side calls get a fixed answer and leave the counter alone, so they can arrive at any
        // moment without shifting the script.
        if (orvo::test::is_side_call(req.body)) {
            answer = orvo::test::sse_text_answer("Title");
        } else {
            // Each agent request takes one step. The first prompt uses values 0 to 4: four tool
            // calls, then the text that ends the run. Later runs land in the default branch.
            switch (turn++) {
                case 0:
                    answer = sse_tool_calls_answer(json::array(
                        {sse_tool_call(0, "c1", "a2ui", {{"action", "create"}, {"view_id", "dashboard"}})}));
                    break;
                case 1:
                    answer = sse_tool_calls_answer(json::array({sse_tool_call(
                        0, "c2", "a2ui",
                        {{"action", "update_components"},
                         {"surface_id", kSurface},
                         {"components",
                          {{{"id", "save"}, {"component", "button"}, {"label", "Save"}, {"action", {{"name", "save"}}}}}}})}));
                    break;
                case 2:
                    answer = sse_tool_calls_answer(json::array({sse_tool_call(
                        0, "c3", "a2ui",
                        {{"action", "update_data"}, {"surface_id", kSurface}, {"path", "/title"}, {"value", "My CRM"}})}));
                    break;
                case 3:
                    // The surface id names the agent "other" while the chat runs as "assistant",
                    // so this call must be refused.
                    answer = sse_tool_calls_answer(json::array({sse_tool_call(
                        0, "c4", "a2ui", {{"action", "delete"}, {"surface_id", "agent:other:dashboard"}})}));
                    break;
                default:
                    answer = orvo::test::sse_text_answer("Done.");
            }
        }
        return orvo::test::ScriptedResponse::split_at(answer, {});
    });
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-a2ui");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    {
        orvo::test::WsSession ws(orvo.port());
        ASSERT_TRUE(ws.ok()) << ws.failure();
        ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Show me","agent_id":"assistant"}})");
        auto frames = frames_until(ws, "chat_complete");
        auto messages = of_type(frames, "a2ui_message");
        ASSERT_EQ(messages.size(), 3u) << "another agent's surface sends nothing";
        // Comparing the dumped text also proves that no theme key is sent when none was given.
        EXPECT_EQ(messages[0].dump(),
                  R"({"message":{"createSurface":{"catalogId":")" + std::string(tools::kA2uiBasicCatalogUrl) +
                      R"(","surfaceId":"agent:assistant:dashboard"},"version":"v0.9"},"surface_id":"agent:assistant:dashboard"})");
        // The one button sent by the model arrives as three components: a root Column that lists
        // it, the Button itself, and a Text made from its label. The action name is wrapped in an
        // event.
        EXPECT_EQ(messages[1]["message"]["updateComponents"]["components"],
                  json::parse(R"([{"children":["save"],"component":"Column","id":"root"},
                                  {"action":{"event":{"name":"save"}},"child":"save-label","component":"Button","id":"save"},
                                  {"component":"Text","id":"save-label","text":"Save"}])"));
        EXPECT_EQ(messages[2]["message"]["updateDataModel"],
                  json({{"path", "/title"}, {"surfaceId", kSurface}, {"value", "My CRM"}}));

        // What the model was told.
        std::string bodies;
        // Tool results reach the model only inside later requests, so the bodies are joined and
        // searched. Quotes in a result appear escaped there, as it is a string within JSON.
        for (const auto& r : orvo::test::turn_requests(vendor.requests())) bodies += r.body;
        EXPECT_NE(bodies.find(R"({\"status\":\"created\",\"surface_id\":\"agent:assistant:dashboard\"})"),
                  std::string::npos);
        EXPECT_NE(bodies.find("Failed to delete surface: surface 'agent:other:dashboard' belongs to another agent"),
                  std::string::npos);

        // A data write from the surface: sent back, no status, no run.
        ws.send(R"({"type":"a2ui_action","data":{"surfaceId":"agent:assistant:dashboard","name":"inc",)"
                R"("sourceComponentId":"n","context":{"type":"update_data","path":"/count","value":3}}})");
        auto written = frames_until(ws, "a2ui_message");
        // The read kept everything before the message, so a status sent ahead of it would be found
        // here.
        EXPECT_TRUE(of_type(written, "a2ui_action_status").empty());
        EXPECT_EQ(of_type(written, "a2ui_message").back()["message"]["updateDataModel"],
                  json({{"path", "/count"}, {"surfaceId", kSurface}, {"value", 3}}));

        // A click: processing, a run of the agent, and complete once that run has ended.
        const int before = turn.load();
        ws.send(R"({"type":"a2ui_action","data":{"surfaceId":"agent:assistant:dashboard","name":"save",)"
                R"("sourceComponentId":"save"}})");
        auto clicked = frames_until(ws, "chat_complete");
        auto status = of_type(clicked, "a2ui_action_status");
        // Exactly one status may precede chat_complete; a second would mean "complete" was sent
        // before the run had ended.
        ASSERT_EQ(status.size(), 1u);
        status = of_type(frames_until(ws, "a2ui_action_status"), "a2ui_action_status");
        // Puts the earlier status back in front, so index 0 is "processing" and index 1 is
        // "complete".
        status.insert(status.begin(), of_type(clicked, "a2ui_action_status").front());
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0], json({{"actionName", "save"}, {"status", "processing"}, {"surfaceId", kSurface}}));
        EXPECT_EQ(status[1]["status"], "complete");
        // The click costs one agent request, because the default answer calls no tool.
        EXPECT_EQ(turn.load(), before + 1);
        auto last = orvo::test::turn_requests(vendor.requests()).back();
        EXPECT_NE(last.body.find(R"([Workspace interaction] The user clicked the \"save\" button (component: save) in your workspace.)"),
                  std::string::npos);
        ws.close();
    }

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    json replay = surfaces_of(orvo);
    // The replay is built from state, not from history: four messages were sent live, but the two
    // data writes come back as one.
    ASSERT_EQ(replay["messages"].size(), 3u) << replay.dump();
    EXPECT_TRUE(replay["messages"][0]["message"].contains("createSurface"));
    EXPECT_EQ(replay["messages"][1]["message"]["updateComponents"]["components"].size(), 3u);
    // There is no path here, as the value is the whole model, with both the agent's title and the
    // surface's count.
    EXPECT_EQ(replay["messages"][2]["message"]["updateDataModel"],
              json({{"surfaceId", kSurface}, {"value", {{"count", 3}, {"title", "My CRM"}}}}));

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"a2ui_close","data":{"surfaceId":"agent:assistant:dashboard"}})");
    auto closed = of_type(frames_until(ws, "a2ui_message"), "a2ui_message");
    EXPECT_EQ(closed.back()["message"], json({{"deleteSurface", {{"surfaceId", kSurface}}}, {"version", "v0.9"}}));
    // A closed surface leaves nothing to replay, not even its deletion.
    EXPECT_EQ(surfaces_of(orvo), json({{"messages", json::array()}}));
}

}  // namespace
}  // namespace orvo::server::test
