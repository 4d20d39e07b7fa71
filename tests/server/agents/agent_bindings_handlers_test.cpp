// An agent's workflow bindings over the routes on a real server and a real
// migrated database: the row record and the listing with its labels, the
// refusals, update, toggle and removal, with the stored definition, the rows
// and the folder's agent.json kept in step; the conversions of the trigger
// forms behind them; and the agent's channel plugins with their sealed
// sign-in values.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "db/agent_workflow_queries.h"
#include "handler_state_fixture.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/agents_startup.h"
#include "server/agents/binding_json.h"
#include "server/api_handlers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(BindingJsonTest, ScheduleLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"0 9 * * 1-5", "9:00 AM weekdays"},   {"30 14 * * *", "2:30 PM daily"},
        {"0 0 * * 0", "12:00 AM Sunday"},      {"5 12 * * SAT,SUN", "12:05 PM weekends"},
        {"0 9 * * 1,3", "9:00 AM (0 9 * * 1,3)"}, {"*/15 * * * *", "*/15 * * * *"},
        {"0 9 * *", "0 9 * *"},                {"", ""},
    };
    for (const auto& [cron, label] : cases) EXPECT_EQ(schedule_label(cron), label) << cron;
}

TEST(BindingJsonTest, TriggerFormsBothWays) {
    EXPECT_EQ(binding_trigger_object("schedule", json::object()), json({{"cron", "0 * * * *"}, {"type", "schedule"}}));
    EXPECT_EQ(binding_trigger_object("heartbeat", json{{"window", {{"start", "09:00"}, {"end", "17:00"}}}}),
              json({{"interval", "30m"}, {"type", "heartbeat"}, {"window", "09:00-17:00"}}));
    EXPECT_EQ(binding_trigger_object("event", json{{"sources", " a, ,b "}}),
              json({{"sources", {"a", "b"}}, {"type", "event"}}));
    EXPECT_EQ(binding_trigger_object("watch", json{{"type", "x"}, {"plugin", "p"}}),
              json({{"plugin", "p"}, {"type", "watch"}}));
    EXPECT_EQ(binding_trigger_object("weekly", json::object()), json({{"type", "manual"}}));

    EXPECT_EQ(listed_trigger("heartbeat", "30m"), json({{"interval", "30m"}, {"type", "heartbeat"}}));
    EXPECT_EQ(listed_trigger("heartbeat", "1h|09:00-17:00|x")["window"], json({{"end", "17:00|x"}, {"start", "09:00"}}));
    EXPECT_FALSE(listed_trigger("heartbeat", "1h|0900").contains("window"));
    EXPECT_EQ(listed_trigger("event", "a,,b")["sources"], json({"a", "b"}));
    EXPECT_EQ(listed_trigger("event", "")["sources"], json::array());
    EXPECT_EQ(listed_trigger("watch", "not json"), json({{"type", "watch"}}));
    EXPECT_EQ(listed_trigger("weekly", ""), json({{"type", "weekly"}}));
}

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
        const json made = ok_json(post("/agents", json{{"agentMd", "---\nname: Bot\n---\nHelps."}}.dump()));
        id_ = made["agent"]["id"];
    }
    json definition() { return json::parse(opt_text("SELECT frontmatter FROM agents WHERE id = ?1", {id_}).value()); }
    json agent_json() { return json::parse(orvo::test::read_file(home_ / "user" / "agents" / "Bot" / "agent.json")); }
    void add_plugin(const std::string& slug, const std::string& extra) {
        const fs::path dir = home_ / "plugins" / slug;
        fs::create_directories(dir);
        std::ofstream(dir / "plugin.json") << R"({"id":"p","slug":")" << slug
                                           << R"(","name":"n","version":"1.0.0",)" << extra << R"("platforms":{}})";
        std::ofstream(dir / slug) << "#!/bin/sh\n";
    }
    void TearDown() override {
        if (workers_) workers_->stop_all();
        HandlerStateTest::TearDown();
    }
    std::shared_ptr<agent::worker::AgentWorkers> workers_;
    std::string id_;
    const json k_activities = json::array({{{"id", "read"}, {"intent", "read the news"}}});
};

