// The `agent` tool's registry actions over the real agent loader (agent
// folders in a temporary data directory), a migrated SQLite file and the
// table of loaded agents.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "db/workflow_run_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "server/agents/agent_registry_service.h"
#include "server/runs/event_hub.h"
#include "support/agent_folder.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/tool_context.h"
#include "registry_fixture.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(RegistryFixture, WithoutMachineryOrAgents) {
    // This tool gets a fresh slot that nobody fills, which is what gives the "not configured"
    // answer. The next tool uses the fixture's slot and reaches a registry that simply has no
    // agents.
    tools::AgentTool bare(nullptr, nullptr, std::make_shared<tools::AgentRegistrySlot>());
    EXPECT_EQ(bare.execute(ctx, json::parse(R"({"resource":"registry","action":"list"})")).content,
              "Agent registry not configured");
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const char* in) { return with_store.execute(ctx, json::parse(in)); };
    EXPECT_EQ(run(R"({"resource":"registry","action":"list"})").content, "No agents available.");
    EXPECT_EQ(run(R"({"resource":"registry","action":"info"})").content, "No agents are currently active.");
    EXPECT_EQ(run(R"({"resource":"registry","action":"deactivate"})").content, "No agents are active.");
    // With a name that is not active, deactivate is an error and lists the active agents, here
    // "none". Without a name, the call above just says that there are none.
    auto none = run(R"({"resource":"registry","action":"deactivate","name":"ghost"})");
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.content, "Agent 'ghost' is not active. Active agents: none");
    // A name that is not a string counts as missing: the number 7 gets the same text as no name
    // would.
    auto missing = run(R"({"resource":"registry","action":"activate","name":7})");
    EXPECT_EQ(missing.content,
              "Missing required parameter 'name' for activate action.\nExample: agent(resource: \"registry\", action: "
              "\"activate\", name: \"chief-of-staff\")");
    EXPECT_EQ(run(R"({"resource":"registry","action":"activate","name":"ghost"})").content,
              "Agent 'ghost' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents.");
    // Only the start is compared, because the list of available actions goes on after "activate,".
    EXPECT_TRUE(run(R"({"resource":"registry","action":"check_update"})")
                    .content.starts_with("Unknown registry action 'check_update'. Available: list, activate,"));
}

