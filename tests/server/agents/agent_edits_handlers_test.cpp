// Agents made and changed over the routes, on a real server with a real
// migrated database and a private data directory: creation from an AGENT.md
// text and blank, the refusals, the update that keeps the folder and the row
// in step, duplication's names, copies and switches, and the enabled toggle.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "agent/definitions/active_agents.h"
#include "handler_state_fixture.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/agents_startup.h"
#include "server/api_handlers.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "support/frame_schema.h"
#include "support/temp_dir.h"
#include "tools/install/install_services_slot.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Sends requests to the agent routes and checks what each one leaves behind: the answer, the
// database row, the agent's folder under the home directory, the in-memory active map and the
// events on the hub. The fixture builds the server state step by step, registers the routes and
// then starts serving. Tests that watch events subscribe before the request in question, then
// drain the receiver. Some tests change rows or files directly, so that the next request has a
// difference to keep, merge or refuse.
class AgentEditRoutesTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        // A fatal failure in the base class only returns from the base SetUp, so without this
        // check the lines below would run on half-built state.
        if (HasFatalFailure()) return;
        state_.hub() = std::make_shared<EventHub>();
        state_.run_registry() = RunRegistry::create();
        state_.bring_up_agents(home_);
        // The installs a new agent's dependencies go through, telling the clients.
        state_.install_services_slot() = std::make_shared<tools::InstallServicesSlot>();
        // The callback copies the hub's shared pointer at this point, so the hub has to be set
        // earlier in SetUp.
        state_.install_services_slot()->set(std::make_shared<const tools::InstallServices>(tools::InstallServices{
            .store = store_,
            .events = [hub = state_.hub()](std::string_view type, const json& data) {
                hub->broadcast_event(std::string(type), data);
            }}));
        register_agents_handlers(state_.agents_routes(), parts_.api);
        serve();
    }
    fs::path user_agents() const { return home_ / "user" / "agents"; }
    // Returns a null JSON value when no agent has the name. Check for an object before indexing a
    // const copy, since a const null cannot be indexed.
    json listed(const std::string& name) {
        const json all = ok_json(get("/agents"));
        for (const auto& a : all["agents"]) {
            if (a["name"] == name) return a;
        }
        return nullptr;
    }
    // Looks in the active list by agent id, whereas the helper above looks in the full list by
    // name.
    bool active(const std::string& id) {
        const json all = ok_json(get("/agents/active"));
        for (const auto& a : all["agents"]) {
            if (a["agentId"] == id) return true;
        }
        return false;
    }
    // An absent value becomes a marker text, so a comparison fails with a readable message and a
    // test can also expect the absence.
    std::string text(std::string_view sql_text, const std::string& id) {
        return opt_text(sql_text, {id}).value_or("<null>");
    }
    // Drains the receiver until 100 ms pass without an event, so a later call returns only newer
    // events. Each frame is also checked against its schema on the way, which makes this more than
    // a list of types.
    static std::vector<std::string> events(HubReceiver& rx) {
        std::vector<std::string> out;
        for (;;) {
            auto item = rx.recv_for(100ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) return out;
            EXPECT_EQ(orvo::test::frame_issues((*e)->type, *(*e)->data), "") << (*e)->type;
            out.push_back((*e)->type);
        }
    }
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next request reads it. The folder must exist already, because a failed open goes
    // unreported here.
    static void put_file(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }
    static constexpr const char* k_sales_md =
        "---\nname: Seller\ndescription: sells things\nskills: [crm]\npricing:\n  model: m\n  cost: 2\n---\n"
        "You sell.";
};

