// Agent and app codes installed over a fake cloud: the content-only agent,
// the signed package, a package that fails its check or lacks AGENT.md
// (the earlier install left as it was), slugs that are not one folder
// name, the agents endpoint answering for another artifact, a reinstall
// and the post-install setup (version, settings, bindings once, activation).
#include <gtest/gtest.h>

#include <filesystem>

#include "code_install_fixture.h"
#include "comm/cloud/cloud_client.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/entity_config_queries.h"
#include "qapp/agent/agent_records.h"
#include "support/eventually.h"
#include "support/frame_schema.h"
#include "support/qapp_packages.h"
#include "tools/install/install_tasks.h"
#include "tools/install/updates_apply.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::json_reply;
using testing::read_file;

constexpr const char* kCode = "AGNT-ABCD-EF12";

std::string read(const fs::path& p) { return read_file(p); }

// Counts the direct children of a folder and takes a missing folder as empty, so a check for 0
// entries in .staging holds whether the folder is empty or was never made.
std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Replaces the agent hooks of the install services with recorders, so a test can check which ran
// and in what order. A test scripts the cloud's replies, calls install(), then looks at the disk,
// the store and the recorded hooks. The hooks capture this and write straight into the members
// below.
struct AgentCodeInstall : testing::LinkedCloud {
    std::vector<std::string> calls;  // the hooks, in order
    // Binding writes have their own counter and never enter calls, so the expected call lists do
    // not show them.
    std::size_t binding_writes = 0;
    std::map<std::string, qapp::agent::WorkflowBinding> bindings;
    // The answer of setup_needs: with 0 an agent install goes on to activation, with 1 it ends as
    // needing sign-in and is not activated.
    std::size_t needs = 0;
    std::vector<std::pair<std::string, json>> events;

    AgentCodeInstall() {
        fs::create_directories(tmp / "orvo/agents");
        services.events = [this](std::string_view type, const json& data) { events.emplace_back(type, data); };
        services.agents.reload = [this] { calls.push_back("reload"); };
        services.agents.stop = [this](std::string_view id) { calls.push_back("stop " + std::string(id)); };
        // The assignment keeps the bindings of the latest call only, so a test sees what the last
        // install registered, not a sum of several.
        services.agents.register_bindings = [this](std::string_view, const qapp::agent::AgentConfig& config) {
            ++binding_writes;
            bindings = config.workflows;
        };
        services.agents.activate = [this](std::string_view id) { calls.push_back("activate " + std::string(id)); };
        // Reads needs when the hook is called, so a test may set it after the fixture has been
        // built.
        services.agents.setup_needs = [this](std::string_view) { return needs; };
        services.agents.refresh_apps = [this] { calls.push_back("refresh apps"); };
    }
    // The redeem names artifact a1 "My Agent"; the agents endpoint has
    // nothing, the skills endpoint answers `detail`.
    void script(const json& detail, const std::string& code = kCode) {
        // The agents path stays my-agent even when detail carries another slug, as in the
        // reinstall under my-agent-2. The skills path goes by the artifact id, so it does not
        // depend on the slug at all.
        cloud.script("POST", "/api/v1/codes/redeem", testing::redeemed("a1", "My Agent", "agent", code));
        cloud.script("GET", "/api/v1/agents/my-agent", json_reply(404, {{"error", "none"}}));
        cloud.script("GET", "/api/v1/skills/a1", json_reply(200, detail));
    }
    // The trailing * leaves the end of the download path open, so a test need not spell it out.
    void script_package(const std::string& bytes) {
        cloud.script("GET", "/api/v1/apps/a1/download/*",
                     test::ScriptedResponse::text(200, bytes, "application/octet-stream"));
    }
    // Uses the same code for either kind, so an app install runs against the very replies scripted
    // for an agent.
    std::expected<InstallOutcome, InstallError> install(qapp::InstallCodeKind kind = qapp::InstallCodeKind::Agent) {
        return run_code_installer(services, kind, kCode);
    }
    // A failed query and a missing row both come back as nullopt, so tests that read a field
    // assert on the row first.
    std::optional<db::AgentRow> row() const {
        auto r = db::get_agent(*store, "a1");
        return r && *r ? std::optional(**r) : std::nullopt;
    }
};

