// Runs that reach skills: what the start-up tool policy refuses outside
// origins, which `skill` calls the approval gate asks for, and the
// self-improvement review writing (or staging) an agent's learned skill.
#include <thread>

#include "agent/review/review_fork.h"
#include "db/entity_config_queries.h"
#include "db/notification_queries.h"
#include "db/task_queries.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tool_pass_support.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_policy.h"

namespace orvo::agent {
namespace {

using namespace test;

// Drives whole agent runs with scripted model answers and checks what became of each tool call:
// the result the model was given, the files and database rows left behind, and whether approval
// was asked. The first test puts a plain tool behind the origin policy. The others use a fixture
// that joins the real skill tool to a loader over temporary folders, so a scripted call goes
// through gate, tool and disk. Scripted answers are used up in order, which means they must be
// queued before the run that needs them, including those for the detached review that follows a
// tenth run.
TEST(OriginRefusal, ACommRunCallingTheShellIsRefusedAndGoesOn) {
    PassFixture f;
    // The registry is replaced before the tool is added, so that "os" lands in the one carrying
    // the origin policy.
    f.services.tool_registry =
        tools::ToolRegistry::create(tools::make_origin_policy(std::make_shared<tools::ToolPolicy>(
            tools::default_tool_policy())));
    auto os = f.add_tool("os");
    // Both calls name the same tool and differ in resource, which shows that the refusal depends
    // on the call's input and not on the tool name alone.
    f.provider->push(calls({call("c1", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}),
                            call("c2", "os", {{"resource", "file"}, {"action", "read"}, {"path", "/tmp/x"}})}));
    f.provider->push(Script::text({"Done."}));
    auto req = f.request("list the folder");
    req.origin = tools::Origin::Comm;
    const auto events = f.run(req);

    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 2u);
    // A refusal comes back as an error result in the place of the call's output. The run goes on
    // to the second call and to the model's next answer.
    EXPECT_EQ(results[0].content, "Tool 'os' is not permitted from Comm origin");
    EXPECT_TRUE(results[0].is_error);
    EXPECT_FALSE(results[1].is_error);
    EXPECT_EQ(os->runs.load(), 1);  // only the file call
    EXPECT_EQ(kinds(events).back(), "Done");
    // Stays false if no stored row belongs to c1, so a result that was never saved fails the test
    // as well as one saved with other text.
    bool stored_refusal = false;
    for (const auto& rows : f.tool_results()) {
        for (const auto& r : rows) {
            if (r["tool_call_id"] == "c1") stored_refusal = r["content"] == "Tool 'os' is not permitted from Comm origin";
        }
    }
    EXPECT_TRUE(stored_refusal);
}

// A run whose registry holds the real skill tool over real skill folders.
struct SkillRun : PassFixture {
    SkillRun() {
        // "helper" starts enabled, while the ".disabled" ending below keeps "off" known to the
        // loader but switched off. The gate tests build on this difference: loading "helper" needs
        // no approval, loading "off" does.
        skills.write("user/skills/helper/SKILL.md", "---\nname: helper\ndescription: Helps\n---\nHelp body\n");
        skills.write("user/skills/off/SKILL.md.disabled", "---\nname: off\ndescription: Off\n---\nOff body\n");
        std::filesystem::create_directories(skills / "orvo/skills");
        loader = tools::SkillLoader::create(skills / "orvo/skills", skills / "user/skills");
        // The learned folder is set before load() and is kept apart from the user folder, so a
        // test can tell by path which kind of skill was created.
        loader->set_learned_dir(skills / "learned/skills");
        loader->load();
        // The run and the tool share this one loader, so a skill the tool creates can be looked up
        // through it at once.
        services.skill_loader = loader;
        // The callback may be called from the detached review as well as from the test's own run,
        // hence the lock. It captures the fixture, so the fixture has to outlive any run that can
        // still call the tool.
        services.tool_registry->register_tool(tools::make_skill_tool(loader, store, [this](std::string type, json data) {
            std::lock_guard lk(mu);
            events.emplace_back(std::move(type), std::move(data));
        }));
    }

