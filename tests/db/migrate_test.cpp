// The migration runner: order, bookkeeping, the older tool's versions,
// cutting the up section out of a file, foreign keys off for table rebuilds,
// and what a failing file leaves behind.
#include <gtest/gtest.h>

#include <regex>

#include "db_test_util.h"

namespace orvo::db::test {
namespace {

// Runs the migration code against real SQLite files in temporary directories and checks what is
// left behind through plain SQL. The text helpers and the embedded file list are tested first,
// without a database. The runner tests then share a fixture that gives each test its own directory
// and connection. They pass small hand-written file lists to run_migrations and compare the
// returned count with the rows of _orvo_migrations and the tables that exist. The last tests
// migrate the embedded files part of the way, insert rows in the schema of that moment, migrate
// further and read the rows back.
Connection open_raw(const std::filesystem::path& path) {
    auto c = Connection::open(path.string());
    // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
    // returns a Connection. The streamed error is evaluated only when the check fails, so error()
    // is not called on a successful result.
    EXPECT_TRUE(c) << c.error().message;
    // As the pool prepares its connections.
    EXPECT_TRUE(SqlitePragmas::on_acquire(*c));
    // The connection is moved out of the result object; returning *c alone would ask for a copy.
    return std::move(*c);
}

// The name is bound as a parameter and matched exactly. Only the main schema is searched, so
// temporary tables do not count.
bool table_exists(Connection& conn, std::string_view name) {
    return scalar_i64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {name}) == 1;
}

TEST(UpSection, CutsTheChangeOutOfAFile) {
    struct Case {
        const char* text;
        const char* want;
    };
    // With an Up marker, the result is the text between that marker and the Down marker or the
    // end, without the final line break. Text before Up is dropped, indentation inside the section
    // stays, and StatementBegin and StatementEnd lines pass through. Without any marker the whole
    // text comes back unchanged, final newline included. A file with only a Down marker yields
    // nothing, so its drop statement cannot run as a change.
    const Case cases[] = {
        {"-- +goose Up\nCREATE TABLE a(x);\n-- +goose Down\nDROP TABLE a;\n", "CREATE TABLE a(x);"},
        {"SELECT 0;\n-- +goose Up\nSELECT 1;\nSELECT 2;\n", "SELECT 1;\nSELECT 2;"},
        {"  \t-- +goose Up  \r\nSELECT 1;\r\n   -- +goose Down\r\nSELECT 2;\r\n", "SELECT 1;"},
        {"-- +goose Up\n-- +goose Down\nDROP TABLE a;\n", ""},
        {"-- +goose Up\n-- +goose StatementBegin\nSELECT 1;\n-- +goose StatementEnd\n",
         "-- +goose StatementBegin\nSELECT 1;\n-- +goose StatementEnd"},
        {"CREATE TABLE plain(x);\nINSERT INTO plain VALUES (1);\n", "CREATE TABLE plain(x);\nINSERT INTO plain VALUES (1);\n"},
        {"-- +goose Down\nDROP TABLE a;\n", ""},
        {"-- +goose Up\n  SELECT 'kept as written';", "  SELECT 'kept as written';"},
        {"\u00a0-- +goose Up\nSELECT 1;", "SELECT 1;"},  // Unicode white space is trimmed too
    };
    for (const auto& c : cases) EXPECT_EQ(up_section(c.text), c.want) << c.text;
}

// Adding an embedded migration means updating the numbers in this test: the file count, the upper
// bound of the gap search, and the marker counts that apply to the new file.
TEST(EmbeddedMigrations, AreTheNumberedFilesInNameOrder) {
    auto names = migration_file_names();
    ASSERT_EQ(names.size(), 128u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Four digits, then lower-case words joined by single underscores. The fixed width is what
    // makes name order equal to numeric order; without padding, 10 would sort before 2.
    std::regex form("^[0-9]{4}_[a-z0-9]+(_[a-z0-9]+)*\\.sql$");
    std::set<int> numbers;
    for (auto n : names) {
        EXPECT_TRUE(std::regex_match(std::string(n), form)) << n;
        numbers.insert(std::stoi(std::string(n.substr(0, 4))));
    }
    // A set drops duplicates, so a size equal to the file count proves that no two files share a
    // number.
    EXPECT_EQ(numbers.size(), 128u);
    std::vector<int> missing;
    for (int i = 1; i <= 132; ++i)
        if (!numbers.contains(i)) missing.push_back(i);
    // The range 1 to 132 less these four gaps gives 128 numbers, which is the whole set, so no
    // file is numbered above 132. A newly filled or newly opened gap fails here.
    EXPECT_EQ(missing, (std::vector<int>{2, 68, 76, 84}));

    int with_up = 0, with_down = 0, plain = 0;
    for (auto n : names) {
        auto text = get_migration_file(n);
        ASSERT_TRUE(text) << n;
        // The comparison is a bool and adds 0 or 1, so a file counts once however often the marker
        // occurs in it.
        with_up += text->find("-- +goose Up") != std::string_view::npos;
        with_down += text->find("-- +goose Down") != std::string_view::npos;
        plain += text->find("-- +goose") == std::string_view::npos;
    }
    EXPECT_EQ(with_up, 76);
    EXPECT_EQ(with_down, 75);
    // 76 files with Up and 52 without any marker make up all 128, so no file has a marker but
    // lacks Up. One of the 76 has no Down section.
    EXPECT_EQ(plain, 52);
}

TEST(EmbeddedMigrations, LookUpByName) {
    auto first = get_migration_file("0001_initial_schema.sql");
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("CREATE TABLE IF NOT EXISTS users"), std::string_view::npos);
    EXPECT_FALSE(get_migration_file("0002_missing.sql"));
    // The lookup takes the bare file name; a directory in front of it is not stripped.
    EXPECT_FALSE(get_migration_file("migrations\\0001_initial_schema.sql"));
    EXPECT_FALSE(get_migration_file(""));
}

TEST(EmbeddedMigrations, RebuildsThatDropReferencedTablesSwitchForeignKeysOff) {
    for (const char* name : {"0021_fix_memories_unique.sql", "0052_workflow_runs_cascade.sql",
                             "0058_role_instances.sql", "0061_workflow_runs_drop_fk.sql"}) {
        auto text = get_migration_file(name);
        ASSERT_TRUE(text) << name;
        // Only the up section is examined, because that is the part that gets run.
        EXPECT_TRUE(disables_foreign_keys(up_section(*text))) << name;
    }
    EXPECT_FALSE(disables_foreign_keys(up_section(*get_migration_file("0047_model_catalog.sql"))));
    // The detection ignores letter case and the spaces around the equals sign, and it looks at the
    // value: switching enforcement on does not count.
    EXPECT_TRUE(disables_foreign_keys("PRAGMA foreign_keys = OFF;"));
    EXPECT_TRUE(disables_foreign_keys("pragma FOREIGN_KEYS=off;"));
    EXPECT_FALSE(disables_foreign_keys("PRAGMA foreign_keys = ON;"));
}

class Runner : public ::testing::Test {
protected:
    // Declared before conn_ because conn_ is initialised from it. Members are destroyed in reverse
    // order, so the connection goes before the directory object; swapping the two lines would
    // break both.
    orvo::test::TempDir dir_;
    Connection conn_ = open_raw(dir_ / "runner.db");
};

TEST_F(Runner, AppliesInNameOrderAndRecordsEachFile) {
    // Listed out of order on purpose. 0010 inserts into the table that 0002 creates, so running
    // the list as given would fail on its first file.
    const MigrationFile files[] = {
        {"0010_second.sql", "-- +goose Up\nINSERT INTO log VALUES ('second');\n-- +goose Down\nDELETE FROM log;"},
        {"0002_first.sql", "CREATE TABLE log (what TEXT);\nINSERT INTO log VALUES ('first');"},
        {"0011_nothing.sql", "-- +goose Up\n-- +goose Down\nDROP TABLE log;"},
    };
    auto applied = run_migrations(conn_, files);
    ASSERT_TRUE(applied) << applied.error().to_string();
    // The count includes 0011, whose up section is empty: it has nothing to execute but is still
    // recorded as done.
    EXPECT_EQ(*applied, 3u);
    EXPECT_EQ(column_texts(conn_, "SELECT what FROM log ORDER BY rowid"),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(column_texts(conn_, "SELECT version || ' ' || name FROM _orvo_migrations ORDER BY version"),
              (std::vector<std::string>{"2 0002_first.sql", "10 0010_second.sql", "11 0011_nothing.sql"}));
    EXPECT_TRUE(table_exists(conn_, "log"));  // the Down section never ran

    auto again = run_migrations(conn_, files);
    ASSERT_TRUE(again);
    // All three versions are on record now, so nothing runs. A repeated run of the inserts would
    // show up in the row count below.
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM log"), 2);
}

TEST_F(Runner, AFailingFileLeavesTheDatabaseAtThePreviousVersion) {
    // The third file fails only at its last statement, after a table has been created and a row
    // inserted into a table from an earlier file. Both kinds of change have to be undone.
    const MigrationFile files[] = {
        {"0001_a.sql", "CREATE TABLE a (x);"},
        {"0002_b.sql", "CREATE TABLE b (x);"},
        {"0003_broken.sql", "CREATE TABLE c (x);\nINSERT INTO a VALUES (1);\nINSERT INTO nowhere VALUES (1);"},
        {"0004_later.sql", "CREATE TABLE d (x);"},
    };
    auto r = run_migrations(conn_, files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), types::CoreError::Kind::Migration);
    EXPECT_EQ(r.error().message(), "migration 0003_broken.sql failed: no such table: nowhere");
    // message() is the bare text, while to_string() puts the error kind in front of it.
    EXPECT_EQ(r.error().to_string(), "migration error: migration 0003_broken.sql failed: no such table: nowhere");

    EXPECT_EQ(column_texts(conn_, "SELECT name FROM _orvo_migrations ORDER BY version"),
              (std::vector<std::string>{"0001_a.sql", "0002_b.sql"}));
    EXPECT_TRUE(table_exists(conn_, "b"));
    EXPECT_FALSE(table_exists(conn_, "c"));  // no trace of the failing file
    // Table a belongs to a file that succeeded, so the table stays, but the row that the failing
    // file put into it is rolled back.
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM a"), 0);
    EXPECT_FALSE(table_exists(conn_, "d"));  // later files are not tried
    // Autocommit is on only outside a transaction, so the failure has left none open on the
    // connection.
    EXPECT_TRUE(conn_.is_autocommit());

    // Mended, the next start goes on from the failing file.
    const MigrationFile fixed[] = {files[0], files[1], {"0003_broken.sql", "CREATE TABLE c (x);"}, files[3]};
    auto r2 = run_migrations(conn_, fixed);
    ASSERT_TRUE(r2) << r2.error().to_string();
    // Versions 1 and 2 are on record and skipped; 3 and 4 run. The failed version 3 was never
    // recorded, which is why it is tried again.
    EXPECT_EQ(*r2, 2u);
    EXPECT_TRUE(table_exists(conn_, "d"));
}

TEST_F(Runner, RejectsAFileNameWithoutAVersion) {
    struct Case {
        const char* name;
        bool ok;
    };
    // The text before the first underscore must be a number in full. A leading plus sign is
    // accepted, while an empty prefix and digits followed by a letter are refused.
    const Case cases[] = {{"0007_ok.sql", true}, {"+0008_signed.sql", true}, {"abc_bad.sql", false},
                          {"_empty.sql", false}, {"12x_bad.sql", false}};
    for (const auto& c : cases) {
        // Each case gets a database of its own, so a version recorded by one name cannot affect
        // the next.
        orvo::test::TempDir d;
        Connection conn = open_raw(d / "v.db");
        const MigrationFile files[] = {{c.name, "SELECT 1;"}};
        auto r = run_migrations(conn, files);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error().message(), std::string("invalid migration filename: ") + c.name);
        }
    }
}

