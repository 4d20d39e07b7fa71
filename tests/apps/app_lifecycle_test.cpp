// Starting and stopping apps with the real test sidecar: the running
// record, the hub events, the tools from agent.json, one start at a time
// per app, the relaunch after an update, and the start-up pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "agent/definitions/active_agents.h"
#include "apps/app_world.h"
#include "db/agent_queries.h"
#include "qapp/agent/agent_records.h"
#include "support/log_capture.h"
#include "tools/sidecar_tool/sidecar_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppFolder;
using test_support::AppWorld;

// Runs the lifecycle in process against real sidecars, with AppWorld supplying the store, hub and
// tools. A start leaves traces that must agree, namely the registry record, the hub event, the
// socket and pid files and the registered tools, and a stop must undo them. Reading the world's
// events uses them up, so a later read shows what happened since. The two tools here cover both
// ways of passing arguments: a get with a path parameter and a post without one.
constexpr std::string_view kEchoTools =
    R"({"tools":[{"name":"echo_tool","description":"echo","method":"get","path":"/echo/{id}"},)"
    R"({"name":"add_tool","description":"add","method":"post","path":"/tools/add"}]})";

// A missing path leaves the zeroed struct as it is and gives mode 0, which fails a comparison with
// 0600 instead of needing an error path.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

bool is_lower_hex_token(const std::string& t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(AppDirForAgent, PrefersTheInterfaceFolderAndSkipsBin) {
    // The parent of the interface folder wins even when the binary lies elsewhere. Without it the
    // binary's folder is taken, or the one above if that is bin. A bare name such as tool or ui
    // has no parent folder and gives nothing.
    const struct {
        std::optional<std::string> ui, binary;
        std::optional<fs::path> dir;
    } cases[] = {
        {"/a/app/ui", "/b/app/bin/tool", fs::path("/a/app")},
        {std::nullopt, "/b/app/bin/tool", fs::path("/b/app")},
        {std::nullopt, "/b/app/tool", fs::path("/b/app")},
        {std::nullopt, "tool", std::nullopt},
        {"ui", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        db::AgentRow row;
        row.app_ui_path = c.ui;
        row.app_binary_path = c.binary;
        EXPECT_EQ(app_dir_for_agent(row), c.dir) << c.ui.value_or("-") << " " << c.binary.value_or("-");
    }
}

TEST(AppLifecycle, StartAnnouncesRegistersAndStopUndoesIt) {
    AppWorld world;
    AppFolder app("demo", std::string(kEchoTools));
    world.add_agent(app);
    auto started = world.lifecycle->start_app(app.id, app.dir);
    ASSERT_TRUE(started) << started.error();
    auto record = *started;
    // These are shared pointers, so this asks for the very same record, not an equal copy.
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), record);
    EXPECT_TRUE(is_lower_hex_token(record->token()));
    EXPECT_EQ(record->permissions(), std::vector<std::string>{"network:localhost"});
    EXPECT_EQ(record->socket_path(), app.socket_path());
    // Read without polling: the socket must already be narrowed when start_app returns.
    EXPECT_EQ(mode_of(app.socket_path()), 0600u);
    auto started_events = world.events_of("app_started");
    ASSERT_EQ(started_events.size(), 1u);
    EXPECT_EQ(started_events[0].data,
              (nlohmann::json{{"agentId", "demo"}, {"sockPath", app.socket_path().string()}}));
    EXPECT_EQ(world.tools->agent_tool_names(app.id), (std::set<std::string>{"add_tool", "echo_tool"}));

    tools::ToolContext ctx;
    // id fills the placeholder in /echo/{id}, giving echo/42; q has no placeholder and becomes the
    // query q=x.
    auto echo = world.tools->find_tool("echo_tool")->execute(ctx, {{"id", "42"}, {"q", "x"}});
    ASSERT_FALSE(echo.is_error) << echo.content;
    auto seen = nlohmann::json::parse(echo.content);
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "echo/42");
    EXPECT_EQ(seen["query"], "q=x");
    EXPECT_EQ(seen["body"], "");
    // The sidecar adds 1 and 2, and its answer body becomes the tool's content unchanged.
    auto add = world.tools->find_tool("add_tool")->execute(ctx, {{"a", 1}, {"b", 2}});
    EXPECT_EQ(add.content, "3");
    auto bad = world.tools->find_tool("add_tool")->execute(ctx, {{"a", 1}});
    // A status of 400 becomes an error result that holds both the status and the sidecar's text,
    // so the model can see what was missing.
    EXPECT_TRUE(bad.is_error);
    EXPECT_EQ(bad.content, "Sidecar returned HTTP 400: need a and b");

    // Copied now, because the record is dropped from the registry by the stop and the token is
    // compared after the next start.
    const std::string first_token = record->token();
    const auto pid_file = app.dir / (app.id + ".pid");
    EXPECT_TRUE(fs::exists(pid_file));
    world.lifecycle->stop_app(app.id);
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), nullptr);
    EXPECT_FALSE(fs::exists(app.socket_path()));
    EXPECT_FALSE(fs::exists(pid_file));
    EXPECT_EQ(world.tools->find_tool("echo_tool"), nullptr);
    EXPECT_TRUE(world.tools->agent_tool_names(app.id).empty());
    auto stopped = world.events_of("app_stopped");
    // Reading this event also clears the way for the second stop below, which must add none.
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].data, (nlohmann::json{{"agentId", "demo"}}));

    // A second stop does nothing; a new start gives a new token.
    world.lifecycle->stop_app(app.id);
    EXPECT_TRUE(world.events_of("app_stopped", 50ms).empty());
    auto again = world.lifecycle->start_app(app.id, app.dir);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE((*again)->token(), first_token);
    world.lifecycle->stop_app(app.id);
}

