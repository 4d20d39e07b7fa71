// The access layer: statements, parameters, row readers and their error
// texts, batches and transactions.
#include <gtest/gtest.h>

#include "db_test_util.h"

namespace orvo::db::test {
namespace {

// One connection per test on a fresh file. The directory is declared before the connection and so
// outlives it, which means the file is closed before its directory is destroyed.
class Access : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = Connection::open((dir_ / "a.db").string());
        ASSERT_TRUE(c) << c.error().message;
        conn_.emplace(std::move(*c));
        ASSERT_TRUE(SqlitePragmas::on_acquire(conn()));
        // Each row covers different edge cases. Row 1 has every column set; row 2 has a NULL name
        // and blob, and its score 3 is stored as a real; row 3 has a NULL score, an empty blob
        // that is not NULL, and a flag too large for 32 bits.
        ASSERT_TRUE(conn().exec_batch(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB, flag INTEGER);"
            "INSERT INTO t VALUES (1, 'one', 1.5, x'0102', 1), (2, NULL, 3, NULL, 0), (3, 'three', NULL, x'', 5000000000);"));
    }
    Connection& conn() { return *conn_; }

    orvo::test::TempDir dir_;
    std::optional<Connection> conn_;
};

TEST_F(Access, PrepareAcceptsOneStatementOnly) {
    // Only blanks and comments follow the semicolon, which does not count as a second statement.
    EXPECT_TRUE(conn().prepare("SELECT 1;  -- a comment\n  /* and another */ "));
    auto two = conn().prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "Multiple statements provided");
    auto bad = conn().prepare("SELEC 1");
    ASSERT_FALSE(bad);
    // For a syntax error the text is the one SQLite gives, passed on without a prefix.
    EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");
}

TEST_F(Access, BindChecksTheParameterCount) {
    auto stmt = conn().prepare("SELECT ?1, ?2");
    ASSERT_TRUE(stmt);
    // Too few parameters is an error here, although SQLite itself would read the missing one as
    // NULL. After the refusal the same statement can be offered another list.
    auto few = stmt->bind_params({1});
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
    auto many = stmt->bind_params({1, 2, 3});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "Wrong number of parameters passed to query. Got 3, needed 2");
}

TEST_F(Access, BindsEveryKindOfValue) {
    std::optional<std::string> none;
    std::optional<std::int64_t> seven = 7;
    // An empty vector may have a null data pointer, and SQLite binds a null blob pointer as NULL.
    // The expected "blob" with length 0 checks that an empty blob stays distinct from a missing
    // one.
    std::vector<std::uint8_t> empty_blob;
    // SQLite reports the type of each bound value, so the test sees what was really stored: an
    // empty optional as null, a filled one as its value, and true as an integer.
    auto r = conn().query_one(
        "SELECT typeof(?1), typeof(?2), typeof(?3), typeof(?4), typeof(?5), typeof(?6), typeof(?7), length(?7), "
        "typeof(?8), ?2 + 0",
        {nullptr, std::int64_t{1} << 40, 2.5, "text", none, seven, empty_blob, true},
        [](const Row& row) -> DbResult<std::string> {
            std::string s;
            for (int i = 0; i < 9; ++i) {
                // Eight of the first nine columns are type names and one, the length at index 7,
                // is a number. Reading a number as a string is an error and not a conversion,
                // hence the second attempt as an integer.
                auto v = row.get_string(i);
                if (!v) {
                    auto n = row.get_i64(i);
                    if (!n) return std::unexpected(n.error());
                    s += std::to_string(*n) + ",";
                } else {
                    s += *v + ",";
                }
            }
            // The value is 2 to the power of 40, or 1099511627776, which would not survive a pass
            // through 32 bits.
            auto big = row.get_i64(9);
            if (!big) return std::unexpected(big.error());
            return s + std::to_string(*big);
        });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "null,integer,real,text,null,integer,blob,0,integer,1099511627776");
}

TEST_F(Access, ReadersByPositionAndByName) {
    // Names are matched without regard to case: the callback asks for "ID" and "name" while the
    // columns are called id and Name.
    auto rows = conn().query_all("SELECT id, name AS Name, score, data, flag FROM t ORDER BY id", {},
                                 [](const Row& row) -> DbResult<std::string> {
                                     // The reader's getters give plain values, so the callback can
                                     // build its text without checking each one; finish makes the
                                     // result that the callback has to return.
                                     RowReader r(row);
                                     auto id = r.i64("ID");
                                     auto name = r.opt_string("name");
                                     // Positions count from zero, so 2 is the score. Reading by
                                     // position and by name can be mixed on the same row.
                                     auto score = r.opt_f64(2);
                                     auto data = r.opt_blob("data");
                                     auto flag = r.boolean(4);
                                     return r.finish(std::to_string(id) + ":" + name.value_or("-") + ":" +
                                                     (score ? std::to_string(*score) : "-") + ":" +
                                                     (data ? std::to_string(data->size()) : "-") + ":" +
                                                     (flag ? "y" : "n"));
                                 });
    ASSERT_TRUE(rows) << rows.error().message;
    // A dash stands for NULL. Row 2 has no blob and shows a dash, while the empty blob of row 3
    // shows size 0. The flag 5000000000 reads as true, so a boolean is not limited to 0 and 1.
    EXPECT_EQ(*rows, (std::vector<std::string>{"1:one:1.500000:2:y", "2:-:3.000000:-:n", "3:three:-:0:y"}));
}

