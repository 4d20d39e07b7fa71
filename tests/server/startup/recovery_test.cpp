// Recovery of an interrupted earlier run, on a real migrated database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/time.h"
#include "core/uuid.h"
#include "db/store.h"
#include "server/startup/recovery.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

// Each test gets its own database file in a temp folder. open_store brings a new file to the full
// schema, so the tests insert rows straight away.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(s) << s.error().to_string();
        store_ = *s;
    }

    // An ASSERT in a helper leaves only the helper. A failed statement marks the test as failed,
    // but the test body goes on.
    void exec(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = store_->get_conn();
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute(sql, params);
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
    // A NULL column reads as "<null>" and a failed query as an empty string with a test failure,
    // so the two can't be confused.
    std::string text(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = store_->get_conn();
        auto r = (*conn)->query_one(sql, params, [](const db::Row& row) -> db::DbResult<std::string> {
            auto v = row.get_opt_string(0);
            if (!v) return std::unexpected(v.error());
            return v->value_or("<null>");
        });
        EXPECT_TRUE(r) << sql;
        return r ? *r : "";
    }
    // Reads any single integer, a plain column as well as a COUNT. The -1 for a failed query can't
    // be a real count.
    std::int64_t count(const std::string& sql, std::initializer_list<db::Param> params = {}) {
        auto conn = store_->get_conn();
        auto r = (*conn)->query_one(sql, params, [](const db::Row& row) { return row.get_i64(0); });
        EXPECT_TRUE(r) << sql;
        return r ? *r : -1;
    }
    // ?2 is bound once and fills both created_at and updated_at.
    void chat(const std::string& id, std::int64_t updated_at) {
        exec("INSERT INTO chats (id, title, created_at, updated_at) VALUES (?1, 't', ?2, ?2)", {id, updated_at});
    }
    void message(const std::string& id, const std::string& chat_id, const std::string& role, std::int64_t at) {
        exec("INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES (?1, ?2, ?3, 'x', ?4)",
             {id, chat_id, role, at});
    }
    // Matches the role and the exact note text, so the assistant messages the tests insert, whose
    // content is 'x', aren't counted.
    std::int64_t notes(const std::string& chat_id) {
        return count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1 AND role = 'assistant' AND content = ?2",
                     {chat_id, std::string(kInterruptedChatNote)});
    }

    // Declared before store_, so the store is released first and the folder is removed after it.
    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(RecoveryTest, CancelsOnlyRunsLeftRunning) {
    // r1 and r2 have no completed_at, so the time checked below must have been set by the
    // recovery.
    exec("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('r1', 'w', 'manual', 'running')");
    exec("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('r2', 'w', 'manual', 'running')");
    exec("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, completed_at) "
         "VALUES ('r3', 'w', 'manual', 'completed', 5)");
    EXPECT_EQ(cancel_orphaned_workflow_runs(*store_), 2u);
    for (const char* id : {"r1", "r2"}) {
        EXPECT_EQ(text("SELECT status FROM workflow_runs WHERE id = ?1", {id}), "cancelled");
        EXPECT_EQ(text("SELECT error FROM workflow_runs WHERE id = ?1", {id}), "server restart");
        // The recovery reads the clock itself, so the check allows a minute of slack instead of an
        // exact time.
        EXPECT_GE(count("SELECT completed_at FROM workflow_runs WHERE id = ?1", {id}), core::now_unix() - 60);
    }
    EXPECT_EQ(text("SELECT status FROM workflow_runs WHERE id = 'r3'"), "completed");
    // A run that had already ended keeps its own end time, here 5.
    EXPECT_EQ(count("SELECT completed_at FROM workflow_runs WHERE id = 'r3'"), 5);
    EXPECT_EQ(cancel_orphaned_workflow_runs(*store_), 0u);
}

