// Dependency lists read from definition texts, their JSON form, and what
// the cascade finds present before it asks for anything.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/agent_queries.h"
#include "db/store.h"
#include "db/workflow_queries.h"
#include "qapp/plugins/plugin_store.h"
#include "support/env_guard.h"
#include "support/frame_schema.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/deps_extract.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Follows a dependency from the text that names it to the cascade that looks for it. The first
// tests read definition texts into lists of DepRef and check how several mentions of one thing
// merge; the next ones cover the JSON forms of a DepRef and of a cascade's result. The
// PresentDependencies tests then run against a temporary home with its own database, plugin
// folders and skill folders, so what counts as present is only what a test put there. ref() builds
// the values, and a name or slug left out means that none is expected.
DepRef ref(DepType type, std::string reference, std::optional<std::string> name = std::nullopt,
           std::optional<std::string> slug = std::nullopt) {
    return {.type = type, .reference = std::move(reference), .name = std::move(name), .slug = std::move(slug)};
}

TEST(ExtractDeps, ReadsEveryShapeIntoOneMergedList) {
    using T = DepType;
    // The lists are compared whole, so the order counts as well as the content.
    struct Case {
        const char* text;
        // The slug is the last part of a name: "@acme/skills/notes" gives "notes" and "gmail"
        // gives itself. A code such as PLUG-AB12-CD34 has none.
        std::vector<DepRef> want;
    };
    // Two mentions of one skill become one entry with the reference of the first and the name of
    // whichever has one: "web-search" followed by the qualified form keeps "web-search" but gains
    // "Web Search". The type is part of the match, so gmail as a skill and gmail as a plugin stay
    // apart. Numbers, null, empty strings and objects without a usable reference are passed over,
    // and the rest of the list is still read.
    const Case cases[] = {
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"dependencies":{"skills":["web-search",{"qualifiedName":"@acme/skills/web-search","name":"Web Search"}]}})",
         {ref(T::skill, "web-search", "Web Search", "web-search")}},
        {R"({"dependencies":{"skills":[{"qualifiedName":"@acme/skills/web-search","name":"Web Search"},"web-search"]}})",
         {ref(T::skill, "@acme/skills/web-search", "Web Search", "web-search")}},
        {R"({"dependencies":{"skills":["gmail"],"plugins":["gmail"]}})",
         {ref(T::skill, "gmail", std::nullopt, "gmail"), ref(T::plugin, "gmail", std::nullopt, "gmail")}},
        {R"({"dependencies":{"plugins":["PLUG-AB12-CD34","gmail"]}})",
         {ref(T::plugin, "PLUG-AB12-CD34"), ref(T::plugin, "gmail", std::nullopt, "gmail")}},
        // Categories in their fixed order, whatever the text's order.
        {R"({"dependencies":{"workflows":["w"],"plugins":["p"],"skills":["s"],"agents":["a"],"themes":["t"]}})",
         {ref(T::agent, "a", std::nullopt, "a"), ref(T::skill, "s", std::nullopt, "s"),
          ref(T::plugin, "p", std::nullopt, "p"), ref(T::workflow, "w", std::nullopt, "w")}},
        {R"({"dependencies":{"agents":[{"id":"ag1","name":"Helper"},{"name":"no ref"},{"qualifiedName":7},3,null,""]}})",
         {ref(T::agent, "ag1", "Helper", "ag1")}},
        {R"({"skills":["web-search","@acme/skills/notes","SKIL-AB12-CD34","skil-ab12-cd34",5]})",
         {ref(T::skill, "@acme/skills/notes", std::nullopt, "notes"), ref(T::skill, "SKIL-AB12-CD34")}},
        {R"({"dependencies":["x"],"requires":{"plugins":["gmail","gmail",1]}})",
         {ref(T::plugin, "gmail", std::nullopt, "gmail")}},
        {R"({"dependencies":{"skills":{"a":"b"},"plugins":["p"]}})", {ref(T::plugin, "p", std::nullopt, "p")}},
        // A definition that fails its rules (two activities with one id) is
        // still read as JSON.
        {R"({"workflows":{"w":{"trigger":{"type":"manual"},"activities":[{"id":"a"},{"id":"a"}]}},)"
         R"("requires":{"plugins":["gmail"]},"skills":["@acme/skills/notes"]})",
         {ref(T::plugin, "gmail", std::nullopt, "gmail"), ref(T::skill, "@acme/skills/notes", std::nullopt, "notes")}},
        // A valid definition: required plugins, skills, then the bindings' skills.
        {R"({"requires":{"plugins":["slack"]},"skills":["local","@acme/skills/a"],)"
         R"("workflows":{"w":{"trigger":{"type":"manual"},"activities":[{"id":"x","skills":["@acme/skills/b","plain"]}]}}})",
         {ref(T::plugin, "slack", std::nullopt, "slack"), ref(T::skill, "@acme/skills/a", std::nullopt, "a"),
          ref(T::skill, "@acme/skills/b", std::nullopt, "b")}},
    };
    // A plain name counts under "dependencies", but in a top-level "skills" list only qualified
    // names and upper-case codes do: there "web-search" and "skil-ab12-cd34" are left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_deps(c.text), c.want);
    }
}

