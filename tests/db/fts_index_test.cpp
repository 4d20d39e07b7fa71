// The start-up check of the two full-text indexes: a new database made
// with the chat index, which the check leaves alone, the chat index created
// on a database the files made one by one, damaged or missing indexes
// rebuilt from their content tables with their triggers, healthy ones left
// alone, and a failed rebuild that leaves everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "db/chat_queries.h"
#include "db/memory_queries.h"
#include "query_fixture.h"
#include "support/log_capture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;

class FtsCheck : public QueryTest {
protected:
    // Start as a database the migration files made one by one (an older
    // data folder) does: migrated, nothing checked yet, and without the
    // chat index, which only a new database is made with.
    bool check_indexes_on_open() const override { return false; }
    // The triggers are dropped by name because they belong to the message table and would outlive
    // the index. Left behind, they would make each message insert fail on the missing table.
    void SetUp() override {
        QueryTest::SetUp();
        script(
            "DROP TRIGGER chat_messages_fts_ai; DROP TRIGGER chat_messages_fts_au; "
            "DROP TRIGGER chat_messages_fts_ad; DROP TABLE chat_messages_fts;");
    }

    // Logging is shared by the whole process, so the console set-up is restored for later tests
    // before the folder in `logs_` is removed.
    void TearDown() override { core::init_logging({.dir = {}, .filter = "info", .console = true}); }

    // Log lines written from here on go to a file the test can read.
    void capture_logs() {
        // Logging is first pointed away from the file, so that the old one can be removed while
        // not in use. The second call then starts a new file, free of lines from the set-up or an
        // earlier round.
        core::init_logging({.dir = {}, .filter = "info", .console = false});
        std::filesystem::remove(logs_ / "orvo.log");
        core::init_logging({.dir = logs_.path(), .filter = "info", .console = false});
    }
    std::string captured_logs() {
        // Flushed first, or late lines could be missing. If nothing was logged there may be no
        // file, which reads as empty text.
        core::flush_logs();
        auto path = logs_ / "orvo.log";
        return std::filesystem::exists(path) ? orvo::test::read_file(path) : std::string();
    }