TEST_F(Access, ReaderErrorsNameTheProblem) {
    struct Case {
        const char* sql;
        std::function<DbResult<int>(const Row&)> read;
        const char* want;
    };
    // The readers return results of different types. This wrapper drops the value and keeps the
    // error, so that all of them fit the one signature in the table.
    auto ok = [](auto r) -> DbResult<int> {
        if (!r) return std::unexpected(r.error());
        return 0;
    };
    // The optional readers accept NULL but still refuse a wrong type, as the blob and text cases
    // show. In the text case, byte 41 is a valid letter and ff cannot occur in UTF-8, so the error
    // points at one byte at index 1. The 32-bit reader refuses 5000000000 and does not cut it
    // down.
    const Case cases[] = {
        {"SELECT name FROM t WHERE id = 2", [&](const Row& r) { return ok(r.get_string(0)); },
         "Invalid column type Null at index: 0, name: name"},
        {"SELECT score FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_i64(0)); },
         "Invalid column type Real at index: 0, name: score"},
        {"SELECT id FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_string("id")); },
         "Invalid column type Integer at index: 0, name: id"},
        {"SELECT data FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_opt_string(0)); },
         "Invalid column type Blob at index: 0, name: data"},
        {"SELECT name FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_opt_i64(0)); },
         "Invalid column type Text at index: 0, name: name"},
        {"SELECT id FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_i64(3)); }, "Invalid column index: 3"},
        {"SELECT id FROM t WHERE id = 1", [&](const Row& r) { return ok(r.get_i64("nope")); },
         "Invalid column name: nope"},
        {"SELECT flag FROM t WHERE id = 3", [&](const Row& r) { return ok(r.get_i32(0)); },
         "Integer 5000000000 out of range at index 0"},
        {"SELECT CAST(x'41ff' AS TEXT)", [&](const Row& r) { return ok(r.get_string(0)); },
         "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1"},
        {"SELECT name FROM t WHERE id = 2", [&](const Row& r) { return ok(r.get_bool(0)); },
         "Invalid column type Null at index: 0, name: name"},
    };
    for (const auto& c : cases) {
        // An error returned by the callback comes out of the query call with its text unchanged.
        auto r = conn().query_one(c.sql, {}, c.read);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().message, c.want) << c.sql;
    }
}

TEST_F(Access, OneRowReads) {
    auto id = [](const Row& r) { return r.get_i64(0); };
    auto none = conn().query_opt("SELECT id FROM t WHERE id = 99", {}, id);
    ASSERT_TRUE(none);
    // For the optional read no row is a normal answer; query_one below turns the same situation
    // into an error.
    EXPECT_FALSE(*none);
    auto missing = conn().query_one("SELECT id FROM t WHERE id = ?1", {99}, id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
    // The table has three rows and query_one simply takes the first, so the ORDER BY decides which
    // one that is.
    auto first = conn().query_one("SELECT id FROM t ORDER BY id", {}, id);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    // This variant insists on exactly one row and has to look for a second before it can answer.
    auto two = conn().query_single("SELECT id FROM t ORDER BY id", {}, id);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "Query returned more than one row");
}