TEST_F(Runner, AdoptsTheVersionsOfTheOlderSchemaTool) {
    // The rows cover three situations: version 0, which has no file here, versions 1 and 2 marked
    // as applied, and version 3 present but marked as not applied.
    ASSERT_TRUE(conn_.exec_batch(
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY, version_id INTEGER, is_applied INTEGER);"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (1, 1), (2, 1), (3, 0);"));
    const MigrationFile files[] = {
        {"0001_one.sql", "CREATE TABLE one (x);"},
        {"0002_two.sql", "CREATE TABLE two (x);"},
        {"0003_three.sql", "CREATE TABLE three (x);"},
    };
    auto r = run_migrations(conn_, files);
    ASSERT_TRUE(r) << r.error().to_string();
    // Only version 3 runs. Versions 1 and 2 are taken over under made-up names and their files are
    // skipped, so table one is never created. Version 0 is not carried over.
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(column_texts(conn_, "SELECT version || ' ' || name FROM _orvo_migrations ORDER BY version"),
              (std::vector<std::string>{"1 1_goose_imported.sql", "2 2_goose_imported.sql", "3 0003_three.sql"}));
    EXPECT_FALSE(table_exists(conn_, "one"));
    EXPECT_TRUE(table_exists(conn_, "three"));
    EXPECT_TRUE(table_exists(conn_, "goose_db_version"));  // only read, never changed
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM goose_db_version"), 4);
}

