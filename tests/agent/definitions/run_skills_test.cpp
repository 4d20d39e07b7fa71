// Skills inside runs, with the real loader over real skill folders: the
// pre-loads a sub-agent's session starts with, the skill a run is forced
// to follow, and the skills block of the plugins an agent depends on.
#include "agent/definitions/agent_sections.h"
#include "agent/orchestration/subagent_run.h"
#include "agent/skills/skill_preloads.h"
#include "db/agent_queries.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tool_pass_support.h"
#include "tools/skills/loader.h"
#include "tools/skills/plugin_view.h"
#include "tools/skills/prompt_sections.h"

namespace orvo::agent {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Installed plugins are folders "<name>/bin" below the plugins folder;
// their description is the text of "<name>/about".
class FolderPlugins final : public tools::SkillPluginView {
public:
    // The folder given is the root that holds both "orvo" and "user"; SkillsRun passes its
    // temporary folder. Its plugins all lie below user/plugins, so a search in plugins_dir() finds
    // none.
    explicit FolderPlugins(fs::path home) : home_(std::move(home)) {}
    fs::path plugins_dir() const override { return home_ / "orvo/plugins"; }
    fs::path user_plugins_dir() const override { return home_ / "user/plugins"; }
    // Readiness and enabling play no part in these tests: every plugin is ready and none has an
    // enabled setting of its own.
    bool plugin_is_ready(std::string_view) const override { return true; }
    std::optional<bool> plugin_enabled(std::string_view) const override { return std::nullopt; }
    std::optional<fs::path> find_plugin_version_in_dir(const fs::path& dir, std::string_view name,
                                                       std::string_view) const override {
        // With an error code the check reports a missing folder as false and does not throw. The
        // version argument is ignored, and the path returned is the plugin's own folder, not its
        // "bin".
        std::error_code ec;
        if (fs::is_directory(dir / std::string(name) / "bin", ec)) return dir / std::string(name);
        return std::nullopt;
    }
    std::optional<std::string> find_plugin_in_dir(const fs::path& dir, std::string_view name) const override {
        std::error_code ec;
        const auto about = dir / std::string(name) / "about";
        // A plugin can be present without a description: calendar has a "bin" but no "about", so
        // it gets no text here.
        if (!fs::exists(about, ec)) return std::nullopt;
        return orvo::test::read_file(about);
    }

private:
    fs::path home_;
};

// A run fixture with a real loader over one skill for each situation: alpha has a placeholder to
// expand, beta is plain, off is disabled, blank has no body and mine belongs to agent a1. The
// files are written and the learned folder is set before load(), so that it finds them all. The
// loader starts without a plugin view; tests that need one call with_plugins().
struct SkillsRun : PassFixture {
    SkillsRun() {
        // The placeholder shows whether the text was expanded on its way to the model. The
        // expectations spell out "linux", so they hold on that platform only.
        skills.write("user/skills/alpha/SKILL.md", "---\nname: alpha\ndescription: First\n---\nAlpha on ${ORVO_OS}.\n");
        skills.write("user/skills/beta/SKILL.md", "---\nname: beta\ndescription: Second\n---\nBeta steps.");
        // The file name's suffix is what disables the skill. It is still told apart from an
        // unknown one, with a log line of its own when pre-loaded.
        skills.write("user/skills/off/SKILL.md.disabled", "---\nname: off\ndescription: Off\n---\nOff body\n");
        skills.write("user/skills/blank/SKILL.md", "---\nname: blank\ndescription: Nothing inside\n---\n");
        // The folder level below the learned folder is the agent's id, which is what ties this
        // skill to a1.
        skills.write("learned/skills/a1/mine/SKILL.md", "---\nname: mine\ndescription: Own\n---\nOnly for a1.");
        skills.write("user/plugins/mailer/bin/.keep", "");
        skills.write("user/plugins/mailer/about", "Sends mail");
        skills.write("user/plugins/mailer/skills/compose/SKILL.md", "---\nname: compose\ndescription: C\n---\nC\n");
        // Calendar has neither a description nor skills, so its entry in a plugin block is the
        // barest one.
        skills.write("user/plugins/calendar/bin/.keep", "");
        fs::create_directories(skills / "orvo/skills");
        loader = tools::SkillLoader::create(skills / "orvo/skills", skills / "user/skills");
        loader->set_learned_dir(skills / "learned/skills");
        loader->load();
        services.skill_loader = loader;
    }

