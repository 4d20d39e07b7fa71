// The real program, a linked OrvoAI account and the fake cloud: a skill or
// agent code typed in the chat is installed without asking the model, with
// the code frames in order; without a linked account the chat is told so at
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_cloud_server.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::comm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr const char* kToken = "orvoai-token-skill-code";

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ScriptedResponse json_reply(int status, const json& body) {
    return ScriptedResponse::text(status, body.dump(), "application/json");
}

struct Program {
    test::FakeCloudServer cloud{kToken};
    test::FakeHttpServer vendor;
    test::OrvoProcess orvo;

    Program() : orvo(test::OrvoProcess::Options{.env = {{"ORVOAI_API_URL", cloud.base_url()}}}) {
        vendor.set_handler([](const test::RecordedRequest&) { return ScriptedResponse::text(500, "no model here"); });
        auto model = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-model-key");
        EXPECT_TRUE(model && model->status == 200);
    }

    void link() {
        net::HttpClient http;
        const json account = {{"name", "OrvoAI"}, {"provider", "orvoai"}, {"apiKey", kToken}};
        auto linked = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", account.dump()));
        ASSERT_TRUE(linked);
        ASSERT_EQ(linked->status, 200) << linked->body;
    }

    // The frames of one chat turn up to "chat_complete".
    std::vector<json> turn(const std::string& prompt, const std::string& session) {
        test::WsSession ws(orvo.port());
        EXPECT_TRUE(ws.ok()) << ws.failure();
        ws.send(json{{"type", "chat"}, {"message_id", "m-" + session}, {"data", {{"prompt", prompt}, {"session_id", session}}}}
                    .dump());
        std::vector<json> frames;
        for (;;) {
            auto t = ws.next_text(60s);
            if (!t) {
                ADD_FAILURE() << "no chat_complete: " << orvo.output();
                break;
            }
            auto f = json::parse(*t);
            const std::string type = f.value("type", "");
            if (type.starts_with("chat_") || type.starts_with("code_")) frames.push_back(f);
            if (type == "chat_complete") break;
        }
        ws.close();
        return frames;
    }
};

std::vector<std::string> types(const std::vector<json>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.value("type", ""));
    return out;
}

TEST(SkillCodeChat, ACodeTypedInTheChatInstallsTheSkillWithoutTheModel) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    p.cloud.script("POST", "/api/v1/codes/redeem",
                   json_reply(200, {{"status", "ok"},
                                    {"artifact", {{"id", "sk1"}, {"name", "Web Search"}, {"type", "skill"},
                                                  {"code", "SKIL-ABCD-EF12"}}}}));
    const std::string text = "---\nname: web-search\ndescription: Finds pages\n---\nSearch the web.\n";
    p.cloud.script("GET", "/api/v1/skills/sk1",
                   json_reply(200, {{"id", "sk1"}, {"name", "Web Search"}, {"slug", "web-search"},
                                    {"version", "1.0.0"}, {"description", "Finds pages"}, {"contentMd", text}}));
    p.cloud.script("GET", "/api/v1/apps/sk1/download/*", json_reply(404, {{"error", "none"}}));

    auto frames = p.turn("  skil-abcd-ef12 ", "s1");
    ASSERT_EQ(types(frames), (std::vector<std::string>{"chat_ack", "code_processing", "code_result", "chat_complete"}));
    EXPECT_EQ(frames[1]["data"], (json{{"session_id", "s1"},
                                       {"code", "skil-abcd-ef12"},
                                       {"code_type", "skill"},
                                       {"status_message", "Installing skill..."},
                                       {"interactive", true}}));
    const json& result = frames[2]["data"];
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "Installed skill: Web Search");
    EXPECT_EQ(result["artifact_id"], nullptr);
    EXPECT_EQ(result["artifact_type"], "skill");
    EXPECT_EQ(result["needsAuth"], false);
    EXPECT_TRUE(p.vendor.requests().empty());

    const auto bot = read(p.orvo.home() / "bot_id");
    bool redeemed = false;
    for (const auto& r : p.cloud.requests()) {
        if (r.target != "/api/v1/codes/redeem") continue;
        redeemed = true;
        const auto body = json::parse(r.body);
        EXPECT_EQ(body["botIds"], json::array({bot}));
        EXPECT_EQ(body["code"], "skil-abcd-ef12");
        EXPECT_TRUE(body["platform"].is_string());
        EXPECT_EQ(r.headers.get("authorization").value_or(""), std::string("Bearer ") + kToken);
    }
    EXPECT_TRUE(redeemed);
    const auto dir = p.orvo.home() / "orvo/skills/web-search";
    EXPECT_EQ(read(dir / "SKILL.md"), text);
    EXPECT_EQ(read(dir / ".artifact_id"), "sk1");

    // The skills were loaded again: the loader's cache names the new one.
    EXPECT_NE(read(p.orvo.home() / "orvo/skills/.skill-manifest.json").find("web-search"), std::string::npos);
}