// The workflow name "daily" is what the binding checks look for. The same object is expected back,
// unchanged in content, in agent.json and in the row's frontmatter.
const json kTypeConfig = json::parse(R"({"workflows":{"daily":{"trigger":{"type":"schedule","cron":"daily"},
    "activities":[{"id":"a","intent":"sum up"}]}}})");

// The reply has neither a download URL nor a contentMd, so the installer builds AGENT.md itself:
// the description "Helps" serves both as a frontmatter line and as the body. The test then follows
// one install through files, row, settings, hooks and event.
TEST_F(AgentCodeInstall, AContentOnlyAgentIsWrittenStoredSetUpAndActivated) {
    script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "2.1.0"}, {"description", "Helps"},
            {"typeConfig", kTypeConfig}});
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->message, "Installed agent: My Agent");
    EXPECT_EQ(outcome->artifact_id, "a1");
    EXPECT_FALSE(outcome->needs_auth);

    const fs::path dir = tmp / "orvo/agents/my-agent/2.1.0";
    EXPECT_EQ(read(dir / "AGENT.md"), "---\nname: My Agent\ndescription: Helps\n---\nHelps\n");
    EXPECT_EQ(json::parse(read(dir / "agent.json")), kTypeConfig);
    // The manifest is compared as text, so its two-space indent, key order and missing final
    // newline all count.
    EXPECT_EQ(read(dir / "manifest.json"),
              "{\n  \"id\": \"a1\",\n  \"name\": \"My Agent\",\n  \"slug\": \"my-agent\",\n  \"type\": \"agent\",\n"
              "  \"version\": \"2.1.0\"\n}");
    // Nothing may stay behind in staging once the version folder is in place.
    EXPECT_EQ(entries(tmp / "orvo/.staging"), 0u);

    auto r = row();
    ASSERT_TRUE(r);
    // The kind column holds the install code itself, not the word "agent". The update test further
    // down relies on it surviving a reinstall.
    EXPECT_EQ(r->kind, kCode);
    EXPECT_EQ(r->name, "My Agent");
    EXPECT_EQ(json::parse(r->frontmatter), kTypeConfig);
    EXPECT_EQ(r->qapp_path, (tmp / "orvo/agents/my-agent/2.1.0").string());

    // The marketplace version is the one the update checks compare against.
    auto prefs = db::list_artifact_update_prefs(*store);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ((*prefs)[0].artifact_type, "agent");
    EXPECT_EQ((*prefs)[0].local_version, "2.1.0");
    // Every marketplace agent starts asking before its operations.
    auto settings = db::get_entity_config(*store, "agent", "a1");
    ASSERT_TRUE(settings && *settings);
    // The value_or turns an absent policy into JSON null, so the comparison fails with a readable
    // message instead of reading an empty optional.
    EXPECT_EQ(json::parse((*settings)->operation_policy.value_or("null")),
              json::parse(R"({"default":"approval","operations":{}})"));
    EXPECT_EQ((*settings)->learning_mode, "staged");

    EXPECT_EQ(binding_writes, 1u);
    EXPECT_TRUE(bindings.contains("daily"));
    // A first install has nothing to stop, and the app refresh belongs to app codes only. The
    // reload has to come before activate.
    EXPECT_EQ(calls, (std::vector<std::string>{"reload", "activate a1"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "agent_installed");
    EXPECT_EQ(events[0].second, (json{{"agentId", "a1"}, {"name", "My Agent"}}));
    // The event is also held against the frame schema, where an empty string means that no issue
    // was found.
    EXPECT_EQ(orvo::test::frame_issues(events[0].first, events[0].second), "");
}

TEST_F(AgentCodeInstall, ASignedPackageIsKeptAndUnpacked) {
    // The key built for "qapp-envelope" is the one the package check accepts. The archive inside
    // is a plain tar.gz; the envelope around it carries the signature.
    const std::string archive = test::make_tar_gz({{.name = "AGENT.md", .data = "---\nname: My Agent\n---\nFrom the package\n"}});
    const std::string package = test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"));
    script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "1.0.0"}, {"downloadUrl", "https://cdn.invalid/{platform}.qapp"}});
    script_package(package);
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The package is kept byte for byte beside its unpacked folder: 1.0.0.qapp next to 1.0.0/.
    EXPECT_EQ(read(tmp / "orvo/agents/my-agent/1.0.0.qapp"), package);
    EXPECT_EQ(read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md"), "---\nname: My Agent\n---\nFrom the package\n");
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->agent_md, "---\nname: My Agent\n---\nFrom the package\n");
    // The URL holding "{platform}" is never asked for.
    for (const auto& req : cloud.requests()) EXPECT_EQ(req.target.find("cdn.invalid"), std::string::npos);
}