    // The view is set on the loader that the services already share, so it takes effect for the
    // next run. A test can run once without it and once with it.
    void with_plugins() { loader->set_plugins(std::make_shared<FolderPlugins>(skills.path())); }

    // The stored messages ahead of the user's, as (content, metadata).
    std::vector<std::pair<std::string, std::string>> preloads(const std::string& session_key) {
        // The key is resolved to a session id first, and the messages are then read by that id.
        // Both steps record a failure and return an empty list, since ASSERT is not possible in a
        // function that returns a value.
        auto id = sessions->session_id_for_key(session_key);
        EXPECT_TRUE(id);
        std::vector<std::pair<std::string, std::string>> out;
        if (!id) return out;
        auto rows = get_session_messages(*sessions, *id);
        EXPECT_TRUE(rows);
        if (!rows) return out;
        for (const auto& m : *rows) {
            // The flag is looked for as text, so it is found only if the metadata is written
            // without a space after the colon. Ordinary messages lack the flag and are passed
            // over.
            if (!m.metadata || m.metadata->find("\"isMeta\":true") == std::string::npos) continue;
            out.emplace_back(m.content, *m.metadata);
        }
        return out;
    }

    orvo::test::TempDir skills;
    std::shared_ptr<tools::SkillLoader> loader;
};

TEST(SkillPreloads, StoredInOrderWithTheirMetadataUnknownAndDisabledSkipped) {
    orvo::test::LogCapture logs;
    SkillsRun f;
    // The provider plays back scripted answers, so each run that reaches the model needs one
    // pushed beforehand.
    f.provider->push(Script::text({"ok"}));
    auto req = f.request("work");
    // Beta comes before alpha on purpose: the stored order has to be that of the request, not the
    // alphabet. Mine is found because the run belongs to a1.
    req.preload_skills = {"beta", "nope", "off", "blank", "alpha", "mine"};
    f.run(req);

    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(f.preloads("agent:a1:web"),
              (std::vector<P>{{"[Loading skill: beta]\n\nBeta steps.", R"({"isMeta":true,"skillPreload":"beta"})"},
                              {"[Loading skill: alpha]\n\nAlpha on linux.", R"({"isMeta":true,"skillPreload":"alpha"})"},
                              {"[Loading skill: mine]\n\nOnly for a1.", R"({"isMeta":true,"skillPreload":"mine"})"}}));
    // The model reads them ahead of the user's message.
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    // Three pre-loads take places 0 to 2, which puts the user's message at 3.
    ASSERT_GE(sent[0].messages.size(), 4u);
    EXPECT_EQ(sent[0].messages[0].content, "[Loading skill: beta]\n\nBeta steps.");
    EXPECT_EQ(sent[0].messages[3].content, "work");

    const std::string text = logs.text();
    // Of the six names, three are stored, one is unknown and one is disabled. The sixth, blank,
    // has no body to store and adds to none of these three counts.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "pre-load skill not found"), 1u);
    EXPECT_NE(text.find("skill=nope"), std::string::npos);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "pre-load skill disabled, skipping"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "pre-loaded skill into sub-agent context"), 3u);
}

TEST(SkillPreloads, NothingWithoutALoaderAndLearnedSkillsStayWithTheirAgent) {
    SkillsRun f;
    f.provider->push(Script::text({"ok"}));
    f.provider->push(Script::text({"ok"}));
    auto other = f.request("work");
    // The agent id and the session key are changed together, so the run belongs to a2 and its
    // messages are kept apart from those of a1.
    other.session_key = "agent:a2:web";
    other.agent_id = "a2";
    // Mine belongs to a1 and is left out; beta comes from the user's folder and is open to every
    // agent.
    other.preload_skills = {"mine", "beta"};
    f.run(other);
    ASSERT_EQ(f.preloads("agent:a2:web").size(), 1u);
    EXPECT_EQ(f.preloads("agent:a2:web")[0].first, "[Loading skill: beta]\n\nBeta steps.");

    // The run below uses a1's session, which the first run did not touch, so an empty result
    // really means that nothing was stored. Beta would have loaded with a loader in place.
    f.services.skill_loader.reset();
    auto req = f.request("work");
    req.preload_skills = {"beta"};
    req.preload_plugins = {"mailer"};
    f.run(req);
    EXPECT_TRUE(f.preloads("agent:a1:web").empty());
}

