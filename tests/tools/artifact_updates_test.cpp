// Artifact update checks and their application over a fake cloud: newer
// versions found, recorded and announced, notifications once per version,
// updates applied (or failed with the old version left in place), and the
// kinds this build does not update.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud_install_fixture.h"
#include "comm/cloud/cloud_client.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/store.h"
#include "support/eventually.h"
#include "support/frame_schema.h"
#include "tools/install/code_installer.h"
#include "tools/install/updates_apply.h"
#include "tools/install/updates_check.h"
#include "tools/install/updates_task.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

using install_testing::json_reply;

std::string read(const fs::path& p) { return install_testing::read_text(p); }

// The version goes both into the version field and into the markdown body, so a test can tell from
// SKILL.md alone which release was written to disk.
json detail(const std::string& version) {
    return {{"id", "sk1"},
            {"name", "Web Search"},
            {"slug", "web-search"},
            {"version", version},
            {"description", "Finds pages"},
            {"contentMd", "---\nname: web-search\ndescription: Finds pages\n---\nVersion " + version + "\n"}};
}

// The tests share one services object and one event log. A usual test links the store, installs
// the skill at 1.2.0, scripts the cloud's next replies, runs a check or an apply, and then
// compares the emitted events, the tracking row and the files under the skills root.
struct ArtifactUpdates : install_testing::CloudInstallFixture {
    ArtifactUpdateServices services;
    // Event type and payload in the order they were emitted. Tests clear it between phases, so an
    // exact comparison covers just the step that came last.
    std::vector<std::pair<std::string, json>> events;