TEST_F(Runner, ARecordedVersionWithoutAFileIsIgnored) {
    // The run with an empty list is needed for its side effect: it creates _orvo_migrations, which
    // the insert below writes to.
    ASSERT_TRUE(run_migrations(conn_, std::span<const MigrationFile>{}));
    ASSERT_TRUE(conn_.execute("INSERT INTO _orvo_migrations (version, name) VALUES (99, '0099_gone.sql')"));
    const MigrationFile files[] = {{"0001_one.sql", "CREATE TABLE one (x);"}};
    auto r = run_migrations(conn_, files);
    ASSERT_TRUE(r) << r.error().to_string();
    // File 1 runs although 99 is already recorded. Versions are checked one by one, not against
    // the highest recorded number.
    EXPECT_EQ(*r, 1u);
}

// A rebuild of a table that others reference with ON DELETE CASCADE, as the
// rebuild files do it: with enforcement off the referencing rows survive the
// drop; enforcement is back on afterwards, after success and after failure.
const char* k_parent_child =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT UNIQUE);"
    "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id) ON DELETE CASCADE);"
    "INSERT INTO parent VALUES (1, 'p');"
    "INSERT INTO child VALUES (10, 1), (11, 1);";

const char* k_rebuild_parent =
    "PRAGMA foreign_keys = OFF;\n"
    "CREATE TABLE parent_new (id INTEGER PRIMARY KEY, name TEXT);\n"
    "INSERT INTO parent_new SELECT id, name FROM parent;\n"
    "DROP TABLE parent;\n"
    "ALTER TABLE parent_new RENAME TO parent;\n"
    "PRAGMA foreign_keys = ON;\n";

