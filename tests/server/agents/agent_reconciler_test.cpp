// Folder changes applied while the program runs: the row, the bindings, the
// active agents, the worker and the client event of each kind, and the
// changes that must leave everything as it is.
#include "server/agents/agent_reconciler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "qapp/agent/agent_config.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "support/eventually.h"
#include "support/frame_schema.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/install/code_installer.h"

namespace orvo::server {
namespace {

using Kind = agent::AgentFsEvent::Kind;
using nlohmann::json;

agent::LoadedAgent loaded(std::string name, std::string description, std::string agent_md,
                          std::string agent_json = "", std::string id = "") {
    agent::LoadedAgent a;
    a.def.name = std::move(name);
    a.def.description = std::move(description);
    a.def.id = std::move(id);
    a.agent_md_text = std::move(agent_md);
    a.agent_json_text = std::move(agent_json);
    if (!a.agent_json_text.empty()) {
        if (auto c = qapp::agent::parse_agent_config(a.agent_json_text)) a.agent_config = std::move(*c);
    }
    a.from_user_folder = true;
    return a;
}

constexpr const char* kTwoBindings =
    R"({"workflows":{"beat":{"trigger":{"type":"manual"}},"nudge":{"trigger":{"type":"manual"}}}})";

class ReconcilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store = *opened;
        agent::worker::WorkerServices services;
        services.store = store;
        services.start_run = [](agent::worker::TriggeredRun) -> std::expected<std::string, std::string> {
            return "r";
        };
        workers = std::make_shared<agent::worker::AgentWorkers>(std::move(services));
        auto [t, r] = core::channel<agent::AgentFsEvent>(32);
        tx.emplace(std::move(t));
        reconciler = start_agent_reconciler({store, active, hub, workers}, std::move(r));
    }
    void TearDown() override {
        reconciler->stop();
        workers->stop_all();
    }

    void send(Kind kind, agent::LoadedAgent a) {
        agent::AgentFsEvent e;
        e.kind = kind;
        e.key = a.def.name;
        e.agent = std::move(a);
        ASSERT_TRUE(tx->send(std::move(e)));
    }

    // The next client event, or {"type":"(none)"} when none comes.
    json next_event() {
        auto item = events.recv_for(std::chrono::seconds(10));
        auto* ev = std::get_if<HubEventPtr>(&item);
        if (!ev) return {{"type", "(none)"}};
        return {{"type", (*ev)->type}, {"data", (*ev)->data.get()}};
    }

    // The types of the events sent before the reconciler tells of a new
    // marker agent (sent after the events of the test): all it sent for them.
    std::vector<std::string> types_until_marker() {
        send(Kind::Added, loaded("Marker", "", "md"));
        std::vector<std::string> out;
        for (;;) {
            auto e = next_event();
            if (e["type"] == "(none)" || (e["type"] == "agent_installed" && e["data"]["name"] == "Marker")) return out;
            out.push_back(e["type"]);
        }
    }

    std::optional<db::AgentRow> row(const std::string& id) {
        auto r = db::get_agent(*store, id);
        return r && *r ? std::optional(**r) : std::nullopt;
    }
    bool is_active(const std::string& id) { return active->agents.read()->contains(id); }

    test::TempDir tmp;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::ActiveAgents> active = std::make_shared<agent::ActiveAgents>();
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    HubReceiver events = hub->subscribe();
    std::shared_ptr<agent::worker::AgentWorkers> workers;
    std::optional<core::Sender<agent::AgentFsEvent>> tx;
    std::unique_ptr<AgentReconciler> reconciler;
};

