// The plugin routes over a real server on a real migrated database, with
// the scripted demo plugin copied into a private data directory: the list
// and the event catalogue, the settings with their masks, switching and
// removal, dependents, and the slug check every {slug} route makes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent_worker/agent_workers.h"
#include "plugin_routes_fixture.h"
#include "server/plugins/plugin_watchers.h"
#include "server/plugins/plugin_dependents.h"
#include "support/fake_hook.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty list is sent as an empty array with a total of 0, never as null or an error.
TEST_F(PluginRoutesTest, WithNoPluginsBothListsAreEmpty) {
    start();
    EXPECT_EQ(ok_json(get("/plugins")), json({{"plugins", json::array()}, {"total", 0}}));
    EXPECT_EQ(ok_json(get("/plugins/events")), json({{"events", json::array()}, {"total", 0}}));
}

TEST_F(PluginRoutesTest, TheDemoPluginIsListedWithItsEighteenMembers) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    json demo = listed("demo");
    ASSERT_TRUE(demo.is_object());
    // The count catches a member that is added or dropped, which the single checks below would
    // miss.
    EXPECT_EQ(demo.size(), 18u) << demo.dump();
    EXPECT_EQ(demo["version"], "1.2.0");
    EXPECT_EQ(demo["name"], "Demo");
    EXPECT_EQ(demo["source"], "user");
    EXPECT_EQ(demo["signatureStatus"], "unverified");
    EXPECT_EQ(demo["enabled"], true);
    EXPECT_EQ(demo["multiAccount"], true);
    EXPECT_EQ(demo["hasAuth"], true);
    EXPECT_EQ(demo["authType"], "oauth");
    EXPECT_EQ(demo["authLabel"], "Demo account");
    // Not of type "env": only the names without a value are credentials.
    EXPECT_EQ(demo["authEnvVars"], json::array({"DEMO_KEY"}));
    // The plugin needs DEMO_KEY, and no value is stored for it yet.
    EXPECT_EQ(demo["authKeysSet"], false);
    EXPECT_EQ(demo["eventCount"], 2);
    EXPECT_EQ(demo["hasEvents"], true);
    EXPECT_EQ(demo["updateAvailable"], nullptr);
    EXPECT_EQ(demo["setup"]["title"], "Set up Demo");
    EXPECT_EQ(demo["setup"]["steps"].size(), 2u);

    // The second row has the same id and a higher version but belongs to a skill. If the lookup
    // ignored the type, 9.9.9 could show up as the plugin's update.
    sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type, remote_version, update_available) "
        "VALUES ('demo', 'plugin', '2.0.0', 1), ('demo', 'skill', '9.9.9', 1)");
    // API_URL is a required field and has to be sent along; it is DEMO_KEY that turns authKeysSet
    // to true.
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://x","DEMO_KEY":"k"})").status, 200);
    demo = listed("demo");
    EXPECT_EQ(demo["authKeysSet"], true);
    EXPECT_EQ(demo["updateAvailable"], "2.0.0");
}