    ArtifactUpdates() {
        services.install = {.store = store, .api_base_url = cloud.base_url(), .skills_root = tmp / "orvo/skills"};
        // Every event is held against the frame schema before it is logged, so a payload of the
        // wrong shape fails whichever test caused it, even one that looks only at the types. The
        // tests that need another sink replace this callback.
        services.install.events = [this](std::string_view type, const json& data) {
            EXPECT_EQ(orvo::test::frame_issues(std::string(type), data), "") << type << " " << data.dump();
            events.emplace_back(std::string(type), data);
        };
        // No pause, so the checks here spend no real time on it.
        services.pause = std::chrono::milliseconds(0);
    }
    // Tests script one reply for each fetch they expect. A check needs one and an apply fetches
    // the detail again, so a check that also applies the update needs two.
    void script_detail(const json& d, int times = 1) {
        for (int i = 0; i < times; ++i) cloud.script("GET", "/api/v1/skills/sk1", json_reply(200, d));
    }
    // The skill as a code install leaves it: version 1.2.0, code and id recorded.
    void install_skill() {
        // The cloud's replies have to be in place before the installer runs, since it redeems the
        // code, reads the detail and looks for a package in one call.
        script_redeem_and_detail(detail("1.2.0"));
        script_no_package();
        auto outcome = run_code_installer(services.install, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
        // A failed ASSERT returns from this helper only. The test that called it goes on, and its
        // later expectations fail as well.
        ASSERT_TRUE(outcome) << outcome.error().message();
    }
    // Finds a tracking row by id and type together. The pending updates are searched first and the
    // full list second, so a row is found whether or not it has an update waiting. When neither
    // holds it, the failure is recorded and an empty row returned, which lets the test run on
    // without a crash.
    db::ArtifactUpdatePref pref(const std::string& id, const std::string& type) {
        auto rows = db::list_available_artifact_updates(*store);
        if (rows)
            for (auto& r : *rows)
                if (r.artifact_id == id && r.artifact_type == type) return r;
        auto all = db::list_artifact_update_prefs(*store);
        if (all)
            for (auto& r : *all)
                if (r.artifact_id == id && r.artifact_type == type) return r;
        ADD_FAILURE() << "no tracking row " << id;
        return {};
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
    // status and detail of every history row, oldest first.
    std::vector<std::pair<std::string, std::string>> history() {
        auto conn = store->get_conn();
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_TRUE(conn);
        auto rows = (*conn)->query_all("SELECT status, detail FROM artifact_update_history ORDER BY id", {},
                                       [](const db::Row& r) -> db::DbResult<std::pair<std::string, std::string>> {
                                           // Both columns are read before either is checked, and
                                           // the first error found ends the query, so a row that
                                           // cannot be read is never passed on half filled.
                                           auto a = r.get_string(0);
                                           auto b = r.get_string(1);
                                           if (!a) return std::unexpected(a.error());
                                           if (!b) return std::unexpected(b.error());
                                           return std::pair{*a, *b};
                                       });
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<std::pair<std::string, std::string>>{};
    }
    // The client is built from the settings in the store, which is why tests call link() first. On
    // failure it records the error and returns null, so callers assert on the pointer before they
    // dereference it.
    std::shared_ptr<comm::CloudClient> client() {
        auto c = comm::cloud_client_from_settings(*store, cloud.base_url());
        EXPECT_TRUE(c) << (c ? "" : c.error().text());
        return c ? *c : nullptr;
    }
};

TEST_F(ArtifactUpdates, ANewerSkillIsRecordedAnnouncedAndNotifiedOncePerVersion) {
    link();
    install_skill();
    events.clear();
    // Two replies, one for each of the two checks below. The version also tests the comparison: as
    // text "1.10.0" sorts before "1.2.0", but as numbers 10 is greater than 2, so an update must
    // be found.
    script_detail(detail("1.10.0"), 2);
    ASSERT_TRUE(check_artifact_updates(services));
    EXPECT_EQ(types(), (std::vector<std::string>{"artifact_updates_available", "notification_created"}));
    EXPECT_EQ(events[0].second, (json{{"count", 1},
                                      {"updates",
                                       {{{"id", "sk1"},
                                         {"name", "Web Search"},
                                         {"type", "skill"},
                                         {"localVersion", "1.2.0"},
                                         {"remoteVersion", "1.10.0"}}}}}));
    // The notification id is made of the kind, the artifact's id and the remote version. The same
    // version therefore leads to the same row again, while a later version would get an id of its
    // own.
    EXPECT_EQ(events[1].second["id"], "artifact-update:skill:sk1:1.10.0");
    EXPECT_EQ(events[1].second["body"], "Web Search 1.2.0 → 1.10.0 is available. Review it in Settings → Updates.");
    auto row = pref("sk1", "skill");
    EXPECT_EQ(row.update_available, 1);
    EXPECT_EQ(row.remote_version, "1.10.0");

    // A second check announces it again; the notification row stays one.
    events.clear();
    ASSERT_TRUE(check_artifact_updates(services));
    EXPECT_EQ(types(), (std::vector<std::string>{"artifact_updates_available", "notification_created"}));
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    // The count is taken in the table because the events cannot show it: notification_created is
    // emitted by both checks.
    auto count = (*conn)->query_one("SELECT COUNT(*) FROM notifications WHERE id = 'artifact-update:skill:sk1:1.10.0'",
                                    {}, [](const db::Row& r) { return r.get_i64(0); });
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}

TEST_F(ArtifactUpdates, VersionsThatAreNotNewerChangeNothing) {
    link();
    install_skill();
    // The remote versions are, in turn, equal, lower, a prerelease of the installed version, which
    // ranks below its release, and empty. None of them may count as newer than 1.2.0.
    for (const char* remote : {"1.2.0", "1.0.0", "1.2.0-beta", ""}) {
        SCOPED_TRACE(remote);
        events.clear();
        script_detail(detail(remote));
        ASSERT_TRUE(check_artifact_updates(services));
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(pref("sk1", "skill").update_available, 0);
        // The rejected version must not be stored either, so the row looks as if the cloud had
        // offered nothing.
        EXPECT_EQ(pref("sk1", "skill").remote_version, "");
    }
}

TEST_F(ArtifactUpdates, NotLinkedChecksNothing) {
    // The row is written directly, so there is something to check and the missing link alone
    // explains the silence. The check still succeeds: being unlinked is no error, and no request
    // goes out.
    ASSERT_TRUE(db::record_artifact_local_version(*store, "sk1", "skill", "1.2.0"));
    ASSERT_TRUE(check_artifact_updates(services));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ArtifactUpdates, ApplyingASkillUpdateKeepsItsNameAndCodeAndDropsTheOldVersion) {
    link();
    install_skill();
    script_detail(detail("1.10.0"));
    ASSERT_TRUE(check_artifact_updates(services));
    events.clear();
    // The apply does not reuse what the check fetched, so the detail is scripted a second time,
    // together with the answer that there is no package.
    script_detail(detail("1.10.0"));
    script_no_package();
    auto c = client();
    ASSERT_TRUE(c);
    apply_artifact_update(services, *c, pref("sk1", "skill"));
    ASSERT_EQ(types(), (std::vector<std::string>{"artifact_update_applied"}));
    EXPECT_EQ(events[0].second, (json{{"id", "sk1"}, {"type", "skill"}, {"version", "1.10.0"}}));
    const fs::path dir = tmp / "orvo/skills/web-search";
    EXPECT_EQ(read(dir / "SKILL.md"), detail("1.10.0")["contentMd"].get<std::string>());
    auto manifest = json::parse(read(dir / "manifest.json"));
    // The detail reply holds no code, so this value can only have been carried over from the
    // earlier install.
    EXPECT_EQ(manifest["code"], "SKIL-ABCD-EF12");
    EXPECT_EQ(manifest["name"], "Web Search");
    EXPECT_EQ(manifest["version"], "1.10.0");
    EXPECT_EQ(read(dir / ".artifact_id"), "sk1");
    // Nothing else is left in the skills folder: no copy, nothing set aside.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(tmp / "orvo/skills")) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, (std::vector<std::string>{"web-search"}));
    auto row = pref("sk1", "skill");
    // A successful apply moves the local version up to the remote one and clears the pending flag.
    // Were the flag to stay, the same update would still be listed as available.
    EXPECT_EQ(row.local_version, "1.10.0");
    EXPECT_EQ(row.update_available, 0);
    EXPECT_EQ(history(), (std::vector<std::pair<std::string, std::string>>{{"applied", ""}}));
}

TEST_F(ArtifactUpdates, AFailedUpdateLeavesTheInstalledSkillAndStaysPending) {
    link();
    install_skill();
    script_detail(detail("1.10.0"));
    ASSERT_TRUE(check_artifact_updates(services));
    const fs::path dir = tmp / "orvo/skills/web-search";
    const std::string before = read(dir / "SKILL.md");
    // The check has just set the pending flag. It is cleared here so that the 1 expected at the
    // end proves that the failed apply sets it, and not that it was left over from the check.
    ASSERT_TRUE(db::clear_artifact_update_available(*store, "sk1", "skill"));
    events.clear();
    cloud.script("GET", "/api/v1/skills/sk1", json_reply(500, {{"error", "down"}}));
    auto c = client();
    ASSERT_TRUE(c);
    auto row = pref("sk1", "skill");
    apply_artifact_update(services, *c, row);
    ASSERT_EQ(types(), (std::vector<std::string>{"artifact_update_failed"}));
    EXPECT_EQ(events[0].second["id"], "sk1");
    EXPECT_EQ(events[0].second["type"], "skill");
    // The error has to name the step that failed. Just that part is matched, which leaves the
    // wording of the HTTP error free to change.
    EXPECT_NE(events[0].second["error"].get<std::string>().find("fetch skill detail"), std::string::npos)
        << events[0].second.dump();
    EXPECT_EQ(read(dir / "SKILL.md"), before);
    EXPECT_EQ(json::parse(read(dir / "manifest.json"))["version"], "1.2.0");
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(tmp / "orvo/skills")) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, (std::vector<std::string>{"web-search"}));
    EXPECT_EQ(pref("sk1", "skill").update_available, 1);
    EXPECT_EQ(pref("sk1", "skill").local_version, "1.2.0");
    // One row in all: neither the install nor the check writes history, only the attempt to apply.
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].first, "failed");
}