TEST_F(Runner, RebuildWithForeignKeysOffKeepsReferencingRows) {
    ASSERT_TRUE(conn_.exec_batch(k_parent_child));
    const MigrationFile files[] = {{"0001_rebuild.sql", k_rebuild_parent}};
    auto r = run_migrations(conn_, files);
    ASSERT_TRUE(r) << r.error().to_string();
    // With enforcement on, DROP TABLE first deletes the rows of the table, and the cascade would
    // take children 10 and 11 with them.
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM child"), 2);
    EXPECT_EQ(scalar_i64(conn_, "PRAGMA foreign_keys"), 1);
    // The rebuilt parent is enforced again: a child without parent is refused.
    EXPECT_FALSE(conn_.execute("INSERT INTO child VALUES (12, 7)"));
}

TEST_F(Runner, ForeignKeysAreBackOnAfterAFailingRebuild) {
    ASSERT_TRUE(conn_.exec_batch(k_parent_child));
    // The bad statement comes after the complete rebuild, so the failure strikes when the old
    // parent has already been dropped and replaced.
    std::string broken = std::string(k_rebuild_parent) + "INSERT INTO missing VALUES (1);\n";
    const MigrationFile files[] = {{"0001_rebuild.sql", broken}};
    auto r = run_migrations(conn_, files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "migration 0001_rebuild.sql failed: no such table: missing");
    EXPECT_EQ(scalar_i64(conn_, "PRAGMA foreign_keys"), 1);
    EXPECT_TRUE(conn_.is_autocommit());
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM child"), 2);
    EXPECT_FALSE(table_exists(conn_, "parent_new"));
}

TEST_F(Runner, WithoutTheSwitchARebuildCascades) {
    // Why the switch matters: the same rebuild without it deletes the children.
    ASSERT_TRUE(conn_.exec_batch(k_parent_child));
    const MigrationFile files[] = {
        {"0001_rebuild.sql", "CREATE TABLE parent_new (id INTEGER PRIMARY KEY, name TEXT);\n"
                             "INSERT INTO parent_new SELECT id, name FROM parent;\n"
                             "DROP TABLE parent;\n"
                             "ALTER TABLE parent_new RENAME TO parent;\n"}};
    ASSERT_TRUE(run_migrations(conn_, files));
    // Dropping parent deletes row 1, which cascades to both children. The run itself reports
    // success, so the loss would go unnoticed without this count.
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM child"), 0);
}