TEST(ExtractDeps, LogsTheCount) {
    // The capture has to exist before the call it records. A text that cannot be read is still
    // logged, with a count of 0.
    test::LogCapture logs;
    (void)extract_deps("not json");
    const auto text = logs.text();
    EXPECT_NE(text.find("extract_deps: extracted (merged shapes)"), std::string::npos) << text;
    EXPECT_NE(text.find("count=0"), std::string::npos) << text;
}

TEST(PushDepRef, TheFirstMentionKeepsItsTextAndPlace) {
    std::vector<DepRef> refs;
    // An empty reference adds nothing, even when it comes with a name.
    push_dep_ref(refs, DepType::skill, "", "x", std::nullopt);
    EXPECT_TRUE(refs.empty());
    // The slug becomes "notes": both the path before it and the version after the last @ are
    // dropped. The reference keeps them.
    push_dep_ref(refs, DepType::skill, "@acme/skills/notes@2", std::nullopt, std::nullopt);
    // The same slug under another type is an entry of its own.
    push_dep_ref(refs, DepType::workflow, "notes", std::nullopt, std::nullopt);
    // Merges into the first skill, whose slug is "notes". The missing name is filled in, but
    // "other-slug" is not taken because a slug is already there.
    push_dep_ref(refs, DepType::skill, "notes", "Notes", "other-slug");
    EXPECT_EQ(refs, (std::vector<DepRef>{ref(DepType::skill, "@acme/skills/notes@2", "Notes", "notes"),
                                         ref(DepType::workflow, "notes", std::nullopt, "notes")}));
}

TEST(DepRefJson, ReadsAndWritesTheApprovedForm) {
    // A null name reads the same as a missing one, and the unknown key "x" is ignored. No slug is
    // worked out here, unlike when a definition text is read.
    auto read = dep_ref_from_json(json::parse(R"({"depType":"plugin","reference":"gmail","name":null,"x":1})"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, ref(DepType::plugin, "gmail"));
    // An absent name or slug is left out of this form, not written as null.
    EXPECT_EQ(dep_ref_json(*read), json::parse(R"({"depType":"plugin","reference":"gmail"})"));
    EXPECT_EQ(dep_ref_json(ref(DepType::skill, "s", "S", "s")),
              json::parse(R"({"depType":"skill","reference":"s","name":"S","slug":"s"})"));
    // The event form differs in two ways: the type has a capital letter, and an absent name or
    // slug is written as null. It cannot be read back as a dependency, since "Skill" is refused
    // below.
    EXPECT_EQ(dep_installed_event(ref(DepType::agent, "a")),
              json::parse(R"({"depType":"Agent","reference":"a","name":null,"slug":null})"));
    EXPECT_EQ(dep_started_event(ref(DepType::skill, "s", "S", "s")),
              json::parse(R"({"depType":"Skill","reference":"s","name":"S","slug":"s"})"));
    EXPECT_EQ(dep_failed_event(ref(DepType::plugin, "p"), "no such plugin"),
              json::parse(R"({"depType":"Plugin","reference":"p","name":null,"slug":null,"error":"no such plugin"})"));
    // Each text names the first thing wrong. Types are matched by case, and a value of the wrong
    // kind is refused, not converted.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"reference":"x"})", "missing field `depType`"},
        {R"({"depType":"skill"})", "missing field `reference`"},
        {R"({"depType":"Skill","reference":"x"})",
         "unknown variant `Skill`, expected one of `skill`, `workflow`, `plugin`, `agent`"},
        {R"({"depType":"skill","reference":1})", "\"reference\" must be a string"},
        {R"({"depType":"skill","reference":"x","slug":2})", "\"slug\" must be a string"},
        {R"("x")", "a dependency must be an object"},
    };
    for (const auto& [text, error] : bad) {
        auto r = dep_ref_from_json(json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), error);
    }
}