TEST(SkillPreloads, PluginContextComesFromThePluginViewAndNoViewStoresNothing) {
    SkillsRun f;
    f.provider->push(Script::text({"ok"}));
    auto req = f.request("work");
    req.preload_plugins = {"mailer", "missing"};
    f.run(req);
    EXPECT_TRUE(f.preloads("agent:a1:web").empty());  // no plugin view: nothing to tell

    f.with_plugins();
    f.provider->push(Script::text({"ok"}));
    // The same request goes into the same session again. The earlier run does not keep the plugin
    // context from being stored now, and since that run stored none, exactly one entry is
    // expected.
    f.run(req);
    const auto stored = f.preloads("agent:a1:web");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, R"({"isMeta":true,"pluginPreload":true})");
    EXPECT_EQ(stored[0].first, plugin_preload_content(tools::skills_context_block(f.loader->plugins().get(),
                                                                                  {"mailer", "missing"})));
    // The comparison above uses the builders themselves and would also hold if both sides were
    // wrong in the same way. This fixed line pins down the description and the skill list.
    EXPECT_NE(stored[0].first.find("- **mailer** \xE2\x80\x94 Sends mail\n  Skills: compose"), std::string::npos);
}

TEST(SkillPreloads, ASubAgentSpawnedWithSkillsStartsWithThem) {
    SkillsRun f;
    f.provider->push(Script::text({"sub done"}));
    tools::SubagentInheritance inherit;
    // The sub-agent's own session key does not name a1. The inherited id is what gives it access
    // to the learned skill mine.
    inherit.agent_id = "a1";
    core::CancellationToken cancel;
    RunRequest req = orchestration::build_subagent_run_request("subagent:parent:1", "research it", "", "u1", cancel,
                                                               10, inherit);
    // The skills have to be on the request before it is moved into run_subagent. The two other
    // lists stay empty.
    orchestration::add_subagent_capabilities(req, {"alpha", "mine"}, {}, {});
    Runner runner(f.services);
    auto out = orchestration::run_subagent(runner, std::move(req), cancel, {});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, "sub done");
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].messages.size(), 3u);
    // The two skills come in the order they were given, followed by the task text as the user's
    // message.
    EXPECT_EQ(sent[0].messages[0].content, "[Loading skill: alpha]\n\nAlpha on linux.");
    EXPECT_EQ(sent[0].messages[1].content, "[Loading skill: mine]\n\nOnly for a1.");
    EXPECT_EQ(sent[0].messages[2].content, "research it");
}

TEST(ForcedSkill, ItsExpandedInstructionsJoinTheSystemPrompt) {
    struct Case {
        const char* force;
        bool loader;
        std::optional<std::string> in_prompt;  // none: no forced text
        const char* log;                       // empty: neither line
    };
    // A disabled and an unknown skill share one warning here, unlike in pre-loading. Without a
    // loader or with an empty name nothing is looked up, so neither log line appears.
    const Case cases[] = {
        {"alpha", true, "Alpha on linux.", "force-activated skill"},
        {"mine", true, "Only for a1.", "force-activated skill"},  // the run's agent owns it
        {"off", true, std::nullopt, "forced skill not found or disabled"},
        {"nope", true, std::nullopt, "forced skill not found or disabled"},
        {"alpha", false, std::nullopt, ""},
        {"", true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.force) + (c.loader ? "" : " without loader"));
        // Log capture and fixture are new in each round, so a line or request from one case cannot
        // satisfy the next.
        orvo::test::LogCapture logs;
        SkillsRun f;
        if (!c.loader) f.services.skill_loader.reset();
        f.provider->push(Script::text({"ok"}));
        auto req = f.request("work");
        req.force_skill = c.force;
        f.run(req);
        const auto sent = f.provider->requests();
        ASSERT_EQ(sent.size(), 1u);
        const std::string& system = sent[0].system;
        // If the catalog were missing, its search would give npos, the largest value, so the order
        // check would fail as well.
        if (c.in_prompt) {
            EXPECT_NE(system.find(*c.in_prompt), std::string::npos);
            // The catalog comes first, the forced skill after it.
            EXPECT_LT(system.find("## Available Skills"), system.find(*c.in_prompt));
        }
        EXPECT_EQ(system.find("Off body"), std::string::npos);
        // With a loader present the prompt may still list alpha in the catalog, but its body must
        // not get in that way.
        if (!c.in_prompt && c.loader) {
            EXPECT_EQ(system.find("Alpha on linux."), std::string::npos);
        }
        const std::string text = logs.text();
        const bool activated = text.find("force-activated skill") != std::string::npos;
        const bool warned = text.find("forced skill not found or disabled") != std::string::npos;
        // Each line is compared in both directions: it must appear when it is expected and be
        // absent otherwise. An empty expectation therefore demands that both are absent.
        EXPECT_EQ(activated, std::string(c.log) == "force-activated skill");
        EXPECT_EQ(warned, std::string(c.log) == "forced skill not found or disabled");
    }
    // The owned skill is not forced into another agent's run.
    SkillsRun f;
    f.provider->push(Script::text({"ok"}));
    auto req = f.request("work");
    req.session_key = "agent:a2:web";
    req.agent_id = "a2";
    req.force_skill = "mine";
    f.run(req);
    // at(0) throws if no request was sent, so a run that never reached the model cannot pass this
    // check for absent text.
    EXPECT_EQ(f.provider->requests().at(0).system.find("Only for a1."), std::string::npos);
}

