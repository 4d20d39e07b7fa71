// The skill tool's writing actions over real skill folders and a real
// SQLite store: user and learned skills, the owner and read-before-write
// rules, staged writes and their Inbox records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/notification_queries.h"
#include "db/store.h"
#include "db/task_queries.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/skill_tool/skill_files.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own temporary tree with three skill roots: orvo/skills for the store,
// user/skills for the user and learned/skills with one folder per agent. tmp is declared first and
// so destroyed last, after the loader, store and tool that work on files inside it. The tool's
// callback captures this, so a Fixture has to stay where it was built: a copy's tool would still
// append to the first object's events.
struct Fixture {
    test::TempDir tmp;
    std::shared_ptr<SkillLoader> loader;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<Tool> tool;
    std::vector<std::pair<std::string, json>> events;

    // With with_store false, store stays null and the tool is built with that null pointer, which
    // is how the staging refusal without a database is reached.
    explicit Fixture(bool with_store = true) {
        fs::create_directories(tmp / "orvo/skills");
        tmp.write("orvo/skills/market/SKILL.md", "---\nname: market\ndescription: From the store\n---\nM\n");
        // The folder name and the front matter name differ on purpose, so a test can tell whether
        // an action follows the loaded skill's own path or a folder guessed from its name.
        tmp.write("user/skills/folder-a/SKILL.md", "---\nname: named-b\ndescription: Other folder\n---\nB\n");
        // Without front matter this file does not parse, so the name "broken" has a folder but no
        // usable skill behind it.
        tmp.write("user/skills/broken/SKILL.md", "no front matter");
        // The folder a1 is the owner: agent_ctx("a1") finds "own", while a2 gets the answer for an
        // unknown name.
        tmp.write("learned/skills/a1/own/SKILL.md", "---\nname: own\ndescription: Mine\n---\nOwn body\n");
        loader = SkillLoader::create(tmp / "orvo/skills", tmp / "user/skills");
        // The learned root is set before the first load, so every test starts with "own" already
        // known.
        loader->set_learned_dir(tmp / "learned/skills");
        loader->load();
        if (with_store) {
            // Each fixture copies a migrated database, so the pending_writes and notifications
            // tables exist and the row counts in one test do not depend on another.
            test::copy_migrated_db(tmp / "orvo.db");
            auto opened = db::open_store((tmp / "orvo.db").string());
            // A constructor cannot use gtest's fatal ASSERT macros, so a failed open is only
            // recorded here and store stays null.
            EXPECT_TRUE(opened);
            if (opened) store = *opened;
        }
        tool = make_skill_tool(loader, store, [this](std::string type, json data) {
            events.emplace_back(std::move(type), std::move(data));
        });
    }

    // Sets both the agent id and a session key naming the same agent. A default ToolContext stands
    // for the user's own run, and one with only the session key is a third case that RefusalsTable
    // checks separately.
    static ToolContext agent_ctx(std::string agent, bool staged = false) {
        ToolContext c;
        c.agent_id = agent;
        c.session_key = "agent:" + agent + ":review";
        c.stage_learned_writes = staged;
        return c;
    }

    // Tests that load a skill and then write to it pass the same context object to both calls,
    // because the read-before-write rule looks for that earlier load.
    ToolResult call(const ToolContext& ctx, const json& input) const { return tool->execute(ctx, input); }

    // Needs a fixture built with a store, since the pointer is used directly. A failed query is
    // recorded as a test failure and gives an empty list, so the caller's size check then stops
    // the test before it indexes a row.
    std::vector<db::PendingWrite> pending() const {
        auto conn = store->get_conn();
        EXPECT_TRUE(conn);
        // rowid breaks ties between writes with the same created_at, so rows[1] and rows[2] follow
        // the order of the calls.
        auto rows = (*conn)->query_all("SELECT * FROM pending_writes ORDER BY created_at, rowid", {},
                                       db::pending_write_from_row);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<db::PendingWrite>{};
    }
    std::vector<db::Notification> notifications() const {
        auto conn = store->get_conn();
        EXPECT_TRUE(conn);
        auto rows = (*conn)->query_all("SELECT * FROM notifications ORDER BY rowid", {}, db::notification_from_row);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<db::Notification>{};
    }
};