TEST_F(RecoveryTest, NotesChatsCutOffWithinHalfAnHour) {
    // Taken once and passed in, so the ages below stay exact however slowly the test runs.
    const std::int64_t now = core::now_unix();
    // The chats' updated_at values (10 to 14) are decades old, yet three of them get a note: the
    // half hour is measured on the newest message, not on the chat row.
    chat("recent-user", 10);
    // The older assistant reply doesn't count as an answer. The newest message is the user's, 1740
    // seconds old and so within the 1800 allowed.
    message("m1", "recent-user", "assistant", now - 40 * 60);
    message("m2", "recent-user", "user", now - 29 * 60);
    chat("old-user", 11);
    // 31 minutes is 1860 seconds, just past the limit, so this chat is left alone.
    message("m3", "old-user", "user", now - 31 * 60);
    chat("tool", 12);
    message("m4", "tool", "user", now - 100);
    // A chat whose newest message is a tool result was cut off too, as the assistant never replied
    // to it.
    message("m5", "tool", "tool", now - 50);
    chat("answered", 13);
    message("m6", "answered", "user", now - 100);
    message("m7", "answered", "assistant", now - 50);
    chat("tie", 14);  // same time: the greater id is the newest
    message("a-assistant", "tie", "assistant", now - 10);
    message("b-user", "tie", "user", now - 10);

    EXPECT_EQ(note_interrupted_chats(*store_, now), 3u);
    EXPECT_EQ(notes("recent-user"), 1);
    EXPECT_EQ(notes("tool"), 1);
    EXPECT_EQ(notes("tie"), 1);
    EXPECT_EQ(notes("old-user"), 0);
    EXPECT_EQ(notes("answered"), 0);
    EXPECT_EQ(kInterruptedChatNote.size(), 114u);  // 112 characters; the dash takes three bytes
    // The note is the one assistant message in this chat, so the query finds its id without
    // matching the text.
    auto id = text("SELECT id FROM chat_messages WHERE chat_id = 'tool' AND role = 'assistant'");
    EXPECT_TRUE(core::is_canonical_uuid(id)) << id;
    // In the 8-4-4-4-12 form the third group starts at index 14 (8 + 1 + 4 + 1), and its first
    // digit is the UUID version.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = ?1", {id}), "<null>");

    // The notes now end those chats, so a second pass finds nothing.
    EXPECT_EQ(note_interrupted_chats(*store_, now), 0u);
}

TEST_F(RecoveryTest, NotesOnlyTheTwentyMostRecentlyUpdated) {
    const std::int64_t now = core::now_unix();
    // Chats c100 to c124 get updated_at 1000 to 1024. The newest twenty are 1005 to 1024, so c100
    // to c104 get no note although their messages are just as recent.
    for (int i = 0; i < 25; ++i) {
        auto id = "c" + std::to_string(100 + i);
        chat(id, 1000 + i);
        message("m" + id, id, "user", now - 60);
    }
    EXPECT_EQ(note_interrupted_chats(*store_, now), 20u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(notes("c" + std::to_string(100 + i)), i >= 5 ? 1 : 0) << i;
}

TEST(ResearchRecovery, FailsUnfinishedRunsAndSkipsTheRest) {
    // Four kinds of folder: an unfinished run, an ended one, a meta.json that doesn't parse, and a
    // folder without one. The first alone is changed and counted.
    test::TempDir dir;
    dir.write("research/a/meta.json", R"({"run_id":"a","query":"q","status":"synthesizing","created_at":100})");
    dir.write("research/b/meta.json",
              R"({"run_id":"b","query":"q","status":"cancelled","created_at":100,"completed_at":200})");
    dir.write("research/c/meta.json", "not json");
    dir.write("research/d/other.txt", "x");
    EXPECT_EQ(mark_orphaned_research_runs_failed(dir / "research"), 1u);
    auto a = nlohmann::json::parse(test::read_file(dir / "research/a/meta.json"));
    EXPECT_EQ(a["status"], "failed");
    // The other fields must survive the rewrite of the file.
    EXPECT_EQ(a["query"], "q");
    // Indexing a missing key gives null, and get() on null would throw, so the type is checked
    // first.
    ASSERT_TRUE(a["completed_at"].is_number());
    EXPECT_GE(a["completed_at"].get<std::int64_t>(), core::now_unix() - 60);
    auto b = nlohmann::json::parse(test::read_file(dir / "research/b/meta.json"));
    EXPECT_EQ(b["status"], "cancelled");
    EXPECT_EQ(b["completed_at"], 200);
    EXPECT_EQ(test::read_file(dir / "research/c/meta.json"), "not json");
    // A research folder that was never made means nothing to recover, not an error.
    EXPECT_EQ(mark_orphaned_research_runs_failed(dir / "missing"), 0u);
}

}  // namespace
}  // namespace orvo::server
