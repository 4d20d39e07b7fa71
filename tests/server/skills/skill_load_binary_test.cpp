// The real program with a user skill and a fake OpenAI-compatible service:
// the system prompt lists the skill, the model loads it with the skill
// tool and gets its expanded instructions back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

orvo::test::ScriptedResponse completion(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    std::string out;
    if (orvo::test::is_side_call(req.body) || req.body.find("describing what these tool operations") != std::string::npos) {
        out = sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
        return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
    }
    const json body = json::parse(req.body, nullptr, false);
    bool has_result = false;
    if (body.is_object() && body.contains("messages")) {
        for (const auto& m : body["messages"]) has_result = has_result || m.value("role", "") == "tool";
    }
    if (!has_result) {
        out += sse({{"choices",
                     json::array({{{"index", 0},
                                   {"delta",
                                    {{"tool_calls", json::array({{{"index", 0},
                                                                  {"id", "call_1"},
                                                                  {"type", "function"},
                                                                  {"function",
                                                                   {{"name", "skill"},
                                                                    {"arguments",
                                                                     R"({"action":"load","name":"e2e-helper"})"}}}}})}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}});
    } else {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
    }
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

TEST(SkillProgram, ModelLoadsAListedSkill) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(completion);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    EXPECT_NE(orvo.output().find("loaded skills (cold start)"), std::string::npos) << orvo.output();
    const auto data = orvo.home();
    ASSERT_TRUE(std::filesystem::exists(data / "orvo/skills/.skill-manifest.json"));
    // A user skill written while the program is down: the restart's warm
    // start does not know it, so the manifest goes and the start is cold.
    ASSERT_TRUE(orvo.stop());
    std::filesystem::create_directories(data / "user/skills/e2e-helper");
    std::ofstream(data / "user/skills/e2e-helper/SKILL.md")
        << "---\nname: e2e-helper\ndescription: Helps the end-to-end test\n---\nUse it on ${ORVO_OS}.\n";
    std::filesystem::remove(data / "orvo/skills/.skill-manifest.json");
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-skill","data":{"prompt":"Help me","session_id":"e2e-skill"}})");
    json tool_result;
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "tool_result") tool_result = f["data"];
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();
    EXPECT_EQ(tool_result.value("is_error", true), false) << tool_result.dump();
    EXPECT_EQ(tool_result.value("result", ""),
              "Loaded skill 'e2e-helper'. Follow these instructions:\n\nUse it on linux.");
    const auto requests = orvo::test::turn_requests(vendor.requests());
    ASSERT_FALSE(requests.empty());
    const std::string first = requests[0].body;
    EXPECT_NE(first.find("## Available Skills (6)"), std::string::npos);
    EXPECT_NE(first.find("- e2e-helper: Helps the end-to-end test"), std::string::npos);
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
