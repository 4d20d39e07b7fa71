// The `agent` tool's registry actions over the real agent loader (agent
// folders in a temporary data directory), a migrated SQLite file and the
// table of loaded agents.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/active_agents.h"
#include "agent/agent_loader.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "server/agents/agent_registry_service.h"
#include "server/runs/event_hub.h"
#include "support/agent_folder.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct RegistryFixture : ::testing::Test {
    RegistryFixture() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto opened = db::open_store((dir / "orvo.db").string());
        EXPECT_TRUE(opened);
        store = *opened;
        bundle.loader = std::make_shared<agent::AgentLoader>(dir / "orvo" / "agents", dir / "user" / "agents");
        bundle.active = std::make_shared<agent::ActiveAgents>();
        slot->set(std::make_shared<AgentRegistryService>(AgentRegistryParts{store, bundle, hub}));
    }
    void user_agent(const std::string& folder, const std::string& yaml, std::string body = "You help.",
                    std::optional<std::string> agent_json = std::nullopt) {
        orvo::test::AgentFolder f(dir / "user" / "agents" / folder);
        f.front_matter(yaml).body(std::move(body));
        if (agent_json) f.agent_json(*agent_json);
        f.write();
        bundle.loader->reload();
    }
    tools::ToolResult call(const std::string& input) { return tool.execute(ctx, json::parse(input)); }
    std::size_t active_count() { return bundle.active->agents.read()->size(); }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    AgentsBundle bundle;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<tools::AgentRegistrySlot> slot = std::make_shared<tools::AgentRegistrySlot>();
    tools::AgentTool tool{nullptr, nullptr, slot};
    tools::ToolContext ctx;
};

TEST_F(RegistryFixture, WithoutMachineryOrAgents) {
    tools::AgentTool bare(nullptr, nullptr, std::make_shared<tools::AgentRegistrySlot>());
    EXPECT_EQ(bare.execute(ctx, json::parse(R"({"resource":"registry","action":"list"})")).content,
              "Agent registry not configured");
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const char* in) { return with_store.execute(ctx, json::parse(in)); };
    EXPECT_EQ(run(R"({"resource":"registry","action":"list"})").content, "No agents available.");
    EXPECT_EQ(run(R"({"resource":"registry","action":"info"})").content, "No agents are currently active.");
    EXPECT_EQ(run(R"({"resource":"registry","action":"deactivate"})").content, "No agents are active.");
    auto none = run(R"({"resource":"registry","action":"deactivate","name":"ghost"})");
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.content, "Agent 'ghost' is not active. Active agents: none");
    auto missing = run(R"({"resource":"registry","action":"activate","name":7})");
    EXPECT_EQ(missing.content,
              "Missing required parameter 'name' for activate action.\nExample: agent(resource: \"registry\", action: "
              "\"activate\", name: \"chief-of-staff\")");
    EXPECT_EQ(run(R"({"resource":"registry","action":"activate","name":"ghost"})").content,
              "Agent 'ghost' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents.");
    EXPECT_TRUE(run(R"({"resource":"registry","action":"check_update"})")
                    .content.starts_with("Unknown registry action 'check_update'. Available: list, activate,"));
}