// Follows one creation through answer, row, folder, lists and events, then makes a second agent
// that has dependencies. The first agent ends up listed but not active.
TEST_F(AgentEditRoutesTest, CreatesFromAnAgentMdWithFolderAndRow) {
    auto rx = state_.hub()->subscribe();
    const json made = ok_json(post("/agents", json{{"agentMd", k_sales_md}}.dump()));
    EXPECT_EQ(made["installReport"], json::array());
    EXPECT_TRUE(made["cascade"].is_null());
    const std::string id = made["agent"]["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(made["agent"]["name"], "Seller");
    // Compared as text, so key order and number form matter: the cost written as 2 is stored as
    // 2.0, and an empty workflows object is added. Name and description are not part of the stored
    // definition.
    EXPECT_EQ(text("SELECT frontmatter FROM agents WHERE id = ?1", id),
              R"({"pricing":{"cost":2.0,"model":"m"},"skills":["crm"],"workflows":{}})");
    EXPECT_EQ(text("SELECT pricing_model FROM agents WHERE id = ?1", id), "m");

    const fs::path folder = user_agents() / "Seller";
    EXPECT_EQ(orvo::test::read_file(folder / "AGENT.md"), k_sales_md);
    const json manifest = json::parse(orvo::test::read_file(folder / "manifest.json"));
    // Parsed before comparing, so layout and key order do not matter. The id must match the row's,
    // and the version is filled in although the text gives none.
    EXPECT_EQ(manifest, json({{"description", "sells things"}, {"id", id}, {"name", "Seller"},
                              {"type", "agent"}, {"version", "1.0.0"}}));
    EXPECT_EQ(text("SELECT qapp_path FROM agents WHERE id = ?1", id), folder.string());
    const json row = listed("Seller");
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["id"], id);
    EXPECT_FALSE(active(id));
    // Creation from text announces the install and no activation. Draining here also clears the
    // receiver for the cascade below.
    EXPECT_EQ(events(rx), std::vector<std::string>{"agent_installed"});

    // A marketplace skill is a dependency: the cascade is announced and runs
    // before the answer; with no cloud account linked each install fails
    // with its reason, and a required plugin waits for the user's approval.
    const json dep = ok_json(post(
        "/agents", json{{"agentMd", "---\nname: Dep\nskills: ['@x/y', SKIL-, skil-a]\n---\n"},
                        {"agentJson", {{"requires", {{"plugins", {"@acme/plugins/crm"}}}}}}}
                       .dump()));
    // The request names three skills and one plugin, yet the totals are two failed plus one
    // pending, three in all, so one skill entry never reaches the cascade.
    EXPECT_EQ(dep["cascade"]["pending_count"], 1) << dep.dump();
    EXPECT_EQ(dep["cascade"]["failed_count"], 2);
    ASSERT_EQ(dep["cascade"]["results"].size(), 2u);
    // The status is an object keyed by its outcome. On JSON values contains looks for a key, so a
    // plain string holding the same word would not pass.
    for (const auto& r : dep["cascade"]["results"]) EXPECT_TRUE(r["status"].contains("failed")) << r.dump();
    std::vector<json> seen;
    // Reads until two seconds pass without an event and keeps the data too, which the events
    // helper drops. The prefix filter skips the agent's own install event.
    for (;;) {
        auto item = rx.recv_for(2s);
        auto* e = std::get_if<HubEventPtr>(&item);
        if (!e) break;
        if ((*e)->type.starts_with("dep_")) seen.push_back(json{{"type", (*e)->type}, {"data", *(*e)->data}});
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (json{{"type", "dep_cascade_start"}, {"data", {{"total", 3}}}}));
    EXPECT_EQ(seen.back()["type"], "dep_cascade_complete");
}