TEST(DependencySkills, TheAgentsPluginsAndItsScopesGiveTheBlockInTheSystemText) {
    SkillsRun f;
    f.with_plugins();
    const std::string definition =
        R"({"requires":{"plugins":["mailer"]},"scopes":{"plan":{"plugins":["calendar","mailer"]}}})";
    // The agent has to be stored before the runs, which take its plugin list from this definition.
    ASSERT_TRUE(db::create_agent(*f.store, "a1", std::nullopt, "Ada", "", "You write mail.", definition, std::nullopt,
                                 std::nullopt));
    f.provider->push(Script::text({"ok"}));
    f.provider->push(Script::text({"ok"}));
    f.run(f.request("work"));
    auto scoped = f.request("plan it");
    scoped.scope = "plan";
    f.run(scoped);

    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string header = "## Agent Required Plugins\n";
    const std::string mailer = "- **mailer** \xE2\x80\x94 Sends mail\n  Skills: compose";
    // Mailer is required by the agent itself, so it shows up with and without a scope.
    for (const auto& r : sent) {
        EXPECT_NE(r.system.find(header), std::string::npos);
        EXPECT_NE(r.system.find(mailer), std::string::npos);
    }
    EXPECT_EQ(sent[0].system.find("- **calendar**"), std::string::npos);
    // The scope lists calendar before mailer, yet mailer stays first because the agent's own list
    // leads. Its second mention is dropped, so calendar follows directly.
    EXPECT_NE(sent[1].system.find(mailer + "\n- **calendar**"), std::string::npos);
    // The block is cut out of the prompt from its header, at exactly the expected length, so text
    // before and after it does not matter. The header must be there, or substr throws.
    EXPECT_EQ(tools::skills_context_block(f.loader->plugins().get(), {"mailer", "calendar"}),
              sent[1].system.substr(sent[1].system.find(header),
                                    tools::skills_context_block(f.loader->plugins().get(), {"mailer", "calendar"})
                                        .size()));
}

TEST(DependencySkills, ThePluginListOfADefinition) {
    struct Case {
        const char* definition;
        std::optional<std::string> scope;
        std::vector<std::string> plugins;
    };
    // In the second case the base list gives a and the scope adds b, a and c; the repeated a is
    // dropped, leaving a, b, c. A scope the definition does not have adds nothing. Refusal is all
    // or nothing: in ["a",3,null] the valid "a" is lost too.
    const Case cases[] = {
        {R"({"requires":{"plugins":["a","b"]}})", std::nullopt, {"a", "b"}},
        {R"({"requires":{"plugins":["a"]},"scopes":{"s":{"plugins":["b","a","c"]}}})", "s", {"a", "b", "c"}},
        {R"({"requires":{"plugins":["a"]},"scopes":{"s":{"plugins":["b"]}}})", "other", {"a"}},
        {R"({"scopes":{"s":{"plugins":["b"]}}})", "s", {"b"}},
        // A definition the reader refuses gives the agent no configuration.
        {R"({"requires":{"plugins":["a",3,null]}})", std::nullopt, {}},
        {R"({"requires":{"plugins":"a"},"scopes":[]})", "s", {}},
        {R"({})", std::nullopt, {}},
        {"not json", std::nullopt, {}},
        {R"(["array"])", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        EXPECT_EQ(agent_plugin_dependencies(c.definition, c.scope), c.plugins);
    }
}

}  // namespace
}  // namespace orvo::agent