TEST_F(RegistryFixture, ActivateListInfoDeactivate) {
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    // This agent starts as a folder without a row, the one below as a row without a folder. The
    // test then takes both through the same actions.
    user_agent("chief-of-staff", "name: Chief-of-Staff\ndescription: Runs the day", "You run the day.",
               R"({"skills":["mail"],"workflows":{"morning":{"trigger":{"type":"schedule","cron":"0 0 9 * * * *"},"description":"brief"}}})");
    ASSERT_TRUE(db::create_agent(*store, "row-1", std::nullopt, "Row Only", "", "From the row", "", std::nullopt,
                                 std::nullopt));
    // Switched off first, so that the activation by id further down has something to turn on.
    ASSERT_TRUE(db::set_agent_enabled(*store, "row-1", false));

    // Subscribed before the first activation, so that its event reaches this receiver.
    auto rx = hub->subscribe();
    // The loader's key is the name in lower case.
    auto a = run(R"({"resource":"registry","action":"activate","name":"CHIEF-of-staff"})");
    ASSERT_FALSE(a.is_error) << a.content;
    const auto loaded = bundle.loader->get_loaded_agent("chief-of-staff");
    ASSERT_TRUE(loaded);
    // The id comes from the loader and not from the test. The answer, the row and the lookup below
    // must agree on it.
    const std::string id = loaded->agent_id();
    // The counts come from agent.json: one entry under "workflows" and one under "skills". Row
    // Only, which has no definition, gets no such line below.
    EXPECT_EQ(a.content, "Activated agent: Chief-of-Staff (id: " + id + ")\nDependencies: 1 workflows, 1 skills");
    auto row = db::get_agent(*store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->is_enabled, 1);
    // A row made by activating has no kind, and its path points at the folder it was read from.
    EXPECT_EQ((*row)->kind, std::nullopt);
    EXPECT_EQ((*row)->qapp_path, (dir / "user" / "agents" / "chief-of-staff").string());
    auto item = rx.recv_for(5s);
    auto* ev = std::get_if<HubEventPtr>(&item);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->type, "agent_activated");
    // A second activation, now by the row's folded name ("-", "_" and
    // blanks alike): one entry, one row, the same id.
    EXPECT_EQ(run(R"({"resource":"registry","action":"activate","name":"chief_of STAFF"})").content, a.content);
    // The name "chief_of STAFF" folds to "chief of staff", as "Chief-of-Staff" does, so the second
    // call lands on the same entry. The two rows counted next are this agent's and "row-1".
    EXPECT_EQ(active_count(), 1u);
    EXPECT_EQ(db::list_agents(*store, 100)->size(), 2u);

    // A row-only agent, disabled, found by its exact id and switched on.
    auto r = run(R"({"resource":"registry","action":"activate","name":"row-1"})");
    EXPECT_EQ(r.content, "Activated agent: Row Only (id: row-1)");
    EXPECT_EQ((*db::get_agent(*store, "row-1"))->is_enabled, 1);

    const std::string listed = run(R"({"resource":"registry","action":"list"})").content;
    // Two agents are installed and both are active by now. The bytes E2 80 94 in the lines below
    // are a long dash in UTF-8, and an empty description is shown as "-".
    EXPECT_TRUE(listed.starts_with("2 installed agent(s)/app(s) (2 currently active in memory: ")) << listed;
    EXPECT_NE(listed.find("\n- [user] Chief-of-Staff \xE2\x80\x94 Runs the day"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n- [agent/enabled] Row Only \xE2\x80\x94 -"), std::string::npos) << listed;

    // The version is shown as "-" because the folder names none. The name is given with blanks
    // here and still finds the hyphenated agent.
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
    // Row Only has already left the active table, so taking out the rest names one agent.
    EXPECT_EQ(run(R"({"resource":"registry","action":"deactivate"})").content,
              "Deactivated all agents: Chief-of-Staff");
    EXPECT_EQ(active_count(), 0u);
    // Deactivating empties the table of active agents but leaves the row's switch at 1, as the
    // activation above set it.
    EXPECT_EQ((*db::get_agent(*store, "row-1"))->is_enabled, 1);
}

TEST_F(RegistryFixture, InfoCutsAndPricing) {
    tools::AgentTool with_store(store, nullptr, slot);
    const std::string persona = std::string(499, 'a') + "\xC3\xA9";  // 501 bytes, the last character split at 500
    // The whole cost 5 is printed with two decimals, as "$5.00".
    user_agent("priced", "name: priced", persona, R"({"pricing":{"model":"gpt-x","cost":5}})");
    const std::string info =
        with_store.execute(ctx, json::parse(R"({"resource":"registry","action":"info","name":"PRICED"})")).content;
    EXPECT_NE(info.find("\nPricing: gpt-x ($5.00)\n"), std::string::npos) << info;
    // A cut at byte 500 would keep C3 and lose A9, half of a character. The cut therefore steps
    // back to 499 bytes, and the three dots follow the last "a".
    EXPECT_TRUE(info.ends_with("\nPersona:\n" + std::string(499, 'a') + "...")) << info;
}

TEST(AgentRowLookup, FoldedNameUsesTheIndex) {
    orvo::test::TempDir dir;
    orvo::test::copy_migrated_db(dir / "orvo.db");
    auto store = *db::open_store((dir / "orvo.db").string());
    ASSERT_TRUE(db::create_agent(*store, "x1", std::nullopt, "Sales_EU-Bot", "", "", "", std::nullopt, std::nullopt));
    // Folding lowers the letters and turns "-" and "_" into blanks, so "Sales_EU-Bot" becomes
    // "sales eu bot". The argument is given already folded.
    auto found = db::get_agent_by_folded_name(*store, "sales eu bot");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, "x1");
    // The whole folded name has to match; its first word alone finds nothing.
    EXPECT_FALSE(*db::get_agent_by_folded_name(*store, "sales"));
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    // SQLite uses an index on an expression only when the query contains that same expression.
    // Changing the order of the REPLACE calls here, or in the index, would turn the lookup into a
    // scan of the table.
    auto plan = (*conn)->query_all(
        "EXPLAIN QUERY PLAN SELECT id FROM agents WHERE REPLACE(REPLACE(LOWER(name), '-', ' '), '_', ' ') = ?1 "
        "ORDER BY installed_at DESC LIMIT 1",
        {std::string("x")}, [](const db::Row& row) -> db::DbResult<std::string> {
            db::RowReader rd(row);
            // The fourth column of EXPLAIN QUERY PLAN holds the readable description of the step,
            // and that is where an index is named.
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
    // The receiver is in place before the create, since the create also activates the agent and
    // sends an event for it.
    auto rx = hub->subscribe();
    auto r = call(R"({"resource":"registry","action":"create","name":"digest-bot","description":"Sends a digest",
                     "automations":[{"name":"daily-check","schedule":"weekdays at 9am","steps":["a","b"]}]})");
    ASSERT_FALSE(r.is_error) << r.content;
    const std::string prefix = "Created agent 'digest-bot' (id: ";
    ASSERT_TRUE(r.content.starts_with(prefix)) << r.content;
    // The id is new in each run, so it is cut out of the answer: 36 characters, the length of a
    // UUID in text form.
    const std::string id = r.content.substr(prefix.size(), 36);
    // In the text of a UUID, eight digits, a dash, four digits and a dash come before position 14,
    // where the version digit stands. A "4" marks a random UUID.
    EXPECT_EQ(id[14], '4');
    // "weekdays at 9am" becomes seven fields with the seconds first: second 0, minute 0, hour 9,
    // any day and month, Monday to Friday, any year.
    EXPECT_EQ(r.content, prefix + id +
                             ")\nAutomations: daily-check [schedule(0 0 9 * * MON-FRI *)]\nAgent activated and visible in "
                             "sidebar.");
    const auto folder = dir / "user" / "agents" / "digest-bot";
    // No agent_md was given, so the persona is built from the name and the description: "You are
    // digest-bot." and then "Sends a digest".
    EXPECT_EQ(read(folder / "AGENT.md"), "---\nname: digest-bot\ndescription: Sends a digest\n---\nYou are digest-bot. Sends a digest");
    const json manifest = json::parse(read(folder / "manifest.json"));
    EXPECT_EQ(manifest["id"], id);
    // The raw text is searched as well, because parsing cannot show that the file is indented by
    // two blanks.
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
    // The binding row holds the bare cron text, while agent.json above keeps it inside a trigger
    // object with its type.
    EXPECT_EQ((*bindings)[0].trigger_config, "0 0 9 * * MON-FRI *");
    // The task's name is "agent-", the id, "-" and the binding's name. The command below uses the
    // same parts joined by colons, and the owner is stored in a field of its own.
    auto job = db::get_cron_job_by_name(*store, "agent-" + id + "-daily-check");
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->command, "agent:" + id + ":daily-check");
    EXPECT_EQ((*job)->task_type, "agent_workflow");
    EXPECT_EQ((*job)->agent_id, id);
    // A task without a value for the switch would read as 0 here and fail the check, so the value
    // must be present and on.
    EXPECT_EQ((*job)->enabled.value_or(0), 1);
    EXPECT_TRUE(bundle.active->agents.read()->contains(id));
    auto item = rx.recv_for(5s);
    auto* ev = std::get_if<HubEventPtr>(&item);
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->type, "agent_activated");
    // The loader reads the folder under the same id.
    bundle.loader->reload();
    EXPECT_EQ(bundle.loader->get_loaded_agent("digest-bot")->agent_id(), id);

    // The same name is refused the second time, and the answer gives the folder that is already
    // there.
    auto again = call(R"({"resource":"registry","action":"create","name":"digest-bot","description":"x"})");
    EXPECT_TRUE(again.is_error);
    EXPECT_EQ(again.content, "Agent 'digest-bot' already exists at " + folder.string());
}

TEST_F(RegistryFixture, CreateRefusalsWriteNothing) {
    struct Case {
        const char* input;
        const char* starts;
    };
    // The inputs leave out "resource" and still reach the registry's create, as the expected texts
    // show. The name rules cover path parts, "..", control characters and the empty name; the last
    // case fails on its schedule.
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
    // Both refused names would have been fine as folder names, so a create that wrote before
    // checking the rest of its input would leave one of these folders behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "sched", ec));
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "solo", ec));
    EXPECT_EQ(db::list_agents(*store, 10)->size(), 0u);
    // A name of 256 letters is refused too; here only the error flag is checked, not the text.
    std::string long_name(256, 'n');
    EXPECT_TRUE(call(R"({"action":"create","name":")" + long_name + R"(","description":"d"})").is_error);
}

TEST_F(RegistryFixture, CreateWithAgentMdAndHeartbeatNotes) {
    // After JSON parsing, agent_md still holds a backslash and an "n" between the two words. The
    // create turns that pair into a real line break, which the read of AGENT.md below shows.
    auto r = call(R"({"action":"create","name":"pulse-bot","agent_md":"line1\\nline2",
                     "automations":[{"name":"pulse","interval":"15m","window":"09:00-17:00"}]})");
    ASSERT_FALSE(r.is_error) << r.content;
    // A heartbeat is shown with its interval and window instead of a cron text, and it adds the
    // note about background loops at the end of the answer.
    EXPECT_TRUE(r.content.ends_with("\nAutomations: pulse [heartbeat(15m, 09:00-17:00)]\nAgent activated and visible in "
                                    "sidebar.\nNote: heartbeat/event background loops start on server restart or via "
                                    "REST activate."))
        << r.content;
    EXPECT_EQ(read(dir / "user" / "agents" / "pulse-bot" / "AGENT.md"), "line1\nline2");
    // A definition that does not parse does not stop the create. The agent is made, and the answer
    // carries the parser's message as a warning.
    auto bad = call(R"({"action":"create","name":"raw","description":"d","agent_json":"not json"})");
    ASSERT_FALSE(bad.is_error) << bad.content;
    EXPECT_NE(bad.content.find("\nWarning: agent.json parse error: "), std::string::npos) << bad.content;
}