// The agent created first is there for the SELLER case to collide with, which shows that names are
// compared without regard to case.
TEST_F(AgentEditRoutesTest, CreationRefusals) {
    ok_json(post("/agents", json{{"agentMd", k_sales_md}}.dump()));
    struct Case {
        json body;
        int status;
        std::string error;
    };
    // Each error is matched as a prefix, because the YAML message goes on with the parser's own
    // words. A blank flag sent as a string does not count as set. A name in the body serves when
    // the text has none, so the last case reaches the name check and gets 409 instead of 400.
    const Case cases[] = {
        {json::object(), 400, "validation error: agentMd required"},
        {json::array(), 400, "validation error: agentMd required"},
        {json{{"blank", "true"}}, 400, "validation error: agentMd required"},
        {json{{"agentMd", 5}}, 400, "validation error: agentMd required"},
        {json{{"agentMd", "# no front matter"}}, 400, "validation error: name required in body or frontmatter"},
        {json{{"agentMd", "---\nname: [x]\n---\n"}}, 400, "validation error: invalid YAML frontmatter: "},
        {json{{"agentMd", "---\nname: SELLER\n---\n"}}, 409, "an agent named \"SELLER\" already exists"},
        {json{{"agentMd", "# x"}, {"name", "orvo"}}, 409, "an agent named \"orvo\" already exists"},
    };
    // Taken after the first agent exists, so an equal count at the end means that none of the
    // refusals left a row.
    const auto before = count("SELECT COUNT(*) FROM agents");
    for (const auto& c : cases) {
        const auto res = post("/agents", c.body.dump());
        EXPECT_EQ(res.status, c.status) << c.body;
        EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with(c.error)) << res.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM agents"), before);
    EXPECT_EQ(post("/agents", "not json").status, 400);
}

// Unlike creation from text, a blank agent is activated at once, and the events show the install
// before the activation.
TEST_F(AgentEditRoutesTest, BlankAgentsTakeTheFirstFreeNameAndAreListedAndActive) {
    auto rx = state_.hub()->subscribe();
    const json first = ok_json(post("/agents", R"({"blank":true})"));
    EXPECT_EQ(first["activated"], true);
    EXPECT_EQ(first["agent"]["name"], "New Agent");
    const std::string id = first["agent"]["id"];
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", id), "---\nname: New Agent\ndescription: \"\"\n---\n");
    EXPECT_EQ(text("SELECT frontmatter FROM agents WHERE id = ?1", id), "{}");
    EXPECT_TRUE(fs::exists(user_agents() / "New Agent" / "manifest.json"));
    EXPECT_TRUE(listed("New Agent").is_object());
    EXPECT_TRUE(active(id));
    EXPECT_EQ(events(rx), (std::vector<std::string>{"agent_installed", "agent_activated"}));
    // A blank agent has no definition.
    bool seen = false;
    const json listed_active = ok_json(get("/agents/active"));
    // The expectations sit inside the loop and would be skipped silently if the agent were missing
    // from the list, hence the seen flag checked afterwards.
    for (const auto& a : listed_active["agents"]) {
        if (a["agentId"] != id) continue;
        seen = true;
        EXPECT_EQ(a["hasConfig"], false);
        EXPECT_EQ(a["workflowCount"], 0);
        EXPECT_EQ(a["skillCount"], 0);
    }
    EXPECT_TRUE(seen);

    // The blank flag wins over agentMd: the text x has no name and would be refused by itself. The
    // first name is taken, so the number 2 is added.
    EXPECT_EQ(ok_json(post("/agents", R"({"blank":true,"agentMd":"x"})"))["agent"]["name"], "New Agent 2");
    EXPECT_TRUE(listed("New Agent 2").is_object());
}