TEST_F(ArtifactUpdates, KindsThatCannotBeUpdatedHereFailWithTheirText) {
    link();
    auto c = client();
    ASSERT_TRUE(c);
    struct Case {
        const char* type;
        const char* id;
        std::string error;
    };
    // An app is looked up as an agent, which is why its error speaks of agent a1. The theme's text
    // contains its own type, and the plugin and connector cases fail because this build has no
    // updater for them.
    const Case cases[] = {
        {"app", "a1", "agent a1 not found"},
        {"theme", "t1", "updates for 'theme' artifacts aren't supported yet"},
        {"agent", "missing", "agent missing not found"},
        {"plugin", "gmail", "plugins are not available in this build"},
        {"connector", "c1", "MCP connections are not available in this build"},
    };
    // The connector's detail is scripted so that its fetch succeeds and the expected text is about
    // the build and not about a failed request.
    cloud.script("GET", "/api/v1/skills/c1", json_reply(200, {{"id", "c1"}, {"manifest", {{"mcpServers", json::object()}}}}));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        events.clear();
        // The stored row is needed for the last expectation of the loop, which reads the pending
        // flag back from the database. The row passed to the apply is built by hand and carries
        // the remote version.
        ASSERT_TRUE(db::record_artifact_local_version(*store, k.id, k.type, "1.0.0"));
        db::ArtifactUpdatePref row{.artifact_id = k.id, .artifact_type = k.type, .local_version = "1.0.0",
                                   .remote_version = "2.0.0"};
        apply_artifact_update(services, *c, row);
        ASSERT_EQ(types(), (std::vector<std::string>{"artifact_update_failed"}));
        EXPECT_EQ(events[0].second, (json{{"id", k.id}, {"type", k.type}, {"error", k.error}}));
        EXPECT_EQ(pref(k.id, k.type).update_available, 1);
    }
    // A plugin updater given: its slug and the registry's name (the slug
    // itself when the plugin is not registered).
    std::vector<std::string> calls;
    services.updaters.plugin = [&](std::string_view id, std::string_view name) -> std::expected<void, InstallError> {
        calls.push_back(std::string(id) + "/" + std::string(name));
        return {};
    };
    events.clear();
    apply_artifact_update(services, *c, {.artifact_id = "gmail", .artifact_type = "plugin", .remote_version = "2.0.0"});
    EXPECT_EQ(calls, (std::vector<std::string>{"gmail/gmail"}));
    EXPECT_EQ(types(), (std::vector<std::string>{"artifact_update_applied"}));
    // The loop left this plugin recorded at 1.0.0. The successful apply replaces that with the
    // remote version of the row it was given.
    EXPECT_EQ(pref("gmail", "plugin").local_version, "2.0.0");
}