TEST_F(RegistryFixture, DeleteTakesOutOneAgentOnly) {
    // This piece starts with a comma and closes the outer object, so it can be put after the
    // opening part of either create below.
    const char* automations = R"(,"automations":[{"name":"daily","schedule":"daily at 7am","steps":["x"]}]})";
    auto temp = call(std::string(R"({"action":"create","name":"temp-bot","description":"d")") + automations);
    auto keep = call(std::string(R"({"action":"create","name":"keep-bot","description":"d")") + automations);
    ASSERT_FALSE(temp.is_error || keep.is_error) << temp.content << keep.content;
    // The id starts five characters after the found position, past "(id: ", and is 36 characters
    // long.
    const std::string temp_id = temp.content.substr(temp.content.find("(id: ") + 5, 36);
    const std::string keep_id = keep.content.substr(keep.content.find("(id: ") + 5, 36);
    // A job named as if it were temp-bot's but owned by the other agent stays.
    ASSERT_TRUE(db::upsert_cron_job(*store, {.name = "agent-" + temp_id + "-x-other",
                                             .schedule = "0 0 7 * * * *",
                                             .command = "c",
                                             .task_type = "agent_workflow",
                                             .agent_id = keep_id}));

    // The name is matched without regard to case, while the answer gives it as it is stored.
    auto d = call(R"({"resource":"registry","action":"delete","name":"TEMP-BOT"})");
    EXPECT_FALSE(d.is_error) << d.content;
    EXPECT_EQ(d.content, "Deleted agent 'temp-bot' (id: " + temp_id + "). Removed from DB, registry, and filesystem.");
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(dir / "user" / "agents" / "temp-bot", ec));
    // The lookup returns success with an empty value for a missing row. The outer star takes the
    // result out, and the check is then on whether there is a row.
    EXPECT_FALSE(*db::get_agent(*store, temp_id));
    EXPECT_FALSE(*db::get_cron_job_by_name(*store, "agent-" + temp_id + "-daily"));
    EXPECT_TRUE(db::list_agent_workflows(*store, temp_id)->empty());
    EXPECT_FALSE(bundle.active->agents.read()->contains(temp_id));
    EXPECT_TRUE(*db::get_cron_job_by_name(*store, "agent-" + temp_id + "-x-other"));
    EXPECT_TRUE(*db::get_cron_job_by_name(*store, "agent-" + keep_id + "-daily"));
    EXPECT_TRUE(std::filesystem::exists(dir / "user" / "agents" / "keep-bot", ec));

    // With the first delete complete, the name leads nowhere any more, so the second one is an
    // error and not a silent success.
    auto again = call(R"({"resource":"registry","action":"delete","name":"temp-bot"})");
    EXPECT_TRUE(again.is_error);
    EXPECT_EQ(again.content, "Agent 'temp-bot' not found.");
    EXPECT_TRUE(call(R"({"resource":"registry","action":"delete"})")
                    .content.starts_with("Missing required parameter 'name' for delete action."));
}

// A delete the database refuses and a lookup it cannot answer read
// differently: the first says the delete failed, the second the query.
TEST_F(RegistryFixture, DeleteSaysWhetherTheLookupOrTheDeleteFailed) {
    ASSERT_TRUE(db::create_agent(*store, "kept", std::nullopt, "Kept", "", "", "", std::nullopt, std::nullopt));
    {
        auto conn = store->get_conn();
        ASSERT_TRUE(conn);
        // RAISE(ABORT) makes SQLite undo the DELETE and fail it with this text. The lookup still
        // works, so the failure can only come from the delete step, and the text must reach the
        // answer.
        ASSERT_TRUE((*conn)->exec_batch(
            "CREATE TRIGGER keep_agents BEFORE DELETE ON agents BEGIN SELECT RAISE(ABORT, 'agents are kept'); END"));
    }
    auto refused = call(R"({"resource":"registry","action":"delete","name":"kept"})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_TRUE(refused.content.starts_with("Failed to delete agent from DB: ")) << refused.content;
    EXPECT_NE(refused.content.find("agents are kept"), std::string::npos) << refused.content;
    EXPECT_TRUE(*db::get_agent(*store, "kept"));
    {
        auto conn = store->get_conn();
        ASSERT_TRUE(conn);
        // The trigger is dropped first so that it plays no part in the second failure. With the
        // table renamed, the query for the agent fails before a delete is tried.
        ASSERT_TRUE((*conn)->exec_batch("DROP TRIGGER keep_agents; ALTER TABLE agents RENAME TO agents_moved"));
    }
    auto broken = call(R"({"resource":"registry","action":"delete","name":"kept"})");
    EXPECT_TRUE(broken.is_error);
    EXPECT_TRUE(broken.content.starts_with("Failed to query agents: ")) << broken.content;
}

TEST_F(RegistryFixture, DeleteKeepsAFolderOutsideTheAgentsFolders) {
    const auto outside = dir / "elsewhere" / "x";
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(db::create_agent(*store, "odd", std::nullopt, "Odd", "", "", "", std::nullopt, std::nullopt));
    // The row now points at a directory outside the agents folder. The delete succeeds, yet the
    // directory must still be there afterwards, whatever path the row holds.
    ASSERT_TRUE(db::set_agent_qapp_path(*store, "odd", outside.string()));
    EXPECT_EQ(call(R"({"resource":"registry","action":"delete","name":"odd"})").content,
              "Deleted agent 'Odd' (id: odd). Removed from DB, registry, and filesystem.");
    EXPECT_TRUE(std::filesystem::exists(outside));
    // A link inside the agents folder is removed as a link, not followed.
    std::filesystem::create_directories(dir / "user" / "agents");
    // The link itself lies inside the agents folder, so it may be removed, but it leads to the
    // directory outside.
    std::filesystem::create_directory_symlink(outside, dir / "user" / "agents" / "linked");
    ASSERT_TRUE(db::create_agent(*store, "ln", std::nullopt, "linked", "", "", "", std::nullopt, std::nullopt));
    ASSERT_TRUE(db::set_agent_qapp_path(*store, "ln", (dir / "user" / "agents" / "linked").string()));
    EXPECT_FALSE(call(R"({"resource":"registry","action":"delete","name":"linked"})").is_error);
    // symlink_status looks at the link and not at its target, so a link left behind would be
    // noticed even if its target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "user" / "agents" / "linked")));
    EXPECT_TRUE(std::filesystem::exists(outside));
}


// Takes the 36 characters after "(id: ", so the result has to come from a create that worked; an
// error text has no such part.
std::string created_id(const tools::ToolResult& r) { return r.content.substr(r.content.find("(id: ") + 5, 36); }

// Starts each test with one agent that the tool itself created, and offers a reader for each place
// its definition lives: the row, agent.json, the cron tasks and the live entry. The update tests
// compare these with one another after a change.
struct UpdateFixture : RegistryFixture {
    using fs_path = std::filesystem::path;
    // A constructor cannot use the ASSERT macros, which return from the function they stand in, so
    // a failed create is reported with EXPECT and the test body still runs.
    UpdateFixture() {
        auto r = call(R"({"action":"create","name":"digest-bot","description":"Sends a digest",
                         "automations":[{"name":"daily-check","schedule":"weekdays at 9am","steps":["a","b"]}]})");
        EXPECT_FALSE(r.is_error) << r.content;
        id = created_id(r);
    }
    fs_path folder() const { return dir / "user" / "agents" / "digest-bot"; }
    // Both stars need the row to exist; a test that deleted the agent could not use this.
    json stored_definition() { return json::parse((*db::get_agent(*store, id))->frontmatter); }
    json file_definition(const fs_path& f) { return json::parse(read(f / "agent.json")); }
    // Ends with the dash of the first change line, so a test adds that line's text directly and
    // puts "\n- " before each later one.
    std::string head() const { return "Updated agent 'digest-bot' (id: " + id + "):\n- "; }
    // Gives the schedule of the binding's task. A failed lookup and a missing task both come back
    // as no value.
    std::optional<std::string> job(const std::string& binding) {
        auto j = db::get_cron_job_by_name(*store, "agent-" + id + "-" + binding);
        if (!j || !*j) return std::nullopt;
        return (*j)->schedule;
    }
    // An agent that is not loaded, one without a definition and one with no workflows all count as
    // 0.
    std::size_t live_workflows() {
        auto agents = bundle.active->agents.read();
        auto it = agents->find(id);
        return it == agents->end() || !it->second.config ? 0 : it->second.config->workflows.size();
    }
    std::string id;
};