TEST_F(ReconcilerTest, DropEditRemoveRestore) {
    // A new folder without an id: a row under the slug of its name, active, with a worker.
    send(Kind::Added, loaded("Deal Scout", "finds deals", "---\nname: Deal Scout\n---\nHi", kTwoBindings));
    auto e = next_event();
    EXPECT_EQ(e, (json{{"type", "agent_installed"}, {"data", {{"agentId", "deal-scout"}, {"name", "Deal Scout"}}}}));
    EXPECT_EQ(orvo::test::frame_issues(e), "");
    ASSERT_TRUE(row("deal-scout"));
    EXPECT_EQ(row("deal-scout")->kind, std::optional<std::string>("user"));
    EXPECT_TRUE(is_active("deal-scout"));
    EXPECT_TRUE(workers->has_worker("deal-scout"));
    EXPECT_EQ(workers->binding_count("deal-scout"), std::optional<std::size_t>(2));

    // An edit: the event carries what the row held before; the entry and
    // the worker follow the new definition.
    send(Kind::Updated, loaded("Deal Scout", "finds more deals", "---\nname: Deal Scout\n---\nHello",
                               R"({"workflows":{"beat":{"trigger":{"type":"manual"}}}})"));
    e = next_event();
    EXPECT_EQ(e, (json{{"type", "agent_updated"},
                       {"data", {{"agentId", "deal-scout"}, {"description", "finds deals"}, {"name", "Deal Scout"}}}}));
    EXPECT_EQ(row("deal-scout")->agent_md, "---\nname: Deal Scout\n---\nHello");
    EXPECT_EQ(row("deal-scout")->description, "finds more deals");
    EXPECT_EQ(active->agents.read()->at("deal-scout").agent_md, "---\nname: Deal Scout\n---\nHello");
    // The edit dropped "nudge": its row goes with it.
    EXPECT_TRUE(test::eventually([&] { return workers->binding_count("deal-scout") == std::optional<std::size_t>(1); }));

    // Removed: the row stays switched off, the entry and the worker go.
    send(Kind::Removed, loaded("Deal Scout", "", ""));
    e = next_event();
    EXPECT_EQ(e, (json{{"type", "agent_deactivated"}, {"data", {{"agentId", "deal-scout"}, {"name", "Deal Scout"}}}}));
    ASSERT_TRUE(row("deal-scout"));
    EXPECT_EQ(row("deal-scout")->is_enabled, 0);
    EXPECT_FALSE(is_active("deal-scout"));
    EXPECT_FALSE(workers->has_worker("deal-scout"));

    // Restored with the same content: told, and it stays off.
    send(Kind::Added, loaded("Deal Scout", "finds more deals", "---\nname: Deal Scout\n---\nHello",
                             R"({"workflows":{"beat":{"trigger":{"type":"manual"}}}})"));
    e = next_event();
    EXPECT_EQ(e, (json{{"type", "agent_installed"}, {"data", {{"agentId", "deal-scout"}, {"name", "Deal Scout"}}}}));
    EXPECT_EQ(row("deal-scout")->is_enabled, 0);
    EXPECT_FALSE(is_active("deal-scout"));
    EXPECT_FALSE(workers->has_worker("deal-scout"));
}

TEST_F(ReconcilerTest, WhatTheRowAlreadyHoldsChangesNothing) {
    ASSERT_TRUE(db::execute_on(*store,
                               "INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled, "
                               "pricing_model, pricing_cost) VALUES ('a1', 'Bot', 'd', 'md', '{\"x\": 1}', 1, "
                               "'per_run', 2.5)",
                               {}));
    // The folder the program wrote with the row (agent.json indented differently).
    send(Kind::Added, loaded("Bot", "d", "md", "{\n  \"x\": 1\n}", "a1"));
    send(Kind::Updated, loaded("Bot", "d", "md", "{\"x\":1}", "a1"));
    EXPECT_EQ(types_until_marker(), std::vector<std::string>{});
    EXPECT_FALSE(is_active("a1"));  // not activated by an echo
    EXPECT_FALSE(workers->has_worker("a1"));
}