TEST_F(AgentBindingRoutesTest, ScheduleBindingLifecycle) {
    const std::string base = "/agents/" + id_ + "/workflows";
    const json created = ok_json(post(base, json{{"bindingName", "daily"},
                                                 {"triggerType", "schedule"},
                                                 {"triggerConfig", {{"cron", "0 9 * * 1-5"}}},
                                                 {"description", "morning"},
                                                 {"inputs", {{"topic", "news"}}},
                                                 {"activities", k_activities}}
                                                .dump()));
    const json& w = created["workflow"];
    EXPECT_EQ(w["bindingName"], "daily");
    EXPECT_EQ(w["triggerType"], "schedule");
    EXPECT_EQ(w["triggerConfig"], "0 9 * * 1-5");
    EXPECT_EQ(w["isActive"], true);
    EXPECT_EQ(w["description"], "morning");
    EXPECT_EQ(w.size(), 12u);
    EXPECT_EQ(definition()["workflows"]["daily"]["trigger"], json({{"cron", "0 9 * * 1-5"}, {"type", "schedule"}}));
    EXPECT_EQ(agent_json()["workflows"]["daily"]["trigger"]["cron"], "0 9 * * 1-5");

    const json listed = ok_json(get(base));
    EXPECT_EQ(listed["count"], 1);
    EXPECT_EQ(listed["workflows"]["daily"]["trigger"]["schedule"], "9:00 AM weekdays");
    EXPECT_EQ(listed["workflows"]["daily"]["inputs"], json({{"topic", "news"}}));

    const auto again =
        post(base, json{{"bindingName", "daily"}, {"triggerType", "manual"}, {"activities", k_activities}}.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_json(again)["error"], "binding 'daily' already exists");

    const json changed = ok_json(put(base + "/daily", R"({"description":"later","emit":"done"})"));
    EXPECT_EQ(changed["workflow"]["description"], "later");
    EXPECT_EQ(changed["workflow"]["triggerConfig"], "0 9 * * 1-5");
    EXPECT_EQ(definition()["workflows"]["daily"]["emit"], "done");

    EXPECT_EQ(ok_json(post(base + "/daily/toggle", "")), json({{"bindingName", "daily"}, {"isActive", false}}));
    EXPECT_EQ(ok_json(get(base))["workflows"]["daily"]["isActive"], false);
    EXPECT_EQ(ok_json(post(base + "/daily/toggle", "")), json({{"bindingName", "daily"}, {"isActive", true}}));

    EXPECT_EQ(ok_json(send("DELETE", base + "/daily", "")), json({{"message", "Binding 'daily' deleted"}}));
    EXPECT_EQ(ok_json(get(base))["count"], 0);
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(agent_json()["workflows"], json::object());
    EXPECT_EQ(ok_json(send("DELETE", base + "/gone", "")), json({{"message", "Binding 'gone' deleted"}}));
}

TEST_F(AgentBindingRoutesTest, TwoCreatesOfOneNameAtOnceGiveOneBinding) {
    const std::string base = "/agents/" + id_ + "/workflows";
    constexpr int k_names = 4;
    for (int n = 0; n < k_names; ++n) {
        const std::string name = "race" + std::to_string(n);
        const std::string body =
            json{{"bindingName", name}, {"triggerType", "manual"}, {"activities", k_activities}}.dump();
        RawResponse answers[2];
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            answers[0] = post(base, body);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            answers[1] = post(base, body);
        });
        a.join();
        b.join();
        const int made = answers[0].status == 200 ? 0 : 1;
        const RawResponse& refused = answers[1 - made];
        EXPECT_EQ(answers[made].status, 200) << answers[made].body;
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(body_json(refused)["error"], "binding '" + name + "' already exists");
    }
    EXPECT_EQ(ok_json(get(base))["count"], k_names);
    EXPECT_EQ(definition()["workflows"].size(), static_cast<std::size_t>(k_names));
}

TEST_F(AgentBindingRoutesTest, Refusals) {
    const std::string base = "/agents/" + id_ + "/workflows";
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"POST", base, R"({"bindingName":5,"triggerType":"manual"})", 400, "validation error: bindingName required"},
        {"POST", base, "[]", 400, "validation error: bindingName required"},
        {"POST", base, R"({"bindingName":"x"})", 400, "validation error: triggerType required"},
        {"POST", "/agents/nobody/workflows", R"({"bindingName":"x","triggerType":"manual"})", 404, "not found"},
        {"PUT", base + "/missing", "{}", 404, "not found"},
        // A binding the workflow manager cannot run is refused before anything is written.
        {"POST", base, R"({"bindingName":"x","triggerType":"manual"})", 400, "validation error: invalid workflow: "},
        // A schedule the scheduler could never evaluate.
        {"POST", base,
         R"({"bindingName":"x","triggerType":"schedule","triggerConfig":{"cron":"not a cron"},)"
         R"("activities":[{"id":"a","intent":"i"}]})",
         400, "validation error: invalid schedule 'not a cron': "},
        {"POST", base,
         R"({"bindingName":"x","triggerType":"schedule","triggerConfig":{"cron":"every fortnight"},)"
         R"("activities":[{"id":"a","intent":"i"}]})",
         400, "validation error: invalid schedule 'every fortnight': "},
        {"GET", "/agents/nobody/workflows", "", 404, "not found"},
        {"POST", base + "/missing/toggle", "", 404, "not found"},
    };
    for (const auto& c : cases) {
        const auto res = send(c.method, c.path, c.body);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with(c.error)) << res.body;
    }
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id_}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs"), 0);
}

// A save that reads but cannot be written is the store's failure (500),
// not the request's (400) nor a missing agent (404).
TEST_F(AgentBindingRoutesTest, ASaveThatCannotBeWrittenIsAServerFailure) {
    const fs::path file = home_ / "user" / "agents" / "Bot" / "agent.json";
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    const std::string body = json{{"bindingName", "x"}, {"triggerType", "manual"}, {"activities", k_activities}}.dump();
    const auto res = post("/agents/" + id_ + "/workflows", body);
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with("database error: write agent.json: "))
        << res.body;
    // The file goes first: a refused write leaves the database as it was.
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id_}), 0);
}

TEST_F(AgentBindingRoutesTest, ChannelBindingsKeepTheirSignInValuesSealed) {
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
TEST_F(AgentBindingRoutesTest, AChannelChangeRestartsOnlyAnActiveAgentsWorker) {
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