// An earlier install of the agent, to see that a failed one leaves it.
struct EarlierAgent : AgentCodeInstall {
    // Installs 1.0.0 by the same route the tests exercise, then clears calls and events so that
    // they show only what the test's own install did. binding_writes is not reset. Moving
    // learningMode from the initial "staged" to "auto" stands for a user's choice, which lets a
    // later check tell kept settings from freshly written defaults.
    void SetUp() override {
        script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "1.0.0"}, {"description", "Old"}});
        ASSERT_TRUE(install());
        calls.clear();
        events.clear();
        ASSERT_TRUE(db::update_entity_config(*store, "agent", "a1", json{{"learningMode", "auto"}}));
    }
};

// The packages fail at two stages. The one without AGENT.md is properly signed, so it passes the
// check and is refused as incomplete; the bare tar.gz and the one signed with another key fail the
// check itself and are refused as packages, although they do hold an AGENT.md.
TEST_F(EarlierAgent, AFailedInstallLeavesTheEarlierOneAsItWas) {
    const auto before = row();
    const std::string old_md = read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md");
    const std::string no_agent_md = test::make_tar_gz({{.name = "README.md", .data = "x"}});
    const std::string signed_without = test::make_envelope(no_agent_md, test::TestSigner::build_key("qapp-envelope"));
    const std::string agent_md = test::make_tar_gz({{.name = "AGENT.md", .data = "evil"}});
    struct Case {
        const char* what;
        std::string package;
        // Only the start of the message is compared, so the detail that follows "package check
        // failed: " is left open.
        std::string error;
    };
    const std::vector<Case> cases{
        {"no AGENT.md", signed_without, "install agent 'My Agent': agent package for My Agent is incomplete: missing AGENT.md"},
        {"unsigned", agent_md, "install agent 'My Agent': extract agent package for My Agent: package check failed: "},
        {"other signer", test::make_envelope(agent_md, test::TestSigner(9)),
         "install agent 'My Agent': extract agent package for My Agent: package check failed: "},
    };
    // The cases share one fixture and one "before" state. That works because each failure has to
    // leave everything untouched, so a case that leaked something would also upset the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "2.0.0"}, {"downloadUrl", "/dl/a1.qapp"}});
        script_package(c.package);
        auto outcome = install();
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message().starts_with(c.error)) << outcome.error().message();
        EXPECT_EQ(read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md"), old_md);
        // Neither the unpacked 2.0.0 folder nor its kept package may appear, since either would be
        // a trace of a half-done install.
        EXPECT_FALSE(fs::exists(tmp / "orvo/agents/my-agent/2.0.0"));
        EXPECT_FALSE(fs::exists(tmp / "orvo/agents/my-agent/2.0.0.qapp"));
        EXPECT_EQ(entries(tmp / "orvo/.staging"), 0u);
        EXPECT_EQ(row(), before);
        // Not even a stop is allowed: the running agent is left alone until the new package has
        // been accepted.
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(EarlierAgent, AReinstallReplacesTheFolderStopsTheOldStateAndKeepsTheUsersSettings) {
    // The new version lives under another slug: the recorded folder goes.
    script({{"id", "a1"}, {"slug", "my-agent-2"}, {"version", "2.0.0"}, {"description", "New"}});
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The whole my-agent folder has to go, not just its 1.0.0, because the new version lives under
    // my-agent-2.
    EXPECT_FALSE(fs::exists(tmp / "orvo/agents/my-agent"));
    EXPECT_TRUE(fs::exists(tmp / "orvo/agents/my-agent-2/2.0.0/AGENT.md"));
    EXPECT_EQ(row()->description, "New");
    // The old state is stopped before the reload, so the agent is never reloaded while its earlier
    // run is still active.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a1", "reload", "activate a1"}));
    auto settings = db::get_entity_config(*store, "agent", "a1");
    ASSERT_TRUE(settings && *settings);
    // Still "auto": had the reinstall written the defaults again, this would read "staged".
    EXPECT_EQ((*settings)->learning_mode, "auto");
}

// An applied update installs the agent again with its setup; a package
// that fails leaves the installed version and its running state alone.
TEST_F(EarlierAgent, AnAppliedUpdateReinstallsWithItsSetupOrLeavesTheOldOne) {
    auto client = comm::cloud_client_from_settings(*store, cloud.base_url());
    ASSERT_TRUE(client) << client.error().text();
    // The update gets the same install services, so the fixture's hooks and event list record its
    // work too.
    const ArtifactUpdateServices updates{.install = services};
    const db::ArtifactUpdatePref pref{.artifact_id = "a1", .artifact_type = "agent", .local_version = "1.0.0",
                                     .remote_version = "2.0.0"};
    const auto before = row();
    const std::string old_md = read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md");
    // Like script() but without the redeem reply, since an update already knows its artifact id
    // and has no code to redeem.
    auto script_detail = [&](const json& detail) {
        cloud.script("GET", "/api/v1/agents/my-agent", json_reply(404, {{"error", "none"}}));
        cloud.script("GET", "/api/v1/skills/a1", json_reply(200, detail));
    };

    script_detail({{"id", "a1"}, {"slug", "my-agent"}, {"version", "2.0.0"}, {"downloadUrl", "/dl/a1.qapp"}});
    script_package(test::make_tar_gz({{.name = "AGENT.md", .data = "unsigned"}}));
    // The outcome is read from the events: the last one tells whether the update was applied or
    // failed. This first package is a bare archive without an envelope, so it is refused.
    apply_artifact_update(updates, **client, pref);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "artifact_update_failed");
    EXPECT_EQ(read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md"), old_md);
    EXPECT_FALSE(fs::exists(tmp / "orvo/agents/my-agent/2.0.0"));
    EXPECT_EQ(row(), before);
    EXPECT_TRUE(calls.empty());

    // Without this the failure event would still be at the front, where the next check expects
    // agent_installed.
    events.clear();
    script_detail({{"id", "a1"}, {"slug", "my-agent"}, {"version", "2.0.0"}, {"description", "New"},
                   {"typeConfig", kTypeConfig}});
    apply_artifact_update(updates, **client, pref);
    ASSERT_FALSE(events.empty());
    // The install announces itself first, and the update reports success only after it, so the
    // order front to back matters.
    EXPECT_EQ(events.front().first, "agent_installed");
    EXPECT_EQ(events.back().first, "artifact_update_applied");
    EXPECT_TRUE(fs::exists(tmp / "orvo/agents/my-agent/2.0.0/AGENT.md"));
    // Here the slug is unchanged, so only the old version's folder goes; the my-agent folder
    // itself stays and holds 2.0.0.
    EXPECT_FALSE(fs::exists(tmp / "orvo/agents/my-agent/1.0.0"));
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->description, "New");
    EXPECT_EQ(row()->kind, kCode);  // the row keeps the code it came from
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a1", "reload", "activate a1"}));
    EXPECT_TRUE(bindings.contains("daily"));
    auto settings = db::get_entity_config(*store, "agent", "a1");
    ASSERT_TRUE(settings && *settings);
    EXPECT_EQ((*settings)->learning_mode, "auto");
}