// The text and the definition disagree on purpose, so the merge shows which side each member comes
// from: the text lists one skill and no pricing, the definition two skills and a price.
TEST_F(AgentEditRoutesTest, RenameRewritesOnlyTheNameLineAndKeepsTheDefinition) {
    const std::string md = "---\nname: Seller\nversion: 3\ndescription: sells\nskills: [crm]\n---\nYou sell.";
    const json definition = {{"requires", {{"plugins", {"mail"}}}}, {"skills", {"crm", "extra"}},
                             {"pricing", {{"cost", 1.5}, {"model", "p"}}}};
    const std::string id = ok_json(post("/agents", json{{"agentMd", md}, {"agentJson", definition}}.dump()))["agent"]["id"];
    // Puts the model member into the row alone, so finding it after the update proves that the
    // merge starts from the stored definition.
    sql("UPDATE agents SET frontmatter = ?2 WHERE id = ?1",
        {id, R"({"model":"big","pricing":{"cost":1.5,"model":"p"},"requires":{"plugins":["mail"]},"skills":["crm","extra"],"workflows":{}})"});

    auto rx = state_.hub()->subscribe();
    const json answer = ok_json(put("/agents/" + id, R"({"name":"Closer","contextIsolated":true})"));
    EXPECT_EQ(answer["agent"]["name"], "Closer");
    const std::string stored = text("SELECT agent_md FROM agents WHERE id = ?1", id);
    // Only the name line changes, and its value is now quoted. The other lines keep their order
    // and form.
    EXPECT_EQ(stored, "---\nname: \"Closer\"\nversion: 3\ndescription: sells\nskills: [crm]\n---\nYou sell.");
    const json def = json::parse(text("SELECT frontmatter FROM agents WHERE id = ?1", id));
    EXPECT_EQ(def["model"], "big");
    EXPECT_EQ(def["requires"]["plugins"], json({"mail"}));
    // Skills in the front matter replace the stored list, so extra is gone, while requires and
    // model, which the text does not mention, survive.
    EXPECT_EQ(def["skills"], json({"crm"}));
    EXPECT_EQ(def["pricing"], json({{"cost", 1.5}, {"model", "p"}}));  // the front matter has none
    EXPECT_EQ(def["memory"]["context_isolated"], true);
    EXPECT_EQ(text("SELECT pricing_model FROM agents WHERE id = ?1", id), "p");

    // The folder says the same as the row.
    const fs::path folder = user_agents() / "Seller";
    // The folder keeps the name it was created with, Seller, even though the agent is now called
    // Closer.
    EXPECT_EQ(orvo::test::read_file(folder / "AGENT.md"), stored);
    EXPECT_EQ(json::parse(orvo::test::read_file(folder / "agent.json")), def);
    // Skips other events until the update arrives. The assertion ends the test on a timeout,
    // before the empty pointer could be used.
    for (;;) {
        auto item = rx.recv_for(2s);
        auto* e = std::get_if<HubEventPtr>(&item);
        ASSERT_TRUE(e) << "no agent_updated";
        if ((*e)->type != "agent_updated") continue;
        EXPECT_EQ((*e)->data, json({{"agentId", id}, {"description", "sells"}, {"name", "Closer"}}));
        break;
    }
    EXPECT_EQ(listed("Closer")["id"], id);

    // The next start reads the folder back: the row keeps what the update stored.
    const auto updated_at = count("SELECT updated_at FROM agents WHERE id = ?1", {id});
    const std::string stored_definition = text("SELECT frontmatter FROM agents WHERE id = ?1", id);
    // Bringing the agents up again on the same home plays the part of a restart. Because the
    // folder matches the row, name, text, definition and update time must all stay as they were.
    state_.bring_up_agents(home_);
    EXPECT_EQ(text("SELECT frontmatter FROM agents WHERE id = ?1", id), stored_definition);
    EXPECT_EQ(text("SELECT name FROM agents WHERE id = ?1", id), "Closer");
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", id), stored);
    EXPECT_EQ(count("SELECT updated_at FROM agents WHERE id = ?1", {id}), updated_at);

    // An update with agentMd stores it as sent, even without front matter.
    ok_json(put("/agents/" + id, R"({"agentMd":"# plain"})"));
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", id), "# plain");
    // A text without a name does not clear the row's name.
    EXPECT_EQ(text("SELECT name FROM agents WHERE id = ?1", id), "Closer");
    // The next one without it gains a front matter.
    ok_json(put("/agents/" + id, R"({"description":"new"})"));
    // The new front matter is built from the row's name and the description just sent, both
    // quoted, and the old text follows after a blank line.
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", id),
              "---\nname: \"Closer\"\ndescription: \"new\"\n---\n\n# plain\n");

    EXPECT_EQ(put("/agents/nobody", "{}").status, 404);
    const auto bad = put("/agents/" + id, R"({"agentMd":"---\nname: [1]\n---\n"})");
    EXPECT_EQ(bad.status, 400);
    // The description from the last accepted update is still there after the refusal.
    EXPECT_EQ(text("SELECT description FROM agents WHERE id = ?1", id), "new");
}

TEST_F(AgentEditRoutesTest, UpdateRefreshesTheActiveEntry) {
    const std::string id = ok_json(post("/agents", R"({"blank":true})"))["agent"]["id"];
    ok_json(put("/agents/" + id, R"({"name":"Renamed","soul":"kind","rules":""})"));
    // Reads the in-memory entry directly, not through a route. The entry below is a reference into
    // this object, so it must stay in scope while the entry is used.
    auto agents = state_.agents().active->agents.read();
    const auto& entry = agents->at(id);
    EXPECT_EQ(entry.name, "Renamed");
    EXPECT_EQ(entry.soul, "kind");
    EXPECT_EQ(entry.rules, "");
    EXPECT_TRUE(entry.agent_md.find("name: \"Renamed\"") != std::string::npos) << entry.agent_md;
}

TEST_F(AgentEditRoutesTest, DuplicatesGetFreeNamesTheirBindingsAndSwitches) {
    // Two decoys for the rename: an indented name under author and a body line starting with name.
    // Both must come through the copy untouched, with only the top-level front matter line
    // changed.
    const std::string md = "---\nname: Researcher\nauthor:\n  name: Me\n---\nname: body line";
    const std::string id = ok_json(post("/agents", json{{"agentMd", md}}.dump()))["agent"]["id"];
    sql("UPDATE agents SET color = 'red', soul = 's' WHERE id = ?1", {id});
    // One binding is on with loosely spaced JSON, the other off with text that does not parse. The
    // copy keeps both switches, rewrites the first one's activities compactly with sorted keys and
    // stores null for the second.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active, activities) "
        "VALUES (?1, 'on', 'manual', '{}', 1, '[ {\"b\":1, \"a\":2} ]'), (?1, 'off', 'manual', '{}', 0, 'not json')",
        {id});
    // Three profiles over two plugins: the answer names each plugin once and in sorted order, cal
    // before mail, although mail is inserted first.
    sql("INSERT INTO plugin_account_profiles (id, agent_id, plugin_slug, account_label, config_dir, is_primary) "
        "VALUES ('p1', ?1, 'mail', 'a', '/x', 1), ('p2', ?1, 'mail', 'b', '/y', 0), ('p3', ?1, 'cal', 'c', '/z', 1)",
        {id});

    auto rx = state_.hub()->subscribe();
    const json copy = ok_json(post("/agents/" + id + "/duplicate", "{}"));
    EXPECT_EQ(copy["agent"]["name"], "Researcher (Copy)");
    EXPECT_EQ(copy["activated"], true);
    EXPECT_EQ(copy["needsAccountSetup"], json({"cal", "mail"}));
    const std::string copy_id = copy["agent"]["id"];
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", copy_id),
              "---\nname: \"Researcher (Copy)\"\nauthor:\n  name: Me\n---\nname: body line");
    EXPECT_EQ(text("SELECT color FROM agents WHERE id = ?1", copy_id), "red");
    EXPECT_EQ(text("SELECT soul FROM agents WHERE id = ?1", copy_id), "s");
    EXPECT_EQ(count("SELECT is_active FROM agent_workflows WHERE agent_id = ?1 AND binding_name = 'on'", {copy_id}), 1);
    EXPECT_EQ(count("SELECT is_active FROM agent_workflows WHERE agent_id = ?1 AND binding_name = 'off'", {copy_id}), 0);
    EXPECT_EQ(text("SELECT activities FROM agent_workflows WHERE agent_id = ?1 AND binding_name = 'on'", copy_id),
              R"([{"a":2,"b":1}])");
    EXPECT_EQ(text("SELECT activities FROM agent_workflows WHERE agent_id = ?1 AND binding_name = 'off'", copy_id),
              "<null>");
    EXPECT_TRUE(active(copy_id));
    EXPECT_TRUE(fs::exists(user_agents() / "Researcher (Copy)" / "AGENT.md"));
    EXPECT_EQ(events(rx), (std::vector<std::string>{"agent_installed", "agent_activated"}));

    // A name of nothing but spaces counts as not given, so the default is used, and since the
    // first copy holds it, the number 2 is added.
    EXPECT_EQ(ok_json(post("/agents/" + id + "/duplicate", R"({"name":"   "})"))["agent"]["name"],
              "Researcher (Copy) 2");
    EXPECT_EQ(ok_json(post("/agents/" + id + "/duplicate", R"({"name":" Fresh ","color":""})"))["agent"]["name"],
              "Fresh");
    // A taken name is refused here with 400, whereas creation answers 409 for the same clash. Case
    // is ignored in both.
    const auto taken = post("/agents/" + id + "/duplicate", R"({"name":"researcher"})");
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(body_json(taken)["error"], "validation error: an agent named \"researcher\" already exists");
    EXPECT_EQ(post("/agents/nobody/duplicate", "{}").status, 404);
}

