// The agent routes over a real server, a real migrated database and a
// private data directory brought up by the start-up's agent step: the list
// and its rows, detail, active agents, the switches with their events,
// removal, chats, runs and statistics, the stylesheet, setup and inputs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "core/time.h"
#include "handler_state_fixture.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/agents_startup.h"
#include "server/api_handlers.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "support/agent_folder.h"
#include "support/frame_schema.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::AgentFolder;
using namespace std::chrono_literals;

// Drives the agent routes end to end, checking each HTTP answer against the database, the folders
// on disk and the events on the hub. A test seeds rows and agent folders, calls start() to load
// them and serve the routes, then sends requests and reads the outcome back with SQL or a second
// route. The order matters: the load reads the folders once, so what is written to disk later
// stays unseen until a reload, and an enabled row without a folder is switched off by it. Rows the
// load would replace, such as hand-made bindings, are therefore inserted after start().
class AgentRoutesTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so without this
        // check the lines below would run on a half-built state.
        if (HasFatalFailure()) return;
        state_.hub() = std::make_shared<EventHub>();
        state_.run_registry() = RunRegistry::create();
    }
    // The start-up's agent step over the data directory as it is now, then the routes.
    void start() {
        // The agents are loaded before the routes are registered and served, so the first request
        // already finds them. Tests that need something in the state at load time, such as a tool
        // registry, must set it before calling start().
        state_.bring_up_agents(home_);
        register_agents_handlers(state_.agents_routes(), parts_.api);
        serve();
    }
    fs::path user_agents() const { return home_ / "user" / "agents"; }

    json listed(const std::string& name) {
        // Kept const, so a lookup on a value that is no object throws and cannot quietly insert a
        // null under the key.
        const json all = ok_json(get("/agents"));
        for (const auto& a : all["agents"]) {
            if (a["name"] == name) return a;
        }
        // Becomes a JSON null. Callers check is_object() before reading fields, or is_null() to
        // show that the agent is absent.
        return nullptr;
    }
    std::vector<std::string> active_ids() {
        std::vector<std::string> out;
        const json all = ok_json(get("/agents/active"));
        for (const auto& a : all["agents"]) out.push_back(a["agentId"]);
        // Sorting frees the tests from the order of the answer, so the lists they compare with
        // have to be sorted as well.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A row and its folder (so that the start-up does not switch it off).
    void add_disk_agent(const std::string& id, const std::string& name) {
        // The row and the manifest carry the same id, which ties the folder to this row. For a1
        // the three pieces join to {"id":"a1"}. The front matter holds only a name, so the
        // description stays the row's "d".
        add_agent(id, name);
        AgentFolder(user_agents() / id).front_matter("name: " + name).manifest(R"({"id":")" + id + R"("})").write();
    }
    // Messages under a chat id that has no chats row, as conversations from
    // before chat rows were kept.
    void add_legacy_message(const std::string& id, const std::string& chat_id, const std::string& role,
                            std::int64_t at) {
        // One connection serves the whole helper, because SQLite keeps the foreign_keys setting
        // per connection. A failed ASSERT here leaves only the helper and does not end the calling
        // test.
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("PRAGMA foreign_keys = OFF"));
        auto r = (*conn)->execute(
            "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES (?1, ?2, ?3, 'x', ?4)",
            {id, chat_id, role, at});
        // Enforcement is put back before the insert's result is checked. With the checks swapped,
        // a failed insert would return early and leave the connection without foreign keys.
        ASSERT_TRUE((*conn)->execute("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(r) << r.error().message;
    }
    // Writes a row and no folder, so a following start() sets is_enabled to 0 and keeps the agent
    // off the list. Use add_disk_agent() when the agent has to stay active.
    void add_agent(const std::string& id, const std::string& name, int enabled = 1) {
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, is_enabled) "
            "VALUES (?1, 'user', ?2, 'd', '# A', '{}', ?3)",
            {id, name, static_cast<std::int64_t>(enabled)});
    }
    // The first event of that type within a few seconds.
    static std::optional<json> event(HubReceiver& rx, const std::string& type) {
        // At most 50 receives of 200 ms each, so about 10 seconds when nothing arrives. Events of
        // other types are taken off the receiver and dropped, and they use up attempts too. Wait
        // for events in the order they are sent, since asking for a later one first loses the
        // earlier one.
        for (int i = 0; i < 50; ++i) {
            auto item = rx.recv_for(200ms);
            if (auto* e = std::get_if<HubEventPtr>(&item); e && (*e)->type == type) return (*e)->data;
        }
        return std::nullopt;
    }
};