// An install says so on the tool event bus; it is registered in the bot's
// personal Kinn only when the user exposed the agent there, in the
// background work a shutdown awaits.
TEST_F(AgentCodeInstall, AnInstallIsAnnouncedOnTheBusAndRegisteredInTheKinnOnlyWhenExposed) {
    auto [tx, rx] = tool_event_bus();
    services.tool_events = std::make_shared<ToolEventSender>(tx);
    // Filters the cloud's request log afresh on each call, so it can be polled while background
    // work is still sending.
    auto kinn_requests = [this] {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.target.find("/kinns") != std::string::npos) out.push_back(r.method + " " + r.target);
        return out;
    };

    services.background = InstallTasks::create();
    script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "1.0.0"}, {"description", "Helps"}});
    ASSERT_TRUE(install());
    // Stopping waits for the background work, so the empty request list checked below is final and
    // not merely early.
    services.background->stop();
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->source, "agent.installed");
    EXPECT_EQ(event->origin, "install:agent:a1");
    EXPECT_EQ(event->payload.get(), (json{{"agent_id", "a1"}, {"name", "My Agent"}}));
    EXPECT_GT(event->timestamp, 0u);
    // One install puts exactly one event on the bus, so a second receive has to come back empty.
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(kinn_requests().empty());  // not exposed: nothing published

    ASSERT_TRUE(db::set_agent_kinn_exposed(*store, "a1", true));
    // The task set above has been stopped, so the second install gets a new one to run its
    // registration on.
    services.background = InstallTasks::create();
    script({{"id", "a1"}, {"slug", "my-agent"}, {"version", "1.1.0"}, {"description", "Helps"}});
    ASSERT_TRUE(install());
    auto registered = [&] {
        for (const auto& r : kinn_requests())
            if (r == "POST /api/v1/kinns/k1/agents") return true;
        return false;
    };
    // The registration runs in the background and may still be under way when install() returns,
    // so the test polls for it.
    EXPECT_TRUE(test::eventually(registered));
    services.background->stop();
    const auto requests = kinn_requests();
    ASSERT_FALSE(requests.empty());
    // Other requests under /kinns may come before it, but the registration has to be the last.
    EXPECT_EQ(requests.back(), "POST /api/v1/kinns/k1/agents");
    const auto& posted = cloud.requests();
    for (const auto& r : posted)
        if (r.target == "/api/v1/kinns/k1/agents") {
            EXPECT_EQ(json::parse(r.body)["name"], "My Agent");
        }
}