TEST(CascadeResultJson, WritesEachStatusInItsForm) {
    CascadeResult result;
    // These counts include nested results and dependencies that were already there: the skill and
    // the agent make 2, and the plugin under the skill is the 1 that failed. Pending is not set
    // and comes out as 0.
    result.installed = 2;
    result.failed = 1;
    result.results.push_back({.status = DepStatus::installed,
                              .dep = ref(DepType::skill, "SKIL-AAAA-BBBB"),
                              .children = {{.status = DepStatus::failed, .detail = "boom", .dep = ref(DepType::plugin, "p")}}});
    result.results.push_back({.status = DepStatus::already_installed, .dep = ref(DepType::agent, "a", "A")});
    result.results.push_back({.status = DepStatus::unresolvable, .detail = "why", .dep = ref(DepType::skill, "w")});
    // A plain status is written as a string. Failed and unresolvable carry their detail in an
    // object, as "error" for one and "reason" for the other. Children appear only where there are
    // some. The order of keys does not matter to the comparison.
    EXPECT_EQ(cascade_result_json(result), json::parse(R"({
        "results": [
          {"dep": {"depType": "skill", "reference": "SKIL-AAAA-BBBB"}, "status": "installed",
           "children": [{"dep": {"depType": "plugin", "reference": "p"}, "status": {"failed": {"error": "boom"}}}]},
          {"dep": {"depType": "agent", "reference": "a", "name": "A"}, "status": "already_installed"},
          {"dep": {"depType": "skill", "reference": "w"}, "status": {"unresolvable": {"reason": "why"}}}],
        "installed_count": 2, "pending_count": 0, "failed_count": 1})"));
}

// Present plugins, agents and workflows are found before anything is asked
// of the user or the cloud.
struct PresentDependencies : ::testing::Test {
    // Declared first and so destroyed last: the store is closed and the environment restored
    // before the folder is removed.
    test::TempDir tmp;
    test::EnvGuard env;
    std::shared_ptr<db::Store> store;
    InstallServices services;
    std::vector<std::pair<std::string, json>> events;

    PresentDependencies() {
        // Set before the store is opened and the services are built, so that whatever reads
        // ORVO_HOME finds the temporary folder.
        env.set("ORVO_HOME", tmp.path().string());
        // A copy of a database that already has its tables, so each test can write to its own
        // without running the migrations.
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        EXPECT_TRUE(opened);
        // Fatal gtest assertions cannot be used in a constructor, so a failed open is only
        // recorded above and must not be dereferenced here.
        if (opened) store = *opened;
        fs::create_directories(tmp / "orvo/skills");
        // This assignment replaces the whole struct, so the plugin store and the event callback
        // have to be set after it.
        services = {.store = store, .skills_root = tmp / "orvo/skills"};
        services.plugins = std::make_shared<qapp::PluginStore>(tmp / "user/plugins", tmp / "orvo/plugins", tmp.path());
        services.events = [this](std::string_view type, const json& data) {
            // Each event is also checked against the frame schema; an empty text means no
            // complaint. A change to an event's shape therefore fails here even if no test looks
            // at that event.
            EXPECT_EQ(test::frame_issues(std::string(type), data), "") << type << " " << data.dump();
            events.emplace_back(type, data);
        };
    }
    void add_plugin(const fs::path& root, const std::string& slug) {
        // A plugin lies at root/slug/version/slug, for example orvo/plugins/gmail/1.0.0/gmail. The
        // path is made relative because tmp.write is given paths below the temporary folder.
        tmp.write((root / slug / "1.0.0" / slug).lexically_relative(tmp.path()).string(), "#!/bin/sh\n");
        // Gives the owner the execute bit, as an installed plugin's program would have.
        fs::permissions(root / slug / "1.0.0" / slug, fs::perms::owner_all);
    }
};