// With nothing on disk or in the table, the load alone must produce the primary agent, with its
// row, its list entry and its active entry.
TEST_F(AgentRoutesTest, EmptyDataDirectoryListsThePrimaryAgent) {
    start();
    const auto orvo = listed("Orvo");
    ASSERT_TRUE(orvo.is_object());
    EXPECT_EQ(orvo["id"], "assistant");
    EXPECT_EQ(orvo["isEnabled"], true);
    EXPECT_EQ(orvo["needsSetup"], false);
    EXPECT_EQ(orvo["version"], "1.0.0");
    EXPECT_EQ(orvo["displayName"], "Orvo");
    EXPECT_EQ(count("SELECT kinn_exposed FROM agents WHERE id = 'assistant'"), 1);
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"assistant"}));

    const auto detail = ok_json(get("/agents/assistant"));
    EXPECT_EQ(detail["agent"]["id"], "assistant");
    // The detail answer holds the flag as the number 1 while the list holds true. The JSON library
    // treats a boolean and a number as unequal, so both checks pin the type as well as the value.
    EXPECT_EQ(detail["agent"]["isEnabled"], 1);
    EXPECT_EQ(detail["displayName"], "Orvo");
    EXPECT_EQ(detail["personaProperties"], json::array());
    EXPECT_TRUE(detail["persona"].get<std::string>().starts_with("# Orvo"));
    EXPECT_EQ(detail["pluginsNeedingAuth"], json::array());
    EXPECT_EQ(detail["inputFields"], json::array());
    EXPECT_EQ(detail["skills"], json::array());
    EXPECT_EQ(get("/agents/nobody").status, 404);
    EXPECT_EQ(body_json(get("/agents/nobody"))["error"], "not found");
}