TEST(AppLifecycle, AnAppWhoseManifestBreaksThePackageRulesIsNotStarted) {
    AppWorld world;
    AppFolder app("badtool");
    // Replaces the valid manifest that AppFolder wrote in its constructor; the folder and binary
    // stay usable, so the manifest alone can stop the start.
    app.root.write("app/manifest.json",
                   R"({"id":"badtool","name":"@acme/gadgets/badtool","version":"1.0.0","type":"app",)"
                   R"("provides":["teleport"],"permissions":["root:everything"],"startup_timeout":500})");
    world.add_agent(app);
    auto started = world.lifecycle->start_app(app.id, app.dir);
    ASSERT_FALSE(started);
    // The error names the first broken rule, the gadgets part of the qualified name, and says
    // nothing of the other entries.
    EXPECT_EQ(started.error(),
              "launch app sidecar: manifest error: invalid artifact type 'gadgets' in qualified name "
              "(expected skills/workflows/agents)");
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), nullptr);
    EXPECT_TRUE(world.events_of("app_started").empty());
    EXPECT_FALSE(fs::exists(app.socket_path()));
}

TEST(AppLifecycle, ATakenToolNameIsSkippedAndLeftToItsOwner) {
    // Declared before the world, so it captures from the first log line and is still there when
    // the world is torn down.
    orvo::test::LogCapture logs;
    AppWorld world;
    AppFolder app("demo", std::string(kEchoTools));
    world.add_agent(app);
    qapp::agent::AgentToolDef theirs{.name = "echo_tool", .description = "theirs", .method = "get", .path = "/x"};
    // The tool gets a null second argument because it is looked up and described here but never
    // executed.
    world.tools->register_agent_tool("other", tools::make_sidecar_tool(theirs, nullptr));
    // A taken name costs the app that one tool, not its start.
    ASSERT_TRUE(world.lifecycle->start_app(app.id, app.dir));
    EXPECT_EQ(world.tools->agent_tool_names(app.id), std::set<std::string>{"add_tool"});
    EXPECT_EQ(world.tools->find_tool("echo_tool")->description(), "theirs");
    EXPECT_NE(logs.text().find("sidecar tool name 'echo_tool' is taken"), std::string::npos);
    // Stopping must remove tools by owner and not by the names in agent.json, or it would take
    // away the other agent's echo_tool.
    world.lifecycle->stop_app(app.id);
    ASSERT_NE(world.tools->find_tool("echo_tool"), nullptr);
    EXPECT_EQ(world.tools->find_tool("echo_tool")->description(), "theirs");
    EXPECT_EQ(world.tools->find_tool("add_tool"), nullptr);
}

TEST(AppLifecycle, ConcurrentStartsLaunchOnce) {
    AppWorld world;
    AppFolder app;
    world.add_agent(app);
    std::vector<std::future<std::shared_ptr<AppRuntime>>> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(std::async(std::launch::async, [&] {
            auto r = world.lifecycle->start_app(app.id, app.dir);
            // A failed start becomes a null pointer, which the set below keeps as an entry of its
            // own.
            return r ? *r : nullptr;
        }));
    }
    std::set<AppRuntime*> records;
    for (auto& s : starts) records.insert(s.get().get());
    // One entry means that all four callers got the same result. Four failures would also leave
    // one entry, a null equal to the empty registry's answer; the event count of 1 rules that out.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(*records.begin(), world.lifecycle->registry()->find(app.id).get());
    EXPECT_EQ(world.events_of("app_started").size(), 1u);
    world.lifecycle->stop_app(app.id);
}