TEST_F(RegistryFixture, ActivateListInfoDeactivate) {
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    user_agent("chief-of-staff", "name: Chief-of-Staff\ndescription: Runs the day", "You run the day.",
               R"({"skills":["mail"],"workflows":{"morning":{"trigger":{"type":"schedule","cron":"0 0 9 * * * *"},"description":"brief"}}})");
    ASSERT_TRUE(db::create_agent(*store, "row-1", std::nullopt, "Row Only", "", "From the row", "", std::nullopt,
                                 std::nullopt));
    ASSERT_TRUE(db::set_agent_enabled(*store, "row-1", false));

    auto rx = hub->subscribe();
    // The loader's key is the name in lower case.
    auto a = run(R"({"resource":"registry","action":"activate","name":"CHIEF-of-staff"})");
    ASSERT_FALSE(a.is_error) << a.content;
    const auto loaded = bundle.loader->get_loaded_agent("chief-of-staff");
    ASSERT_TRUE(loaded);
    const std::string id = loaded->agent_id();
    EXPECT_EQ(a.content, "Activated agent: Chief-of-Staff (id: " + id + ")\nDependencies: 1 workflows, 1 skills");
    auto row = db::get_agent(*store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->is_enabled, 1);
    EXPECT_EQ((*row)->kind, std::nullopt);
    EXPECT_EQ((*row)->qapp_path, (dir / "user" / "agents" / "chief-of-staff").string());
    auto item = rx.recv_for(5s);
    auto* ev = std::get_if<HubEventPtr>(&item);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->type, "agent_activated");
    // A second activation, now by the row's folded name ("-", "_" and
    // blanks alike): one entry, one row, the same id.
    EXPECT_EQ(run(R"({"resource":"registry","action":"activate","name":"chief_of STAFF"})").content, a.content);
    EXPECT_EQ(active_count(), 1u);
    EXPECT_EQ(db::list_agents(*store, 100)->size(), 2u);

    // A row-only agent, disabled, found by its exact id and switched on.
    auto r = run(R"({"resource":"registry","action":"activate","name":"row-1"})");
    EXPECT_EQ(r.content, "Activated agent: Row Only (id: row-1)");
    EXPECT_EQ((*db::get_agent(*store, "row-1"))->is_enabled, 1);

    const std::string listed = run(R"({"resource":"registry","action":"list"})").content;
    EXPECT_TRUE(listed.starts_with("2 installed agent(s)/app(s) (2 currently active in memory: ")) << listed;
    EXPECT_NE(listed.find("\n- [user] Chief-of-Staff \xE2\x80\x94 Runs the day"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n- [agent/enabled] Row Only \xE2\x80\x94 -"), std::string::npos) << listed;

    EXPECT_EQ(run(R"({"resource":"registry","action":"info","name":"chief of staff"})").content,
              "Name: Chief-of-Staff\nVersion: -\nDescription: Runs the day\nSource: user-created\n\nWorkflows:\n"
              "  - morning [schedule(0 0 9 * * * *)] brief\n\nSkills: mail\n\nPersona:\nYou run the day.");
    const std::string actives = run(R"({"resource":"registry","action":"info"})").content;
    EXPECT_TRUE(actives.starts_with("Active agents (2):\n\n**")) << actives;
    EXPECT_NE(actives.find("**Row Only** (id: row-1)\nFrom the row"), std::string::npos);

    // By id in another letter case, then all of the rest; the rows keep
    // their switch.
    EXPECT_EQ(run(R"({"resource":"registry","action":"deactivate","name":"ROW-1"})").content,
              "Deactivated agent: Row Only");
    EXPECT_EQ(run(R"({"resource":"registry","action":"deactivate"})").content,
              "Deactivated all agents: Chief-of-Staff");
    EXPECT_EQ(active_count(), 0u);
    EXPECT_EQ((*db::get_agent(*store, "row-1"))->is_enabled, 1);
}

TEST_F(RegistryFixture, InfoCutsAndPricing) {
    tools::AgentTool with_store(store, nullptr, slot);
    const std::string persona = std::string(499, 'a') + "\xC3\xA9";  // 501 bytes, the last character split at 500
    user_agent("priced", "name: priced", persona, R"({"pricing":{"model":"gpt-x","cost":5}})");
    const std::string info =
        with_store.execute(ctx, json::parse(R"({"resource":"registry","action":"info","name":"PRICED"})")).content;
    EXPECT_NE(info.find("\nPricing: gpt-x ($5.00)\n"), std::string::npos) << info;
    EXPECT_TRUE(info.ends_with("\nPersona:\n" + std::string(499, 'a') + "...")) << info;
}

TEST(AgentRowLookup, FoldedNameUsesTheIndex) {
    orvo::test::TempDir dir;
    orvo::test::copy_migrated_db(dir / "orvo.db");
    auto store = *db::open_store((dir / "orvo.db").string());
    ASSERT_TRUE(db::create_agent(*store, "x1", std::nullopt, "Sales_EU-Bot", "", "", "", std::nullopt, std::nullopt));
    auto found = db::get_agent_by_folded_name(*store, "sales eu bot");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, "x1");
    EXPECT_FALSE(*db::get_agent_by_folded_name(*store, "sales"));
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    auto plan = (*conn)->query_all(
        "EXPLAIN QUERY PLAN SELECT id FROM agents WHERE REPLACE(REPLACE(LOWER(name), '-', ' '), '_', ' ') = ?1 "
        "ORDER BY installed_at DESC LIMIT 1",
        {std::string("x")}, [](const db::Row& row) -> db::DbResult<std::string> {
            db::RowReader rd(row);
            auto s = rd.string(3);
            return rd.finish(s);
        });
    ASSERT_TRUE(plan);
    ASSERT_FALSE(plan->empty());
    EXPECT_NE((*plan)[0].find("idx_agents_folded_name"), std::string::npos) << (*plan)[0];
}

}  // namespace
}  // namespace orvo::server