TEST_F(AgentRoutesTest, UserAgentAtStartGetsAnIdARowAndAnEntry) {
    // This folder has no manifest, so the id has to be made during the load and written to disk.
    // The display name comes from the heading, which here stands on the second line of the body,
    // and not from the front matter name.
    AgentFolder(user_agents() / "x")
        .front_matter("name: Xena\ndescription: helper")
        .body("Intro\n# Xena Bot\n")
        .agent_json(R"({"inputs":[{"key":"token","required":true}]})")
        .write();
    add_agent("gone", "Gone");       // its folder vanished
    add_agent("off", "Off", 0);      // already off: left alone
    start();

    const auto x = listed("Xena");
    ASSERT_TRUE(x.is_object());
    EXPECT_EQ(x["source"], "user");
    EXPECT_EQ(x["displayName"], "Xena Bot");
    // The required input token has no stored value yet, which is what makes the agent need setup.
    EXPECT_EQ(x["needsSetup"], true);
    const std::string id = x["id"];
    // The id in the list and the one in the new manifest must agree. The folder could not be
    // matched to its row by id at the next start if they differed.
    EXPECT_EQ(json::parse(orvo::test::read_file(user_agents() / "x" / "manifest.json"))["id"], id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agents WHERE id = ?1 AND kind = 'user' AND description = 'helper'", {id}), 1);
    // The id is made at run time, so its place relative to "assistant" is not known beforehand and
    // the expected list is sorted like the actual one.
    auto expected_active = std::vector<std::string>{"assistant", id};
    std::sort(expected_active.begin(), expected_active.end());
    EXPECT_EQ(active_ids(), expected_active);
    EXPECT_EQ(count("SELECT is_enabled FROM agents WHERE id = 'gone'"), 0);
    EXPECT_TRUE(listed("Gone").is_null());  // a row without a folder is not listed

    // Inputs make the agent ready; the stored text is compact and sorted.
    EXPECT_EQ(ok_json(put("/agents/" + id + "/inputs", R"({"token":"t","a":null})")), json({{"ok", true}}));
    // The key a is not among the declared inputs and its value is null, yet it is stored along
    // with token.
    EXPECT_EQ(opt_text("SELECT input_values FROM agents WHERE id = ?1", {id}), R"({"a":null,"token":"t"})");
    EXPECT_EQ(listed("Xena")["needsSetup"], false);
    EXPECT_EQ(put("/agents/nobody/inputs", "[]").status, 404);

    // Subscribed before the request, so the event it causes is waiting when event() starts to
    // read.
    auto rx = state_.hub()->subscribe();
    EXPECT_EQ(ok_json(post("/agents/" + id + "/setup", "")), json({{"ok", true}}));
    const auto setup = event(rx, "agent_setup");
    EXPECT_EQ(setup, json({{"agentDescription", "helper"}, {"agentId", id}, {"agentName", "Xena"}}));
    // If no event came, the comparison above has already failed, and value_or() keeps this line
    // from reading an empty optional.
    EXPECT_EQ(orvo::test::frame_issues("agent_setup", setup.value_or(json())), "");
}

// The start-up reads each agent.json through the definition reader: an agent
// that breaks a rule is not loaded, a binding that does not read is dropped
// alone, the bindings become agent_workflows rows and the active agents
// show what the definition holds.
TEST_F(AgentRoutesTest, DefinitionsGiveBindingRowsAndActiveCounts) {
    AgentFolder(user_agents() / "w")
        .front_matter("name: Worker")
        .manifest(R"({"id":"w1"})")
        .agent_json(R"({"skills":["web-search","@acme/skills/notes"],"workflows":{
            "daily":{"trigger":{"type":"schedule","cron":"0 9 * * MON-FRI"},"description":"digest",
                     "inputs":{"n":5},"activities":[{"id":"a","intent":"sum"}],
                     "connections":[{"from":"__trigger__","to":"a"}],"emit":"done"},
            "beat":{"trigger":{"type":"heartbeat","interval":"30m","window":"09:00-17:00"}},
            "on":{"trigger":{"type":"event","sources":["a.*","b"]}},
            "mail":{"trigger":{"type":"watch","plugin":"mail"}},
            "files":{"trigger":{"type":"folder","path":"/in","extensions":["pdf"]}},
            "hand":{"trigger":{"type":"manual"}},
            "bad":{"trigger":{"type":"Manual"}}}})")
        .write();
    // The topic slug "memory" is refused, and that drops the whole agent. The unreadable trigger
    // of the Worker agent costs it one binding only.
    AgentFolder(user_agents() / "r")
        .front_matter("name: Reserved")
        .agent_json(R"({"memory":{"topics":[{"slug":"memory","description":"x"}]}})")
        .write();
    start();
    EXPECT_TRUE(listed("Reserved").is_null());
    ASSERT_TRUE(listed("Worker").is_object());

    // Seven bindings are declared and six are stored. The one named bad is left out because the
    // trigger type is case-sensitive and "Manual" is not "manual".
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = 'w1'"), 6);
    struct Row {
        std::string name, type, config;
    };
    // Each trigger type has its own text form in trigger_config: the bare cron text, interval and
    // window joined by a bar, event sources joined by commas, or compact JSON with sorted keys.
    // The JSON forms also hold the defaults the definition left out, such as a debounce of 2
    // seconds and recursive true for the folder. A manual trigger stores an empty text.
    for (const auto& row : std::vector<Row>{
             {"daily", "schedule", "0 9 * * MON-FRI"},
             {"beat", "heartbeat", "30m|09:00-17:00"},
             {"on", "event", "a.*,b"},
             {"mail", "watch", R"({"command":"","plugin":"mail","restart_delay_secs":5})"},
             {"files", "folder", R"({"debounce_secs":2,"extensions":["pdf"],"path":"/in","recursive":true})"},
             {"hand", "manual", ""},
         }) {
        // Names the binding in a failure message, as the checks below are the same lines for each
        // row of the table.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(opt_text("SELECT trigger_type FROM agent_workflows WHERE agent_id = 'w1' AND binding_name = ?1",
                           {row.name}),
                  row.type);
        EXPECT_EQ(opt_text("SELECT trigger_config FROM agent_workflows WHERE agent_id = 'w1' AND binding_name = ?1",
                           {row.name}),
                  row.config);
    }
    EXPECT_EQ(opt_text("SELECT inputs FROM agent_workflows WHERE binding_name = 'daily'"), R"({"n":5})");
    EXPECT_EQ(opt_text("SELECT emit FROM agent_workflows WHERE binding_name = 'daily'"), "done");
    EXPECT_EQ(opt_text("SELECT connections FROM agent_workflows WHERE binding_name = 'daily'"),
              R"([{"from":"__trigger__","to":"a"}])");
    EXPECT_EQ(opt_text("SELECT description FROM agent_workflows WHERE binding_name = 'daily'"), "digest");
    // A binding without activities leaves the column NULL and does not store an empty array. The
    // row itself exists, as the loop above has read its trigger type.
    EXPECT_EQ(opt_text("SELECT activities FROM agent_workflows WHERE binding_name = 'hand'"), std::nullopt);

    bool seen = false;
    const auto active = ok_json(get("/agents/active"));
    for (const auto& a : active["agents"]) {
        // The primary agent has a definition without workflows, so hasConfig can be true while
        // workflowCount is 0.
        if (a["agentId"] == "assistant") {
            EXPECT_EQ(a["hasConfig"], true);
            EXPECT_EQ(a["workflowCount"], 0);
        }
        if (a["agentId"] != "w1") continue;
        seen = true;
        EXPECT_EQ(a["hasConfig"], true);
        EXPECT_EQ(a["workflowCount"], 6);
        EXPECT_EQ(a["skillCount"], 2);
    }
    // Without this flag the test would pass if w1 were missing from the answer, because the loop
    // would just skip its checks.
    EXPECT_TRUE(seen) << active.dump();

    // A second start replaces the rows instead of adding to them.
    state_.agents() = {};
    // The loaded agents were emptied just above while the database was kept, as it is when a
    // process starts again. Rows that were added and not replaced would give 12 here.
    state_.bring_up_agents(home_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = 'w1'"), 6);
}