// A reload read the folder before an edit wrote the row and then the
// folder: its older content must not go back over the row. The folder's
// next reload, which reads what the edit wrote, is applied as usual.
TEST_F(ReconcilerTest, AChangeReadBeforeAnEditDoesNotUndoIt) {
    const auto folder = tmp / "agents/scout";
    const std::string before = "---\nname: Scout\n---\nHi";
    const std::string after = "---\nname: Scout Prime\n---\nHi";
    auto stale = loaded("Scout", "", before, "", "scout");
    stale.folder = folder;
    tmp.write("agents/scout/AGENT.md", before);
    send(Kind::Added, stale);
    EXPECT_EQ(next_event()["type"], "agent_installed");
    ASSERT_TRUE(row("scout"));

    // The edit: the row, then the folder.
    ASSERT_TRUE(db::execute_on(*store, "UPDATE agents SET name = 'Scout Prime', agent_md = ?1 WHERE id = 'scout'",
                               {after}));
    tmp.write("agents/scout/AGENT.md", after);

    auto older = stale;
    older.agent_md_text = "---\nname: Scout\n---\nHello";  // read before the edit
    send(Kind::Updated, older);
    EXPECT_EQ(types_until_marker(), std::vector<std::string>{});
    EXPECT_EQ(row("scout")->name, "Scout Prime");
    EXPECT_EQ(row("scout")->agent_md, after);

    // What the folder holds now is applied.
    const std::string edited_on_disk = "---\nname: Scout Prime\n---\nHi there";
    tmp.write("agents/scout/AGENT.md", edited_on_disk);
    auto fresh = loaded("Scout Prime", "", edited_on_disk, "", "scout");
    fresh.folder = folder;
    send(Kind::Updated, fresh);
    EXPECT_EQ(next_event()["type"], "agent_updated");
    EXPECT_EQ(row("scout")->agent_md, edited_on_disk);
}

// An agent made from a folder: a binding saved through the routes' save
// lands in the folder's agent.json, and a later edit of the folder leaves
// the rows (bindings and schedule rows) exactly as the folder says.
TEST_F(ReconcilerTest, AFolderAgentsBindingsAndItsRowsAgreeAfterSavesAndEdits) {
    const auto folder = tmp / "agents/scout";
    const std::string md = "---\nname: Scout\n---\nHi";
    const json activities = json::array({{{"id", "a"}, {"intent", "look around"}}});
    json def = {{"workflows",
                 {{"daily", {{"trigger", {{"type", "schedule"}, {"cron", "0 9 * * *"}}}, {"activities", activities}}}}}};
    tmp.write("agents/scout/AGENT.md", md);
    tmp.write("agents/scout/agent.json", def.dump(2));
    auto dropped = loaded("Scout", "", md, def.dump(2), "scout");
    dropped.folder = folder;
    send(Kind::Added, dropped);
    EXPECT_EQ(next_event()["type"], "agent_installed");
    ASSERT_TRUE(row("scout"));
    EXPECT_EQ(row("scout")->qapp_path, std::optional<std::string>(folder.string()));
    auto crons = [&] {
        return db::query_all_on(*store, "SELECT name FROM cron_jobs WHERE agent_id = 'scout' ORDER BY name", {},
                                [](const db::Row& r) { return r.get_string(0); })
            .value_or(std::vector<std::string>{});
    };
    auto bindings = [&] {
        std::vector<std::string> out;
        const auto rows = db::list_agent_workflows(*store, "scout");
        for (const auto& r : rows.value_or(std::vector<db::AgentWorkflowRow>{})) out.push_back(r.binding_name);
        std::sort(out.begin(), out.end());  // the rows come in no set order
        return out;
    };
    EXPECT_EQ(crons(), std::vector<std::string>{"agent-scout-daily"});

    // A save: the folder first, then the rows.
    const json weekly = {{"trigger", {{"type", "schedule"}, {"cron", "0 8 * * 1"}}}, {"activities", activities}};
    ASSERT_TRUE(add_binding_definition(*store, "scout", "weekly", weekly));
    const json on_disk = json::parse(test::read_file(folder / "agent.json"));
    EXPECT_EQ(on_disk["workflows"]["weekly"], weekly);
    EXPECT_EQ(on_disk["workflows"]["daily"], def["workflows"]["daily"]);
    EXPECT_EQ(bindings(), (std::vector<std::string>{"daily", "weekly"}));
    EXPECT_EQ(crons(), (std::vector<std::string>{"agent-scout-daily", "agent-scout-weekly"}));

    // An edit of the folder that drops "daily": its rows go, "weekly" stays.
    json edited = on_disk;
    edited["workflows"].erase("daily");
    tmp.write("agents/scout/agent.json", edited.dump(2));
    auto changed = loaded("Scout", "", md, edited.dump(2), "scout");
    changed.folder = folder;
    send(Kind::Updated, changed);
    EXPECT_EQ(next_event()["type"], "agent_updated");
    EXPECT_EQ(json::parse(row("scout")->frontmatter)["workflows"], edited["workflows"]);
    EXPECT_EQ(bindings(), std::vector<std::string>{"weekly"});
    EXPECT_EQ(crons(), std::vector<std::string>{"agent-scout-weekly"});
}