TEST(SkillCodeChat, AnAgentCodeTypedInTheChatInstallsSetsUpAndActivatesTheAgent) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    p.cloud.script("POST", "/api/v1/codes/redeem",
                   json_reply(200, {{"status", "ok"},
                                    {"artifact", {{"id", "a1"}, {"name", "My Agent"}, {"type", "agent"},
                                                  {"code", "AGNT-ABCD-EF12"}}}}));
    p.cloud.script("GET", "/api/v1/agents/my-agent", json_reply(404, {{"error", "none"}}));
    const json definition = json::parse(R"({"workflows":{"daily":{"trigger":{"type":"schedule","cron":"daily"},
        "activities":[{"id":"a","intent":"sum up"}]}}})");
    p.cloud.script("GET", "/api/v1/skills/a1",
                   json_reply(200, {{"id", "a1"}, {"slug", "my-agent"}, {"version", "1.2.0"}, {"description", "Helps"},
                                    {"typeConfig", definition}}));

    auto frames = p.turn("AGNT-ABCD-EF12", "s3");
    ASSERT_EQ(types(frames), (std::vector<std::string>{"chat_ack", "code_processing", "code_result", "chat_complete"}));
    const json& result = frames[2]["data"];
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["message"], "Installed agent: My Agent");
    EXPECT_EQ(result["artifact_id"], "a1");
    EXPECT_EQ(result["artifact_type"], "agent");
    EXPECT_EQ(result["needsAuth"], false);
    EXPECT_TRUE(p.vendor.requests().empty());
    EXPECT_EQ(read(p.orvo.home() / "orvo/agents/my-agent/1.2.0/AGENT.md"),
              "---\nname: My Agent\ndescription: Helps\n---\nHelps\n");

    net::HttpClient http;
    auto agent = http.send(net::HttpRequest::get(p.orvo.base_url() + "/api/v1/agents/a1"));
    ASSERT_TRUE(agent);
    ASSERT_EQ(agent->status, 200) << agent->body;
    EXPECT_NE(agent->body.find("My Agent"), std::string::npos) << agent->body;
    auto bindings = http.send(net::HttpRequest::get(p.orvo.base_url() + "/api/v1/agents/a1/workflows"));
    ASSERT_TRUE(bindings);
    EXPECT_NE(bindings->body.find("daily"), std::string::npos) << bindings->status << " " << bindings->body;
}

TEST(SkillCodeChat, WithoutALinkedAccountTheChatIsToldAtOnce) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto frames = p.turn("SKIL-ABCD-EF12", "s2");
    ASSERT_EQ(types(frames), (std::vector<std::string>{"chat_ack", "code_processing", "code_result", "chat_complete"}));
    EXPECT_EQ(frames[2]["data"]["success"], false);
    const std::string error = frames[2]["data"].value("error", "");
    EXPECT_TRUE(error == "not connected to OrvoAI" || error == "no bot_id configured") << error;
    for (const auto& r : p.cloud.requests()) EXPECT_NE(r.target, "/api/v1/codes/redeem");
    EXPECT_TRUE(p.vendor.requests().empty());
}

}  // namespace
}  // namespace orvo::comm