// Slugs "a" and "b" exist in both folders and are merged into one entry each, while "ab" and "a-b"
// differ only by the hyphen and so test the sorting.
TEST_F(PluginRoutesTest, OneEntryPerSlugInByteOrderWithRegistryDefaults) {
    write_plugin(user_dir(), "b", "1.0.0");
    write_plugin(user_dir(), "ab", "1.0.0");
    write_plugin(user_dir(), "a", "1.0.0", R"(,"description":"user copy","events":[{"name":"x","description":"d","command":"w"}])");
    // A release candidate of 2.0.0 still ranks above 1.0.0. Its empty events list and missing
    // description show which copy supplies the texts.
    write_plugin(installed_dir(), "a", "2.0.0-rc.1+b7", R"(,"events":[])");
    write_plugin(installed_dir(), "a-b", "1.0.0", R"(,"events":[{"name":"x","description":"e","command":"w","multiplexed":true}])");
    write_plugin(installed_dir(), "b", "1.0.0");
    // Only "ab" gets a registry row; the others show the defaults that apply without one.
    sql("INSERT INTO plugin_registry (id, name, plugin_type, display_name, slug, is_enabled, signature_status) "
        "VALUES ('qapp-ab', 'ab', 'qapp', 'ab', 'ab', 0, 'verified')");
    start();

    const json list = ok_json(get("/plugins"));
    std::vector<std::string> slugs;
    for (const auto& p : list["plugins"]) slugs.push_back(p["slug"]);
    // In byte order the hyphen (0x2D) comes before "b" (0x62), so "a-b" precedes "ab", and the
    // bare "a" precedes both as their prefix.
    EXPECT_EQ(slugs, (std::vector<std::string>{"a", "a-b", "ab", "b"}));
    EXPECT_EQ(list["total"], 4);

    // The newest version wins the source; the texts come from the user copy.
    const json a = list["plugins"][0];
    EXPECT_EQ(a["version"], "2.0.0-rc.1+b7");
    EXPECT_EQ(a["source"], "installed");
    EXPECT_EQ(a["description"], "user copy");
    // One event, from the user copy, although the version and source come from the installed copy,
    // whose list is empty.
    EXPECT_EQ(a["eventCount"], 1);
    // With equal versions the user folder wins.
    EXPECT_EQ(list["plugins"][3]["source"], "user");  // the same version in both folders

    const json ab = list["plugins"][2];
    EXPECT_EQ(ab["enabled"], false);
    EXPECT_EQ(ab["signatureStatus"], "verified");
    EXPECT_EQ(ab["hasAuth"], false);
    EXPECT_EQ(ab["authEnvVars"], json::array());
    // For a plugin without a sign-in the member is left out altogether; false would mean that keys
    // are needed but not set.
    EXPECT_FALSE(ab.contains("authKeysSet"));
    EXPECT_EQ(ab["multiAccount"], false);
    EXPECT_EQ(ab["setup"], nullptr);
    EXPECT_EQ(ab["eventCount"], 0);

    // The hyphen sorts before the full stop.
    const json events = ok_json(get("/plugins/events"));
    ASSERT_EQ(events["total"], 2);
    // Events are ordered by their whole source: "a-b.x" comes before "a.x" because "-" (0x2D) is
    // below "." (0x2E). The plugin list has the two the other way round.
    EXPECT_EQ(events["events"][0],
              json({{"description", "e"}, {"multiplexed", true}, {"name", "x"}, {"plugin", "a-b"}, {"source", "a-b.x"}}));
    EXPECT_EQ(events["events"][1]["source"], "a.x");
}

TEST_F(PluginRoutesTest, OnePluginsEventsAndAnUnknownSlug) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    const json events = ok_json(get("/plugins/demo/events"));
    EXPECT_EQ(events["plugin"], "demo");
    EXPECT_EQ(events["total"], 2);
    // Entries of a single plugin's list carry no plugin member, since the answer names the plugin
    // once at the top.
    EXPECT_EQ(events["events"][0],
              json({{"description", "A new message"}, {"multiplexed", true}, {"name", "message"},
                    {"source", "demo.message"}}));
    // A well-formed but unknown slug gets an empty list here and for dependents, whereas its
    // settings give 404.
    EXPECT_EQ(ok_json(get("/plugins/nope/events")),
              json({{"events", json::array()}, {"plugin", "nope"}, {"total", 0}}));
    EXPECT_EQ(ok_json(get("/plugins/nope/dependents")),
              json({{"agents", json::array()}, {"skills", json::array()}, {"total", 0}}));
}

TEST_F(PluginRoutesTest, EverySlugRouteRefusesASlugThatCouldLeaveThePluginFolders) {
    start();
    // One character over the limit. The last check of this test uses 128, the longest slug
    // accepted.
    const std::string too_long(129, 'a');
    // The escapes stand for a slash, a space and a backslash. The c_str() call gives all elements
    // of the braced list one type, which its deduction requires.
    for (const std::string slug : {"..", ".hidden", "-x", "a%2Fb", "a%20b", "a%5Cb", too_long.c_str()}) {
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/config"}, {"PUT", "/config"}, {"POST", "/toggle"}, {"DELETE", ""},
                 {"GET", "/events"}, {"GET", "/dependents"}}) {
            // The body "{}" lacks every required setting, so the slug message expected below also
            // shows that the slug is checked before the body.
            auto res = send(method, "/plugins/" + slug + path, "{}");
            EXPECT_EQ(res.status, 400) << method << " " << slug << path;
            // The server itself refuses a ".." segment before any route runs.
            if (slug == "..") continue;
            EXPECT_EQ(res.body, R"({"error":"validation error: invalid plugin slug"})") << method << " " << slug << path;
        }
    }
    // No such plugin exists, but a slug of allowed length passes the check and gets the empty
    // list.
    EXPECT_EQ(get("/plugins/" + std::string(128, 'a') + "/events").status, 200);
}