namespace orvo::server {
namespace {

std::string read(const std::filesystem::path& p) { return orvo::test::read_file(p); }

TEST_F(RegistryFixture, CreateWritesFolderRowAutomationsAndActivates) {
    auto rx = hub->subscribe();
    auto r = call(R"({"resource":"registry","action":"create","name":"digest-bot","description":"Sends a digest",
                     "automations":[{"name":"daily-check","schedule":"weekdays at 9am","steps":["a","b"]}]})");
    ASSERT_FALSE(r.is_error) << r.content;
    const std::string prefix = "Created agent 'digest-bot' (id: ";
    ASSERT_TRUE(r.content.starts_with(prefix)) << r.content;
    const std::string id = r.content.substr(prefix.size(), 36);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(r.content, prefix + id +
                             ")\nAutomations: daily-check [schedule(0 0 9 * * MON-FRI *)]\nAgent activated and visible in "
                             "sidebar.");
    const auto folder = dir / "user" / "agents" / "digest-bot";
    EXPECT_EQ(read(folder / "AGENT.md"), "---\nname: digest-bot\ndescription: Sends a digest\n---\nYou are digest-bot. Sends a digest");
    const json manifest = json::parse(read(folder / "manifest.json"));
    EXPECT_EQ(manifest["id"], id);
    EXPECT_NE(read(folder / "manifest.json").find("\n  \"name\": \"digest-bot\""), std::string::npos);
    const json definition = json::parse(read(folder / "agent.json"));
    EXPECT_EQ(definition["workflows"]["daily-check"]["trigger"], json::parse(R"({"cron":"0 0 9 * * MON-FRI *","type":"schedule"})"));
    auto row = db::get_agent(*store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->kind, std::nullopt);
    EXPECT_EQ((*row)->qapp_path, folder.string());
    auto bindings = db::list_agent_workflows(*store, id);
    ASSERT_TRUE(bindings);
    ASSERT_EQ(bindings->size(), 1u);
    EXPECT_EQ((*bindings)[0].trigger_config, "0 0 9 * * MON-FRI *");
    auto job = db::get_cron_job_by_name(*store, "agent-" + id + "-daily-check");
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->command, "agent:" + id + ":daily-check");
    EXPECT_EQ((*job)->task_type, "agent_workflow");
    EXPECT_EQ((*job)->agent_id, id);
    EXPECT_EQ((*job)->enabled.value_or(0), 1);
    EXPECT_TRUE(bundle.active->agents.read()->contains(id));
    auto item = rx.recv_for(5s);
    auto* ev = std::get_if<HubEventPtr>(&item);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->type, "agent_activated");
    // The loader reads the folder under the same id.
    bundle.loader->reload();
    EXPECT_EQ(bundle.loader->get_loaded_agent("digest-bot")->agent_id(), id);

    auto again = call(R"({"resource":"registry","action":"create","name":"digest-bot","description":"x"})");
    EXPECT_TRUE(again.is_error);
    EXPECT_EQ(again.content, "Agent 'digest-bot' already exists at " + folder.string());
}

TEST_F(RegistryFixture, CreateRefusalsWriteNothing) {
    struct Case {
        const char* input;
        const char* starts;
    };
    const Case cases[] = {
        {R"({"action":"create","name":"solo"})", "either 'agent_md' or 'description' is required to create an agent"},
        {R"({"action":"create","name":"../up","description":"d"})", "Agent name must be a single folder name"},
        {R"({"action":"create","name":"..","description":"d"})", "Agent name must be a single folder name"},
        {R"({"action":"create","name":"a\u0001b","description":"d"})", "Agent name must not contain control characters"},
        {R"({"action":"create","name":"","description":"d"})", "Missing required parameter 'name' for create action."},
        {R"({"action":"create","name":"sched","description":"d","automations":[{"name":"x","schedule":"whenever"}]})",
         "Automation 'x': cannot read the schedule 'whenever'."},
    };
    for (const auto& c : cases) {
        auto r = call(c.input);
        EXPECT_TRUE(r.is_error) << c.input;
        EXPECT_TRUE(r.content.starts_with(c.starts)) << r.content;
    }
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "sched", ec));
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "solo", ec));
    EXPECT_EQ(db::list_agents(*store, 10)->size(), 0u);
    std::string long_name(256, 'n');
    EXPECT_TRUE(call(R"({"action":"create","name":")" + long_name + R"(","description":"d"})").is_error);
}

