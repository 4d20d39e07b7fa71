// An agent's channel plugins over the agent routes on a real server: the
// listing, switching a channel on and off, and the sign-in values, stored
// sealed and never sent back; a change restarts only an active agent's
// worker.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "agents/agent_routes_fixture.h"
#include "secrets/credential.h"
#include "support/log_capture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using AgentChannelRoutesTest = AgentBindingRoutesTest;

TEST_F(AgentChannelRoutesTest, ChannelBindingsKeepTheirSignInValuesSealed) {
    const std::string base = "/agents/" + id_ + "/channels";
    const json listed = ok_json(get(base));
    ASSERT_EQ(listed["channels"].size(), 1u) << listed;
    const json& tele = listed["channels"][0];
    EXPECT_EQ(tele["pluginSlug"], "tele");
    EXPECT_EQ(tele["name"], "Telegram");
    EXPECT_EQ(tele["enabled"], false);
    EXPECT_EQ(tele["authenticated"], false);
    EXPECT_EQ(tele["authEnvKeys"], json({"TG_CHAT", "TG_TOKEN"}));
    EXPECT_EQ(tele.size(), 12u);

    EXPECT_EQ(ok_json(post(base + "/tele/enable", "")), json({{"ok", true}}));
    const auto refused = post(base + "/plain/enable", "");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused)["error"], "validation error: plugin 'plain' has no channel capability");

    orvo::test::LogCapture logs;
    ok_json(put(base + "/tele/config", R"({"TG_TOKEN":"secret-1","TG_CHAT":"42","OTHER":"x"})"));
    const std::string stored = opt_text("SELECT config FROM channel_bindings WHERE agent_id = ?1", {id_}).value();
    EXPECT_EQ(stored.find("secret-1"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("OTHER"), std::string::npos);
    const json config = json::parse(stored);
    EXPECT_EQ(secrets::decrypt_secret(config["TG_TOKEN"].get<std::string>()), "secret-1");
    const std::string log_text = logs.text();
    EXPECT_NE(log_text.find("saved agent channel config"), std::string::npos);
    EXPECT_NE(log_text.find("keys=2"), std::string::npos) << log_text;
    EXPECT_EQ(log_text.find("secret-1"), std::string::npos);

    const json after = ok_json(get(base))["channels"][0];
    EXPECT_EQ(after["authenticated"], true);
    EXPECT_EQ(after["enabled"], true);
    EXPECT_EQ(after["savedValues"], json::object());
    EXPECT_EQ(after.dump().find("secret-1"), std::string::npos);

    // Absent keeps, empty deletes.
    ok_json(put(base + "/tele/config", R"({"TG_CHAT":""})"));
    const json merged = json::parse(opt_text("SELECT config FROM channel_bindings WHERE agent_id = ?1", {id_}).value());
    EXPECT_TRUE(merged.contains("TG_TOKEN"));
    EXPECT_FALSE(merged.contains("TG_CHAT"));
    EXPECT_EQ(ok_json(get(base))["channels"][0]["authenticated"], false);

    EXPECT_EQ(ok_json(post(base + "/tele/disable", "")), json({{"ok", true}}));
    EXPECT_EQ(ok_json(get(base))["channels"][0]["enabled"], false);
    EXPECT_EQ(put(base + "/tele/config", R"({"TG_CHAT":5})").status, 400);
}

// A channel binding's change takes effect in the agent's worker at once,
// but never starts the worker of an agent that is switched off.
TEST_F(AgentChannelRoutesTest, AChannelChangeRestartsOnlyAnActiveAgentsWorker) {
    const std::string enable = "/agents/" + id_ + "/channels/tele/enable";
    ASSERT_EQ(ok_json(post(enable, "")), json({{"ok", true}}));
    EXPECT_FALSE(workers_->has_worker(id_));
    {
        auto agents = state_.agents().active->agents.write();
        agents->emplace(id_, agent::ActiveAgent{.id = id_, .name = "Bot"});
    }
    ASSERT_EQ(ok_json(put("/agents/" + id_ + "/channels/tele/config", R"({"TG_CHAT":"42"})")).is_object(), true);
    EXPECT_TRUE(workers_->has_worker(id_));
}

}  // namespace
}  // namespace orvo::server::test