TEST(OpenStore, AMigrationErrorStopsTheOpen) {
    orvo::test::TempDir dir;
    // The second file is a syntax error, while the first is valid and has to survive the failed
    // open.
    const MigrationFile files[] = {{"0001_a.sql", "CREATE TABLE a (x);"}, {"0002_bad.sql", "CREATE TABLE (;"}};
    StoreOptions options;
    options.migrations = files;
    auto store = open_store((dir / "db" / "orvo.db").string(), options);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), types::CoreError::Kind::Migration);
    // rfind with position 0 tests for a prefix. What follows is SQLite's own wording, which is
    // only printed on failure.
    EXPECT_EQ(store.error().message().rfind("migration 0002_bad.sql failed: ", 0), 0u) << store.error().message();

    // The first file stays applied; the store's connections are gone, so the
    // file can be taken over exclusively.
    Connection conn = open_raw(dir / "db" / "orvo.db");
    EXPECT_EQ(column_texts(conn, "SELECT name FROM _orvo_migrations"), std::vector<std::string>{"0001_a.sql"});
    EXPECT_TRUE(conn.exec_batch("BEGIN EXCLUSIVE; COMMIT;"));
}

// Data moves of the embedded files, on rows written between migrations.
std::span<const MigrationFile> files_up_to(std::string_view last) {
    // The list is sorted by zero-padded names, so comparing text yields the files up to and
    // including the given one. A name that sorts after all of them returns the whole list.
    auto all = embedded_migrations();
    std::size_t n = 0;
    while (n < all.size() && all[n].name <= last) ++n;
    return all.subspan(0, n);
}

TEST_F(Runner, RebuildsKeepTheirRows) {
    // Stops just before 0021, so that the memory and its chunk exist when that file rebuilds their
    // tables.
    ASSERT_TRUE(run_migrations(conn_, files_up_to("0020_fix_sessions_index.sql")));
    ASSERT_TRUE(conn_.exec_batch(
        "INSERT INTO memories (id, namespace, key, value, user_id) VALUES (7, 'default', 'k', 'v', 'u1');"
        "INSERT INTO memory_chunks (memory_id, chunk_index, text, user_id) VALUES (7, 0, 'chunk text', 'u1');"));
    // Stops before 0058 and 0061, which rebuild further referenced tables. The rows below use the
    // names of this stage, such as roles and role_workflows, which later files rename.
    ASSERT_TRUE(run_migrations(conn_, files_up_to("0057_entity_config.sql")));
    ASSERT_TRUE(conn_.exec_batch(
        "INSERT INTO roles (id, code, name, description, role_md, frontmatter) VALUES ('r1', 'ROLE-X', 'R', 'd', 'md', 'fm');"
        "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config) VALUES ('r1', 'daily', 'schedule', '{}');"
        "INSERT INTO workflows (id, name, definition) VALUES ('w1', 'W', '{}');"
        "INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES ('run1', 'w1', 'manual');"
        "INSERT INTO workflow_activity_results (run_id, activity_id, status, started_at) VALUES ('run1', 'a', 'ok', 1);"
        "INSERT INTO entity_config (entity_type, entity_id) VALUES ('role', 'r1');"));
    // Without a list the runner takes the embedded files; those up to 0057 are on record, so only
    // the rest run.
    auto r = run_migrations(conn_);
    ASSERT_TRUE(r) << r.error().to_string();

    EXPECT_EQ(scalar_text(conn_, "SELECT value FROM memories WHERE id = 7"), "v");
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM memory_chunks WHERE memory_id = 7"), 1);
    // The full-text tables are queried as well, since they hold an index of their own that must
    // still match the rebuilt rows exactly once.
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM memory_chunks_fts WHERE memory_chunks_fts MATCH 'chunk'"), 1);
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'k'"), 1);
    EXPECT_EQ(scalar_text(conn_, "SELECT kind FROM agents WHERE id = 'r1'"), "AGNT-X");
    // Joining with NULL gives NULL in SQL, so this result also shows that workflow_ref is not NULL
    // and adds no text.
    EXPECT_EQ(scalar_text(conn_, "SELECT binding_name || workflow_ref FROM agent_workflows WHERE agent_id = 'r1'"),
              "daily");
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM workflow_activity_results WHERE run_id = 'run1'"), 1);
    EXPECT_EQ(scalar_text(conn_, "SELECT entity_type FROM entity_config WHERE entity_id = 'r1'"), "agent");
    // Deleting a workflow leaves its runs now that the reference is gone.
    ASSERT_TRUE(conn_.execute("DELETE FROM workflows WHERE id = 'w1'"));
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM workflow_runs"), 1);
}