    // The SQL text is included, so a trigger re-created with another body shows as a change.
    // Automatic indexes have a null `sql`, which without COALESCE would turn the whole joined line
    // into null.
    Strings schema() {
        return texts("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    }
    // The triggers of the memories index are named after the content table, so callers pass
    // "memories" for them but "chat_messages_fts" for the chat ones.
    std::int64_t triggers(std::string_view prefix) {
        return count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                     "(?1 || '_ai', ?1 || '_au', ?1 || '_ad')",
                     {prefix});
    }
    // FTS5 takes commands as an insert into the column that bears the table's own name. A damaged
    // index makes the statement fail, and so does a missing table, so both give false.
    bool healthy(std::string_view table) {
        auto conn = get_conn(store());
        if (!conn) return false;
        std::string sql = "INSERT INTO " + std::string(table) + "(" + std::string(table) + ") VALUES('integrity-check')";
        return static_cast<bool>((*conn)->execute(sql));
    }
    // Index rows are tied to memories by rowid, so a rebuild that numbered them differently would
    // give wrong keys here.
    Strings memory_hits(std::string_view match) {
        return texts("SELECT m.key FROM memories_fts JOIN memories m ON m.id = memories_fts.rowid "
                     "WHERE memories_fts MATCH ?1 ORDER BY m.key",
                     {match});
    }
    // Goes through the real search call, not raw SQL, so it also shows that the index works for
    // its user. The ids are sorted to keep ranking out of the comparison.
    Strings chat_hits(std::string_view query) {
        auto r = search_chat_messages(store(), query, 50);
        EXPECT_TRUE(r) << r.error().to_string();
        Strings out;
        if (r)
            for (auto& h : *r) out.push_back(h.id);
        std::sort(out.begin(), out.end());
        return out;
    }
    void add_message(std::string_view id, std::string_view content) {
        // A message needs its chat to exist first; ignoring duplicates lets repeated calls share
        // the one chat.
        sql("INSERT OR IGNORE INTO chats (id, title) VALUES ('c', 'c')");
        sql("INSERT INTO chat_messages (id, chat_id, role, content) VALUES (?1, 'c', 'user', ?2)", {id, content});
    }
    void add_memory(std::string_view key, std::string_view value, std::string_view tags) {
        // A failed assertion here leaves only this helper; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(upsert_memory(store(), "ns", key, value, tags, std::nullopt, "u"));
    }

    orvo::test::TempDir logs_;
};

// A first start finds the chat index in the new database, sound: the check
// writes nothing and logs nothing, and the index follows the messages.
TEST(FtsCheckOfANewDatabase, FindsTheChatIndexMadeWithItAndLeavesItAlone) {
    // Uses a store of its own, since the fixture above takes the chat index away before each test.
    orvo::test::TempDir dir;
    auto store = must_open((dir / "orvo.db").string());
    ASSERT_NE(store, nullptr);
    auto conn = get_conn(*store);
    ASSERT_TRUE(conn);
    EXPECT_EQ(scalar_i64(**conn,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                         "('chat_messages_fts_ai', 'chat_messages_fts_au', 'chat_messages_fts_ad')"),
              3);
    const auto schema = column_texts(**conn, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name");
    // The borrowed connection is given back, so this test holds none while the check runs.
    conn->release();

    std::string log;
    {
        // The capture lasts only for this block, so its text has to be copied out before the block
        // ends.
        orvo::test::LogCapture capture;
        auto r = check_fts_health(*store);
        ASSERT_TRUE(r) << r.error().to_string();
        log = capture.text();
    }
    // Only index names are searched for, so an unrelated log line does not fail the test.
    EXPECT_EQ(log.find("_fts"), std::string::npos) << log;
    auto after = get_conn(*store);
    ASSERT_TRUE(after);
    EXPECT_EQ(column_texts(**after, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name"), schema);
    // Nothing here writes to the index directly; the search below can find the message only if the
    // insert trigger did its work.
    ASSERT_TRUE(
        (*after)->exec_batch("INSERT INTO chats (id, title) VALUES ('c', 'c');"
                             "INSERT INTO chat_messages (id, chat_id, role, content) "
                             "VALUES ('m', 'c', 'user', 'found through the index');"));
    after->release();
    auto hits = search_chat_messages(*store, "through", 10);
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().id, "m");
}

TEST_F(FtsCheck, ADatabaseTheFilesMadeGetsTheChatIndexWithItsExistingMessages) {
    ASSERT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'chat_messages_fts'"), 0);
    // No trigger exists yet, so this message can reach the index only through a rebuild from the
    // table.
    add_message("old", "message written before any index existed");
    capture_logs();
    auto r = check_fts_health(store());
    ASSERT_TRUE(r) << r.error().to_string();
    std::string log = captured_logs();
    EXPECT_NE(log.find("chat_messages_fts table missing \xe2\x80\x94 rebuilding"), std::string::npos) << log;
    EXPECT_NE(log.find("chat_messages_fts rebuilt successfully"), std::string::npos) << log;
    // The memories index is sound, so the check must pass over it in silence.
    EXPECT_EQ(log.find("memories_fts"), std::string::npos) << log;

    EXPECT_EQ(triggers("chat_messages_fts"), 3);
    EXPECT_TRUE(healthy("chat_messages_fts"));
    EXPECT_EQ(chat_hits("before index"), Strings{"old"});
    add_message("new", "written after the check");
    // Both messages contain "written": the old one was indexed by the rebuild, the new one by the
    // re-created trigger.
    EXPECT_EQ(chat_hits("written"), (Strings{"new", "old"}));
}

TEST_F(FtsCheck, HealthyIndexesAreLeftAloneAndNothingIsLogged) {
    // The first check builds the chat index the fixture removed, and logs that. It therefore runs
    // before the capture, so that only the second check is judged.
    ASSERT_TRUE(check_fts_health(store()));
    add_message("m1", "alpha");
    add_memory("k1", "beta", "gamma");
    Strings before = schema();
    capture_logs();
    ASSERT_TRUE(check_fts_health(store()));
    EXPECT_EQ(captured_logs(), "");
    EXPECT_EQ(schema(), before);
}

TEST_F(FtsCheck, DamagedOrMissingIndexesAreRebuiltFromTheirTables) {
    struct Case {
        const char* name;
        const char* damage;
        const char* log;
    };
    // The `_data` tables are FTS5's own storage, where row 10 holds the structure and higher ids
    // the segments. The lost trigger leaves the index contents whole and is still reported, so the
    // triggers are part of the check. The 'delete' command removes m2 from the index only, leaving
    // its message in the table.
    const std::vector<Case> cases = {
        {"chat index missing", "DROP TABLE chat_messages_fts;", "chat_messages_fts table missing"},
        {"chat index structure overwritten", "UPDATE chat_messages_fts_data SET block = X'0102030405060708' WHERE id = 10;",
         "chat_messages_fts integrity check failed"},
        {"chat index segments lost", "DELETE FROM chat_messages_fts_data WHERE id > 10;",
         "chat_messages_fts integrity check failed"},
        {"chat index trigger lost", "DROP TRIGGER chat_messages_fts_ai;", "chat_messages_fts integrity check failed"},
        {"chat index lost a row",
         "INSERT INTO chat_messages_fts(chat_messages_fts, rowid, content) "
         "SELECT 'delete', rowid, content FROM chat_messages WHERE id = 'm2';",
         "chat_messages_fts integrity check failed"},
        {"memories index missing", "DROP TABLE memories_fts;", "memories_fts table missing"},
        {"memories index structure overwritten", "UPDATE memories_fts_data SET block = X'0102030405060708' WHERE id = 10;",
         "memories_fts integrity check failed"},
        {"memories index segments lost", "DELETE FROM memories_fts_data WHERE id > 10;",
         "memories_fts integrity check failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings both indexes to a sound state before the case begins; in the first round this
        // also creates the chat index. The deletes below fire triggers that need working indexes.
        ASSERT_TRUE(check_fts_health(store()));
        // Messages go with their chat, which is what allows m1 and m2 to be added again in each
        // round.
        sql("DELETE FROM chats");
        sql("DELETE FROM memories");
        add_message("m1", "alpha one");
        add_message("m2", "alpha two");
        add_memory("k1", "beta one", "gamma");
        add_memory("k2", "beta two", "delta");
        // Damage comes after the rows are in, so the repair has existing content to recover.
        script(c.damage);

        capture_logs();
        auto r = check_fts_health(store());
        ASSERT_TRUE(r) << r.error().to_string();
        std::string log = captured_logs();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_NE(log.find("rebuilt successfully"), std::string::npos) << log;

        // Both indexes are checked in every case, so repairing one must not upset the other.
        EXPECT_TRUE(healthy("chat_messages_fts"));
        EXPECT_TRUE(healthy("memories_fts"));
        EXPECT_EQ(triggers("chat_messages_fts"), 3);
        EXPECT_EQ(triggers("memories"), 3);
        EXPECT_EQ(chat_hits("alpha"), (Strings{"m1", "m2"}));
        // This matters most for the lost row: m2 is found again only if the rebuild read the
        // message table.
        EXPECT_EQ(chat_hits("two"), Strings{"m2"});
        // Key, value and tags are all indexed.
        EXPECT_EQ(memory_hits("k1"), Strings{"k1"});
        EXPECT_EQ(memory_hits("beta"), (Strings{"k1", "k2"}));
        EXPECT_EQ(memory_hits("delta"), Strings{"k2"});

        // The re-created triggers index new writes.
        add_message("m3", "omega");
        add_memory("k3", "omega", "");
        EXPECT_EQ(chat_hits("omega"), Strings{"m3"});
        EXPECT_EQ(memory_hits("omega"), Strings{"k3"});
        // Covers the delete trigger as well: the entry must leave the index together with its
        // memory.
        ASSERT_TRUE(delete_memory_by_key(store(), "ns", "k3", "u"));
        EXPECT_TRUE(memory_hits("omega").empty());
        EXPECT_TRUE(healthy("memories_fts"));
    }
}

TEST_F(FtsCheck, RebuildsOfEmptyAndFullTablesAreRepeatable) {
    // The first round creates the chat index from nothing, the second replaces one that exists;
    // both have to succeed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(rebuild_fts(store()));
        ASSERT_TRUE(rebuild_chat_fts(store()));
        EXPECT_TRUE(healthy("memories_fts"));
        EXPECT_TRUE(healthy("chat_messages_fts"));
    }
    // FTS5 keeps one row here for each indexed document, so 0 confirms that empty tables give an
    // empty index.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages_fts_docsize"), 0);

    add_message("m1", "alpha");
    add_memory("k1", "beta", "gamma");
    ASSERT_TRUE(rebuild_chat_fts(store()));
    // Taken after one rebuild with content and compared after more of them, so a rebuild may not
    // leave extra objects or altered SQL behind.
    Strings first = schema();
    ASSERT_TRUE(rebuild_chat_fts(store()));
    ASSERT_TRUE(rebuild_fts(store()));
    ASSERT_TRUE(rebuild_fts(store()));
    EXPECT_EQ(schema(), first);
    EXPECT_EQ(chat_hits("alpha"), Strings{"m1"});
    EXPECT_EQ(memory_hits("gamma"), Strings{"k1"});
}

TEST_F(FtsCheck, AFailedRebuildChangesNothingAndStopsTheCheck) {
    // The memories index is gone and a stray table holds the name its
    // rebuild needs: the script fails after it has dropped the old triggers.
    script("DROP TABLE memories_fts; CREATE TABLE memories_fts_idx (x);");
    Strings before = schema();
    ASSERT_EQ(triggers("memories"), 3);

    // The memories index is checked first, and its error ends the check before the chat index gets
    // its turn.
    auto r = check_fts_health(store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), types::CoreError::Kind::Database);
    EXPECT_TRUE(r.error().message().starts_with("rebuild_fts failed: ")) << r.error().message();
    // Longer than the prefix alone, so the cause of the failure has to follow it.
    EXPECT_GT(r.error().message().size(), std::string_view("rebuild_fts failed: ").size());

    // Rolled back as a whole: the old triggers are still there, and the chat
    // index was never looked at.
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'chat_messages_fts'"), 0);

    // The chat index can still be built on its own afterwards, which shows that the failure left
    // the store usable.
    auto chat = rebuild_chat_fts(store());
    ASSERT_TRUE(chat) << chat.error().to_string();
    EXPECT_TRUE(healthy("chat_messages_fts"));
}

TEST_F(FtsCheck, MemoriesReindexOnEveryUpdateMessagesOnlyOnContentChanges) {
    ASSERT_TRUE(check_fts_health(store()));
    add_message("m1", "alpha");
    add_memory("k1", "beta", "gamma");
    // Turns the whole stored index into one text of ids and hex blocks. Indexing a row again
    // writes to this storage even if its words are the same, so a changed text reveals that a
    // trigger ran.
    auto blocks = [&](std::string_view table) {
        return text("SELECT COALESCE(group_concat(id || ':' || hex(block), ','), '') FROM " + std::string(table) +
                    "_data");
    };
    std::string chat_before = blocks("chat_messages_fts");
    // Neither column is indexed, so changing them must cost no index write.
    sql("UPDATE chat_messages SET metadata = '{\"voice\":true}', created_at = 5 WHERE id = 'm1'");
    EXPECT_EQ(blocks("chat_messages_fts"), chat_before);
    // The content is set to the same "alpha", and the index is still written: setting the column
    // is what counts, not a different value.
    ASSERT_TRUE(update_chat_message(store(), "m1", "alpha", std::nullopt));
    EXPECT_NE(blocks("chat_messages_fts"), chat_before);

    std::string memory_before = blocks("memories_fts");
    auto id = get_memory_by_key(store(), "ns", "k1", "u");
    ASSERT_TRUE(id && id->has_value());
    // The touch is given no new key, value or tags, yet it updates the row and so indexes it
    // again.
    ASSERT_TRUE(touch_memory(store(), (*id)->id));
    EXPECT_NE(blocks("memories_fts"), memory_before);
    EXPECT_TRUE(healthy("memories_fts"));
    EXPECT_TRUE(healthy("chat_messages_fts"));
}

TEST_F(FtsCheck, TheChatCheckAloneLeavesTheMemoriesIndex) {
    script("DROP TABLE memories_fts;");
    // Unlike the full check, this one neither repairs nor fails on the missing memories index, and
    // still creates the chat index.
    ASSERT_TRUE(check_chat_fts_health(store()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'memories_fts'"), 0);
    EXPECT_TRUE(healthy("chat_messages_fts"));
}

}  // namespace
}  // namespace orvo::db::test