TEST_F(PluginRoutesTest, SettingsReadWithTheirMasks) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    // Reads the settings anew at each call and keys them by name, so checks after a change see
    // what the route returns now.
    auto values = [&] {
        std::map<std::string, json> out;
        const json config = ok_json(get("/plugins/demo/config"));
        for (const auto& item : config["config"]) out[item["key"]] = item["value"];
        return out;
    };
    const json config = ok_json(get("/plugins/demo/config"));
    EXPECT_EQ(config["plugin"], "demo");
    ASSERT_EQ(config["config"].size(), 4u);
    // REGION has no stored row, so its value is the manifest's default "eu".
    EXPECT_EQ(config["config"][2], json({{"default", "eu"}, {"description", "Data region"}, {"fieldType", "select"},
                                         {"key", "REGION"}, {"label", "Region"}, {"options", {"eu", "us"}},
                                         {"required", false}, {"secret", false}, {"value", "eu"}}));
    // A field without a default or options still has both members, set to null.
    EXPECT_EQ(config["config"][0]["default"], nullptr);
    EXPECT_EQ(config["config"][0]["options"], nullptr);

    // No rows: defaults, a secret default masked.
    auto v = values();
    EXPECT_EQ(v["API_URL"], "");
    EXPECT_EQ(v["API_TOKEN"], "");
    // The manifest gives this secret field a default. It is masked even though nothing is stored,
    // while the secret API_TOKEN, without a default, reads empty.
    EXPECT_EQ(v["SIGNING_KEY"], "********");

    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://x","API_TOKEN":"t0k","REGION":"us"})").status, 200);
    v = values();
    EXPECT_EQ(v["API_URL"], "https://x");
    EXPECT_EQ(v["API_TOKEN"], "********");
    EXPECT_EQ(v["REGION"], "us");
    // The prefix marks a value sealed by the encryptor; a plain field such as API_URL is stored as
    // sent.
    EXPECT_TRUE(stored("API_TOKEN").starts_with("enc:")) << stored("API_TOKEN");
    EXPECT_EQ(stored("API_URL"), "https://x");

    // A secret stored empty reads empty; one stored in clear while the field
    // was not secret is masked all the same.
    sql("UPDATE plugin_settings SET setting_value = '', is_secret = 1 WHERE setting_key = 'API_TOKEN'");
    // The mask means that a secret is set, so an empty one must not show it, whatever the row's
    // own flag says.
    EXPECT_EQ(values()["API_TOKEN"], "");
    sql("UPDATE plugin_settings SET setting_value = 'plain', is_secret = 0 WHERE setting_key = 'API_TOKEN'");
    // Masking follows the field's declaration in the manifest. The row says is_secret = 0, and
    // going by that alone would show "plain" to the interface.
    EXPECT_EQ(values()["API_TOKEN"], "********");

    EXPECT_EQ(get("/plugins/nope/config").status, 404);
    EXPECT_EQ(body_json(get("/plugins/nope/config")), json({{"error", "not found"}}));
}

TEST_F(PluginRoutesTest, AMissingRequiredSettingWritesNothing) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    // Both values sent are acceptable by themselves; only the absent API_URL makes the request
    // fail.
    auto res = put("/plugins/demo/config", R"({"API_TOKEN":"t0k","REGION":"us"})");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(body_json(res), json({{"error", "validation error: missing required config field: API_URL"}}));
    // The required fields are checked before the first write, so neither of the two values sent is
    // left in the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE setting_key IN ('API_TOKEN', 'REGION')"), 0);
    // The running environment stays untouched too, so it cannot differ from the table after a
    // refusal.
    EXPECT_TRUE(plugins_->env_overrides("demo").empty());

    // Presence is enough: an empty text passes and is stored.
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":""})").status, 200);
    EXPECT_EQ(stored("API_URL"), "");
    EXPECT_EQ(put("/plugins/nope/config", R"({"API_URL":"x"})").status, 404);
    // A number where text is expected fails the shape check with 422, before any rule about the
    // settings applies.
    EXPECT_EQ(put("/plugins/demo/config", R"({"API_URL":1})").status, 422);
}