TEST_F(UpdateFixture, AddAndRemoveAutomationsKeepFolderRowJobsAndLiveEntryInStep) {
    auto added = call(R"({"resource":"registry","action":"update","name":"DIGEST-BOT",
                         "add_automations":[{"name":"pulse","interval":"15m","window":"09:00-17:00"}]})");
    ASSERT_FALSE(added.is_error) << added.content;
    EXPECT_EQ(added.content, head() + "added automations: pulse\n- live agent updated");
    auto rows = *db::list_agent_workflows(*store, id);
    ASSERT_EQ(rows.size(), 2u);
    auto pulse = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.binding_name == "pulse"; });
    ASSERT_NE(pulse, rows.end());
    EXPECT_EQ(pulse->trigger_type, "heartbeat");
    // The interval and the window share one field, split by "|".
    EXPECT_EQ(pulse->trigger_config, "15m|09:00-17:00");
    // A heartbeat gets a binding row but no cron task, while the schedule that was there before
    // keeps its own.
    EXPECT_FALSE(job("pulse"));
    EXPECT_TRUE(job("daily-check"));
    // The file and the row must hold the same JSON after a change. The live entry is counted
    // separately because it keeps a parsed form.
    EXPECT_EQ(file_definition(folder()), stored_definition());
    EXPECT_TRUE(stored_definition()["workflows"].contains("pulse"));
    EXPECT_EQ(live_workflows(), 2u);

    // Removed from the rows, the task, agent.json and the stored and live
    // definitions, so nothing brings it back later.
    auto removed = call(R"({"resource":"registry","action":"update","name":"digest-bot","remove_automations":["daily-check",7]})");
    EXPECT_EQ(removed.content, head() + "removed automation 'daily-check'\n- live agent updated");
    EXPECT_FALSE(job("daily-check"));
    EXPECT_EQ(db::list_agent_workflows(*store, id)->size(), 1u);
    EXPECT_FALSE(file_definition(folder())["workflows"].contains("daily-check"));
    EXPECT_EQ(file_definition(folder()), stored_definition());
    EXPECT_EQ(live_workflows(), 1u);

    // Replacing all, then none.
    auto replaced = call(R"({"resource":"registry","action":"update","name":"digest-bot",
                            "automations":[{"name":"a","schedule":"daily at 7am"},{"name":"b"}]})");
    EXPECT_EQ(replaced.content, head() + "replaced all automations (2 total)\n- live agent updated");
    EXPECT_EQ(job("a"), "0 0 7 * * * *");
    EXPECT_EQ(db::list_agent_workflows(*store, id)->size(), 2u);
    // An empty list is a request to remove everything and differs from leaving the member out. The
    // "workflows" member itself disappears from the definition, not just its content.
    auto none = call(R"({"resource":"registry","action":"update","name":"digest-bot","automations":[]})");
    EXPECT_EQ(none.content, head() + "removed all automations\n- live agent updated");
    EXPECT_FALSE(stored_definition().contains("workflows"));
    EXPECT_FALSE(job("a"));
    EXPECT_TRUE(db::list_agent_workflows(*store, id)->empty());
}

TEST_F(UpdateFixture, ReRegistrationKeepsATaskSwitchedOff) {
    // Switched off directly in the database, to show that the update below, which registers the
    // task again under a new time, does not turn it back on.
    ASSERT_TRUE(db::disable_cron_job(*store, "agent-" + id + "-daily-check"));
    auto r = call(R"({"resource":"registry","action":"update","name":"digest-bot","update_automation":{"name":"daily-check","schedule":"daily at 7am"}})");
    EXPECT_EQ(r.content, head() + "updated automation 'daily-check'\n- live agent updated");
    auto j = *db::get_cron_job_by_name(*store, "agent-" + id + "-daily-check");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->schedule, "0 0 7 * * * *");
    // The fallback of 1 makes a missing value fail here, so the task must be stored as off.
    EXPECT_EQ(j->enabled.value_or(1), 0);
}