// A new agent starts enabled, so the first toggle gives 0 and the second 1. The answer carries the
// flag as a number, not a boolean.
TEST_F(AgentEditRoutesTest, ToggleFlipsTheFlagAndAnswersTheRecord) {
    const std::string id = ok_json(post("/agents", json{{"agentMd", k_sales_md}}.dump()))["agent"]["id"];
    EXPECT_EQ(ok_json(post("/agents/" + id + "/toggle", ""))["agent"]["isEnabled"], 0);
    EXPECT_EQ(ok_json(post("/agents/" + id + "/toggle", ""))["agent"]["isEnabled"], 1);
    const auto missing = post("/agents/nobody/toggle", "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing)["error"], "not found");
}

TEST_F(AgentEditRoutesTest, ReloadTakesOverHandEditedFiles) {
    const std::string id = ok_json(post("/agents", json{{"agentMd", k_sales_md}}.dump()))["agent"]["id"];
    const fs::path folder = user_agents() / "Seller";
    // Creation leaves folder and row equal, so there is nothing to take over, and the answer has a
    // message in place of the reloaded list.
    EXPECT_EQ(ok_json(post("/agents/" + id + "/reload", "")), json({{"message", "Already in sync"}, {"ok", true}}));

    const json definition = {{"workflows",
                              {{"daily",
                                {{"trigger", {{"type", "schedule"}, {"cron", "0 9 * * 1-5"}}},
                                 {"activities", json::array({{{"id", "a"}, {"intent", "do it"}}})}}}}}};
    put_file(folder / "agent.json", definition.dump(2));
    const json reloaded = ok_json(post("/agents/" + id + "/reload", ""));
    // Lists only the files whose content was taken over, so the untouched AGENT.md is not in it.
    EXPECT_EQ(reloaded["reloaded"], json({"agent.json"}));
    EXPECT_EQ(reloaded["agent"]["id"], id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1 AND binding_name = 'daily'", {id}), 1);

    // A definition that does not read is left out; the AGENT.md edit is taken.
    put_file(folder / "agent.json", "{not json");
    put_file(folder / "AGENT.md", "---\nname: Seller\n---\nNew persona.");
    EXPECT_EQ(ok_json(post("/agents/" + id + "/reload", ""))["reloaded"], json({"AGENT.md"}));
    EXPECT_EQ(text("SELECT agent_md FROM agents WHERE id = ?1", id), "---\nname: Seller\n---\nNew persona.");
    // The daily binding survives the unreadable definition: a broken file does not count as an
    // empty one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id}), 1);

    // Removing the binding from the definition removes its row.
    put_file(folder / "agent.json", R"({"workflows":{}})");
    ok_json(post("/agents/" + id + "/reload", ""));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id}), 0);

    // A name that is no single path component has no folder.
    sql("INSERT INTO agents (id, name, description, agent_md, frontmatter) VALUES ('slash', 'a/b', '', '', '{}')");
    // This row exists, so the 404 comes from its name, which contains a slash. The next request
    // gets the same status for an id with no row.
    EXPECT_EQ(post("/agents/slash/reload", "").status, 404);
    EXPECT_EQ(post("/agents/nobody/reload", "").status, 404);
}

}  // namespace
}  // namespace orvo::server::test