// The start-up's agent step hands the loaded agents to the tool registry:
// tools find them there, and see a later reload of the folders too.
TEST_F(AgentRoutesTest, TheToolRegistryReachesTheAgentsOnDisk) {
    // The registry has to be in the state before start(), since the load is what gives it the
    // agent directory. Until then the directory is null.
    state_.tools() = tools::ToolRegistry::create();
    EXPECT_FALSE(state_.tools()->agent_directory());
    AgentFolder(user_agents() / "x").front_matter("name: Xena").manifest(R"({"id":"xena-1"})").write();
    start();
    const auto agents = state_.tools()->agent_directory();
    ASSERT_TRUE(agents);
    // Found by name in another letter case: the entry is called Xena and its id is xena-1. Lookup
    // by id works too, as the calls for assistant and yuri-1 show.
    const auto xena = agents->find_agent_entry("xena");
    ASSERT_TRUE(xena);
    EXPECT_EQ(xena->id, "xena-1");
    EXPECT_TRUE(xena->user_agent);
    ASSERT_TRUE(agents->find_agent_entry("assistant"));
    EXPECT_EQ(agents->agent_entries().size(), 2u);

    AgentFolder(user_agents() / "y").front_matter("name: Yuri").manifest(R"({"id":"yuri-1"})").write();
    // The folder is on disk but has not been loaded, so the lookup reads what is in memory and
    // does not scan the disk.
    EXPECT_FALSE(agents->find_agent_entry("yuri-1"));
    state_.agents().loader->load_agents_from_filesystem();
    // The directory is fetched from the registry again, which shows that the reload reached the
    // tools without a new bring-up or a new registration.
    EXPECT_TRUE(state_.tools()->agent_directory()->find_agent_entry("yuri-1"));
}