TEST_F(UpdateFixture, ChangeLinesInOrder) {
    struct Case {
        const char* members;
        std::vector<std::string> lines;
    };
    // The cases run in order against one agent and build on each other: the first toggle switches
    // the automation off, the second switches it on again. Empty texts change nothing and give no
    // line, and a new_name equal to the present name is not a rename.
    const Case cases[] = {
        {R"("description":"New words")", {"description updated"}},
        {R"("description":"","agent_md":"")", {}},
        {R"("agent_md":"one\\ntwo")", {"persona (AGENT.md) updated"}},
        {R"("input_values":{"b":1,"a":2})", {"input values updated"}},
        {R"("inputs":[{"name":"city"}])", {"input field schema updated"}},
        {R"("toggle_automation":"daily-check")", {"automation 'daily-check' disabled"}},
        {R"("toggle_automation":"daily-check")", {"automation 'daily-check' enabled"}},
        {R"("update_automation":{"name":"ghost"})", {"automation 'ghost' not found \xE2\x80\x94 use add_automations to create it"}},
        {R"("remove_automations":["ghost"])", {"removed automation 'ghost'"}},
        {R"("new_name":"digest-bot","description":"d2","agent_md":"p")", {"description updated", "persona (AGENT.md) updated"}},
    };
    for (const auto& c : cases) {
        auto r = call(std::string(R"({"resource":"registry","action":"update","name":"digest-bot",)") + c.members + "}");
        std::vector<std::string> lines = c.lines;
        // The agent is loaded, so this line ends each answer, even for the case that changes
        // nothing else.
        lines.push_back("live agent updated");
        EXPECT_FALSE(r.is_error) << c.members << r.content;
        EXPECT_EQ(r.content, head() + fmt::format("{}", fmt::join(lines, "\n- "))) << c.members;
    }
    const auto row = *db::get_agent(*store, id);
    // The row holds the values of the last case, which overwrote the earlier description and
    // persona.
    EXPECT_EQ(row->description, "d2");
    EXPECT_EQ(row->agent_md, "p");
    // The input had "b" before "a". The JSON library keeps object members sorted by name, so the
    // stored text has them the other way round.
    EXPECT_EQ(row->input_values, R"({"a":2,"b":1})");
    EXPECT_EQ(read(folder() / "AGENT.md"), "p");
    EXPECT_EQ(stored_definition()["inputs"], json::parse(R"([{"name":"city"}])"));
    EXPECT_EQ(row->pricing_model, std::nullopt);
    EXPECT_EQ(bundle.active->agents.read()->at(id).agent_md, "p");
    // An automation that cannot be toggled is reported as a change line after the usual head, not
    // as a refusal of the whole update.
    auto missing = call(R"({"resource":"registry","action":"update","name":"digest-bot","toggle_automation":"nope"})");
    EXPECT_TRUE(missing.content.starts_with(head() + "failed to toggle 'nope': ")) << missing.content;

    // Not loaded for work: nothing changed, the row still written.
    bundle.active->agents.write()->erase(id);
    EXPECT_EQ(call(R"({"resource":"registry","action":"update","name":")" + id + R"("})").content, "No changes made to agent 'digest-bot'.");
}

TEST_F(UpdateFixture, EditOneAutomation) {
    // One edit with several odd values: the step 2 is not a string and gets the text "Execute
    // step", a null "emit" is stored as null, and the trigger word "watch" ends up as a manual
    // trigger.
    auto r = call(R"({"resource":"registry","action":"update","name":"digest-bot","update_automation":
                     {"name":"daily-check","description":"look","emit":null,"steps":["first",2],"trigger":"watch"}})");
    EXPECT_EQ(r.content, head() + "updated automation 'daily-check'\n- live agent updated");
    const json binding = stored_definition()["workflows"]["daily-check"];
    EXPECT_EQ(binding["trigger"], json::parse(R"({"type":"manual"})"));
    EXPECT_EQ(binding["activities"], json::parse(R"([{"id":"step-1","intent":"first"},{"id":"step-2","intent":"Execute step"}])"));
    EXPECT_EQ(binding["description"], "look");
    EXPECT_TRUE(binding["emit"].is_null());
    // The trigger is no longer a schedule, so the cron task goes. The binding row stays and
    // changes its type.
    EXPECT_FALSE(job("daily-check"));
    EXPECT_EQ(db::list_agent_workflows(*store, id)->at(0).trigger_type, "manual");
    // The live entry keeps the trigger as a variant, so the check is on which alternative it
    // holds.
    EXPECT_TRUE(std::holds_alternative<qapp::agent::ManualTrigger>(
        bundle.active->agents.read()->at(id).config->workflows.at("daily-check").trigger));

    // Giving sources alone is enough to make the trigger an event. The text is split at the comma,
    // and the blank before "chat" is dropped.
    call(R"({"resource":"registry","action":"update","name":"digest-bot","update_automation":{"name":"daily-check","sources":"mail, chat"}})");
    EXPECT_EQ(stored_definition()["workflows"]["daily-check"]["trigger"],
              json::parse(R"({"sources":["mail","chat"],"type":"event"})"));

    // Refused before anything is written: an unreadable schedule, an event
    // without sources.
    const std::string before = (*db::get_agent(*store, id))->frontmatter;
    // Both edits also carry a description of "x". That it still reads "Sends a digest" at the end
    // shows that a refusal covers the whole update and not just the automation.
    for (const char* edit : {R"({"name":"daily-check","schedule":"whenever"})", R"({"name":"daily-check","trigger":"event"})"}) {
        auto refused = call(std::string(R"({"resource":"registry","action":"update","name":"digest-bot","description":"x","update_automation":)") +
                            edit + "}");
        EXPECT_TRUE(refused.is_error) << edit;
        EXPECT_TRUE(refused.content.starts_with("Automation 'daily-check': ")) << refused.content;
    }
    auto bad_add = call(R"({"resource":"registry","action":"update","name":"digest-bot","add_automations":[{"name":"z","schedule":"someday"}]})");
    EXPECT_TRUE(bad_add.is_error);
    EXPECT_EQ((*db::get_agent(*store, id))->frontmatter, before);
    EXPECT_EQ((*db::get_agent(*store, id))->description, "Sends a digest");
}

TEST_F(UpdateFixture, Rename) {
    // The name is taken by a folder alone, with no row behind it, and that is enough to refuse the
    // rename.
    std::filesystem::create_directories(dir / "user" / "agents" / "taken");
    auto clash = call(R"({"resource":"registry","action":"update","name":"digest-bot","new_name":"taken","description":"changed"})");
    EXPECT_TRUE(clash.is_error);
    EXPECT_EQ(clash.content, "Cannot rename: 'taken' already exists");
    // The refused call also asked for a new description. It was not stored, so the rename is
    // checked before the other changes are written.
    EXPECT_EQ((*db::get_agent(*store, id))->description, "Sends a digest");
    // A new name follows the same rule as the name of a create: one plain folder name, with no
    // separators and no "..".
    for (const char* bad : {"../up", "..", "a/b"}) {
        auto refused = call(std::string(R"({"resource":"registry","action":"update","name":"digest-bot","new_name":")") + bad + R"("})");
        EXPECT_TRUE(refused.is_error) << bad;
        EXPECT_TRUE(refused.content.starts_with("Cannot rename: Agent name must be a single folder name")) << refused.content;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder()));

    // The rename and the new persona come in one call, so AGENT.md has to be written where the
    // folder ends up. The answer already uses the new name in its head, while the id stays the
    // same.
    auto moved = call(R"({"resource":"registry","action":"update","name":"digest-bot","new_name":"brief-bot","agent_md":"hi"})");
    EXPECT_EQ(moved.content, "Updated agent 'brief-bot' (id: " + id +
                                 "):\n- renamed to 'brief-bot'\n- persona (AGENT.md) updated\n- live agent updated");
    const auto to = dir / "user" / "agents" / "brief-bot";
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_EQ(read(to / "AGENT.md"), "hi");
    const auto row = *db::get_agent(*store, id);
    EXPECT_EQ(row->name, "brief-bot");
    // The stored path has to move with the folder, or later work on the agent would look in a
    // place that no longer exists.
    EXPECT_EQ(row->qapp_path, to.string());
    EXPECT_EQ(bundle.active->agents.read()->at(id).name, "brief-bot");

    EXPECT_EQ(call(R"({"resource":"registry","action":"update","name":"ghost"})").content,
              "Agent 'ghost' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents.");
    EXPECT_TRUE(call(R"({"resource":"registry","action":"update"})").content.starts_with("Missing required parameter 'name' for update action."));
}