TEST_F(PluginRoutesTest, SavedValuesBecomeTheEnvironmentAndTheMaskKeepsTheSecret) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    ASSERT_EQ(put("/plugins/demo/config",
                  R"({"API_URL":"https://x","API_TOKEN":"t0k","DEMO_KEY":"k1","OTHER":"skipped"})")
                  .status,
              200);
    // The environment holds the secrets in clear, as the plugin's commands need them, while the
    // table holds them sealed. OTHER is dropped without an error.
    EXPECT_EQ(plugins_->env_overrides("demo"),
              (qapp::EnvMap{{"API_TOKEN", "t0k"}, {"API_URL", "https://x"}, {"DEMO_KEY", "k1"}}));
    // A sign-in variable is always stored sealed; an undeclared member not at all.
    EXPECT_TRUE(stored("DEMO_KEY").starts_with("enc:"));
    EXPECT_EQ(stored("OTHER"), "(none)");

    // The form sent back as read: the secret stays, a changed value moves,
    // an emptied one leaves the environment.
    const std::string sealed = stored("API_TOKEN");
    // The mask stands for "unchanged". Stored as a value, it would replace the token by eight
    // asterisks the first time a user saved the form without touching it.
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://y","API_TOKEN":"********","DEMO_KEY":""})").status,
              200);
    EXPECT_EQ(stored("API_TOKEN"), sealed);
    EXPECT_EQ(plugins_->env_overrides("demo"), (qapp::EnvMap{{"API_TOKEN", "t0k"}, {"API_URL", "https://y"}}));
    // The emptied setting keeps its row with an empty value; it is only left out of the
    // environment.
    EXPECT_EQ(stored("DEMO_KEY"), "");
    // Saving again updates the existing row and does not add a second one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE setting_key = 'API_URL'"), 1);
}

TEST_F(PluginRoutesTest, AFailedSaveLeavesEveryValueAsItWas) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    // The first save creates the rows. The trigger below fires only on updates, so the second save
    // is the one that meets it.
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://x","REGION":"eu"})").status, 200);
    // Writes of REGION fail from now on; API_URL is written before it.
    sql("CREATE TRIGGER no_region BEFORE UPDATE ON plugin_settings WHEN NEW.setting_key = 'REGION' "
        "BEGIN SELECT RAISE(ABORT, 'region is locked'); END");
    auto res = put("/plugins/demo/config", R"({"API_URL":"https://changed","REGION":"us"})");
    EXPECT_EQ(res.status, 500);
    // The database's own message is passed on in the answer.
    EXPECT_NE(body_json(res)["error"].get<std::string>().find("region is locked"), std::string::npos) << res.body;
    // API_URL had already been written when REGION failed, so the old value shows that the whole
    // save is one transaction and was rolled back.
    EXPECT_EQ(stored("API_URL"), "https://x");
    EXPECT_EQ(plugins_->env_overrides("demo"), (qapp::EnvMap{{"API_URL", "https://x"}, {"REGION", "eu"}}));
}

TEST_F(PluginRoutesTest, TheSwitchFlipsAndGivesARowlessPluginARowSwitchedOff) {
    orvo::test::install_demo_plugin(user_dir());
    start();
    // A plugin without a registry row counts as enabled, so its first switch has to create the row
    // with is_enabled = 0.
    EXPECT_EQ(ok_json(post("/plugins/demo/toggle", "")), json({{"enabled", false}, {"slug", "demo"}}));
    EXPECT_EQ(opt_int("SELECT is_enabled FROM plugin_registry WHERE slug = 'demo'"), 0);
    EXPECT_EQ(listed("demo")["enabled"], false);
    // An old time is forced in, because two switches within one clock tick could carry equal times
    // and hide a missing update.
    sql("UPDATE plugin_registry SET updated_at = 5 WHERE slug = 'demo'");
    EXPECT_EQ(ok_json(post("/plugins/demo/toggle", "")), json({{"enabled", true}, {"slug", "demo"}}));
    EXPECT_EQ(opt_int("SELECT is_enabled FROM plugin_registry WHERE slug = 'demo'"), 1);
    EXPECT_GT(*opt_int("SELECT updated_at FROM plugin_registry WHERE slug = 'demo'"), 5);
    EXPECT_EQ(listed("demo")["enabled"], true);
}

// The plugin is installed in both folders. If only one copy went, the next listing would find the
// other and the plugin would seem to come back.
TEST_F(PluginRoutesTest, RemovalTakesFoldersRowPreferenceAndHooks) {
    orvo::test::install_demo_plugin(user_dir());
    orvo::test::install_demo_plugin(installed_dir());
    // Two owners hook the same event, so the test can tell removing one plugin's hooks from
    // clearing the event.
    ASSERT_TRUE(hooks_->register_hook("agent.turn", "demo", std::make_shared<orvo::test::FakeHook>(), 10,
                                      qapp::HookKind::Action));
    ASSERT_TRUE(hooks_->register_hook("agent.turn", "other", std::make_shared<orvo::test::FakeHook>(), 20,
                                      qapp::HookKind::Action));
    start();
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://x"})").status, 200);
    sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type, remote_version) VALUES ('demo', 'plugin', '2')");

    EXPECT_EQ(ok_json(del("/plugins/demo")), json({{"message", "Plugin removed"}}));
    EXPECT_FALSE(fs::exists(user_dir() / "demo"));
    EXPECT_FALSE(fs::exists(installed_dir() / "demo"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE slug = 'demo'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_update_prefs WHERE artifact_id = 'demo'"), 0);
    // Asks for the hooks still registered for the event; only that of "other" may be left.
    const auto left = hooks_->check_hook_cooldown("agent.turn", qapp::HookKind::Action);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].app, "other");
    // The helper gives null for a slug that is not in the list.
    EXPECT_EQ(listed("demo"), nullptr);

    auto res = del("/plugins/demo");
    EXPECT_EQ(res.status, 404);  // an unknown plugin is the caller's
    EXPECT_EQ(body_json(res), json({{"error", "plugin 'demo' not found"}}));
}