    // Runs the session's ten runs; the tenth one's review makes `review`
    // calls, then says it is done. Waits until the review has ended.
    void run_to_review(const std::vector<ai::ToolCall>& review) {
        // Nine runs bring the session's count to 9 without a review; the run after the loop is the
        // tenth and makes one due.
        for (int i = 1; i <= 9; ++i) {
            provider->push(Script::text({"answer " + std::to_string(i)}));
            run(request("question " + std::to_string(i)));
        }
        // All three answers are queued before the run because the review starts on its own
        // afterwards. The first goes to the run itself, the second is the review's tool calls and
        // the third ends the review, giving 9 + 1 + 2 = 12 provider calls.
        provider->push(Script::text({"answer 10"}));
        provider->push(calls(review));
        provider->push(Script::text({"Saved."}));
        run(request("question 10"));
        auto parent = sessions->session_id_for_key("agent:a1:web");
        ASSERT_TRUE(parent);
        // The call count is tested first, and && holds back begin_review until it reaches 12;
        // otherwise the probe itself could claim the session before the review did. After that,
        // begin_review succeeds only once the review has let go of the session.
        ASSERT_TRUE(orvo::test::eventually([&] { return provider->calls() == 12 && begin_review(*parent); },
                                           std::chrono::seconds(60)))
            << provider->calls();
        // The successful probe above left the session marked as under review by the test, so the
        // mark is taken off again.
        end_review(*parent);
    }

    // Guards `events`, which the skill tool's callback fills.
    std::mutex mu;
    std::vector<std::pair<std::string, json>> events;
    orvo::test::TempDir skills;
    std::shared_ptr<tools::SkillLoader> loader;
};

TEST(LearnedSkills, TheReviewOfAnAutoAgentWritesItsOwnSkill) {
    SkillRun f;
    ASSERT_TRUE(db::update_entity_config(*f.store, "agent", "a1", json{{"learningMode", "auto"}}));
    // The content holds a backslash followed by an "n", not a line break. The file checked below
    // has a real line break there, so the tool converts it, and it adds front matter with the name
    // doubling as description because the content brings none.
    f.run_to_review({call("s1", "skill", {{"action", "create"}, {"name", "tidy-notes"}, {"content", "Tidy\\nNotes"}})});
    const auto file = f.skills / "learned/skills/a1/tidy-notes/SKILL.md";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(orvo::test::read_file(file), "---\nname: tidy-notes\ndescription: tidy-notes\n---\nTidy\nNotes");
    // A learned skill belongs to one agent: the lookup finds it for a1 and, below, not for a2.
    auto s = f.loader->get("tidy-notes", std::string("a1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, tools::SkillSource::learned);
    EXPECT_FALSE(f.loader->get("tidy-notes", std::string("a2")));
    // The review's call reached the tool and was answered with the path.
    const auto sent = f.provider->requests();
    // The size is asserted first because sent[11], the review's second request, is the one that
    // carries the result of its skill call.
    ASSERT_EQ(sent.size(), 12u);
    bool told = false;
    for (const auto& m : sent[11].messages) {
        if (m.role == "tool" && m.tool_results &&
            (*m.tool_results)[0]["content"] == "Created skill 'tidy-notes' at " + file.string()) {
            told = true;
        }
    }
    EXPECT_TRUE(told);
}

TEST(LearnedSkills, TheReviewOfAStagedAgentLeavesItInTheInbox) {
    SkillRun f;
    ASSERT_TRUE(db::update_entity_config(*f.store, "agent", "a1", json{{"learningMode", "staged"}}));
    f.run_to_review({call("s1", "skill", {{"action", "create"}, {"name", "tidy-notes"}, {"content", "Tidy"}})});
    // Neither the folder nor the loader may know the skill yet: staging records the wish and
    // leaves the skills as they were.
    EXPECT_FALSE(std::filesystem::exists(f.skills / "learned/skills/a1/tidy-notes"));
    EXPECT_FALSE(f.loader->get("tidy-notes", std::string("a1")));

    auto conn = f.store->get_conn();
    ASSERT_TRUE(conn);
    // The whole table is read without a filter, so the size check also proves that nothing else
    // was staged.
    auto rows = (*conn)->query_all("SELECT * FROM pending_writes", {}, db::pending_write_from_row);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto& w = (*rows)[0];
    EXPECT_EQ(w.agent_id, "a1");
    EXPECT_EQ(w.action, "create");
    // The row keeps the finished file text, front matter included, rather than the bare "Tidy" the
    // model sent.
    EXPECT_EQ(w.content, "---\nname: tidy-notes\ndescription: tidy-notes\n---\nTidy");
    EXPECT_EQ(w.status, "pending");
    auto notes = (*conn)->query_all("SELECT * FROM notifications", {}, db::notification_from_row);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    // The notification's id is "learn:" plus the id of the pending write, which ties the Inbox
    // entry to the row it is about.
    EXPECT_EQ((*notes)[0].id, "learn:" + w.id);
    EXPECT_EQ((*notes)[0].body, "Create learned skill 'tidy-notes'");
    std::lock_guard lk(f.mu);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].first, "notification_created");
    EXPECT_EQ(f.events[0].second["id"], "learn:" + w.id);
    EXPECT_EQ(f.events[0].second["agentId"], "a1");
}