// Records what it was asked and answers as told.
struct FakeOrchestrator : tools::SubagentOrchestrator {
    std::vector<tools::SubagentSpawnRequest> asked;
    // The last member decides the wording: true gives "completed" and false gives "failed". Tests
    // replace the whole value before a call to get another outcome, or an unexpected text for a
    // spawn that did not start.
    std::expected<tools::SubagentSpawnResult, std::string> answer = tools::SubagentSpawnResult{"t-1", "All done.", {}, true};
    std::expected<tools::SubagentSpawnResult, std::string> spawn(tools::SubagentSpawnRequest r) override {
        // Requests are kept in order, also those that get an error answer, so a test can tell a
        // refused call from one that reached this point.
        asked.push_back(std::move(r));
        return answer;
    }
    // Delegation has to go through spawn; were it to come here, the text "no" would show up in the
    // answer.
    std::expected<tools::SubagentSpawnResult, std::string> orchestrate(tools::SubagentSpawnRequest) override {
        return std::unexpected(std::string("no"));
    }
    void cancel(const std::string&) override {}
    std::expected<std::string, std::string> status(const std::string&) override { return std::string(); }
    std::vector<tools::ActiveSubagent> list() override { return {}; }
    std::expected<tools::SubagentSpawnResult, std::string> spawn_parallel(
        std::vector<tools::SubagentSpawnRequest>, std::shared_ptr<agent::RunEventSender>) override {
        return std::unexpected(std::string("no"));
    }
    void recover() override {}
};

struct DelegateFixture : RegistryFixture {
    // Runs after the members below are built, so the tool already holds the slot while it is still
    // empty. This works because the tool and the fixture share the slot, and the tool finds what
    // was put in later.
    DelegateFixture() { EXPECT_TRUE(orchestrators->set(fake)); }
    tools::ToolResult delegate(const std::string& members) {
        return with_orch.execute(ctx, json::parse(R"({"resource":"registry","action":"delegate",)" + members + "}"));
    }
    std::shared_ptr<FakeOrchestrator> fake = std::make_shared<FakeOrchestrator>();
    std::shared_ptr<tools::OrchestratorSlot> orchestrators = std::make_shared<tools::OrchestratorSlot>();
    // Has to stay below orchestrators: members are built in the order they are declared, and this
    // one copies that pointer.
    tools::AgentTool with_orch{store, orchestrators, slot};
};

TEST_F(DelegateFixture, ByNameLoadsTheAgentUnderTheLoadersIdAndRunsItsSkills) {
    user_agent("chief-of-staff", "name: Chief-of-Staff\ndescription: Runs the day", "You run the day.",
               R"({"skills":["mail"],"requires":{"plugins":["gmail"]}})");
    // Read before the delegation, so that the row, the live entry and the request can be compared
    // with the id the loader gives by itself.
    const std::string loader_id = bundle.loader->get_loaded_agent("chief-of-staff")->agent_id();
    ctx.session_key = "agent:main:s1";
    ctx.user_id = "owner";
    const std::string prompt = std::string(59, 'p') + "\xC3\xA9";  // 61 bytes, the last character across byte 60
    // "no" is not a boolean and 2.5 is not a whole number, so both count as not given: the request
    // below waits and has 0 iterations.
    auto r = delegate(R"("name":"CHIEF-of-staff","prompt":")" + prompt + R"(","wait":"no","max_iterations":2.5)");
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Delegation to Chief-of-Staff [t-1] completed:\n\nAll done.");
    ASSERT_EQ(fake->asked.size(), 1u);
    const auto& q = fake->asked[0];
    EXPECT_EQ(q.prompt, prompt);
    // The cut at 60 bytes would split the two-byte character, so it steps back to 59 and adds the
    // dots. The prompt itself is passed on whole.
    EXPECT_EQ(q.description, "Delegate to Chief-of-Staff: " + std::string(59, 'p') + "...");
    EXPECT_EQ(q.agent_type, "general");
    EXPECT_EQ(q.parent_session_key, "agent:main:s1");
    EXPECT_EQ(q.user_id, "owner");
    // Skills and plugins come from the agent's own agent.json; the call names neither.
    EXPECT_EQ(q.skills, std::vector<std::string>{"mail"});
    EXPECT_EQ(q.plugins, std::vector<std::string>{"gmail"});
    EXPECT_TRUE(q.wait);
    EXPECT_EQ(q.max_iterations, 0u);
    EXPECT_EQ(q.target_agent_id, loader_id);
    // The agent was a folder and nothing more before this call. Delegating by name both loads it
    // and writes its row, under the loader's id.
    EXPECT_TRUE(bundle.active->agents.read()->contains(loader_id));
    EXPECT_TRUE(*db::get_agent(*store, loader_id));

    // Loaded now: found by its loaded name, "-", "_" and blanks alike; one
    // entry.
    fake->answer = tools::SubagentSpawnResult{"t-2", "", std::nullopt, false};
    auto failed = delegate(R"("name":"Chief_Of STAFF","prompt":"again","wait":false,"max_iterations":3)");
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.content, "Delegation to Chief-of-Staff [t-2] failed: ");
    EXPECT_FALSE(fake->asked[1].wait);
    EXPECT_EQ(fake->asked[1].max_iterations, 3u);
    EXPECT_EQ(active_count(), 1u);
}

