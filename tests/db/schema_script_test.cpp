// A new database made from one script: the script the program carries makes
// exactly what the files make, the time the files ran becomes the time of
// the start, any database that is not empty is left to the files, and the
// build refuses a script it cannot vouch for.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "db/fts_index.h"
#include "db/new_database.h"
#include "db/schema_script.h"
#include "db_test_util.h"
#include "support/log_capture.h"

namespace orvo::db::test {
namespace {

// Callers give each database in a test its own name. With the same clock value, two of them can be
// compared down to their time columns, whenever each was filled. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
Connection fixed_clock_db(std::string_view name, FixedClock clock = FixedClock::second) {
    auto c = open_with_fixed_clock(name, clock);
    EXPECT_TRUE(c) << c.error().message;
    EXPECT_TRUE(SqlitePragmas::on_acquire(*c));
    return std::move(*c);
}

// An empty optional means the two databases are equal. A comparison that itself fails returns
// "<error>" instead of an empty optional, so a caller expecting std::nullopt cannot take it for
// equality.
std::optional<std::string> difference(Connection& a, Connection& b) {
    auto d = first_difference(a, b);
    EXPECT_TRUE(d) << d.error().message;
    return d ? *d : std::optional<std::string>("<error>");
}

// What the files make, then the chat message index the start-up check
// makes on a database without it: a first start ends with the same
// database either way.
TEST(SchemaScript, TheEmbeddedScriptMakesWhatTheFilesAndTheChatIndexMake) {
    Connection by_script = fixed_clock_db("by-script");
    Connection by_files = fixed_clock_db("by-files");
    auto made = make_from_schema_script(by_script, embedded_schema_script(), embedded_migrations());
    ASSERT_TRUE(made) << made.error().message;
    // The result has two layers: the outer one fails on an error, the inner optional is empty when
    // the script was not used. Both must hold before the count is read through **made.
    ASSERT_TRUE(*made);
    EXPECT_EQ(**made, embedded_migrations().size());
    ASSERT_TRUE(run_migrations(by_files, embedded_migrations()));
    const char* chat_index = "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'chat_messages_fts'";
    EXPECT_EQ(scalar_i64(by_files, chat_index), 0) << "no file makes it";
    EXPECT_EQ(scalar_i64(by_script, chat_index), 1);
    // Creating the index by hand brings the second database to the state the script reaches in one
    // go. Without it the comparison below would report the index as a difference.
    ASSERT_TRUE(by_files.exec_batch(k_chat_messages_fts_script));
    EXPECT_EQ(difference(by_script, by_files), std::nullopt);
}

// Whole seconds, cut off rather than rounded, which is also what unixepoch() gives. The bounds
// taken around a start can therefore be inclusive: a start from 100.9 to 101.2 gives before = 100
// and after = 101, and a row stamped at 101.1 holds 101.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(SchemaScript, ANewStoreIsLoggedAsTheFilesAndCarriesTheTimeOfItsStart) {
    orvo::test::TempDir dir;
    // The capture has to exist before the store is opened, because the migration lines checked
    // below are logged during that opening.
    orvo::test::LogCapture log;
    const auto before = unix_now();
    auto store = must_open((dir / "orvo.db").string());
    const auto after = unix_now();
    ASSERT_TRUE(store);
    {
        // The connection lives only in this block, so it is gone before store.reset() below closes
        // the first use of the database.
        auto conn = store->get_conn();
        ASSERT_TRUE(conn);
        EXPECT_EQ(scalar_text(**conn, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(scalar_i64(**conn, "SELECT COUNT(*) FROM _orvo_migrations"),
                  static_cast<std::int64_t>(embedded_migrations().size()));
        // Stored as text and as Unix seconds by the files; both are now.
        for (const char* sql : {"SELECT MIN(unixepoch(applied_at)) FROM _orvo_migrations",
                                "SELECT MAX(unixepoch(applied_at)) FROM _orvo_migrations",
                                "SELECT MIN(created_at) FROM plugin_registry",
                                "SELECT MAX(updated_at) FROM advisors"}) {
            // Each value must lie between the two readings. A time left over from the build would
            // fall below the lower bound.
            auto t = scalar_i64(**conn, sql);
            EXPECT_GE(t, before) << sql;
            EXPECT_LE(t, after) << sql;
        }
        EXPECT_EQ(scalar_i64(**conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0) << "no row breaks a reference";
    }

    // A copy taken before the second opening, so that only lines of the first start are matched
    // below.
    const std::string text = log.text();
    std::vector<std::string> logged;
    std::regex line(R"(applying migration version=(\d+) filename=(\S+))");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        logged.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    // Comparing whole vectors checks order and repeats as well as content. std::to_string writes
    // no leading zeros, so the log has to print the version as a plain number next to the full
    // file name.
    std::vector<std::string> expected;
    for (const auto& f : embedded_migrations()) expected.push_back(std::to_string(*migration_version(f.name)) + " " + std::string(f.name));
    EXPECT_EQ(logged, expected);
    EXPECT_NE(text.find("migrations applied successfully applied_count=" + std::to_string(expected.size())),
              std::string::npos);

    // Dropping the store first makes the next must_open a true second start on an existing file,
    // which must find nothing left to apply.
    store.reset();
    auto again = must_open((dir / "orvo.db").string());
    ASSERT_TRUE(again);
    EXPECT_NE(log.text().find("database is up to date"), std::string::npos);
}

// The image of a small set of files, as the build writes it into the program.
struct BuiltImage {
    // A constructor cannot return a failure, so a failed build is recorded with EXPECT and leaves
    // the members empty. The result is moved into made before the views are taken, because cells
    // points into strings that made owns. The names refer to the caller's files, which must
    // outlive this object.
    explicit BuiltImage(std::span<const MigrationFile> files) {
        auto built = build_new_database(files);
        EXPECT_TRUE(built) << built.error().to_string();
        if (!built) return;
        made = std::move(*built);
        for (const auto& f : files) names.push_back(f.name);
        // The names go into the image in sorted order, whatever order the caller listed the files
        // in.
        std::sort(names.begin(), names.end());
        cells.assign(made.clock_cells.begin(), made.clock_cells.end());
        // One chunk at offset 0 covers the whole file, so there are no gaps between chunks for
        // these small images.
        chunks.push_back({0, made.file});
    }
    // The full file size is passed apart from the chunks, which carry only their own offset and
    // bytes. The image is built from this object's members, so keep the object alive while the
    // image is in use.
    DatabaseImage image() const { return {made.file.size(), chunks, names, cells}; }
    NewDatabase made;
    std::vector<std::string_view> names;
    std::vector<std::string_view> cells;
    std::vector<DatabaseImage::Chunk> chunks;
};

TEST(SchemaScript, ANewDatabaseFileIsWhatTheFilesMakeAtTheTimeOfItsStart) {
    const MigrationFile files[] = {
        {"0001_a.sql",
         "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL DEFAULT (unixepoch()), "
         "label TEXT); INSERT INTO a (label) VALUES ('one'), ('two');"
         "CREATE INDEX a_label ON a(label);"},
        {"0002_b.sql", "CREATE TABLE b (at TEXT); INSERT INTO b VALUES (CURRENT_TIMESTAMP);"}};
    BuiltImage built(files);
    // The count goes by table here, not by row: the two rows of a share one statement.
    ASSERT_EQ(built.made.clock_cells.size(), 3u) << "one UPDATE each for a, b and the bookkeeping";
    orvo::test::TempDir dir;
    const auto path = (dir / "new.db").string();
    const auto before = unix_now();
    auto placed = place_new_database(path, built.image(), files);
    const auto after = unix_now();
    ASSERT_TRUE(placed) << placed.error().message;
    // Comparing the optional with a number also fails when it is empty, so this proves a file was
    // written and not just that no error occurred.
    ASSERT_EQ(*placed, 2u);

    // Opened without SqlitePragmas::on_acquire, so the journal mode read next comes from the file
    // itself. SQLite keeps WAL mode in the database header.
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    EXPECT_EQ(scalar_text(*conn, "PRAGMA journal_mode"), "wal") << "the pool finds it switched already";
    EXPECT_EQ(scalar_text(*conn, "PRAGMA integrity_check"), "ok");
    for (const char* sql : {"SELECT MIN(at) FROM a", "SELECT MAX(at) FROM a", "SELECT unixepoch(at) FROM b",
                            "SELECT MIN(unixepoch(applied_at)) FROM _orvo_migrations"}) {
        auto t = scalar_i64(*conn, sql);
        EXPECT_GE(t, before) << sql;
        EXPECT_LE(t, after) << sql;
    }
    // Apart from the clock, what the files give.
    Connection by_files = fixed_clock_db("image-files");
    ASSERT_TRUE(run_migrations(by_files, files));
    // quote() keeps NULL, text and numbers apart, and the row id is part of each entry, giving
    // 1:'one' 2:'two'. The time column is left out because the two databases were filled at
    // different times.
    const char* rows = "SELECT group_concat(quote(rowid) || ':' || quote(label), ' ') FROM a";
    EXPECT_EQ(scalar_text(*conn, rows), scalar_text(by_files, rows));
    // The coalesce matters because automatic indexes have a NULL sql column, and joining NULL with
    // || would turn the whole line into NULL.
    const char* schema = "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name";
    EXPECT_EQ(column_texts(*conn, schema), column_texts(by_files, schema));
    // quote() shows the type as well: an integer reads 2, while text would read '2'. The stored 2
    // is what AUTOINCREMENT continues from, so the insert below must get id 3.
    EXPECT_EQ(scalar_text(*conn, "SELECT quote(seq) FROM sqlite_sequence WHERE name = 'a'"), "2");
    ASSERT_TRUE(conn->exec_batch("INSERT INTO a (label) VALUES ('three');"));
    EXPECT_EQ(scalar_i64(*conn, "SELECT MAX(id) FROM a"), 3);
}

TEST(SchemaScript, TheProgramsImageMakesTheStoreAndTheFilesFindNothingToDo) {
    orvo::test::TempDir dir;
    const auto path = (dir / "orvo.db").string();
    auto placed = place_new_database(path, embedded_database_image(), embedded_migrations());
    ASSERT_TRUE(placed) << placed.error().message;
    ASSERT_EQ(*placed, embedded_migrations().size());
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(SqlitePragmas::on_acquire(*conn));
    // The placed file has to carry complete bookkeeping rows. If one were missing, its migration
    // would run again here and the count would not be zero.
    auto applied = run_migrations(*conn);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, 0u);
    // This database is filled under the fixed clock and the placed one under the real clock, so
    // only their schemas are compared, not their rows.
    Connection by_script = fixed_clock_db("beside-image");
    ASSERT_TRUE(make_from_schema_script(by_script, embedded_schema_script(), embedded_migrations()));
    const char* schema = "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name";
    EXPECT_EQ(column_texts(*conn, schema), column_texts(by_script, schema));
    EXPECT_EQ(scalar_i64(*conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

// Whatever stands where the database would go, or beside it, is left as it
// is and no file is written; the statements or the files take over.
TEST(SchemaScript, ANewDatabaseFileIsWrittenOnlyWhereThereIsNothing) {
    const MigrationFile files[] = {{"0001_a.sql", "CREATE TABLE a (x); INSERT INTO a VALUES (1);"}};
    BuiltImage built(files);
    struct Case {
        const char* name;
        const char* existing;  // beside "db", made before; "" for none
        bool as_link;
        std::string path;  // relative to the folder unless it starts with "file:"
    };
    // A leftover db-wal or db-journal matters even when db itself is absent, since SQLite looks
    // for files of those names when it opens db and could apply their content to the new database.
    const Case cases[] = {
        {"an_empty_file_a_start_left", "db", false, "db"}, {"a_write_ahead_log", "db-wal", false, "db"},
        {"a_journal", "db-journal", false, "db"},          {"a_dangling_link", "db", true, "db"},
        {"a_uri", "", false, "file:db?mode=memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir dir;
        if (*c.existing) {
            if (c.as_link) {
                // The target is never created. std::filesystem::exists follows links and would
                // report nothing here, so this case needs the link itself to be noticed.
                std::filesystem::create_symlink(dir / "elsewhere", dir / c.existing);
            } else {
                // The temporary stream creates an empty file and closes it at the end of the
                // statement.
                std::ofstream(dir / c.existing).flush();
            }
        }
        const std::string path = c.path.starts_with("file:") ? c.path : (dir / c.path).string();
        auto placed = place_new_database(path, built.image(), files);
        ASSERT_TRUE(placed) << placed.error().message;
        // Declining is a success with an empty optional, not an error, so that the caller can go
        // on to another way of making the database.
        EXPECT_FALSE(*placed);
        std::vector<std::string> listed;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) listed.push_back(e.path().filename());
        // Counting entries also catches a temporary file left behind, or a file written through
        // the dangling link, which would appear as "elsewhere".
        EXPECT_EQ(listed.size(), *c.existing ? 1u : 0u);
        if (*c.existing && !c.as_link) {
            EXPECT_EQ(std::filesystem::file_size(dir / c.existing), 0u);
        }
    }
    // Another set of files than the image's.
    orvo::test::TempDir dir;
    // This set has one file, just as the image's does, so a check on the number of files alone
    // would not tell them apart. The name does.
    const MigrationFile others[] = {{"0001_b.sql", "CREATE TABLE b (x);"}};
    auto placed = place_new_database((dir / "db").string(), built.image(), others);
    ASSERT_TRUE(placed);
    EXPECT_FALSE(*placed);
    EXPECT_FALSE(std::filesystem::exists(dir / "db"));
}

TEST(SchemaScript, ADatabaseHoldingAnyObjectIsLeftToTheFiles) {
    orvo::test::TempDir dir;
    auto conn = Connection::open((dir / "orvo.db").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(SqlitePragmas::on_acquire(*conn));
    ASSERT_TRUE(conn->exec_batch("CREATE TABLE mine (x); INSERT INTO mine VALUES (1);"));
    // Another connection writing meanwhile does not hold the answer up.
    auto writer = Connection::open((dir / "orvo.db").string());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec_batch("BEGIN IMMEDIATE; INSERT INTO mine VALUES (2);"));
    // With no busy timeout, an attempt by conn to take the write lock held by writer fails at once
    // with a busy error. A successful answer below therefore shows that the database was found to
    // be in use without asking for that lock.
    ASSERT_TRUE(conn->exec_batch("PRAGMA busy_timeout = 0;"));
    auto made = make_from_schema_script(*conn, embedded_schema_script(), embedded_migrations());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(*made);
    EXPECT_EQ(scalar_i64(*conn, "SELECT COUNT(*) FROM sqlite_schema"), 1);
    // Autocommit is on only outside a transaction, so this shows that declining leaves none open
    // on the caller's connection.
    EXPECT_TRUE(conn->is_autocommit());
    EXPECT_TRUE(writer->exec_batch("COMMIT;"));
}

TEST(SchemaScript, TheOlderToolsTableAloneMakesTheFilesRunOneByOne) {
    orvo::test::TempDir dir;
    auto conn = Connection::open((dir / "orvo.db").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(SqlitePragmas::on_acquire(*conn));
    // Version 1 is recorded as not applied, so reconciling must not skip it. That is why the count
    // below has to equal the full number of files.
    ASSERT_TRUE(conn->exec_batch(
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY, version_id INTEGER, is_applied INTEGER);"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (1, 0);"));
    orvo::test::LogCapture log;
    auto applied = run_migrations(*conn);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, embedded_migrations().size());
    EXPECT_NE(log.text().find("detected goose migration table, reconciling..."), std::string::npos);
    // The older table is read but its two rows stay in place.
    EXPECT_EQ(scalar_i64(*conn, "SELECT COUNT(*) FROM goose_db_version"), 2);

    // Both ways end at the same schema, once the start-up check has made
    // the chat message index the files do not make.
    ASSERT_TRUE(conn->exec_batch(k_chat_messages_fts_script));
    Connection by_script = fixed_clock_db("beside-goose");
    ASSERT_TRUE(make_from_schema_script(by_script, embedded_schema_script(), embedded_migrations()));
    // The older table exists on one side only and is filtered out there. Entries with NULL sql,
    // such as automatic indexes, are dropped on both sides.
    EXPECT_EQ(column_texts(*conn, "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema "
                                  "WHERE name != 'goose_db_version' AND sql IS NOT NULL ORDER BY name"),
              column_texts(by_script, "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema "
                                      "WHERE sql IS NOT NULL ORDER BY name"));
}

// The script's list of file names does not match the files passed in, so it is declined before any
// statement runs: the result is a success with an empty optional, and the schema stays empty.
TEST(SchemaScript, AScriptOfOtherFilesIsNotUsed) {
    Connection conn = fixed_clock_db("other-files");
    const MigrationFile files[] = {{"0001_a.sql", "CREATE TABLE a (x);"}};
    auto made = make_from_schema_script(conn, embedded_schema_script(), files);
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM sqlite_schema"), 0);
}

TEST(SchemaScript, AFailingStatementLeavesTheDatabaseEmpty) {
    Connection conn = fixed_clock_db("failing");
    // The names match the files, so the script is accepted and really runs. Its first statement
    // succeeds and the second fails, which means table a has to be rolled back for the schema to
    // be empty afterwards.
    const std::string_view names[] = {"0001_a.sql"};
    const std::string_view statements[] = {"CREATE TABLE a (x)", "INSERT INTO missing VALUES (1)"};
    const MigrationFile files[] = {{"0001_a.sql", "CREATE TABLE a (x);"}};
    auto made = make_from_schema_script(conn, SchemaScript{names, statements}, files);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("no such table: missing"), std::string::npos) << made.error().message;
    EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM sqlite_schema"), 0);
    EXPECT_TRUE(conn.is_autocommit());
}

// Scripts built from small sets of files, run at the second instant and
// compared with the files run at it.
struct BuildCase {
    // Used as the suffix of the gtest test name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<MigrationFile> files;
    const char* expression;  // in the script, or "" for none
};

class BuildsAScript : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildsAScript, ThatMakesWhatTheFilesMake) {
    const auto& c = GetParam();
    auto script = build_schema_script(c.files);
    ASSERT_TRUE(script) << script.error().to_string();
    // The comparison further down cannot show how a value was written, only that it came out
    // equal. This search checks that the script holds the expected expression or statement itself.
    if (*c.expression) {
        bool found = false;
        for (const auto& s : *script) found = found || s.find(c.expression) != std::string::npos;
        EXPECT_TRUE(found) << c.expression;
    }

    std::vector<std::string_view> names;
    for (const auto& f : c.files) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    // These are views into the strings of script, which must stay alive and unchanged until the
    // script has run.
    std::vector<std::string_view> statements(script->begin(), script->end());
    Connection by_script = fixed_clock_db("case-script");
    Connection by_files = fixed_clock_db("case-files");
    auto made = make_from_schema_script(by_script, SchemaScript{names, statements}, c.files);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_EQ(*made, c.files.size());
    ASSERT_TRUE(run_migrations(by_files, c.files));
    // Both sides ran at the same fixed instant, so a time column differs only if the script writes
    // it in another way than the files do.
    EXPECT_EQ(difference(by_script, by_files), std::nullopt);
}

// In the row id case, a keeps only row 1 while its sequence stays at 3, and b keeps rows 2 and 3,
// so renumbering rows from 1 would show. In the text column case the script's unixepoch() gives an
// integer, which TEXT affinity stores as the same digits strftime gives. The child table may name
// a parent that does not exist yet, because SQLite accepts such a reference when the table is
// created, but the parent row must come before the child row. The trigger case inserts nothing, so
// its log table stays empty.
INSTANTIATE_TEST_SUITE_P(
    SchemaScript, BuildsAScript,
    ::testing::Values(
        BuildCase{"unix_seconds",
                  {{"0001_a.sql", "CREATE TABLE a (id TEXT PRIMARY KEY, at INTEGER NOT NULL DEFAULT (unixepoch()));"
                                  "INSERT INTO a (id) VALUES ('x');"}},
                  "unixepoch()"},
        BuildCase{"text_timestamp_and_julian_day",
                  {{"0001_a.sql", "CREATE TABLE a (at TEXT, jd REAL); INSERT INTO a VALUES (CURRENT_TIMESTAMP, julianday('now'));"}},
                  "julianday('now')"},
        BuildCase{"seconds_as_text_in_a_text_column",
                  {{"0001_a.sql", "CREATE TABLE a (at TEXT); INSERT INTO a VALUES (strftime('%s', 'now'));"}},
                  "unixepoch()"},
        BuildCase{"row_ids_with_gaps_and_the_sequence",
                  {{"0001_a.sql", "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                                  "CREATE TABLE b (v TEXT);"
                                  "INSERT INTO a (v) VALUES ('1'), ('2'), ('3'); DELETE FROM a WHERE id = 2;"
                                  "INSERT INTO b VALUES ('p'), ('q'), ('r'); DELETE FROM b WHERE v = 'p';"},
                   {"0002_b.sql", "DELETE FROM a WHERE id = 3;"}},
                  "DELETE FROM sqlite_sequence"},
        BuildCase{"a_reference_to_a_table_made_later",
                  {{"0001_child.sql", "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));"},
                   {"0002_parent.sql", "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                                       "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (10, 1);"}},
                  ""},
        BuildCase{"triggers_and_a_full_text_index_fed_by_them",
                  {{"0001_a.sql", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                                  "CREATE TABLE log (what TEXT);"
                                  "CREATE VIRTUAL TABLE notes_fts USING fts5(body, content='notes', content_rowid='id');"
                                  "CREATE TRIGGER notes_ai AFTER INSERT ON notes BEGIN"
                                  "  INSERT INTO log VALUES ('added ' || new.id);"
                                  "END;"
                                  "CREATE INDEX notes_body ON notes(body);"}},
                  "CREATE TRIGGER"},
        BuildCase{"blobs_reals_and_quotes",
                  {{"0001_a.sql", "CREATE TABLE a (b BLOB, r REAL, t TEXT);"
                                  "INSERT INTO a VALUES (x'00ff10', 0.1, 'it''s \"quoted\"'), (NULL, 1e300, '');"
                                  "PRAGMA user_version = 7;"}},
                  "PRAGMA user_version = 7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaScript, TheBuildRefusesWhatItCannotReproduce) {
    struct Refused {
        std::vector<MigrationFile> files;
        // A part of the expected error message, so each case must be refused for its own reason
        // and not merely refused.
        const char* says;
    };
    const Refused cases[] = {
        {{{"0001_a.sql", "CREATE TABLE a (id TEXT); INSERT INTO a VALUES (hex(randomblob(8)));"}},
         "depends on more than the clock"},
        {{{"0001_a.sql", "CREATE TABLE a (k TEXT PRIMARY KEY) WITHOUT ROWID; INSERT INTO a VALUES ('x');"}},
         "has no row id"},
        // Rows in a full-text index live in its shadow tables, which the
        // script does not write.
        {{{"0001_a.sql", "CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('hello');"}},
         "does not make the database the files make"},
        {{{"0001_a.sql", "CREATE TABLE (;"}}, "migration 0001_a.sql failed"},
    };
    for (const auto& c : cases) {
        auto script = build_schema_script(c.files);
        // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
        // the build was refused.
        ASSERT_FALSE(script) << c.says;
        EXPECT_NE(script.error().message().find(c.says), std::string::npos) << script.error().message();
    }
}

}  // namespace
}  // namespace orvo::db::test
