#pragma once
// The agent routes on a real server over a migrated database, with one
// agent "Bot" made through them, a plugin store holding a channel plugin
// "tele" (a sign-in of two variables) and a plugin "plain" without one, and
// a worker table of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/agent_worker/agent_workers.h"
#include "handler_state_fixture.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/agents/agents_handlers.h"
#include "support/temp_dir.h"

namespace orvo::server::test {

class AgentBindingRoutesTest : public HandlerStateTest {
protected:
    void SetUp() override {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("binding-routes-test-key"));
        (void)keyed;
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        // A channel plugin with a sign-in of two variables, and a plugin without a channel.
        add_plugin("tele", R"("channel":{"command":"bridge","name":"Telegram","description":"chat"},)"
                           R"("auth":{"type":"env","env":{"TG_TOKEN":"token","TG_CHAT":"chat"},"label":"Bot token"},)");
        add_plugin("plain", "");
        state_.plugin_store() = std::make_shared<qapp::PluginStore>(home_ / "plugins", home_ / "installed", home_);
        state_.bring_up_agents(home_);
        agent::worker::WorkerServices services;
        services.store = store_;
        services.start_run = [](agent::worker::TriggeredRun) -> std::expected<std::string, std::string> {
            return std::string("run");
        };
        workers_ = std::make_shared<agent::worker::AgentWorkers>(std::move(services));
        auto routes = state_.agents_routes();
        routes.service.workers = workers_;
        register_agents_handlers(std::move(routes), parts_.api);
        serve();
        const nlohmann::json made =
            ok_json(post("/agents", nlohmann::json{{"agentMd", "---\nname: Bot\n---\nHelps."}}.dump()));
        id_ = made["agent"]["id"];
    }
    nlohmann::json definition() {
        return nlohmann::json::parse(opt_text("SELECT frontmatter FROM agents WHERE id = ?1", {id_}).value());
    }
    nlohmann::json agent_json() {
        return nlohmann::json::parse(orvo::test::read_file(home_ / "user" / "agents" / "Bot" / "agent.json"));
    }
    void add_plugin(const std::string& slug, const std::string& extra) {
        const std::filesystem::path dir = home_ / "plugins" / slug;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "plugin.json")
            << R"({"id":"p","slug":")" << slug << R"(","name":"n","version":"1.0.0",)" << extra << R"("platforms":{}})";
        std::ofstream(dir / slug) << "#!/bin/sh\n";
    }
    void TearDown() override {
        if (workers_) workers_->stop_all();
        HandlerStateTest::TearDown();
    }
    std::shared_ptr<agent::worker::AgentWorkers> workers_;
    std::string id_;
    const nlohmann::json k_activities = nlohmann::json::array({{{"id", "read"}, {"intent", "read the news"}}});
};

}  // namespace orvo::server::test