TEST_F(Runner, SessionKeysMoveFromPersonaToAgent) {
    ASSERT_TRUE(run_migrations(conn_, files_up_to("0070_rename_roles_to_agents.sql")));
    // The second session has persona in the middle of its name and must stay as it is, while the
    // memory's user_id has it in the middle and must change. Both messages share one timestamp, so
    // only their row order tells them apart.
    ASSERT_TRUE(conn_.exec_batch(
        "INSERT INTO sessions (id, name, created_at, updated_at) VALUES ('s1', 'persona:x:web', 1, 1),"
        "  ('s2', 'user:persona:y', 1, 1);"
        "INSERT INTO chats (id, title, created_at, updated_at) VALUES ('persona:x:web', 'Plans', 100, 200);"
        "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES"
        "  ('m1', 'persona:x:web', 'user', 'hello', 101), ('m2', 'persona:x:web', 'assistant', 'hi', 101);"
        "INSERT INTO memories (namespace, key, value, user_id) VALUES ('default', 'k', 'v', 'u1:persona:x');"));
    ASSERT_TRUE(run_migrations(conn_, files_up_to("0071_persona_to_agent_session_keys.sql")));

    EXPECT_EQ(column_texts(conn_, "SELECT name FROM sessions ORDER BY id"),
              (std::vector<std::string>{"agent:x:web", "user:persona:y"}));
    // The chat gets a new id, but its title and both times must come through unchanged.
    EXPECT_EQ(scalar_text(conn_, "SELECT title || created_at || '/' || updated_at FROM chats"), "Plans100/200");
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM chats WHERE id = 'agent:x:web'"), 1);
    EXPECT_EQ(column_texts(conn_, "SELECT id || ' ' || chat_id FROM chat_messages ORDER BY rowid"),
              (std::vector<std::string>{"m1 agent:x:web", "m2 agent:x:web"}));
    EXPECT_EQ(scalar_text(conn_, "SELECT user_id FROM memories"), "u1:agent:x");
    // Temporary tables live as long as the connection, so any that the migration left behind would
    // still be listed here.
    EXPECT_EQ(scalar_i64(conn_, "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

TEST_F(Runner, TheDomainMoveIsIdempotent) {
    ASSERT_TRUE(run_migrations(conn_, files_up_to("0097_cron_channel_context.sql")));
    ASSERT_TRUE(conn_.exec_batch(
        "INSERT INTO auth_profiles (id, name, provider, api_key, base_url, metadata, created_at, updated_at) VALUES"
        "  ('a', 'cloud', 'orvoloop', 'k', 'https://api.orvoloop.com/v1', '{\"p\":\"orvoloop\"}', 1, 1),"
        "  ('b', 'upper', 'openai', 'k', 'https://API.ORVOLOOP.COM', NULL, 1, 1);"
        "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value) VALUES"
        "  ('s', 'builtin-loopback', 'peer', '{\"host\":\"comms.orvoloop.com\",\"kind\":\"orvoloop\",\"x\":orvoloop}');"));
    // Takes this one file out of the embedded list, which must contain it because the search
    // result is dereferenced unchecked. Later files do not run, so they cannot alter the rows
    // under test.
    const MigrationFile domain[] = {*std::find_if(embedded_migrations().begin(), embedded_migrations().end(),
                                                  [](const auto& f) { return f.name.starts_with("0098_"); })};
    ASSERT_TRUE(run_migrations(conn_, domain));
    auto snapshot = [&] {
        // IFNULL is needed because one row has NULL metadata, and joining with NULL would turn its
        // whole line into NULL.
        return column_texts(conn_, "SELECT provider || ' ' || base_url || ' ' || IFNULL(metadata, '') FROM auth_profiles "
                                   "UNION ALL SELECT setting_value FROM plugin_settings");
    };
    auto after_first = snapshot();
    // The replacement is case-sensitive, so the upper-case address stays. In the setting, the host
    // and the quoted value change, while the same word without quotes is left alone.
    EXPECT_EQ(after_first, (std::vector<std::string>{"orvoai https://api.orvoai.com/v1 {\"p\":\"orvoai\"}",
                                                      "openai https://API.ORVOLOOP.COM ",
                                                      "{\"host\":\"comms.orvoai.com\",\"kind\":\"orvoai\",\"x\":orvoloop}"}));
    // Run the file's SQL again: nothing changes.
    ASSERT_TRUE(conn_.exec_batch(up_section(domain[0].text)));
    // The SQL was executed directly because the runner would skip a version already on record.
    // Equal snapshots mean that the new values no longer match what the file replaces.
    EXPECT_EQ(snapshot(), after_first);
}

}  // namespace
}  // namespace orvo::db::test