// validate_skill_dir_name returns the error text, or nullopt for a usable name. A ".." anywhere is
// refused, so "a..b" fails, while a single dot inside or in front of a name passes, as in "a.b"
// and ".x".
TEST(SkillFiles, NameCheckAndContentPreparation) {
    for (const char* bad : {"", ".", "..", "a..b", "a/b", "a\\b"}) {
        EXPECT_EQ(validate_skill_dir_name(bad), "Invalid skill name '" + std::string(bad) +
                                                    "': names cannot contain path separators, '.', or '..'")
            << bad;
    }
    for (const char* good : {"a.b", ".x", "my-skill"}) EXPECT_EQ(validate_skill_dir_name(good), std::nullopt) << good;

    // The input holds a backslash and an n as two characters, and they come out as one real
    // newline. There is no front matter, so a block is put in front from the two other arguments.
    EXPECT_EQ(prepare_skill_content("Do X\\nThen Y", "my-skill", "my-skill"),
              "---\nname: my-skill\ndescription: my-skill\n---\nDo X\nThen Y");
    // Spaces before the opening dashes still count as front matter, so the text comes back as it
    // was and "n" and "d" go unused.
    EXPECT_EQ(prepare_skill_content("  ---\nname: x\n---\nbody", "n", "d"), "  ---\nname: x\n---\nbody");
    // Here the front matter itself is written with escaped newlines. They are expanded and no
    // second block is added.
    EXPECT_EQ(prepare_skill_content("---\\nname: x\\n---\\nb", "n", "d"), "---\nname: x\n---\nb");
}