TEST_F(ReconcilerTest, AddedOverAnExistingRowKeepsPricingAndActivatesOnlyAnActiveAgent) {
    ASSERT_TRUE(db::execute_on(*store,
                               "INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled, "
                               "pricing_model, pricing_cost) VALUES ('a1', 'Bot', 'd', 'md', '', 1, 'per_run', 2.5), "
                               "('a2', 'Other', 'd', 'md', '', 1, NULL, NULL)",
                               {}));
    (*active->agents.write())["a2"] = agent::ActiveAgent{.id = "a2", .name = "Other", .agent_md = "md"};
    send(Kind::Added, loaded("Bot", "d", "new md", "", "a1"));
    send(Kind::Added, loaded("Other", "d", "new md", kTwoBindings, "a2"));
    EXPECT_EQ(next_event()["type"], "agent_installed");
    EXPECT_EQ(next_event()["type"], "agent_installed");
    EXPECT_EQ(row("a1")->agent_md, "new md");
    EXPECT_EQ(row("a1")->pricing_model, std::optional<std::string>("per_run"));
    EXPECT_EQ(row("a1")->pricing_cost, std::optional<double>(2.5));
    EXPECT_FALSE(is_active("a1"));
    EXPECT_FALSE(workers->has_worker("a1"));
    EXPECT_EQ(active->agents.read()->at("a2").agent_md, "new md");
    EXPECT_EQ(workers->binding_count("a2"), std::optional<std::size_t>(2));
}

TEST_F(ReconcilerTest, AChangedDefinitionRestartsOnlyAnActiveAgentsWorker) {
    ASSERT_TRUE(db::execute_on(*store,
                               "INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
                               "VALUES ('a1', 'Bot', '', 'md', '{}', 1), ('a2', 'Idle', '', 'md', '{}', 1)",
                               {}));
    (*active->agents.write())["a1"] = agent::ActiveAgent{.id = "a1", .name = "Bot", .agent_md = "md"};
    workers->restart("a1");
    ASSERT_EQ(workers->binding_count("a1"), std::optional<std::size_t>(0));
    send(Kind::Updated, loaded("Idle", "", "md", kTwoBindings, "a2"));
    send(Kind::Updated, loaded("Bot", "", "md", kTwoBindings, "a1"));
    EXPECT_EQ(types_until_marker(), (std::vector<std::string>{"agent_updated", "agent_updated"}));
    EXPECT_EQ(workers->binding_count("a1"), std::optional<std::size_t>(2));
    EXPECT_TRUE(active->agents.read()->at("a1").config.has_value());
    auto idle = db::list_agent_workflows(*store, "a2");
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->size(), 2u);  // the rows follow the definition either way
    EXPECT_FALSE(workers->has_worker("a2"));
    EXPECT_FALSE(is_active("a2"));
}

