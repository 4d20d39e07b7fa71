// The `agent` tool's profile resource against the fake OrvoAI cloud: the
// bot's identity and plan, renaming it (the assistant locally and in the
// cloud, a named agent only in its own row), and the billing portal opened
// through a recording `xdg-open` on PATH.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "db/agent_queries.h"
#include "db/profile_queries.h"
#include "db/store.h"
#include "cloud_sign_in.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kBot = kCloudBotId;
constexpr const char* kToken = "profile-test-token";

struct ProfileResource : ::testing::Test {
    ProfileResource() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        env.set("ORVO_HOME", dir.path().string());
        tool = std::make_shared<tools::AgentTool>(store, nullptr);
        tool->set_links({cloud.base_url(), [this](std::string type, json data) {
                             std::lock_guard lk(mu);
                             events.emplace_back(std::move(type), std::move(data));
                         }, nullptr, nullptr, nullptr});
        EXPECT_TRUE(db::ensure_agent_profile(*store));
    }
    void sign_in() { sign_in_to_cloud(dir.path(), *store, kToken); }
    tools::ToolResult profile(const std::string& body) {
        return tool->execute(ctx, json::parse(R"({"resource":"profile",)" + body + "}"));
    }
    std::vector<orvo::test::RecordedRequest> puts() const {
        std::vector<orvo::test::RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (r.method == "PUT") out.push_back(r);
        return out;
    }
    std::string profile_name() { return (*db::get_agent_profile(*store))->name; }

    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    orvo::test::FakeCloudServer cloud{kToken};
    std::shared_ptr<db::Store> store;
    std::shared_ptr<tools::AgentTool> tool;
    tools::ToolContext ctx;
    std::mutex mu;
    std::vector<std::pair<std::string, json>> events;
};

TEST_F(ProfileResource, NothingWithoutACloudAccount) {
    for (const char* body : {R"("action":"get")", R"("action":"nope")", R"("action":"update","name":"Nova")"}) {
        auto r = profile(body);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, "no bot_id configured \xE2\x80\x94 connect to OrvoAI first") << body;
    }
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ProfileResource, GetShowsTheBotModelAndPlan) {
    sign_in();
    ctx.model = "openai/gpt-x";
    EXPECT_EQ(profile(R"("action":"get")").content,
              std::string("Bot ID: ") + kBot + "\nModel: openai/gpt-x\nPlan: pro\nSubscription: "
                  "{\"extra\":1,\"plan\":\"pro\",\"subscriptions\":[{\"id\":\"s1\",\"plan\":\"pro\",\"status\":\"active\","
                  "\"stripeSubscriptionId\":\"sub_1\"}]}");
    EXPECT_EQ(profile(R"("action":"nope")").content,
              "Unknown profile action: nope. Available: get, update, open_billing");
}

TEST_F(ProfileResource, TheAssistantRenamesItselfHereAndInTheCloud) {
    sign_in();
    ASSERT_TRUE(db::create_agent(*store, "assistant", std::nullopt, "Orvo", "helps", "", "{}", std::nullopt,
                                 std::nullopt));
    auto r = profile(R"("action":"update","name":"Nova")");
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Updated identity \xE2\x80\x94 name is now 'Nova'. This takes effect in new conversations.");
    EXPECT_EQ(profile_name(), "Nova");
    EXPECT_EQ((*db::get_agent(*store, "assistant"))->name, "Nova");
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, std::string("/api/v1/bots/") + kBot);
    EXPECT_EQ(json::parse(sent[0].body), json({{"name", "Nova"}}));
    EXPECT_EQ(sent[0].headers.value_or("Authorization"), std::string("Bearer ") + kToken);
    {
        std::lock_guard lk(mu);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "agent_updated");
        EXPECT_EQ(events[0].second, json({{"agentId", "assistant"}, {"name", "Nova"}, {"description", "helps"}}));
    }

    // The cloud refusing the change leaves the local one and the answer.
    orvo::test::ScriptedResponse missing = orvo::test::ScriptedResponse::text(404, "no such bot");
    cloud.script("PUT", std::string("/api/v1/bots/") + kBot, missing);
    r = profile(R"("action":"update","role":"Planner")");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Updated identity, role: 'Planner'. This takes effect in new conversations.");
    EXPECT_EQ((*db::get_agent(*store, "assistant"))->description, "Planner");
    EXPECT_EQ(json::parse(puts().back().body), json({{"role", "Planner"}}));

    EXPECT_EQ(profile(R"("action":"update","name":"")").content.substr(0, 44),
              "Missing required parameter 'name' for update");
}

TEST_F(ProfileResource, ANamedAgentRenamesOnlyItsOwnRow) {
    sign_in();
    ASSERT_TRUE(db::create_agent(*store, "research-bot", std::nullopt, "Researcher", "reads", "", "{}", std::nullopt,
                                 std::nullopt));
    const std::string before = profile_name();
    ctx.session_key = "agent:research-bot:chat-1";
    auto r = profile(R"("action":"update","name":"Scout")");
    EXPECT_EQ(r.content, "Updated identity \xE2\x80\x94 name is now 'Scout'. This takes effect in new conversations.");
    EXPECT_EQ((*db::get_agent(*store, "research-bot"))->name, "Scout");
    EXPECT_EQ(profile_name(), before);
    EXPECT_TRUE(puts().empty());
}

TEST_F(ProfileResource, BillingOpensOnlyAnHttpsPortal) {
    sign_in();
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path record = dir / "opened.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    env.set("PATH", bin.string() + ":" + core::env::get("PATH").value_or("/usr/bin:/bin"));

    cloud.set_portal_url("https://billing.example.test/portal?s=1");
    auto r = profile(R"("action":"open_billing")");
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Opened billing portal: https://billing.example.test/portal?s=1");
    auto opened = [&] {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(orvo::test::eventually([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), "https://billing.example.test/portal?s=1\n");

    for (const char* url : {"file:///x", "", "javascript:alert(1)", "http://billing.example.test/"}) {
        cloud.set_portal_url(url);
        r = profile(R"("action":"open_billing")");
        EXPECT_TRUE(r.is_error) << url;
        EXPECT_EQ(r.content, "Billing portal URL not available.") << url;
    }
    EXPECT_EQ(opened(), "https://billing.example.test/portal?s=1\n");
}

}  // namespace
}  // namespace orvo::server