TEST_F(RegistryFixture, CreateWithAgentMdAndHeartbeatNotes) {
    auto r = call(R"({"action":"create","name":"pulse-bot","agent_md":"line1\\nline2",
                     "automations":[{"name":"pulse","interval":"15m","window":"09:00-17:00"}]})");
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.ends_with("\nAutomations: pulse [heartbeat(15m, 09:00-17:00)]\nAgent activated and visible in "
                                    "sidebar.\nNote: heartbeat/event background loops start on server restart or via "
                                    "REST activate."))
        << r.content;
    EXPECT_EQ(read(dir / "user" / "agents" / "pulse-bot" / "AGENT.md"), "line1\nline2");
    auto bad = call(R"({"action":"create","name":"raw","description":"d","agent_json":"not json"})");
    ASSERT_FALSE(bad.is_error) << bad.content;
    EXPECT_NE(bad.content.find("\nWarning: agent.json parse error: "), std::string::npos) << bad.content;
}

TEST_F(RegistryFixture, DeleteTakesOutOneAgentOnly) {
    const char* automations = R"(,"automations":[{"name":"daily","schedule":"daily at 7am","steps":["x"]}]})";
    auto temp = call(std::string(R"({"action":"create","name":"temp-bot","description":"d")") + automations);
    auto keep = call(std::string(R"({"action":"create","name":"keep-bot","description":"d")") + automations);
    ASSERT_FALSE(temp.is_error || keep.is_error) << temp.content << keep.content;
    const std::string temp_id = temp.content.substr(temp.content.find("(id: ") + 5, 36);
    const std::string keep_id = keep.content.substr(keep.content.find("(id: ") + 5, 36);
    // A job named as if it were temp-bot's but owned by the other agent stays.
    ASSERT_TRUE(db::upsert_cron_job(*store, {.name = "agent-" + temp_id + "-x-other",
                                             .schedule = "0 0 7 * * * *",
                                             .command = "c",
                                             .task_type = "agent_workflow",
                                             .agent_id = keep_id}));

    auto d = call(R"({"resource":"registry","action":"delete","name":"TEMP-BOT"})");
    EXPECT_FALSE(d.is_error) << d.content;
    EXPECT_EQ(d.content, "Deleted agent 'temp-bot' (id: " + temp_id + "). Removed from DB, registry, and filesystem.");
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "temp-bot", ec));
    EXPECT_FALSE(*db::get_agent(*store, temp_id));
    EXPECT_FALSE(*db::get_cron_job_by_name(*store, "agent-" + temp_id + "-daily"));
    EXPECT_TRUE(db::list_agent_workflows(*store, temp_id)->empty());
    EXPECT_FALSE(bundle.active->agents.read()->contains(temp_id));
    EXPECT_TRUE(*db::get_cron_job_by_name(*store, "agent-" + temp_id + "-x-other"));
    EXPECT_TRUE(*db::get_cron_job_by_name(*store, "agent-" + keep_id + "-daily"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user" / "agents" / "keep-bot", ec));

    auto again = call(R"({"resource":"registry","action":"delete","name":"temp-bot"})");
    EXPECT_TRUE(again.is_error);
    EXPECT_EQ(again.content, "Agent 'temp-bot' not found.");
    EXPECT_TRUE(call(R"({"resource":"registry","action":"delete"})")
                    .content.starts_with("Missing required parameter 'name' for delete action."));
}

TEST_F(RegistryFixture, DeleteKeepsAFolderOutsideTheAgentsFolders) {
    const auto outside = dir / "elsewhere" / "x";
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(db::create_agent(*store, "odd", std::nullopt, "Odd", "", "", "", std::nullopt, std::nullopt));
    ASSERT_TRUE(db::set_agent_qapp_path(*store, "odd", outside.string()));
    EXPECT_EQ(call(R"({"resource":"registry","action":"delete","name":"odd"})").content,
              "Deleted agent 'Odd' (id: odd). Removed from DB, registry, and filesystem.");
    EXPECT_TRUE(std::filesystem::exists(outside));
    // A link inside the agents folder is removed as a link, not followed.
    std::filesystem::create_directories(dir / "user" / "agents");
    std::filesystem::create_directory_symlink(outside, dir / "user" / "agents" / "linked");
    ASSERT_TRUE(db::create_agent(*store, "ln", std::nullopt, "linked", "", "", "", std::nullopt, std::nullopt));
    ASSERT_TRUE(db::set_agent_qapp_path(*store, "ln", (dir / "user" / "agents" / "linked").string()));
    EXPECT_FALSE(call(R"({"resource":"registry","action":"delete","name":"linked"})").is_error);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "user" / "agents" / "linked")));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace orvo::server