TEST_F(AgentRoutesTest, DeactivateAndActivateSwitchTheEntryAndTheFlag) {
    add_agent("a1", "Alpha");
    // The folder is called alpha and the id is a1, so the manifest and not the folder name links
    // it to the row.
    AgentFolder(user_agents() / "alpha").front_matter("name: Alpha").manifest(R"({"id":"a1"})").write();
    start();
    auto rx = state_.hub()->subscribe();

    EXPECT_EQ(ok_json(post("/agents/a1/deactivate", "")),
              json({{"agentId", "a1"}, {"name", "Alpha"}, {"status", "deactivated"}}));
    // The event carries the id and the name but no status, unlike the answer to the request.
    EXPECT_EQ(event(rx, "agent_deactivated"), json({{"agentId", "a1"}, {"name", "Alpha"}}));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"assistant"}));
    EXPECT_EQ(count("SELECT is_enabled FROM agents WHERE id = 'a1'"), 0);
    // Not active any more: 404, and nothing is changed.
    EXPECT_EQ(post("/agents/a1/deactivate", "").status, 404);
    // The inactive agent gives 400 here, where the second deactivate above gives 404.
    EXPECT_EQ(post("/agents/a1/chat", R"({"prompt":"hi"})").status, 400);
    EXPECT_EQ(body_json(post("/agents/a1/chat", R"({"prompt":"hi"})"))["error"],
              "validation error: Agent 'a1' is not active. Activate it first.");
    // The agent is still switched off, yet the empty prompt is what gets reported. The prompt is
    // checked before the agent's state, and swapping the two checks would change this message.
    EXPECT_EQ(body_json(post("/agents/a1/chat", R"({"prompt":""})"))["error"], "validation error: prompt is required");

    EXPECT_EQ(ok_json(post("/agents/a1/activate", "")),
              json({{"agentId", "a1"}, {"isApp", false}, {"name", "Alpha"}, {"status", "active"}}));
    EXPECT_EQ(event(rx, "agent_activated"), json({{"agentId", "a1"}, {"isApp", false}, {"name", "Alpha"}}));
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"a1", "assistant"}));
    EXPECT_EQ(count("SELECT is_enabled FROM agents WHERE id = 'a1'"), 1);
    EXPECT_EQ(post("/agents/nobody/activate", "").status, 404);
}

TEST_F(AgentRoutesTest, AFailedFlagWriteStopsTheDeactivation) {
    add_disk_agent("a1", "Alpha");
    start();
    // The trigger aborts each update of is_enabled. It is created after start(), so the flag write
    // of the route is the one that meets it.
    sql("CREATE TRIGGER no_disable BEFORE UPDATE OF is_enabled ON agents BEGIN SELECT RAISE(ABORT, 'locked'); END");
    const auto res = post("/agents/a1/deactivate", "");
    EXPECT_EQ(res.status, 500);
    EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with("database error: ")) << res.body;
    // The agent is still active in memory after the failed write, so the running state and the
    // stored flag agree. Taking the entry out regardless would leave an agent that is stopped now
    // but back at the next start.
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"a1", "assistant"}));
}