TEST_F(PresentDependencies, ArePresentNotPending) {
    // One plugin goes in each of the two roots, so both have to be searched.
    add_plugin(tmp / "orvo/plugins", "gmail");
    add_plugin(tmp / "user/plugins", "slack");
    ASSERT_TRUE(db::create_agent(*store, "ag-1", std::nullopt, "Research Helper", "d", "md", "{}", std::nullopt,
                                 std::nullopt));
    ASSERT_TRUE(db::create_workflow(*store, "wf-1", "WORK-AB12-CD34", "Daily Report", "1.0.0", "{}", std::nullopt,
                                    std::nullopt));
    // The first seven are present, the next two are missing and the last is refused. A code is
    // found through its slug, as with gmail in the third entry, and stored names match without
    // regard to case: "research helper" finds "Research Helper". Gmail is named twice, and both
    // mentions are counted.
    const std::vector<DepRef> refs{
        ref(DepType::plugin, "gmail"),
        ref(DepType::plugin, "@acme/plugins/slack"),
        ref(DepType::plugin, "PLUG-AB12-CD34", std::nullopt, "gmail"),
        ref(DepType::agent, "ag-1"),
        ref(DepType::agent, "@acme/agents/research helper"),
        ref(DepType::workflow, "WORK-AB12-CD34"),
        ref(DepType::workflow, "@acme/workflows/daily report"),
        ref(DepType::plugin, "missing"),
        ref(DepType::agent, "@acme/agents/missing"),
        ref(DepType::skill, "@x/.."),
    };
    std::set<std::string> seen;
    auto result = start_dependency_cascade(services, refs, seen);
    EXPECT_EQ(result.installed, 7u);
    // The missing plugin and the missing agent. They are only counted, which is why results below
    // holds 8 entries for 10 references: 7 present and 1 failed.
    EXPECT_EQ(result.pending, 2u);
    EXPECT_EQ(result.failed, 1u);
    ASSERT_EQ(result.results.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(result.results[i].status, DepStatus::already_installed) << i;
    // "@x/.." names no folder: not the whole skills directory.
    EXPECT_EQ(result.results[7].status, DepStatus::failed);
    std::size_t installed_events = 0;
    // The comparison gives a bool, which adds 1 for each matching event.
    for (const auto& [type, data] : events) installed_events += type == "dep_installed";
    EXPECT_EQ(installed_events, 7u);
    // The last event sums up the run with the same three counts as the result.
    EXPECT_EQ(events.back().second, (json{{"installed", 7}, {"pending", 2}, {"failed", 1}}));
}

TEST_F(PresentDependencies, ASkillFolderCountsByAnyCaseOfSkillMdOrAStoredPackage) {
    tmp.write("orvo/skills/a/1.0.0/skill.MD", "x");
    tmp.write("orvo/skills/b/1.0.0.qapp", "x");
    // A package needs a name before its suffix, so a bare ".qapp" does not make the skill present.
    tmp.write("orvo/skills/c/.qapp", "x");
    // This folder is called d, so only the code in its manifest can lead to it.
    tmp.write("orvo/skills/d/manifest.json", R"({"code":"SKIL-DDDD-0000"})");
    EXPECT_TRUE(dependency_is_installed(services, ref(DepType::skill, "a")));
    // A qualified name is looked up by its last part, here the folder b.
    EXPECT_TRUE(dependency_is_installed(services, ref(DepType::skill, "@acme/skills/b")));
    EXPECT_FALSE(dependency_is_installed(services, ref(DepType::skill, "c")));
    EXPECT_TRUE(dependency_is_installed(services, ref(DepType::skill, "SKIL-DDDD-0000")));
    // Codes are compared by exact case, unlike the file name SKILL.md.
    EXPECT_FALSE(dependency_is_installed(services, ref(DepType::skill, "skil-dddd-0000")));
}

}  // namespace
}  // namespace orvo::tools