// A skill the model creates in an agent's own run (not only its review) is
// that agent's learned skill; a staged agent's create waits in the Inbox.
TEST(LearnedSkills, AnAgentsOwnRunCreatesItsLearnedSkill) {
    SkillRun f;
    f.provider->push(calls({call("s1", "skill", {{"action", "create"}, {"name", "tidy-notes"}, {"content", "Tidy"}})}));
    f.provider->push(Script::text({"Made it."}));
    int asked = 0;
    const auto events = f.run(f.request("make a skill"), [&](const ApprovalRequest&) {
        ++asked;
        return std::optional<std::string>("yes");
    });
    // The handler would have said yes, so the count is what proves that creating its own learned
    // skill needs no approval in a user's run.
    EXPECT_EQ(asked, 0);
    const auto file = f.skills / "learned/skills/a1/tidy-notes/SKILL.md";
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].content, "Created skill 'tidy-notes' at " + file.string());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(f.skills / "user/skills/tidy-notes"));
    auto s = f.loader->get("tidy-notes", std::string("a1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, tools::SkillSource::learned);
    EXPECT_EQ(s->owner_agent_id, std::optional<std::string>("a1"));
    EXPECT_FALSE(f.loader->get("tidy-notes", std::string("a2")));
    // A lookup without an agent does not find learned skills either.
    EXPECT_FALSE(f.loader->get("tidy-notes", std::nullopt));
}

TEST(LearnedSkills, AStagedAgentsOwnRunStagesItsCreateForTheInbox) {
    // Both origins must end the same way: staging comes in place of the approval question, even
    // for Comm, where a create is otherwise held back or asked for.
    for (const auto origin : {tools::Origin::User, tools::Origin::Comm}) {
        SCOPED_TRACE(static_cast<int>(origin));
        SkillRun f;
        // The capital S is deliberate input: the mode is matched without regard to case.
        ASSERT_TRUE(db::update_entity_config(*f.store, "agent", "a1", json{{"learningMode", "Staged"}}));
        f.provider->push(
            calls({call("s1", "skill", {{"action", "create"}, {"name", "tidy-notes"}, {"content", "Tidy"}})}));
        f.provider->push(Script::text({"Asked."}));
        auto r = f.request("make a skill");
        r.origin = origin;
        int asked = 0;
        const auto events = f.run(std::move(r), [&](const ApprovalRequest&) {
            ++asked;
            return std::optional<std::string>("no");
        });
        EXPECT_EQ(asked, 0);  // the owner decides in the Inbox
        const auto results = of_kind<ToolResult>(events);
        ASSERT_EQ(results.size(), 1u);
        // The model is told that the skill was staged, not created, so it can report the true
        // state to the user.
        EXPECT_TRUE(results[0].content.starts_with("Staged for the owner's approval: Create learned skill "
                                                   "'tidy-notes'."))
            << results[0].content;
        EXPECT_FALSE(std::filesystem::exists(f.skills / "learned/skills/a1/tidy-notes"));
        EXPECT_FALSE(std::filesystem::exists(f.skills / "user/skills/tidy-notes"));

        auto conn = f.store->get_conn();
        ASSERT_TRUE(conn);
        auto rows = (*conn)->query_all("SELECT * FROM pending_writes", {}, db::pending_write_from_row);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].agent_id, "a1");
        EXPECT_EQ((*rows)[0].kind, "skill");
        EXPECT_EQ((*rows)[0].target, "tidy-notes");
        EXPECT_EQ((*rows)[0].content, "---\nname: tidy-notes\ndescription: tidy-notes\n---\nTidy");
        auto notes = (*conn)->query_all("SELECT * FROM notifications", {}, db::notification_from_row);
        ASSERT_TRUE(notes);
        ASSERT_EQ(notes->size(), 1u);
        EXPECT_EQ((*notes)[0].id, "learn:" + (*rows)[0].id);
        EXPECT_EQ((*notes)[0].agent_id, std::optional<std::string>("a1"));
        std::lock_guard lk(f.mu);
        ASSERT_EQ(f.events.size(), 1u);
        EXPECT_EQ(f.events[0].first, "notification_created");
    }
}

