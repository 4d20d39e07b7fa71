// The real program with a fake OpenAI-compatible service whose model writes
// a user skill with the skill tool: the call waits for the user's approval
// over /ws, an approved create lands on disk and in the next run's catalog,
// a declined one leaves nothing. In an agent's own chat the skill is the
// agent's learned skill, or waits in the Inbox when its learning is staged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using orvo::test::sse;

// "make NAME" in the person's last message: a create of skill NAME; once
// the newest exchange holds a tool result, "Done.".
orvo::test::ScriptedResponse skill_writer(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    if (orvo::test::is_side_call(req.body)) {
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_finish("stop") + "data: [DONE]\n\n", {});
    }
    const json body = json::parse(req.body, nullptr, false);
    bool answered = false;
    std::string name;
    if (body.is_object() && body.contains("messages")) {
        const auto& messages = body["messages"];
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const std::string role = it->value("role", "");
            if (role == "tool") answered = true;
            const std::string text = it->dump();
            if (role == "user" && text.find("<system-reminder>") == std::string::npos) {
                if (auto at = text.find("make "); at != std::string::npos) {
                    name = text.substr(at + 5, text.find_first_of("\"\\ ", at + 5) - at - 5);
                }
                break;
            }
        }
    }
    std::string out;
    if (!answered) {
        const json args = {{"action", "create"}, {"name", name}, {"content", "Check the e2e thing\\nthen report"}};
        const json call = {{"index", 0},
                           {"id", "call_0"},
                           {"type", "function"},
                           {"function", {{"name", "skill"}, {"arguments", args.dump()}}}};
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}});
        out += orvo::test::sse_finish("tool_calls");
    } else {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}}})}});
        out += orvo::test::sse_finish("stop");
    }
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

struct Outcome {
    bool asked = false;
    json result;
    std::vector<json> notifications;  // the "notification_created" data
};

// One chat in the main conversation, or in `agent_id`'s.
Outcome chat(orvo::test::WsTestClient& ws, const std::string& prompt, bool approve, const std::string& agent_id = "") {
    json data = {{"prompt", prompt}, {"session_id", "e2e-skill-write"}};
    if (!agent_id.empty()) data["agent_id"] = agent_id;
    ws.send(json{{"type", "chat"}, {"message_id", "m-" + prompt}, {"data", std::move(data)}}.dump());
    Outcome out;
    while (true) {
        auto t = ws.next_text(60s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete";
            return out;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "approval_request") {
            out.asked = true;
            ws.send(json{{"type", "approval_response"},
                         {"data", {{"request_id", f["data"]["request_id"]}, {"approved", approve}}}}
                        .dump());
        }
        if (type == "tool_result") out.result = f["data"];
        if (type == "notification_created") out.notifications.push_back(f["data"]);
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") return out;
    }
}

// The fake service becomes the program's one provider.
void add_vendor(const orvo::test::OrvoProcess& orvo, const orvo::test::FakeHttpServer& vendor) {
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
}

TEST(SkillWriteProgram, AUserSkillIsWrittenOnlyWithTheUsersApproval) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(skill_writer);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    add_vendor(orvo, vendor);
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    const auto file = orvo.home() / "user/skills/e2e-made/SKILL.md";
    const auto made = chat(ws, "make e2e-made", true);
    EXPECT_TRUE(made.asked);
    EXPECT_EQ(made.result.value("is_error", true), false) << made.result.dump();
    EXPECT_EQ(made.result.value("result", ""), "Created skill 'e2e-made' at " + file.string());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(orvo::test::read_file(file), "---\nname: e2e-made\ndescription: e2e-made\n---\nCheck the e2e thing\nthen report");

    const auto declined = chat(ws, "make e2e-other", false);
    EXPECT_TRUE(declined.asked);
    EXPECT_EQ(declined.result.value("is_error", false), true);
    EXPECT_EQ(declined.result.value("result", ""),
              "The user declined to allow the skill action 'create'. Tell the user it needs their approval and stop "
              "\xE2\x80\x94 do not retry or work around it.");
    EXPECT_FALSE(std::filesystem::exists(orvo.home() / "user/skills/e2e-other"));
    ws.close();

    // The run after the create lists the new skill in its system prompt.
    const auto requests = orvo::test::turn_requests(vendor.requests());
    bool listed = false;
    for (const auto& r : requests) {
        if (r.body.find("make e2e-other") != std::string::npos &&
            r.body.find("- e2e-made: e2e-made") != std::string::npos) {
            listed = true;
        }
    }
    EXPECT_TRUE(listed);
    ASSERT_TRUE(orvo.stop());
}

TEST(SkillWriteProgram, AnAgentsSkillIsItsOwnLearnedSkillOrWaitsInTheInbox) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(skill_writer);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::AgentFolder(orvo.home() / "user/agents/helper")
        .front_matter("name: Helper\ndescription: helps")
        .manifest(R"({"id":"helper-1"})")
        .write();
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    add_vendor(orvo, vendor);
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    const auto file = orvo.home() / "learned/skills/helper-1/e2e-learned/SKILL.md";
    const auto learned = chat(ws, "make e2e-learned", false, "helper-1");
    EXPECT_FALSE(learned.asked);  // the agent's own skill: nobody else's catalog changes
    EXPECT_EQ(learned.result.value("result", ""), "Created skill 'e2e-learned' at " + file.string())
        << learned.result.dump();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(orvo.home() / "user/skills/e2e-learned"));

    net::HttpClient http;
    auto staged_mode = http.send(net::HttpRequest::put_json(orvo.base_url() + "/api/v1/entity-config/agent/helper-1",
                                                            R"({"learningMode":"staged"})"));
    ASSERT_TRUE(staged_mode);
    ASSERT_EQ(staged_mode->status, 200) << staged_mode->body;
    const auto staged = chat(ws, "make e2e-staged", false, "helper-1");
    EXPECT_FALSE(staged.asked);
    EXPECT_TRUE(staged.result.value("result", "").starts_with(
        "Staged for the owner's approval: Create learned skill 'e2e-staged'."))
        << staged.result.dump();
    EXPECT_FALSE(std::filesystem::exists(orvo.home() / "learned/skills/helper-1/e2e-staged"));
    ASSERT_EQ(staged.notifications.size(), 1u);
    EXPECT_EQ(staged.notifications[0]["agentId"], "helper-1");
    EXPECT_EQ(staged.notifications[0]["title"], "Helper wants to learn something new");
    EXPECT_EQ(staged.notifications[0]["body"], "Create learned skill 'e2e-staged'");
    ws.close();
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