TEST_F(AgentCodeInstall, SlugsAndVersionsThatAreNotOneFolderNameAreRefused) {
    // Slug and version each become part of the path, so both are checked. "../evil" climbs out,
    // "a/b" makes two folders, ".." names the parent, and "/tmp/x" is absolute, which in
    // std::filesystem would replace the base path when joined with the / operator.
    for (const auto& [slug, version] : std::vector<std::pair<std::string, std::string>>{
             {"../evil", "1.0.0"}, {"a/b", "1.0.0"}, {"ok", ".."}, {"ok", "/tmp/x"}, {"..", "1.0.0"}}) {
        SCOPED_TRACE(slug + " " + version);
        script({{"id", "a1"}, {"slug", slug}, {"version", version}});
        auto outcome = install();
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message().find("not a single path component"), std::string::npos)
            << outcome.error().message();
        EXPECT_FALSE(fs::exists(tmp / "evil"));
        // Joined to orvo/agents, "../evil" would land exactly here; the check above covers one
        // level higher.
        EXPECT_FALSE(fs::exists(tmp / "orvo/evil"));
        EXPECT_EQ(entries(tmp / "orvo/agents"), 0u);
        EXPECT_FALSE(row());
    }
}

// The agents endpoint is asked by slug, and a slug may belong to another artifact. Its reply
// counts only if the id is a1; otherwise the skills reply, asked for by id, is used.
TEST_F(AgentCodeInstall, TheAgentsEndpointCountsOnlyForThisArtifact) {
    cloud.script("POST", "/api/v1/codes/redeem", testing::redeemed("a1", "My Agent", "agent", kCode));
    cloud.script("GET", "/api/v1/agents/my-agent",
                 json_reply(200, {{"id", "someone-else"}, {"slug", "my-agent"}, {"contentMd", "impostor"}}));
    cloud.script("GET", "/api/v1/skills/a1", json_reply(200, {{"id", "a1"}, {"slug", "my-agent"}, {"contentMd", "mine"}}));
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The reply gives no version, so the folder is 1.0.0, and a given contentMd is written as it
    // stands, with no frontmatter added.
    EXPECT_EQ(read(tmp / "orvo/agents/my-agent/1.0.0/AGENT.md"), "mine");
}