TEST_F(DelegateFixture, ByIdAndRefusals) {
    ASSERT_TRUE(db::create_agent(*store, "row-1", std::nullopt, "Row Only", "", "", "", std::nullopt, std::nullopt));
    // An id wins over a name; a row that is not loaded stays so.
    auto r = delegate(R"("id":"row-1","name":"nobody","prompt":"p")");
    EXPECT_EQ(r.content, "Delegation to  [t-1] completed:\n\nAll done.");
    EXPECT_EQ(fake->asked.at(0).description, "Delegate to : p");
    EXPECT_EQ(fake->asked.at(0).target_agent_id, "row-1");
    EXPECT_EQ(active_count(), 0u);
    // Unlike a run that failed, this is a spawn that never began, and it has its own wording
    // without a task id.
    fake->answer = std::unexpected(std::string("queue full"));
    EXPECT_EQ(delegate(R"("id":"row-1","prompt":"p")").content, "Failed to delegate to : queue full");

    struct Case {
        const char* members;
        std::string text;
    };
    // The prompt is checked before the agent, and an empty name counts as missing. The id must
    // match exactly: "ROW-1" does not find "row-1", although deactivate would accept it.
    const Case cases[] = {
        {R"("name":"x")", "Missing required parameter 'prompt' for delegate action.\nExample: agent(resource: \"registry\", "
                          "action: \"delegate\", name: \"chief-of-staff\", prompt: \"Check my email\")"},
        {R"("prompt":"p","name":"")", "Missing required parameter 'name' for delegate action.\nExample: agent(resource: "
                                      "\"registry\", action: \"delegate\", name: \"chief-of-staff\", prompt: \"Check my email\")"},
        {R"("prompt":"p","id":"ROW-1")", "Agent id 'ROW-1' not found"},
        {R"("prompt":"p","name":"ghost")",
         "Agent 'ghost' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents."},
    };
    for (const auto& c : cases) {
        auto refused = delegate(c.members);
        EXPECT_TRUE(refused.is_error) << c.members;
        EXPECT_EQ(refused.content, c.text);
    }
    // The two requests are the ones by id above; none of the refused cases reached the
    // orchestrator.
    EXPECT_EQ(fake->asked.size(), 2u);

    // No orchestrator yet: refused, the by-name activation kept.
    user_agent("helper", "name: helper", "You help.");
    // A slot that is still empty stands for the time before the orchestrator is set.
    tools::AgentTool early(store, std::make_shared<tools::OrchestratorSlot>(), slot);
    auto waiting = early.execute(ctx, json::parse(R"({"resource":"registry","action":"delegate","name":"helper","prompt":"p"})"));
    EXPECT_TRUE(waiting.is_error);
    EXPECT_TRUE(waiting.content.starts_with("Sub-agent orchestrator not ready.")) << waiting.content;
    // The helper was loaded before the orchestrator was found missing, so its entry remains
    // although the call failed.
    EXPECT_EQ(active_count(), 1u);
}


TEST_F(RegistryFixture, SetupMarkerAndStats) {
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    // The description is Says "hi"\ok, with quotes and a backslash that have to be escaped inside
    // the JSON of the setup answer.
    ASSERT_TRUE(db::create_agent(*store, "a-1", std::nullopt, "Quote Bot", "Says \"hi\"\\ok", "", "", std::nullopt,
                                 std::nullopt));
    auto setup = run(R"({"resource":"registry","action":"setup","name":"quote bot"})");
    ASSERT_FALSE(setup.is_error) << setup.content;
    EXPECT_EQ(setup.content,
              "{\"__agentSetup\": true, \"agentId\": \"a-1\", \"agentName\": \"Quote Bot\", \"agentDescription\": "
              "\"Says \\\"hi\\\"\\\\ok\"}\n\nThe setup wizard for **Quote Bot** is ready. The user can configure "
              "inputs and schedules in the Configure tab.");
    // The answer is one line of JSON, an empty line and then text for the reader. Cutting at the
    // empty line must leave JSON that parses back to the stored description.
    const std::string marker = setup.content.substr(0, setup.content.find("\n\n"));
    EXPECT_EQ(json::parse(marker)["agentDescription"], "Says \"hi\"\\ok");

    EXPECT_EQ(run(R"({"resource":"registry","action":"stats","name":"a-1"})").content,
              "## Stats for Quote Bot\n\nNo workflow runs recorded yet.");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct Run {
        const char* id;
        const char* status;
        std::int64_t started;
        std::optional<std::int64_t> length;
        std::optional<std::string> error;
    };
    // The finished runs took 60 and 190 seconds, on average 125, shown as "2m 5s"; the failed run
    // has no length and stays out. It is also the latest, 3700 seconds back, which is "1h ago" and
    // stays so for nearly another hour.
    const Run runs[] = {{"r1", "completed", now - 7200, 60, std::nullopt},
                        {"r2", "completed", now - 3600 * 5, 190, std::nullopt},
                        {"r3", "failed", now - 3700, std::nullopt, "boom"}};
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    for (const auto& r : runs) {
        ASSERT_TRUE(db::create_workflow_run(*store, r.id, "agent:a-1", "schedule", std::nullopt, std::nullopt, std::nullopt));
        // The run is created through the usual query and then given its status and start directly,
        // since the test needs times in the past.
        ASSERT_TRUE((*conn)->execute("UPDATE workflow_runs SET status = ?1, started_at = ?2, error = ?3 WHERE id = ?4",
                                     {std::string(r.status), r.started, r.error, std::string(r.id)}));
        // The failed run keeps an empty completed_at, which is what leaves it out of the average.
        if (r.length) {
            ASSERT_TRUE((*conn)->execute("UPDATE workflow_runs SET completed_at = started_at + ?1 WHERE id = ?2",
                                         {*r.length, std::string(r.id)}));
        }
    }
    // The agent is found by its name in another letter case. The test stores no activity for the
    // failed run, so the list of errors calls it "unknown".
    EXPECT_EQ(run(R"({"resource":"registry","action":"stats","name":"QUOTE BOT"})").content,
              "## Stats for Quote Bot\n\nRuns: 3 total (2 completed, 1 failed, 0 cancelled, 0 running)\nTokens: 0 total\n"
              "Avg duration: 2m 5s\nLast run: 1h ago\nLast error: \"boom\"\n\n### Recent Errors\n1. [1h ago] activity "
              "\"unknown\": boom");

    for (const char* action : {"setup", "stats"}) {
        auto missing = run(std::string(R"({"resource":"registry","action":")") + action + R"("})");
        EXPECT_TRUE(missing.is_error);
        EXPECT_EQ(missing.content, std::string("Missing required parameter 'name' for ") + action +
                                       " action.\nExample: agent(resource: \"registry\", action: \"" + action +
                                       "\", name: \"my-agent\")");
    }
    // Setup and stats answer an unknown name with different texts: stats adds the hint about the
    // list action.
    EXPECT_EQ(run(R"({"resource":"registry","action":"setup","name":"ghost"})").content, "Agent 'ghost' not found.");
    EXPECT_EQ(run(R"({"resource":"registry","action":"stats","name":"ghost"})").content,
              "Agent 'ghost' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents.");
}


TEST_F(RegistryFixture, RepairNormalisesSchedulesAndRemovesOnlyOrphanTasks) {
    // A cron text of five fields, without seconds and year. It is put in the binding row, the
    // agent's row and agent.json, so the repair has to bring all three into line.
    const std::string definition = R"({"workflows":{"daily":{"trigger":{"cron":"0 9 * * *","type":"schedule"}}}})";
    ASSERT_TRUE(db::create_agent(*store, "fix-1", std::nullopt, "Fixer", "d", "p", definition, std::nullopt, std::nullopt));
    ASSERT_TRUE(db::upsert_agent_workflow(*store, {.agent_id = "fix-1",
                                                   .binding_name = "daily",
                                                   .trigger_type = "schedule",
                                                   .trigger_config = "0 9 * * *",
                                                   .description = "keep me",
                                                   .activities = R"([{"id":"a","intent":"x"}])"}));
    std::filesystem::create_directories(dir / "user" / "agents" / "Fixer");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the repair reads it.
    std::ofstream(dir / "user" / "agents" / "Fixer" / "agent.json") << definition;
    // The live entry starts without a definition; that it has one at the end shows that the repair
    // refreshes loaded agents too.
    bundle.active->agents.write()->emplace("fix-1", agent::ActiveAgent{"fix-1", "Fixer", "p"});
    // The one task that should go: it has the "agent-" prefix, an id of 36 characters, the type
    // "agent_workflow" and no owner. Each of the other three differs in one point: another type, a
    // name too short to hold an id, or an owner that exists.
    const std::string gone = "agent-" + std::string(36, 'g') + "-daily";
    for (const auto& [name, type, owner] : std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
             {gone, "agent_workflow", std::nullopt},
             {"agent-" + std::string(36, 'h') + "-x", "reminder", std::nullopt},
             {"agent-short", "agent_workflow", std::nullopt},
             {"agent-" + std::string(36, 'k') + "-kept", "agent_workflow", std::string("fix-1")}})
        ASSERT_TRUE(db::upsert_cron_job(*store, {.name = name, .schedule = "0 0 9 * * * *", .command = "c",
                                                 .task_type = type, .agent_id = owner}));

    auto r = call(R"({"resource":"registry","action":"repair","name":"FIXER"})");
    ASSERT_FALSE(r.is_error) << r.content;
    // The binding row and the stored definition count as two issues, the orphan as the third. The
    // repair puts a 0 for the seconds in front and a star for the year behind, so "0 9 * * *"
    // becomes "0 0 9 * * * *".
    EXPECT_EQ(r.content, "Repaired 3 issues:\n- fixed Fixer/daily: '0 9 * * *' \xE2\x86\x92 '0 0 9 * * * *'\n- fixed "
                         "Fixer/daily frontmatter: '0 9 * * *' \xE2\x86\x92 '0 0 9 * * * *'\n- removed orphan cron job: " +
                             gone + " (agent deleted)");
    const auto row = db::list_agent_workflows(*store, "fix-1")->at(0);
    EXPECT_EQ(row.trigger_config, "0 0 9 * * * *");
    // Only the schedule may change when the row is written again; the description and the
    // activities must come through as they were.
    EXPECT_EQ(row.description, "keep me");
    ASSERT_TRUE(row.activities);
    EXPECT_EQ((*row.activities)[0]["intent"], "x");
    // No task existed for this binding before; the repair registers it with the corrected
    // schedule.
    EXPECT_EQ((*db::get_cron_job_by_name(*store, "agent-fix-1-daily"))->schedule, "0 0 9 * * * *");
    const json stored = json::parse((*db::get_agent(*store, "fix-1"))->frontmatter);
    EXPECT_EQ(stored["workflows"]["daily"]["trigger"]["cron"], "0 0 9 * * * *");
    EXPECT_EQ(json::parse(read(dir / "user" / "agents" / "Fixer" / "agent.json")), stored);
    EXPECT_TRUE(bundle.active->agents.read()->at("fix-1").config);
    EXPECT_FALSE(*db::get_cron_job_by_name(*store, gone));
    // Three of the four tasks put in by hand remain, and the one registered for "daily" makes four
    // again.
    EXPECT_EQ(db::list_cron_jobs(*store, 100, 0)->size(), 4u);

    // A second pass finds nothing, so a repaired schedule is not changed again. For a single agent
    // the answer repeats the text it was asked with, here the id.
    EXPECT_EQ(call(R"({"resource":"registry","action":"repair"})").content, "No repairs needed for all agents.");
    EXPECT_EQ(call(R"({"resource":"registry","action":"repair","name":"fix-1"})").content, "No repairs needed for fix-1.");
    auto ghost = call(R"({"resource":"registry","action":"repair","name":"ghost"})");
    EXPECT_TRUE(ghost.is_error);
    EXPECT_EQ(ghost.content, "Agent 'ghost' not found.");
}