TEST_F(Access, AnInsertReturningItsRowReportsAFailedCommit) {
    // A deferred foreign key is checked at the commit, which for a statement
    // in autocommit mode comes after its first row.
    ASSERT_TRUE(conn().exec_batch("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                                  "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER "
                                  "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    auto id = [](const Row& r) { return r.get_i64(0); };
    // Parent 7 does not exist yet. The row from RETURNING arrives before the commit has checked
    // the key, so the call must run the statement to its end before it reports success; stopping
    // at the first row would return id 1 for a row that is not stored.
    auto orphan = conn().query_one("INSERT INTO child (id, parent_id) VALUES (1, 7) RETURNING id", {}, id);
    ASSERT_FALSE(orphan) << "reported stored: " << *orphan;
    EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
    // The failed commit leaves neither the child row nor an open transaction behind.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM child"), 0);
    EXPECT_TRUE(conn().is_autocommit());

    // With the parent in place the same kind of insert goes through, this time by way of
    // query_opt, which has to finish the statement as well.
    ASSERT_TRUE(conn().execute("INSERT INTO parent (id) VALUES (7)"));
    auto stored = conn().query_opt("INSERT INTO child (id, parent_id) VALUES (2, 7) RETURNING id", {}, id);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, 2);
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM child"), 1);
}

TEST_F(Access, AListFailsWholeWhenOneRowFails) {
    // Row 1 reads as "one" and row 2 has a NULL name. The error replaces the list, so the caller
    // does not see the rows read before it.
    auto r = conn().query_all("SELECT name FROM t ORDER BY id", {}, [](const Row& row) { return row.get_string(0); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid column type Null at index: 0, name: name");
}

TEST_F(Access, ExecuteCountsChangesAndRefusesRows) {
    auto n = conn().execute("UPDATE t SET flag = 9 WHERE id > ?1", {1});
    ASSERT_TRUE(n);
    // Rows 2 and 3 match, so two changes are counted. A statement that matches nothing, as below,
    // succeeds with zero.
    EXPECT_EQ(*n, 2u);
    auto none = conn().execute("DELETE FROM t WHERE id = 99");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // Rows from a statement run through execute would be lost without notice, so they are reported
    // as an error.
    auto rows = conn().execute("SELECT * FROM t");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "Execute returned results - did you mean to call query?");
    auto violated = conn().execute("INSERT INTO t (id) VALUES (1)");
    ASSERT_FALSE(violated);
    // SQLite says UNIQUE for a primary key too; the extended code tells them apart. It holds the
    // general constraint code 19 in its low byte and the detail 6 above it: 6 * 256 + 19 = 1555.
    EXPECT_EQ(violated.error().message, "UNIQUE constraint failed: t.id");
    EXPECT_EQ(violated.error().code, 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
    // The connection stays usable after an error.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM t"), 3);
}

TEST_F(Access, BatchStopsAtTheFirstFailureAndKeepsWhatRan) {
    // A text without any statement is a batch with nothing to do and succeeds.
    EXPECT_TRUE(conn().exec_batch(""));
    EXPECT_TRUE(conn().exec_batch("  -- only a comment\n"));
    // The first insert of 10 is stored, the second violates the primary key, and 11 is not
    // reached. The count over both ids is therefore 1.
    auto r = conn().exec_batch("INSERT INTO t (id) VALUES (10); INSERT INTO t (id) VALUES (10); INSERT INTO t (id) VALUES (11);");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "UNIQUE constraint failed: t.id");
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM t WHERE id IN (10, 11)"), 1);
    // The batch opens no transaction of its own, so a failure undoes nothing that ran before it. A
    // caller that needs all or nothing must start one.
    EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(Access, TransactionCommitsOrRollsBackOnDestruction) {
    {
        auto tx = Transaction::begin_immediate(conn());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn().execute("INSERT INTO t (id) VALUES (20)"));
        // Within the guard's scope the connection is in a transaction; the checks after the scope
        // show that the destructor ended it and took row 20 back.
        EXPECT_FALSE(conn().is_autocommit());
    }  // dropped without commit
    EXPECT_TRUE(conn().is_autocommit());
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM t WHERE id = 20"), 0);
    {
        auto tx = Transaction::begin_immediate(conn());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn().execute("INSERT INTO t (id) VALUES (21)"));
        // After the commit the destructor has nothing left to undo, so row 21 stays.
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM t WHERE id = 21"), 1);
    {
        // A guard whose transaction was ended by the statements themselves
        // leaves the connection alone.
        auto tx = Transaction::begin_deferred(conn());
        ASSERT_TRUE(tx);
        // The COMMIT in the text ends the transaction without the guard being told. Its destructor
        // must not issue a rollback that has no transaction to act on, and row 22 stays stored.
        ASSERT_TRUE(conn().exec_batch("INSERT INTO t (id) VALUES (22); COMMIT;"));
    }
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM t WHERE id = 22"), 1);
}

TEST_F(Access, ImmediateTransactionTakesTheWriteLockAtOnce) {
    auto other = Connection::open((dir_ / "a.db").string());
    ASSERT_TRUE(other);
    // With no timeout the second connection fails at once and does not wait for the lock, which
    // keeps the test quick and its outcome fixed.
    ASSERT_TRUE(other->exec_batch("PRAGMA busy_timeout = 0;"));
    auto tx = Transaction::begin_immediate(conn());
    ASSERT_TRUE(tx);
    // Neither side has written anything yet. The refusal comes from BEGIN IMMEDIATE itself, which
    // reserves the write lock at the start; a deferred begin would succeed here and meet the lock
    // only at its first write.
    auto second = Transaction::begin_immediate(*other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "database is locked");
}

}  // namespace
}  // namespace orvo::db::test