TEST(AppLifecycle, RelaunchRestartsOnlyARunningApp) {
    AppWorld world;
    AppFolder app;
    world.add_agent(app);
    // Relaunching a stopped app must not start it, so an update of an app that is not running
    // leaves it stopped.
    world.lifecycle->relaunch_app(app.id);
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), nullptr);
    EXPECT_TRUE(world.events(50ms).empty());

    auto first = world.lifecycle->start_app(app.id, app.dir);
    ASSERT_TRUE(first);
    const auto token = (*first)->token();
    // Throws away the events of the first start, so that seen holds those of the relaunch alone.
    world.events();
    world.lifecycle->relaunch_app(app.id);
    auto now = world.lifecycle->registry()->find(app.id);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now->token(), token);
    auto seen = world.events();
    // The order counts here: the old sidecar has to be gone before the new one takes over the same
    // socket path.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, "app_stopped");
    EXPECT_EQ(seen[1].type, "app_started");
    world.lifecycle->agent_deactivated(app.id);
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), nullptr);
    EXPECT_FALSE(fs::exists(app.socket_path()));
}

TEST(AppLifecycle, StartUpStartsEveryEnabledAppAndGoesOnPastAFailure) {
    orvo::test::LogCapture logs;
    AppWorld world;
    AppFolder one("one"), two("two"), off("off"), broken("broken"), plain("plain");
    // Without its binary this app cannot launch. It is added between one and two, so two is
    // reached only if the pass goes on after the failure.
    fs::remove(broken.dir / "binary");
    world.add_agent(one);
    world.add_agent(broken);
    world.add_agent(two);
    world.add_agent(off, true, false);
    world.add_agent(plain, false);
    // The count is of apps really started: off is disabled, broken fails and plain is not an app,
    // which leaves one and two.
    EXPECT_EQ(world.lifecycle->start_enabled_apps(), 2u);
    auto ids = world.lifecycle->registry()->ids();
    // Sorted so that the check does not depend on the order in which the registry lists its ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "two"}));
    EXPECT_NE(logs.text().find("failed to launch app sidecar at startup"), std::string::npos);
    world.lifecycle->stop_all_apps();
    EXPECT_TRUE(world.lifecycle->registry()->ids().empty());
    EXPECT_FALSE(fs::exists(one.socket_path()));
}


// The start-up pass checks the agents' skill needs again once the apps
// brought their skills: an agent waiting for an app's skill is restored.
TEST(AppLifecycle, StartUpChecksAgentSkillsAgainWithTheAppsSkills) {
    AppWorld world;
    // Both folders are under the world's root and get no app-helper here, so the skill can come
    // from the app alone.
    auto skills = tools::SkillLoader::create(world.root / "skills" / "installed", world.root / "skills" / "user");
    skills->load();
    auto active = std::make_shared<agent::ActiveAgents>();
    {
        // The agent is put in by hand in the state it would have after a first check that found
        // its skill missing.
        agent::ActiveAgent waiting;
        waiting.id = "w";
        waiting.name = "Waiter";
        waiting.config.emplace();
        waiting.config->skills = {"@acme/skills/app-helper@1.0.0"};
        waiting.degraded_reason = "missing skills: @acme/skills/app-helper@1.0.0";
        (*active->agents.write())["w"] = std::move(waiting);
    }
    // A lifecycle of the test's own, since it needs this skill loader and these active agents. It
    // shares the world's store, hub and tools but has its own registry.
    auto lifecycle = std::make_shared<AppLifecycle>(AppLifecycleParts{.registry = std::make_shared<AppRegistry>(),
                                                                      .store = world.store,
                                                                      .hub = world.hub,
                                                                      .tools = world.tools,
                                                                      .skills = skills,
                                                                      .active_agents = active,
                                                                      .port = 4321,
                                                                      .data_dir = world.root / "data"});
    AppFolder app("skilled");
    app.root.write("app/skills/app-helper/SKILL.md", "---\nname: app-helper\ndescription: helps\n---\nHelp.\n");
    world.add_agent(app);
    EXPECT_EQ(lifecycle->start_enabled_apps(), 1u);
    // An empty reason means the agent is no longer degraded, though nothing but the start-up pass
    // has touched it.
    EXPECT_EQ(active->agents.read()->at("w").degraded_reason, std::nullopt);
    // The stop goes to this lifecycle, as the world's own has a different registry and does not
    // know the app.
    lifecycle->stop_all_apps();
}

}  // namespace
}  // namespace orvo::server::apps
