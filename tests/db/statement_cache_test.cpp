// The statements a connection keeps once they are released: reused for the
// same text, never handed to two users at once, reset before reuse, bounded,
// and gone when the schema changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "db/migrate.h"
#include "db_test_util.h"

namespace orvo::db::test {
namespace {

// Reuse goes by the statement text, so the tests share this one constant. The ORDER BY makes the
// expected rows independent of storage order.
constexpr std::string_view k_select = "SELECT x FROM t ORDER BY x";

// The connection sits in an optional so that a test can destroy it early while a statement is
// still alive. It is declared after the directory, so it is destroyed first and the database file
// is closed before its directory goes.
class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        conn_.emplace(open_one());
        ASSERT_TRUE(conn().exec_batch("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    }

    // Every call opens the same file, so a test that calls it again gets a second, independent
    // connection to the fixture's database.
    Connection open_one() {
        auto c = Connection::open(path());
        EXPECT_TRUE(c) << c.error().message;
        EXPECT_TRUE(SqlitePragmas::on_acquire(*c));
        return std::move(*c);
    }
    std::string path() const { return (dir_ / "c.db").string(); }
    Connection& conn() { return *conn_; }

    // The statement prepared for `sql`, run to its end; its handle and the
    // number of times SQLite ran it.
    std::pair<sqlite3_stmt*, int> run(std::string_view sql) {
        auto stmt = conn().prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error().message;
        if (!stmt) return {nullptr, -1};
        EXPECT_TRUE(stmt->finish());
        // The last argument 0 reads the run counter without resetting it, so it keeps growing
        // while the same compiled statement is reused. The statement is released on return: the
        // handle is for comparing, not for running.
        return {stmt->native_handle(), sqlite3_stmt_status(stmt->native_handle(), SQLITE_STMTSTATUS_RUN, 0)};
    }

    // The statements the connection holds whose text is `sql`.
    int held(std::string_view sql) {
        int n = 0;
        // SQLite itself walks all statements of the connection, those in use as well as those kept
        // after release. A test must therefore release its own before it counts the kept ones. An
        // empty text matches every statement.
        for (sqlite3_stmt* s = sqlite3_next_stmt(conn().native_handle(), nullptr); s;
             s = sqlite3_next_stmt(conn().native_handle(), s)) {
            if (sql.empty() || std::string_view(sqlite3_sql(s)) == sql) ++n;
        }
        return n;
    }

    std::vector<std::int64_t> read_all() {
        auto r = conn().query_all(k_select, {}, [](const Row& row) { return row.get_i64(0); });
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : std::vector<std::int64_t>{};
    }

    orvo::test::TempDir dir_;
    std::optional<Connection> conn_;
};

TEST_F(Cache, ASecondRunOfTheSameTextReusesTheCompiledStatement) {
    auto [first, first_runs] = run(k_select);
    auto [second, second_runs] = run(k_select);
    // Equal handles alone would prove little, since a new statement may land at a freed address;
    // the run counts below settle it.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_runs, 1);
    EXPECT_EQ(second_runs, 2);  // a freshly compiled one would count 1
    // The bindings of the last use are gone: an unbound parameter is NULL.
    ASSERT_TRUE(conn().query_one("SELECT ?1", {7}, [](const Row& r) { return r.get_i64(0); }));
    // This is the text that was just run with 7 bound to it. It is stepped without binding
    // anything, so a leftover 7 would show up as an integer column.
    auto unbound = conn().prepare("SELECT ?1");
    ASSERT_TRUE(unbound);
    ASSERT_TRUE(*unbound->step());
    EXPECT_EQ(unbound->row().column_type(0), ColumnType::Null);
}

TEST_F(Cache, ANestedUseOfTheSameTextGetsAStatementOfItsOwn) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    auto outer = conn().prepare(k_select);
    ASSERT_TRUE(outer);
    while (true) {
        auto more = outer->step();
        ASSERT_TRUE(more);
        if (!*more) break;
        auto x = outer->row().get_i64(0);
        ASSERT_TRUE(x);
        // The outer statement is in the middle of its rows here. Sharing it would restart or
        // advance the outer loop, so the inner use needs its own statement, which begins at row 1
        // each time. That is why every pair ends in 1.
        auto inner = conn().prepare(k_select);
        ASSERT_TRUE(inner);
        EXPECT_NE(inner->native_handle(), outer->native_handle());
        ASSERT_TRUE(*inner->step());
        auto first = inner->row().get_i64(0);
        ASSERT_TRUE(first);
        pairs.emplace_back(*x, *first);
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {3, 1}}));
    // Releasing the outer statement by hand lets the count below see only what the cache kept.
    outer->finalize();
    EXPECT_EQ(held(k_select), 1);  // one kept, the other finalized
    EXPECT_EQ(read_all(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(Cache, AStatementLeftMidStepIsResetBeforeItIsUsedAgain) {
    // Left after its first row by an early return, and by an exception.
    const auto leave_after_one_row = [&](bool by_throwing) {
        // The statement is a local of the lambda, so both ways out run its destructor while rows
        // are still pending.
        auto stmt = conn().prepare(k_select);
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(*stmt->step());
        if (by_throwing) throw std::runtime_error("left mid-step");
    };
    // Only a second connection can show whether the first still holds its read: its checkpoint
    // would have to wait for it.
    Connection other = open_one();
    for (bool by_throwing : {false, true}) {
        SCOPED_TRACE(by_throwing ? "exception" : "early return");
        if (by_throwing) {
            EXPECT_THROW(leave_after_one_row(true), std::runtime_error);
        } else {
            leave_after_one_row(false);
        }
        // No read is held: the connection is clean, another one writes and
        // a full checkpoint that waits for every reader completes.
        EXPECT_TRUE(conn().settle());
        // The early-return pass adds 4 and the exception pass adds 5, so the expected list grows
        // by one row each time.
        ASSERT_TRUE(other.execute("INSERT INTO t VALUES (?1)", {by_throwing ? 5 : 4}));
        int log = -1, copied = -1;
        // A truncating checkpoint succeeds only when no reader still needs the log, and then
        // reports a log of 0 frames. Starting both counters at -1 makes an untouched value
        // visible.
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.native_handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &log, &copied),
                  SQLITE_OK);
        EXPECT_EQ(log, 0);
        // The kept statement starts from the first row and sees the new one.
        auto expected = by_throwing ? std::vector<std::int64_t>{1, 2, 3, 4, 5} : std::vector<std::int64_t>{1, 2, 3, 4};
        EXPECT_EQ(read_all(), expected);
        EXPECT_EQ(held(k_select), 1);
    }
}

TEST_F(Cache, NoKeptStatementOutlivesASchemaChange) {
    struct Case {
        const char* name;
        std::function<DbResult<void>(Connection&)> change;
    };
    // Each change replaces t by a table with a second column, so a statement compiled against the
    // old table would be out of date.
    const Case cases[] = {
        {"exec_batch DROP and CREATE",
         [](Connection& c) { return c.exec_batch("DROP TABLE t; CREATE TABLE t (x INTEGER, y TEXT);"); }},
        {"execute DROP, then CREATE",
         [](Connection& c) -> DbResult<void> {
             if (auto r = c.execute("DROP TABLE t"); !r) return std::unexpected(r.error());
             if (auto r = c.execute("CREATE TABLE t (x INTEGER, y TEXT)"); !r) return std::unexpected(r.error());
             return {};
         }},
        {"a migration",
         [](Connection& c) -> DbResult<void> {
             static constexpr MigrationFile files[] = {
                 {"0001_rebuild.sql", "DROP TABLE t; CREATE TABLE t (x INTEGER, y TEXT);"}};
             // The migration runner has its own error type. It is wrapped here so that all cases
             // share one signature.
             if (auto r = run_migrations(c, files); !r) return std::unexpected(DbError{0, r.error().to_string()});
             return {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the one-column table before each case, because the previous case left t with
        // two columns.
        ASSERT_TRUE(
            conn().exec_batch("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS _orvo_migrations; "
                              "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
        EXPECT_EQ(read_all(), (std::vector<std::int64_t>{1, 2, 3}));
        // Without a kept statement at this point, the zero after the change would prove nothing.
        ASSERT_EQ(held(k_select), 1);
        auto r = c.change(conn());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(held(k_select), 0);
        ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (9, 'nine')"));
        EXPECT_EQ(read_all(), (std::vector<std::int64_t>{9}));
        // A star is expanded when the statement is compiled, so a count of 2 shows that the text
        // was compiled against the new table.
        auto star = conn().prepare("SELECT * FROM t");
        ASSERT_TRUE(star);
        ASSERT_TRUE(*star->step());
        EXPECT_EQ(star->row().column_count(), 2);
    }
}

TEST_F(Cache, AStatementInUseDuringASchemaChangeIsFinalizedWhenReleased) {
    auto running = conn().prepare(k_select);
    ASSERT_TRUE(running);
    // The new table has nothing to do with the running query; any change of the schema counts.
    ASSERT_TRUE(conn().exec_batch("CREATE TABLE u (y);"));
    // Release is the moment of decision: the statement belongs to the old schema, so it is
    // finalized and not put back.
    running->finalize();
    EXPECT_EQ(held(k_select), 0);
    EXPECT_EQ(read_all(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(Cache, AKeptStatementSeesAChangeOfTheSchemaByAnotherConnection) {
    auto star = [&] {
        // The local statement is released when the lambda returns, so the second call can pick up
        // the kept one.
        auto s = conn().prepare("SELECT * FROM t");
        EXPECT_TRUE(s && *s->step());
        // The columns are counted after the step, because SQLite notices a changed schema and
        // recompiles when the statement runs.
        return s ? s->row().column_count() : -1;
    };
    EXPECT_EQ(star(), 1);
    Connection other = open_one();
    // The change goes through the other connection, so the first gets no call of its own that
    // could tell it to drop what it keeps.
    ASSERT_TRUE(other.exec_batch("ALTER TABLE t ADD COLUMN y TEXT;"));
    EXPECT_EQ(star(), 2);
}

TEST_F(Cache, HoldsAtMostItsBoundDroppingTheLeastRecentlyReleased) {
    // Five more texts than the bound: "SELECT 0" to "SELECT 4" are pushed out, and "SELECT 5" is
    // the oldest one left.
    const std::size_t n = Connection::k_statement_cache_size + 5;
    std::vector<sqlite3_stmt*> handles;
    for (std::size_t i = 0; i < n; ++i) handles.push_back(run("SELECT " + std::to_string(i)).first);
    EXPECT_EQ(held(""), static_cast<int>(Connection::k_statement_cache_size));
    // The newest are kept, the oldest are gone.
    EXPECT_EQ(held("SELECT " + std::to_string(n - 1)), 1);
    EXPECT_EQ(held("SELECT 4"), 0);
    EXPECT_EQ(held("SELECT 5"), 1);
    // Using one again makes it the most recently released.
    EXPECT_EQ(run("SELECT 5").second, 2);
    EXPECT_EQ(run("SELECT 0").second, 1);  // compiled again: SELECT 6 goes
    EXPECT_EQ(held("SELECT 6"), 0);
    EXPECT_EQ(held("SELECT 5"), 1);
}

TEST_F(Cache, KeepsOnlyStatementsAboutRowsAndTransactions) {
    struct Case {
        std::string_view sql;
        int kept;
    };
    const Case cases[] = {
        {"  -- a comment\n  select count(*) from t", 1},
        {"/* first */ WITH n AS (SELECT 1) SELECT COUNT(*) FROM n", 1},
        {"PRAGMA schema_version", 0},
        {"PRAGMA table_info(t)", 0},
        {"PRAGMA foreign_keys", 0},
        {"EXPLAIN SELECT x FROM t", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        run(c.sql);
        EXPECT_EQ(held(c.sql), c.kept);
    }
}

TEST_F(Cache, TransactionsUseKeptStatementsAndStillRollBack) {
    for (int i = 0; i < 2; ++i) {
        // The first pass inserts 10 and rolls back, the second inserts 11 and commits, so 11 is
        // the only new row in the end.
        auto tx = Transaction::begin_immediate(conn());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {10 + i}));
        if (i == 0) {
            ASSERT_TRUE(tx->rollback());
        } else {
            ASSERT_TRUE(tx->commit());
        }
    }
    EXPECT_EQ(read_all(), (std::vector<std::int64_t>{1, 2, 3, 11}));
    // Two transactions leave one BEGIN IMMEDIATE behind, not two.
    EXPECT_EQ(held("BEGIN IMMEDIATE"), 1);
}

TEST_F(Cache, AStatementThatOutlivesItsConnectionIsFinalizedWithoutIt) {
    auto stmt = conn().prepare(k_select);
    ASSERT_TRUE(stmt);
    // The step leaves the statement in the middle of its rows when the connection goes away.
    ASSERT_TRUE(*stmt->step());
    conn_.reset();
    stmt->finalize();  // no cache to go back to: must not touch the closed one
    // There is no value to compare: the test passes by getting here without a crash.
    SUCCEED();
}

}  // namespace
}  // namespace orvo::db::test