TEST_F(AgentRoutesTest, RemovalTakesTheRowItsDataAndOnlyItsOwnFolder) {
    const auto folder = AgentFolder(user_agents() / "x").front_matter("name: X").write();
    // Another agent's folder under the same slug in the installed folder is not this agent's.
    const auto other = AgentFolder(home_ / "orvo" / "agents" / "x").manifest(R"({"id":"someone-else"})").write();
    start();
    const std::string id = listed("X")["id"];
    // The agent's data hangs on its id in different ways: chats through the session name
    // agent:<id>:web, runs through the workflow id agent:<id>, pending writes and suspensions
    // through an agent_id column. Removal has to cover each of these forms.
    sql("INSERT INTO chats (id, session_name, title) VALUES ('c1', ?1, 't')", {"agent:" + id + ":web"});
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('r1', ?1, 'manual', 'completed')",
        {"agent:" + id});
    sql("INSERT INTO pending_writes (id, agent_id, kind, action, target, gist) VALUES ('p1', ?1, 'skill', 'a', 't', 'g')",
        {id});
    // Inserted after the run r1 that it refers to.
    sql("INSERT INTO workflow_run_suspensions (run_id, agent_id, activity_id, messages, pending_tool, operation) "
        "VALUES ('r1', ?1, 'act', '[]', '{}', 'op')",
        {id});
    auto rx = state_.hub()->subscribe();

    EXPECT_EQ(ok_json(del("/agents/" + id)), json({{"message", "Agent deleted"}}));
    EXPECT_EQ(event(rx, "agent_uninstalled"), json({{"agentId", id}, {"name", "X"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agents WHERE id = ?1", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = 'c1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs WHERE id = 'r1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_writes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_run_suspensions"), 0);
    EXPECT_FALSE(fs::exists(folder));
    // Both folders are called x, so a removal that went by folder name would delete this one as
    // well. Its manifest names another id, and that keeps it.
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(listed("X").is_null());
    EXPECT_EQ(active_ids(), (std::vector<std::string>{"assistant"}));
    EXPECT_EQ(del("/agents/" + id).status, 404);
    EXPECT_EQ(get("/agents/" + id).status, 404);

    // The primary agent exists and is refused with 400, while an id that is already gone gives
    // 404.
    const auto primary = del("/agents/assistant");
    EXPECT_EQ(primary.status, 400);
    EXPECT_EQ(body_json(primary)["error"], "validation error: the primary agent cannot be removed");
}

TEST_F(AgentRoutesTest, ChatsOfOneAgentOnlyWithPreviewsAndActivation) {
    // In an SQL LIKE pattern the underscore matches any one character, so a_1 used as a pattern
    // would also match aX1. These two ids form such a pair.
    add_agent("a_1", "A");
    add_agent("aX1", "B");
    // Neither agent has a folder, so both are switched off by the load. The chat routes below
    // still work, as they need the row and not an active entry.
    start();
    const auto made = ok_json(post("/agents/a_1/chats", ""));
    const std::string chat_id = made["chat"]["id"];
    EXPECT_EQ(made["sessionKey"], "agent:a_1:thread:" + chat_id);
    EXPECT_EQ(made["chat"]["title"], "New Chat");
    EXPECT_TRUE(made["chat"]["userId"].is_null());
    sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('m1', ?1, 'user', '**Hi** <i>there</i>', 1)",
        {chat_id});
    // The newest message is a tool row. The preview must pass over it and take m1, whose Markdown
    // stars and HTML tags are removed to give "Hi there".
    sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('m2', ?1, 'tool', 'x', 2)", {chat_id});

    const auto list = ok_json(get("/agents/a_1/chats"));
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["chats"][0]["preview"], "Hi there");
    // Both rows are counted here, the tool row included.
    EXPECT_EQ(list["chats"][0]["messages"], 2);
    // The messages carry the times 1 and 2, at the very start of the Unix epoch, so "just now"
    // cannot have come from them.
    EXPECT_EQ(list["chats"][0]["updatedAt"], "just now");
    // "a_1" is no pattern: the chats of a_1 never show under aX1.
    EXPECT_EQ(ok_json(get("/agents/aX1/chats"))["total"], 0);

    // Activation needs the web session, and only this agent's chats.
    EXPECT_EQ(post("/agents/a_1/chats/" + chat_id + "/activate", "").status, 404);
    sql("INSERT INTO sessions (id, name, scope, created_at, updated_at) VALUES ('s1', 'agent:a_1:web', 'agent', 1, 1)");
    sql("INSERT INTO sessions (id, name, scope, created_at, updated_at) VALUES ('s2', 'agent:aX1:web', 'agent', 1, 1)");
    // aX1 has a web session of its own by now, so this 404 comes from the chat belonging to
    // another agent and not from a missing session.
    EXPECT_EQ(post("/agents/aX1/chats/" + chat_id + "/activate", "").status, 404);
    const auto active = ok_json(post("/agents/a_1/chats/" + chat_id + "/activate", ""));
    EXPECT_EQ(active["sessionKey"], "agent:a_1:web");
    // totalMessages and the length of messages are separate figures: the first is 1 although both
    // stored rows are returned.
    EXPECT_EQ(active["totalMessages"], 1);
    EXPECT_EQ(active["messages"].size(), 2u);
    EXPECT_EQ(ok_json(get("/agents/a_1/chats"))["activeChatId"], chat_id);
}