// Everything from "@" on is cut, so "mail@^1.2" names "mail". The rest must match exactly and in
// the same case: a substring search would wrongly accept "gmail" and "mailer".
TEST(PluginDependents, ARequiredPluginIsNamedExactlyWithAnyVersionRangeLeftAside) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"mail", "mail", true},    {"mail@^1.2", "mail", true}, {"gmail", "mail", false},
        {"mailer", "mail", false}, {"Mail", "mail", false},     {"", "mail", false},
    };
    for (const auto& [required, slug, expected] : cases) {
        EXPECT_EQ(names_plugin(required, slug), expected) << required;
    }
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

TEST_F(PluginRoutesTest, SwitchingOffRestartsTheEnabledAgentsThatWatchThePluginByItsExactName) {
    orvo::test::install_demo_plugin(user_dir());
    // Adds an agent together with one active workflow. Only the agent's own switch varies, so a
    // disabled agent here still has an active watch.
    auto add_agent = [&](const std::string& id, bool enabled, const std::string& type, const std::string& config) {
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, is_enabled) "
            "VALUES (?1, 'user', ?1, 'd', '# A', '{}', ?2)",
            {id, static_cast<std::int64_t>(enabled)});
        sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) "
            "VALUES (?1, 'b', ?2, ?3, 1)",
            {id, type, config});
    };
    // Of these five only the first uses the plugin through a watch. "demo2" would match a prefix
    // search, a heartbeat that merely mentions the plugin is not a watch, and a disabled agent is
    // passed over.
    add_agent("watcher", true, "watch", R"({"plugin":"demo","command":"watch message"})");
    add_agent("longer-name", true, "watch", R"({"plugin":"demo2","command":"watch message"})");
    add_agent("other-trigger", true, "heartbeat", R"({"plugin":"demo"})");
    add_agent("disabled", false, "watch", R"({"plugin":"demo","command":"watch message"})");
    add_agent("channel-user", true, "heartbeat", "{}");
    // A channel binding counts as use as well, but only while it is enabled: "channel-user"
    // qualifies through this row, and the binding of "other-trigger" below is switched off.
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES ('channel-user', 'demo', 1, '{}')");
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES ('other-trigger', 'demo', 0, '{}')");
    agent::worker::WorkerServices services;
    services.store = store_;
    // Stands in for starting a run, so a worker that triggers gets an id back and no real agent
    // runs.
    services.start_run = [](agent::worker::TriggeredRun) -> std::expected<std::string, std::string> { return "run"; };
    auto workers = std::make_shared<agent::worker::AgentWorkers>(services);
    PluginsRoutes routes{plugins_, store_, &encryptor_};
    routes.hooks = hooks_;
    // The switch restarts agents through this member, so the test shares the object and can ask it
    // afterwards which workers exist.
    routes.workers = workers;
    register_plugins_handlers(routes, parts_.api);
    serve();

    // Checked before the switch, so a wrong choice of agents can be told apart from a failed
    // restart.
    EXPECT_EQ(agents_using_plugin(*store_, "demo"), (std::vector<std::string>{"watcher", "channel-user"}));
    // The plugin has no registry row yet, so this first switch turns it off.
    ASSERT_EQ(ok_json(post("/plugins/demo/toggle", ""))["enabled"], false);
    // No worker was started before the switch, so those found now come from its restart.
    EXPECT_TRUE(workers->has_worker("watcher"));
    EXPECT_TRUE(workers->has_worker("channel-user"));
    for (const char* id : {"longer-name", "other-trigger", "disabled"}) EXPECT_FALSE(workers->has_worker(id)) << id;
    // The restarted workers are still running and use the store and services made here, so they
    // are stopped before these go out of scope.
    workers->stop_all();
}

}  // namespace
}  // namespace orvo::server::test