// An applied agent update is followed by the agent's hook (an app's
// sidecar is relaunched there); a failed one, or another kind, is not.
TEST_F(ArtifactUpdates, AnAppliedAgentUpdateCallsTheAgentHook) {
    link();
    auto c = client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(db::create_agent(*store, "ag1", std::nullopt, "Agent One", "", "", "{}", std::nullopt, std::nullopt));
    std::vector<std::string> updated;
    services.agent_updated = [&](std::string_view id) { updated.emplace_back(id); };
    // The updater captures this flag by reference, so the same callback fails on the first call
    // and succeeds once the flag is cleared.
    bool fail = true;
    services.updaters.agent = [&](std::string_view, std::string_view) -> std::expected<void, InstallError> {
        if (fail) return std::unexpected(InstallError::failed("no package"));
        return {};
    };
    // This update succeeds, so the empty list after it shows that the hook depends on the kind and
    // not just on success.
    services.updaters.plugin = [](std::string_view, std::string_view) -> std::expected<void, InstallError> {
        return {};
    };
    const db::ArtifactUpdatePref agent_row{.artifact_id = "ag1", .artifact_type = "agent", .remote_version = "2.0.0"};
    apply_artifact_update(services, *c, agent_row);
    EXPECT_TRUE(updated.empty());
    apply_artifact_update(services, *c, {.artifact_id = "gmail", .artifact_type = "plugin", .remote_version = "2.0.0"});
    EXPECT_TRUE(updated.empty());
    fail = false;
    apply_artifact_update(services, *c, agent_row);
    EXPECT_EQ(updated, std::vector<std::string>{"ag1"});
    // An app is updated as the agent it is, and its hook relaunches it.
    ASSERT_TRUE(db::create_agent(*store, "app1", std::nullopt, "App One", "", "", "{}", std::nullopt, std::nullopt));
    apply_artifact_update(services, *c, {.artifact_id = "app1", .artifact_type = "app", .remote_version = "2.0.0"});
    EXPECT_EQ(updated, (std::vector<std::string>{"ag1", "app1"}));
}