TEST_F(AgentCodeInstall, AnAgentWhosePluginsNeedSigningInIsInstalledButNotActivated) {
    needs = 1;
    script({{"id", "a1"}, {"slug", "my-agent"}, {"typeConfig", kTypeConfig}});
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->needs_auth);
    // The bindings are stored all the same; only the activation is held back.
    EXPECT_EQ(binding_writes, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"reload"}));
}

TEST_F(AgentCodeInstall, AnAppCodeIsAnAgentInstallWithTheAppsRefreshed) {
    needs = 1;
    script({{"id", "a1"}, {"slug", "my-agent"}});
    auto outcome = install(qapp::InstallCodeKind::App);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->message, "Installed app: My Agent");
    EXPECT_EQ(outcome->artifact_id, "a1");
    // The agent still has an open need here, but the outcome of an app install does not report it.
    EXPECT_FALSE(outcome->needs_auth);
    EXPECT_EQ(calls.back(), "refresh apps");

    // A failing agent install is the app's failure, unchanged.
    cloud.script("POST", "/api/v1/codes/redeem", json_reply(500, {{"error", "down"}}));
    // With the redeem failing and the product list empty, neither route finds the code. The error
    // keeps its install_agent prefix even for an app.
    cloud.script("GET", "/api/v1/products?type=agent", json_reply(200, {{"products", json::array()}}));
    auto failed = install(qapp::InstallCodeKind::App);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), std::string("install_agent: code not found: ") + kCode);
}

// The entry is found by its code and supplies the id and name that the redeem would have given;
// from there the install goes on as usual.
TEST_F(AgentCodeInstall, TheProductListStandsInForAFailedRedeem) {
    cloud.script("POST", "/api/v1/codes/redeem", json_reply(500, {{"error", "down"}}));
    cloud.script("GET", "/api/v1/products?type=agent",
                 json_reply(200, {{"results", {{{"code", kCode}, {"id", "a1"}, {"name", "My Agent"}}}}}));
    cloud.script("GET", "/api/v1/agents/my-agent", json_reply(404, {{"error", "none"}}));
    cloud.script("GET", "/api/v1/skills/a1", json_reply(200, {{"id", "a1"}, {"slug", "my-agent"}}));
    auto outcome = install();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->artifact_id, "a1");
}

}  // namespace
}  // namespace orvo::tools