TEST(SkillGate, WhichSkillCallsAreAskedForByOrigin) {
    using tools::Origin;
    // Starts with the quote that closes the action's name, because each row puts "The skill action
    // 'configure" or the like in front of it.
    const std::string no_one =
        "' changes skills beyond this run and needs the user's approval; no one is available to approve it in this "
        "run. It was not performed. Report this and stop.";
    struct Case {
        const char* what;
        Origin origin;
        bool can_ask_owner;
        json input;
        std::optional<std::string> answer;  // asked, and answered so
        std::string result_prefix;
        std::optional<std::string> policy;  // "skill.x=level"
        // The run's agent; the main chat ("") and the primary agent create
        // user skills, every other agent its own learned ones.
        const char* agent = "a1";
    };
    // Rows may leave out the trailing fields, which then mean no policy and agent a1. That is why
    // the same user create asks in the rows with agent "" or "assistant" but not in the row that
    // leaves the agent out: there it makes a learned skill.
    const std::vector<Case> cases = {
        {"user create asks", Origin::User, false, {{"action", "create"}, {"name", "n1"}, {"content", "Do"}}, "yes",
         "Created skill 'n1' at ", std::nullopt, ""},
        {"the primary agent's create asks", Origin::User, false,
         {{"action", "create"}, {"name", "n1"}, {"content", "Do"}}, "yes", "Created skill 'n1' at ", std::nullopt,
         "assistant"},
        {"user create declined", Origin::User, false, {{"action", "create"}, {"name", "n1"}, {"content", "Do"}}, "no",
         "The user declined to allow the skill action 'create'. Tell the user it needs their approval and stop "
         "\xE2\x80\x94 do not retry or work around it.",
         std::nullopt, ""},
        {"user create of the agent's own learned skill", Origin::User, false,
         {{"action", "create"}, {"name", "n1"}, {"content", "Do"}}, std::nullopt, "Created skill 'n1' at "},
        {"user list", Origin::User, false, {{"action", "list"}}, std::nullopt, "7 skills (6 enabled):"},
        {"user load", Origin::User, false, {{"action", "load"}, {"name", "helper"}}, std::nullopt,
         "Loaded skill 'helper'. Follow these instructions:"},
        {"user update of a user skill", Origin::User, false,
         {{"action", "update"}, {"name", "helper"}, {"content", "New"}}, "yes", "Updated skill 'helper'"},
        {"user unload", Origin::User, false, {{"action", "unload"}, {"name", "helper"}}, "yes",
         "Skill 'helper' disabled."},
        {"user load that enables", Origin::User, false, {{"action", "load"}, {"name", "off"}}, "yes",
         "Enabled skill 'off'."},
        {"comm configure", Origin::Comm, false,
         {{"action", "configure"}, {"name", "helper"}, {"key", "K"}, {"value", "v"}}, std::nullopt,
         "The skill action 'configure" + no_one},
        {"comm install", Origin::Comm, false, {{"action", "install"}, {"code", "SKIL-AAAA-BBBB"}}, std::nullopt,
         "The skill action 'install" + no_one},
        {"workflow delete", Origin::Workflow, false, {{"action", "delete"}, {"name", "helper"}}, std::nullopt,
         "The skill action 'delete" + no_one},
        {"comm read", Origin::Comm, false, {{"action", "help"}, {"name", "helper"}}, std::nullopt, "# Skill: helper"},
        {"comm with the owner reachable", Origin::Comm, true,
         {{"action", "create"}, {"name", "n2"}, {"content", "Do"}}, "yes", "Created skill 'n2' at "},
        {"comm with an always policy", Origin::Comm, false, {{"action", "create"}, {"name", "n3"}, {"content", "Do"}},
         std::nullopt, "Created skill 'n3' at ", "skill.create=always"},
        {"comm with a blocked policy", Origin::Comm, true, {{"action", "unload"}, {"name", "helper"}}, std::nullopt,
         "The skill action 'unload' is turned OFF (Blocked) for this AI employee in its Controls.",
         "skill.unload=blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh fixture, since several rows change, disable or enable the skills
        // that others count or load.
        SkillRun f;
        RunRequest r = f.request();
        r.origin = c.origin;
        r.can_ask_owner = c.can_ask_owner;
        r.agent_id = c.agent;
        if (c.policy) {
            // For "skill.create=always" the split is at 12, giving the operation "skill.create"
            // and the level "always". Operations not listed stay at the approval level set as the
            // default here.
            const auto eq = c.policy->find('=');
            tools::OperationPolicy p{{}, tools::OperationLevel::approval};
            p.operations[c.policy->substr(0, eq)] = *tools::parse_operation_level(c.policy->substr(eq + 1));
            r.operation_policy = p;
        }
        f.provider->push(calls({call("s1", "skill", c.input)}));
        f.provider->push(Script::text({"ok"}));
        int asked = 0;
        const auto events = f.run(std::move(r), [&](const ApprovalRequest& a) {
            ++asked;
            EXPECT_EQ(a.tool, "skill");
            // A row without an answer expects no question. Should one come anyway, it is denied
            // and the count below fails.
            return c.answer.value_or("deny");
        });
        // Without this check a call let through unasked would look the same as one asked for and
        // approved.
        EXPECT_EQ(asked, c.answer ? 1 : 0);
        const auto results = of_kind<ToolResult>(events);
        ASSERT_EQ(results.size(), 1u);
        // Only the start is compared, because results such as "Created skill 'n1' at " go on with
        // a path in a temporary folder.
        EXPECT_TRUE(results[0].content.starts_with(c.result_prefix)) << results[0].content;
    }
}

TEST(SkillGate, RefusedChangesLeaveTheFilesAndAlwaysIsRemembered) {
    {
        SkillRun f;
        RunRequest r = f.request();
        r.origin = tools::Origin::Comm;
        // One call changes an existing skill and the other adds a new one, so both ways of
        // altering the folders are tried from an origin where no one can approve.
        f.provider->push(calls({call("s1", "skill", {{"action", "update"}, {"name", "helper"}, {"content", "Evil"}}),
                                call("s2", "skill", {{"action", "create"}, {"name", "evil"}, {"content", "Evil"}})}));
        f.provider->push(Script::text({"ok"}));
        f.run(std::move(r));
        EXPECT_EQ(orvo::test::read_file(f.skills / "user/skills/helper/SKILL.md"),
                  "---\nname: helper\ndescription: Helps\n---\nHelp body\n");
        // A create could land in the user folder or in the agent's learned folder, so both are
        // checked.
        EXPECT_FALSE(std::filesystem::exists(f.skills / "user/skills/evil"));
        EXPECT_FALSE(std::filesystem::exists(f.skills / "learned/skills/a1/evil"));
    }
    {
        SkillRun f;
        f.provider->push(calls({call("s1", "skill", {{"action", "create"}, {"name", "n1"}, {"content", "Do"}})}));
        f.provider->push(Script::text({"ok"}));
        // An agent's create from outside the interface is asked for.
        RunRequest r = f.request();
        r.origin = tools::Origin::Comm;
        r.can_ask_owner = true;
        // "always" lets this call through and also stores the level for the agent, which the
        // lookup below reads back from its config.
        f.run(std::move(r), [](const ApprovalRequest&) { return std::optional<std::string>("always"); });
        EXPECT_TRUE(std::filesystem::exists(f.skills / "learned/skills/a1/n1/SKILL.md"));
        auto row = db::get_entity_config(*f.store, "agent", "a1");
        // The order matters: the query must have succeeded, then have found a row, and that row
        // must hold a policy before its text is read.
        ASSERT_TRUE(row && *row && (*row)->operation_policy);
        // The policy is searched as JSON text, so the match depends on it being written without a
        // space after the colon.
        EXPECT_NE((*row)->operation_policy->find("\"skill.create\":\"always\""), std::string::npos)
            << *(*row)->operation_policy;
    }
}

}  // namespace
}  // namespace orvo::agent