TEST_F(ArtifactUpdates, OnlySkillsWithStrictNewerVersionsUpdateUnasked) {
    link();
    install_skill();
    ASSERT_TRUE(db::set_artifact_auto_update(*store, "sk1", "skill", true));
    // The connector's local "1.0" differs from the remote "1.0.0" scripted below, which is enough
    // to report an update but not to apply it, even though auto update is on for it too.
    ASSERT_TRUE(db::record_artifact_local_version(*store, "c1", "connector", "1.0"));
    ASSERT_TRUE(db::set_artifact_auto_update(*store, "c1", "connector", true));
    // One reply serves the check and the other the apply that follows within the same call. The
    // connector gets a single reply because it is only checked.
    script_detail(detail("1.10.0"), 2);
    script_no_package();
    cloud.script("GET", "/api/v1/skills/c1", json_reply(200, {{"id", "c1"}, {"name", "Conn"}, {"version", "1.0.0"}}));
    ASSERT_TRUE(check_artifact_updates(services));
    // The connector (whose "1.0" is no version: an update by difference)
    // waits for the user; the skill is applied.
    EXPECT_EQ(types(), (std::vector<std::string>{"artifact_updates_available", "notification_created",
                                                 "artifact_update_applied"}));
    // The one notification belongs to the connector. The skill, being applied straight away,
    // raises none.
    EXPECT_EQ(events[1].second["id"], "artifact-update:connector:c1:1.0.0");
    EXPECT_EQ(pref("sk1", "skill").local_version, "1.10.0");
    EXPECT_EQ(pref("c1", "connector").update_available, 1);
}

TEST_F(ArtifactUpdates, TheTaskChecksAfterItsFirstWaitAndStopsAtOnce) {
    link();
    ASSERT_TRUE(db::record_artifact_local_version(*store, "sk1", "skill", "1.2.0"));
    script_detail(detail("1.10.0"));
    // The counter is atomic because the callback may run on the task's thread while the test
    // polls. The fixture's own event log has no lock, so it is replaced before the task starts.
    std::atomic<int> announced = 0;
    services.install.events = [&](std::string_view type, const json&) {
        if (type == "artifact_updates_available") ++announced;
    };
    auto task = ArtifactUpdateTask::start(services, std::chrono::milliseconds(0));
    EXPECT_TRUE(test::eventually([&] { return announced == 1; }));
    task->stop();  // in the hour's wait
    EXPECT_EQ(artifact_update_interval(*store), std::chrono::hours(6));
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec_batch(
        "UPDATE settings SET auto_update_artifacts = '{\"agents\":true,\"skills\":true,\"plugins\":true,"
        "\"checkIntervalHours\":0}' WHERE id = 1"));
    // A stored interval of 0 is raised to one hour. Without settings, as above, and with the key
    // left out, as below, it is six hours.
    EXPECT_EQ(artifact_update_interval(*store), std::chrono::hours(1));
    ASSERT_TRUE((*conn)->exec_batch("UPDATE settings SET auto_update_artifacts = '{\"agents\":true}' WHERE id = 1"));
    conn->release();
    EXPECT_EQ(artifact_update_interval(*store), std::chrono::hours(6));
    // With the same settings text the interval falls back to its default, while the check reports
    // a failure.
    EXPECT_FALSE(check_artifact_updates(services));
}

}  // namespace
}  // namespace orvo::tools