TEST_F(ReconcilerTest, ChangesOfUnknownAgentsAreLoggedAndSendNothing) {
    test::LogCapture logs;
    send(Kind::Updated, loaded("Ghost", "", "md"));
    send(Kind::Added, loaded("!!!", "", "md"));
    send(Kind::Removed, loaded("Nobody", "", ""));
    EXPECT_EQ(types_until_marker(), std::vector<std::string>{});
    EXPECT_NE(logs.text().find("fs watcher: changed agent not in DB, skipping"), std::string::npos);
    EXPECT_NE(logs.text().find("fs watcher: failed to create agent in DB"), std::string::npos);
    EXPECT_NE(logs.text().find("fs watcher: removed agent not in DB, nothing to do"), std::string::npos);
}

// A new agent's dependencies are installed in the background only when the
// user switched automatic installs on, and only for a row it created.
TEST_F(ReconcilerTest, ANewAgentsDependenciesInstallWhenAutomaticInstallsAreOn) {
    reconciler->stop();
    auto [t, r] = core::channel<agent::AgentFsEvent>(32);
    tx.emplace(std::move(t));
    auto installs = std::make_shared<tools::InstallServices>();
    installs->store = store;
    installs->skills_root = tmp / "skills";
    installs->events = [hub = hub](std::string_view type, const json& data) {
        hub->broadcast_event(std::string(type), data);
    };
    reconciler = start_agent_reconciler({store, active, hub, workers, installs}, std::move(r));
    constexpr const char* kNeeds = R"({"skills":["@acme/skills/notes"],"requires":{"plugins":["gmail"]}})";

    // Off: the agent is installed and nothing else happens.
    send(Kind::Added, loaded("Quiet", "", "md", kNeeds));
    EXPECT_EQ(types_until_marker(), (std::vector<std::string>{"agent_installed"}));

    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec_batch("UPDATE settings SET auto_install_deps = 1 WHERE id = 1"));
    conn->release();
    send(Kind::Added, loaded("Needy", "", "md", kNeeds));
    // The task runs beside the reconciler: its events and "agent_installed"
    // come in no promised order between them.
    std::vector<std::pair<std::string, json>> seen;
    bool installed = false, complete = false;
    while (!installed || !complete) {
        auto e = next_event();
        if (e["type"] == "(none)") break;
        if (e["type"] == "agent_installed") {
            installed = true;
            continue;
        }
        seen.emplace_back(e["type"], e["data"]);
        complete = e["type"] == "dep_cascade_complete";
    }
    EXPECT_TRUE(installed);
    std::vector<std::string> types;
    for (const auto& [type, data] : seen) types.push_back(type);
    // Not linked to the cloud, the skill fails; the plugin waits for approval.
    EXPECT_EQ(types, (std::vector<std::string>{"dep_cascade_start", "dep_started", "dep_failed", "dep_cascade_complete"}))
        << json(types).dump();
    if (seen.size() == 4) {
        EXPECT_EQ(seen[0].second, (json{{"total", 2}}));
        EXPECT_EQ(seen[1].second["reference"], "@acme/skills/notes");
        EXPECT_EQ(seen[3].second, (json{{"installed", 0}, {"pending", 1}, {"failed", 1}}));
    }

    // A folder over an existing row installs nothing.
    send(Kind::Added, loaded("Needy", "", "md changed", kNeeds));
    send(Kind::Added, loaded("Last", "", "md"));
    std::vector<std::string> after;
    for (;;) {
        auto e = next_event();
        if (e["type"] == "(none)" || e["data"]["name"] == "Last") break;
        after.push_back(e["type"]);
    }
    EXPECT_EQ(after, (std::vector<std::string>{"agent_installed"}));
}

}  // namespace
}  // namespace orvo::server