// Follows one user skill from create to delete with a default context, reading the file back after
// each write or refusal, so a rejected call that had already changed the disk would show.
TEST(SkillFiles, CreateUpdateDeleteAUserSkill) {
    Fixture f;
    const ToolContext user;
    // The call gives no description, so the skill's name is used for it in the file checked below.
    auto r = f.call(user, {{"action", "create"}, {"name", "my-skill"}, {"content", "Do X\\nThen Y"}});
    const fs::path file = f.tmp / "user/skills/my-skill/SKILL.md";
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Created skill 'my-skill' at " + file.string());
    EXPECT_EQ(test::read_file(file), "---\nname: my-skill\ndescription: my-skill\n---\nDo X\nThen Y");
    ASSERT_TRUE(f.loader->get("my-skill", std::nullopt));  // reloaded

    // A create never overwrites: from the user's run and from an agent's.
    for (const ToolContext& ctx : {ToolContext{}, Fixture::agent_ctx("a1")}) {
        auto again = f.call(ctx, {{"action", "create"}, {"name", "my-skill"}, {"content", "other"}});
        EXPECT_TRUE(again.is_error);
        EXPECT_EQ(again.content,
                  "Skill 'my-skill' already exists (User). Load it and use skill(action: \"update\") to extend it "
                  "instead of creating a duplicate.");
    }
    EXPECT_EQ(test::read_file(file), "---\nname: my-skill\ndescription: my-skill\n---\nDo X\nThen Y");

    // No read-before-write for user skills; the body is wrapped with the
    // skill's own name and description.
    r = f.call(user, {{"action", "update"}, {"name", "my-skill"}, {"content", "New body"}});
    EXPECT_EQ(r.content, "Updated skill 'my-skill'");
    EXPECT_EQ(test::read_file(file), "---\nname: my-skill\ndescription: my-skill\n---\nNew body");
    // "name: [" opens a YAML list that is never closed, so parsing fails. The old body is still on
    // disk afterwards, so the check has to come before the write.
    r = f.call(user, {{"action", "update"}, {"name", "my-skill"}, {"content", "---\nname: [\n---\nx"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Update rejected: content would not parse as a valid skill (")) << r.content;
    EXPECT_EQ(test::read_file(file), "---\nname: my-skill\ndescription: my-skill\n---\nNew body");

    // An unknown skill whose folder holds a file that does not parse: the
    // content is written exactly as given.
    r = f.call(user, {{"action", "update"}, {"name", "broken"}, {"content", "raw\\ntext"}});
    EXPECT_EQ(r.content, "Updated skill 'broken'");
    // The backslash and the n stay two characters here, whereas a create would have turned them
    // into a newline.
    EXPECT_EQ(test::read_file(f.tmp / "user/skills/broken/SKILL.md"), "raw\\ntext");
    // "ghost" has neither a loaded skill nor a folder, and an update does not create one.
    r = f.call(user, {{"action", "update"}, {"name", "ghost"}, {"content", "x"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Skill 'ghost' not found");

    r = f.call(user, {{"action", "delete"}, {"name", "my-skill"}});
    EXPECT_EQ(r.content, "Deleted skill 'my-skill'");
    EXPECT_FALSE(fs::exists(f.tmp / "user/skills/my-skill"));
    // Deleting a name that has no folder counts as success, so repeating a delete is harmless to
    // the caller.
    r = f.call(user, {{"action", "delete"}, {"name", "nowhere"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Deleted skill 'nowhere'");
}

// Runs the refused calls against one fixture, comparing the exact message each time, then checks
// that the files behind them are still there. The order of the cases does not matter as long as
// none of them changes anything.
TEST(SkillFiles, RefusalsTable) {
    Fixture f;
    struct Case {
        ToolContext ctx;
        json input;
        std::string text;
    };
    // An empty first brace is the user's context. The unload of ".." gets the name error and not
    // "not found", so the name is checked before any lookup. The agent id "../x" is refused for a
    // like reason: it would become a folder name under the learned root. The a1 cases never load
    // "own", which is what triggers the read-before-write answers.
    const std::vector<Case> cases = {
        {{}, {{"action", "update"}, {"name", "market"}, {"content", "x"}},
         "Cannot update marketplace skill 'market'. It was installed from OrvoAI and is read-only."},
        {{}, {{"action", "delete"}, {"name", "market"}},
         "Cannot delete marketplace skill 'market'. It was installed from OrvoAI and is read-only."},
        {{}, {{"action", "create"}, {"name", "a/b"}, {"content", "x"}},
         "Invalid skill name 'a/b': names cannot contain path separators, '.', or '..'"},
        {{}, {{"action", "unload"}, {"name", ".."}},
         "Invalid skill name '..': names cannot contain path separators, '.', or '..'"},
        {Fixture::agent_ctx("a1"), {{"action", "update"}, {"name", "own"}, {"content", "x"}},
         "Read-before-write: load skill 'own' first (skill(action: \"load\", name: \"own\")) and rewrite from its "
         "returned content, then retry the update."},
        {Fixture::agent_ctx("a1"), {{"action", "delete"}, {"name", "own"}},
         "Read-before-write: load skill 'own' first to confirm what you are deleting, then retry."},
        {Fixture::agent_ctx("../x"), {{"action", "create"}, {"name", "new"}, {"content", "x"}},
         "Invalid agent id '../x'"},
        {{}, {{"action", "unload"}, {"name", "ghost"}}, "Skill 'ghost' not found."},
        {{}, {{"action", "load"}, {"name", "ghost"}},
         "Skill 'ghost' not found. Use skill(action: \"list\") to list available skills."},
    };
    // The owner's session key alone finds the learned skill but does not
    // make the call an agent's write.
    ToolContext by_key;
    by_key.session_key = "agent:a1:web";
    auto r = f.call(by_key, {{"action", "update"}, {"name", "own"}, {"content", "x"}});
    EXPECT_EQ(r.content,
              "Cannot update learned skill 'own'. It is managed by the self-improvement loop; review changes from the "
              "Inbox.");
    r = f.call(by_key, {{"action", "delete"}, {"name", "own"}});
    EXPECT_EQ(r.content,
              "Cannot delete learned skill 'own'. It is managed by the self-improvement loop; review changes from the "
              "Inbox.");
    for (const auto& c : cases) {
        auto res = f.call(c.ctx, c.input);
        EXPECT_TRUE(res.is_error) << c.input.dump();
        EXPECT_EQ(res.content, c.text) << c.input.dump();
    }
    // The refused updates and deletes of "own" must leave every byte of it in place.
    EXPECT_EQ(test::read_file(f.tmp / "learned/skills/a1/own/SKILL.md"), "---\nname: own\ndescription: Mine\n---\nOwn body\n");
    EXPECT_TRUE(fs::exists(f.tmp / "orvo/skills/market/SKILL.md"));
}

// A write by an agent goes to that agent's folder under the learned root, and only that agent can
// see or change the result.
TEST(SkillFiles, LearnedSkillsBelongToTheirAgent) {
    Fixture f;
    auto a1 = Fixture::agent_ctx("a1");
    auto r = f.call(a1, {{"action", "create"}, {"name", "notes"}, {"content", "Keep notes"}});
    const fs::path file = f.tmp / "learned/skills/a1/notes/SKILL.md";
    EXPECT_EQ(r.content, "Created skill 'notes' at " + file.string());
    // The second argument of get is the asking agent. The skill is found for a1 only; a2 and a
    // lookup with no agent both come back empty.
    auto s = f.loader->get("notes", std::string("a1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, SkillSource::learned);
    EXPECT_FALSE(f.loader->get("notes", std::string("a2")));
    EXPECT_FALSE(f.loader->get("notes", std::nullopt));

    // After a load in the same context the owner may rewrite and delete it.
    r = f.call(a1, {{"action", "load"}, {"name", "notes"}});
    EXPECT_TRUE(r.content.starts_with("Loaded skill 'notes'. CURRENT FULL SKILL.md")) << r.content;
    // The new text has no front matter, so the skill's current name and description are put around
    // it. Both are "notes" because the create gave no description.
    r = f.call(a1, {{"action", "update"}, {"name", "notes"}, {"content", "Keep better notes"}});
    EXPECT_EQ(r.content, "Updated skill 'notes'");
    EXPECT_EQ(test::read_file(file), "---\nname: notes\ndescription: notes\n---\nKeep better notes");
    // The one load above also covers this delete, although the file was rewritten in between.
    r = f.call(a1, {{"action", "delete"}, {"name", "notes"}});
    EXPECT_EQ(r.content, "Deleted learned skill 'notes'");
    // The whole skill folder goes, not just SKILL.md.
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_FALSE(f.loader->get("notes", std::string("a1")));

    // Another agent does not see a1's skill: for it the name is unknown.
    auto a2 = Fixture::agent_ctx("a2");
    // The answer is the same as for a name that never existed, not a message about ownership.
    r = f.call(a2, {{"action", "update"}, {"name", "own"}, {"content", "x"}});
    EXPECT_EQ(r.content, "Skill 'own' not found");
}

// Uses the skill "named-b" in folder-a to show that unload, load and delete work on the folder the
// skill was read from. Disabling is a rename of SKILL.md to SKILL.md.disabled, so the content is
// kept.
TEST(SkillFiles, DisableEnableAndDeleteActOnTheSkillsOwnFolder) {
    Fixture f;
    const ToolContext user;
    const fs::path dir = f.tmp / "user/skills/folder-a";
    auto r = f.call(user, {{"action", "unload"}, {"name", "named-b"}});
    EXPECT_EQ(r.content, "Skill 'named-b' disabled.");
    EXPECT_TRUE(fs::exists(dir / "SKILL.md.disabled"));
    r = f.call(user, {{"action", "unload"}, {"name", "named-b"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Skill 'named-b' is already disabled.");

    f.loader->reload();  // what the watcher does after the rename
    // A disabled skill stays in the loader with enabled false, which lets the load below find it
    // by name and rename its file back.
    auto s = f.loader->get("named-b", std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->enabled);
    r = f.call(user, {{"action", "load"}, {"name", "named-b"}});
    EXPECT_EQ(r.content, "Enabled skill 'named-b'. It will be available on your next message.");
    EXPECT_TRUE(fs::exists(dir / "SKILL.md"));
    EXPECT_FALSE(fs::exists(dir / "SKILL.md.disabled"));

    // A folder that happens to carry the skill's name is left alone.
    f.tmp.write("user/skills/named-b/keep.txt", "keep");
    f.loader->reload();
    // Both folders exist now: folder-a with the skill, and named-b with only keep.txt. A delete
    // that built its path from the name would remove the wrong one.
    r = f.call(user, {{"action", "delete"}, {"name", "named-b"}});
    EXPECT_EQ(r.content, "Deleted skill 'named-b'");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(f.tmp / "user/skills/named-b/keep.txt"));
}

// With staging on, a write by an agent ends as a pending_writes row, a notification row and one
// event, and the skill files stay untouched. The three staged calls build on each other, so the
// counts grow from 1 to 3.
TEST(SkillFiles, StagedWritesWaitInTheInbox) {
    Fixture f;
    auto staged = Fixture::agent_ctx("a1", true);
    const std::string stage_tail =
        ". NOTHING has been saved yet — the owner reviews this from their Inbox. Report it as 'staged for approval', "
        "never as 'saved'.";
    auto r = f.call(staged, {{"action", "create"}, {"name", "x"}, {"content", "Do X"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Staged for the owner's approval: Create learned skill 'x'" + stage_tail);
    EXPECT_FALSE(fs::exists(f.tmp / "learned/skills/a1/x"));

    auto rows = f.pending();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id.size(), 36u);
    EXPECT_EQ(rows[0].agent_id, "a1");
    EXPECT_EQ(rows[0].kind, "skill");
    EXPECT_EQ(rows[0].action, "create");
    EXPECT_EQ(rows[0].target, "x");
    // The row holds the finished file text, with front matter already added, and not the raw
    // input.
    EXPECT_EQ(rows[0].content, "---\nname: x\ndescription: x\n---\nDo X");
    EXPECT_EQ(rows[0].gist, "Create learned skill 'x'");
    // A create has no file to fingerprint yet, so the hash is empty; the update and delete further
    // down carry one.
    EXPECT_EQ(rows[0].target_hash, "");
    EXPECT_EQ(rows[0].status, "pending");

    auto notes = f.notifications();
    ASSERT_EQ(notes.size(), 1u);
    // The notification id is "learn:" plus the id of the pending row, which ties the two records
    // together.
    EXPECT_EQ(notes[0].id, "learn:" + rows[0].id);
    EXPECT_EQ(notes[0].type, "approval");
    EXPECT_EQ(notes[0].title, "An employee wants to learn something new");
    EXPECT_EQ(notes[0].body, "Create learned skill 'x'");
    EXPECT_EQ(notes[0].action_url, "/inbox");
    EXPECT_EQ(notes[0].agent_id, "a1");
    EXPECT_FALSE(notes[0].user_id.empty());

    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].first, "notification_created");
    // The event carries the same values as the notification row but with camelCase keys; readAt is
    // null because nobody has read it yet.
    EXPECT_EQ(f.events[0].second, (json{{"id", notes[0].id},
                                        {"type", "approval"},
                                        {"title", "An employee wants to learn something new"},
                                        {"body", "Create learned skill 'x'"},
                                        {"actionUrl", "/inbox"},
                                        {"agentId", "a1"},
                                        {"readAt", nullptr}}));

    // Update and delete of an owned skill are staged after a load; the
    // row keeps the file's fingerprint, a delete no content.
    const fs::path own = f.tmp / "learned/skills/a1/own/SKILL.md";
    // Taken before the staged calls, so it describes the file as the agent loaded it.
    const std::string hash = skill_content_hash(own);
    ASSERT_EQ(hash.size(), 16u);
    // Staging does not lift the read-before-write rule, so the load has to come first.
    ASSERT_FALSE(f.call(staged, {{"action", "load"}, {"name", "own"}}).is_error);
    r = f.call(staged, {{"action", "update"}, {"name", "own"}, {"content", "Better"}});
    EXPECT_EQ(r.content, "Staged for the owner's approval: Update learned skill 'own'" + stage_tail);
    r = f.call(staged, {{"action", "delete"}, {"name", "own"}});
    EXPECT_EQ(r.content, "Staged for the owner's approval: Delete learned skill 'own'" + stage_tail);
    rows = f.pending();
    ASSERT_EQ(rows.size(), 3u);
    // The description "Mine" comes from the existing file, not from the skill's name as it would
    // in a create.
    EXPECT_EQ(rows[1].content, "---\nname: own\ndescription: Mine\n---\nBetter");
    EXPECT_EQ(rows[1].target_hash, hash);
    EXPECT_EQ(rows[2].action, "delete");
    EXPECT_EQ(rows[2].content, std::nullopt);
    // The same hash as in the update row, because the staged update has not changed the file.
    EXPECT_EQ(rows[2].target_hash, hash);
    EXPECT_EQ(test::read_file(own), "---\nname: own\ndescription: Mine\n---\nOwn body\n");
    EXPECT_EQ(f.notifications().size(), 3u);
    EXPECT_EQ(f.events.size(), 3u);

    // A staged update that would not parse is refused before anything is
    // recorded.
    r = f.call(staged, {{"action", "update"}, {"name", "own"}, {"content", "---\nname: [\n---\n"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(f.pending().size(), 3u);
}

// Without a database a staged write must fail; it may not fall back to writing the file directly,
// and no event is sent.
TEST(SkillFiles, StagingWithoutAStoreRecordsNothing) {
    Fixture f(false);
    auto r = f.call(Fixture::agent_ctx("a1", true), {{"action", "create"}, {"name", "x"}, {"content", "Do X"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Staging unavailable: no store configured.");
    EXPECT_FALSE(fs::exists(f.tmp / "learned/skills/a1/x"));
    EXPECT_TRUE(f.events.empty());
}

}  // namespace
}  // namespace orvo::tools