TEST_F(AgentRoutesTest, ALegacyConversationIsAdoptedOnce) {
    add_agent("a1", "A");
    start();
    // Added after start(), so it must be the list request that adopts the conversation and not the
    // load.
    add_legacy_message("m1", "agent:a1:web", "user", 1);
    add_legacy_message("m2", "agent:a1:web", "assistant", 2);
    add_legacy_message("m3", "agent:a1:web", "tool", 3);
    const auto list = ok_json(get("/agents/a1/chats"));
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["chats"][0]["id"], "agent:a1:web");
    EXPECT_EQ(list["chats"][0]["name"], "Chat 1");
    EXPECT_EQ(list["chats"][0]["sessionName"], "agent:a1:web");
    // The tool row is not counted.
    EXPECT_EQ(list["chats"][0]["messages"], 2);
    EXPECT_EQ(list["chats"][0]["preview"], "");
    // By now the first request has made the chats row. A second adoption would show up as a total
    // of 2 here or as a second row in the table.
    EXPECT_EQ(ok_json(get("/agents/a1/chats"))["total"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats"), 1);
}

TEST_F(AgentRoutesTest, RunsAndStatisticsOfSeededRuns) {
    add_agent("a1", "A");
    start();
    struct Run {
        const char* id;
        const char* status;
        std::int64_t started;
        std::optional<std::int64_t> completed;
        std::optional<std::string> error;
        std::optional<std::int64_t> tokens;
    };
    // The optional fields reach the table as NULL when empty. The rows cover a run that ended as
    // exited, a failure with and without an error text, and a run still going.
    const Run runs[] = {
        {"r1", "completed", 100, 110, std::nullopt, 5},
        {"r2", "exited", 200, 215, std::nullopt, std::nullopt},
        {"r3", "failed", 300, std::nullopt, "boom", 7},
        {"r4", "failed", 400, std::nullopt, std::nullopt, std::nullopt},
        {"r5", "running", 500, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& r : runs) {
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, started_at, completed_at, error, "
            "total_tokens_used) VALUES (?1, 'agent:a1', 'manual', ?2, ?3, ?4, ?5, ?6)",
            {r.id, r.status, r.started, r.completed, r.error, r.tokens});
    }
    // The workflow id agent:a10 begins with agent:a1, so a match by prefix would raise the total
    // to 6 and the failures to 3.
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('other', 'agent:a10', 'manual', 'failed')");

    // Runs come newest first: r5, r4, r3, r2, r1. Skipping one and taking two gives r4 and r3,
    // while total still counts all five.
    const auto page = ok_json(get("/agents/a1/runs?limit=2&offset=1"));
    EXPECT_EQ(page["total"], 5);
    ASSERT_EQ(page["runs"].size(), 2u);
    EXPECT_EQ(page["runs"][0]["id"], "r4");
    EXPECT_EQ(page["runs"][0].size(), 14u);
    // An offset past the end gives an empty page and no error, unlike a limit that is not a
    // number.
    EXPECT_EQ(ok_json(get("/agents/a1/runs?offset=9"))["runs"], json::array());
    EXPECT_EQ(get("/agents/a1/runs?limit=x").status, 400);

    // The durations are 10 and 15 seconds, and their mean of 12.5 is cut to 12. Tokens are 5 + 7 =
    // 12, with NULL adding nothing. An exited run counts as completed but not as a success, so
    // lastSuccessAt is 100 from r1 and not 200 from r2. The latest failure, r4, has no text, so
    // lastError is null.
    const auto stats = ok_json(get("/agents/a1/stats"));
    EXPECT_EQ(stats["stats"], json::parse(R"({"avgDurationSecs":12,"cancelled":0,"completed":2,"failed":2,
        "lastError":null,"lastRunAt":500,"lastSuccessAt":100,"running":1,"totalRuns":5,"totalTokens":12})"));
    // r4 failed without an error text and is left out, so only r3 remains.
    EXPECT_EQ(stats["recentErrors"],
              json::parse(R"([{"activityId":null,"error":"boom","runId":"r3","startedAt":300}])"));
    EXPECT_EQ(get("/agents/nobody/stats").status, 404);
    EXPECT_EQ(get("/agents/nobody/runs").status, 404);
}

TEST_F(AgentRoutesTest, ThemeStylesheetOrNoContent) {
    AgentFolder(user_agents() / "t").front_matter("name: Themed").theme("body{color:red}").write();
    // An empty stylesheet is still a stylesheet: it is answered with 200 and an empty body, while
    // an agent without one gives 204.
    AgentFolder(user_agents() / "e").front_matter("name: Empty").theme("").write();
    start();
    const std::string id = listed("Themed")["id"];
    const auto css = get("/agents/" + id + "/theme.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.body, "body{color:red}");
    EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
    // No row needed: the id is tried as a name too, in any case.
    EXPECT_EQ(get("/agents/THEMED/theme.css").body, "body{color:red}");
    const auto empty = get("/agents/empty/theme.css");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(get("/agents/assistant/theme.css").status, 204);
    // An unknown agent is answered like one without a stylesheet, with 204 and not the 404 of the
    // other routes.
    EXPECT_EQ(get("/agents/nobody/theme.css").status, 204);
}

TEST_F(AgentRoutesTest, ActiveAgentsShowTheNextHeartbeat) {
    add_disk_agent("a1", "A");
    start();
    // Inserted after start(), because the load replaces an agent's binding rows with those of its
    // definition.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a1', 'hb', 'heartbeat', '30m|09:00-17:00', 1)");
    // An inactive binding must not count. Its one-minute beat would nearly always come before the
    // half-hour one and give a time that is no multiple of 1800.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a1', 'off', 'heartbeat', '1m', 0)");
    const auto list = ok_json(get("/agents/active"));
    EXPECT_EQ(list["count"], 2);
    for (const auto& a : list["agents"]) {
        if (a["agentId"] != "a1") continue;
        EXPECT_EQ(a["description"], "d");
        ASSERT_TRUE(a["nextFireAt"].is_number_integer());
        // The interval of 30m is 1800 seconds, and beats fall on multiples of it rather than 30
        // minutes after the request.
        EXPECT_EQ(a["nextFireAt"].get<std::int64_t>() % 1800, 0);
        // The folder has no agent.json, so hasConfig is false even though binding rows exist. It
        // follows the definition and not the table.
        EXPECT_EQ(a["hasConfig"], false);
    }
}

TEST_F(AgentRoutesTest, ActiveAgentsShowTheNextScheduledRun) {
    add_disk_agent("a1", "A");
    add_disk_agent("a2", "B");
    start();
    // A one-shot schedule (local time), an unreadable one, and a heartbeat
    // that is not active: only the first gives a time.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a1', 'once', 'schedule', '0 0 0 1 1 * 2030', 1)");
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a1', 'bad', 'schedule', 'in 5 minutes', 1)");
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a1', 'off', 'heartbeat', '1m', 0)");
    // The only schedule of a2 cannot be read. Its time is then null, and the list as a whole still
    // succeeds.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES ('a2', 'bad', 'schedule', 'in 5 minutes', 1)");
    const auto list = ok_json(get("/agents/active"));
    for (const auto& a : list["agents"]) {
        if (a["agentId"] == "a1") {
            ASSERT_TRUE(a["nextFireAt"].is_number_integer()) << a.dump();
            // The seven cron fields are second, minute, hour, day, month, weekday and year, so '0
            // 0 0 1 1 * 2030' means midnight on 1 January 2030. The value is formatted in local
            // time because the schedule is read in local time, which keeps the check independent
            // of the machine's zone.
            EXPECT_EQ(orvo::core::format_local(a["nextFireAt"].get<std::int64_t>(), "%Y-%m-%d %H:%M:%S").value(),
                      "2030-01-01 00:00:00");
        } else if (a["agentId"] == "a2") {
            EXPECT_TRUE(a["nextFireAt"].is_null()) << a.dump();
        }
    }
}

TEST_F(AgentRoutesTest, StartUpClearsInstallDebrisAndMatchesRowsByName) {
    const fs::path installed = home_ / "orvo" / "agents";
    fs::create_directories(installed / "empty");
    fs::create_directories(installed / "hidden");
    // A file of zero bytes is enough to keep its folder from being swept, as the folder is then
    // not empty. The temporary stream closes at the end of the statement, so the file is there
    // before start().
    std::ofstream(installed / "hidden" / ".keep") << "";
    std::ofstream(installed / "plain-file") << "x";
    fs::create_directories(home_ / "orvo" / ".staging" / "half");
    fs::create_directories(user_agents() / "empty-user");
    // A disk agent without an id in its manifest matches a row by name, in any letter case.
    sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
        "VALUES ('old-id', 'user', 'writer', 'kept', 'old text', '{}')");
    AgentFolder(installed / "w").front_matter("name: Writer").body("new text").write();
    start();

    EXPECT_FALSE(fs::exists(installed / "empty"));
    EXPECT_TRUE(fs::exists(installed / "hidden"));
    EXPECT_TRUE(fs::exists(installed / "plain-file"));
    EXPECT_FALSE(fs::exists(home_ / "orvo" / ".staging"));
    EXPECT_TRUE(fs::exists(user_agents() / "empty-user"));  // the user folder is never swept
    EXPECT_EQ(count("SELECT COUNT(*) FROM agents WHERE name = 'Writer'"), 1);
    // The matched row keeps its id and takes the whole file as its text, front matter included.
    EXPECT_EQ(opt_text("SELECT agent_md FROM agents WHERE id = 'old-id'"), "---\nname: Writer\n---\nnew text");
    // The front matter has no description, so the stored one survives the update.
    EXPECT_EQ(opt_text("SELECT description FROM agents WHERE id = 'old-id'"), "kept");
    EXPECT_EQ(listed("Writer")["id"], "old-id");
    EXPECT_EQ(count("SELECT is_enabled FROM agents WHERE id = 'old-id'"), 1);
}

}  // namespace
}  // namespace orvo::server::test