// Records the codes it is given and returns a text chosen by the test. The interface has no
// separate sign of failure, so the tool has to work it out from that text.
struct FakeInstaller : tools::CodeInstaller {
    std::vector<std::string> codes;
    std::string answer;
    std::string install(std::string_view code) override {
        codes.emplace_back(code);
        return answer;
    }
};

TEST_F(RegistryFixture, InstallHandsTheCodeOverAndFlagsItsFailures) {
    auto installers = std::make_shared<tools::CodeInstallerSlot>();
    // The tool gets the installer's slot while it is empty, which gives the first refusal. Filling
    // the slot afterwards is enough; the same tool then finds the installer.
    tools::AgentTool with_installer(store, nullptr, slot, nullptr, installers);
    auto run = [&](const std::string& in) { return with_installer.execute(ctx, json::parse(in)); };
    auto early = run(R"({"resource":"registry","action":"install","code":"AGNT-1"})");
    EXPECT_TRUE(early.is_error);
    EXPECT_EQ(early.content, "install requires the running app (no installer configured).");
    auto fake = std::make_shared<FakeInstaller>();
    installers->set(fake);
    struct Case {
        std::string answer;
        bool error;
    };
    // The error flag depends on where the words stand: "Failed to install" at the start is a
    // failure, the same words inside a skill's name are not. The text about an invalid code is a
    // failure although it starts with the code itself.
    const Case cases[] = {
        {"Installed agent 'Digest' (AGNT-1).", false},
        {"Failed to install AGNT-1: download failed", true},
        {"' agnt-1 ' is not a valid install code. Codes look like AGNT-XXXX-XXXX.", true},
        {"Installed skill 'Failed to install' (SKIL-2).", false},
    };
    for (const auto& c : cases) {
        fake->answer = c.answer;
        auto r = run(R"({"resource":"registry","action":"install","code":" agnt-1 "})");
        // The installer's text is passed on unchanged, whether or not it counts as an error.
        EXPECT_EQ(r.content, c.answer);
        EXPECT_EQ(r.is_error, c.error) << c.answer;
    }
    // The blanks around the code are still there, so trimming is left to the installer.
    EXPECT_EQ(fake->codes.back(), " agnt-1 ");
    for (const char* bad : {R"({"resource":"registry","action":"install","code":7})",
                            R"({"resource":"registry","action":"install","code":""})"}) {
        auto r = run(bad);
        EXPECT_TRUE(r.is_error);
        EXPECT_TRUE(r.content.starts_with("'code' is required (e.g. AGNT-XXXX-XXXX, SKIL-")) << r.content;
    }
    // One code for each of the four cases: the number and the empty text were refused before the
    // installer was asked.
    EXPECT_EQ(fake->codes.size(), 4u);
}

}  // namespace
}  // namespace orvo::server
