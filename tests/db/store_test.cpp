// The pool: opening, the pragmas of every connection, lending, the test
// before lending (and the schema change it looks for), the limit on connections and waiting with a time-out, and
// the bounded retry delay.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "db_test_util.h"
#include "support/eventually.h"

namespace orvo::db::test {
namespace {

StoreOptions no_migrations(std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
    StoreOptions o;
    o.migrations = std::span<const MigrationFile>{};
    o.pool.connection_timeout = timeout;
    return o;
}

// `n` connections lent at once and held; a lend that fails fails the test
// (the caller sees fewer than `n`).
std::vector<PooledConn> lend_and_hold(Store& store, std::size_t n) {
    std::vector<PooledConn> held;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = store.get_conn();
        if (!c) {
            ADD_FAILURE() << "lend " << i << ": " << c.error().to_string();
            break;
        }
        held.push_back(std::move(*c));
    }
    return held;
}

TEST(OpenStore, CreatesTheFileAndItsFoldersInWalMode) {
    orvo::test::TempDir dir;
    auto path = dir / "a" / "b" / "orvo.db";
    auto store = must_open(path.string(), no_migrations());
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    auto conn = store->get_conn();
    ASSERT_TRUE(conn);
    EXPECT_EQ(scalar_text(**conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar_i64(**conn, "SELECT COUNT(*) FROM _orvo_migrations"), 0);
}

TEST(OpenStore, ReportsAFolderThatCannotBeMade) {
    orvo::test::TempDir dir;
    dir.write("blocker", "a file where a folder should be");
    auto store = open_store((dir / "blocker" / "sub" / "orvo.db").string(), no_migrations());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), types::CoreError::Kind::Database);
    EXPECT_EQ(store.error().message().rfind("failed to create database directory: ", 0), 0u)
        << store.error().message();
}

TEST(OpenStore, AFileThatCannotBeOpenedFailsWithTheOpenError) {
    orvo::test::TempDir dir;
    std::filesystem::create_directories(dir / "is_a_folder");
    auto store = open_store((dir / "is_a_folder").string(), no_migrations(std::chrono::milliseconds(300)));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(),
              "database error: failed to create pool: timed out waiting for connection: unable to open database file");
}

TEST(Pool, EveryConnectionCarriesThePragmas) {
    orvo::test::TempDir dir;
    auto store = must_open((dir / "p.db").string(), no_migrations());
    ASSERT_NE(store, nullptr);
    std::vector<PooledConn> held;
    for (int i = 0; i < 4; ++i) {
        auto c = store->get_conn();
        ASSERT_TRUE(c) << c.error().to_string();
        held.push_back(std::move(*c));
    }
    for (auto& c : held) {
        EXPECT_EQ(scalar_text(*c, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(scalar_i64(*c, "PRAGMA synchronous"), 1);
        EXPECT_EQ(scalar_i64(*c, "PRAGMA foreign_keys"), 1);
        // The busy time-out's wait is the pool's own (the tests of `lock_wait` below).
        EXPECT_EQ(scalar_i64(*c, "PRAGMA cache_size"), -20000);
        EXPECT_EQ(scalar_i64(*c, "PRAGMA temp_store"), 2);
    }
    // Foreign keys hold on each of them.
    ASSERT_TRUE(held[0]->exec_batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                    "CREATE TABLE c (p_id INTEGER REFERENCES p(id));"));
    for (auto& c : held) {
        auto r = c->execute("INSERT INTO c VALUES (42)");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    }
}

TEST(Pool, LendsAtMostTenAndAnEleventhWaitsThenTimesOut) {
    orvo::test::TempDir dir;
    auto store = must_open((dir / "p.db").string(), no_migrations(std::chrono::milliseconds(2000)));
    ASSERT_NE(store, nullptr);
    auto held = lend_and_hold(*store, 10);
    ASSERT_EQ(held.size(), 10u);
    EXPECT_EQ(store->stats().total, 10u);
    auto eleventh = store->get_conn();
    ASSERT_FALSE(eleventh);
    EXPECT_EQ(eleventh.error().to_string(), "database error: failed to get connection: timed out waiting for connection");
    EXPECT_EQ(store->stats().total, 10u);

    // A returned connection is lent again.
    held.pop_back();
    auto again = store->get_conn();
    ASSERT_TRUE(again) << again.error().to_string();
}

TEST(Pool, AWaitingCallerGetsTheConnectionThatComesBack) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 1;
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    auto only = store->get_conn();
    ASSERT_TRUE(only);
    sqlite3* handle = (*only)->native_handle();

    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        auto c = store->get_conn();  // blocks until the one connection is back
        return c ? (*c)->native_handle() : nullptr;
    });
    started.get_future().wait();
    only->release();
    EXPECT_EQ(waiter.get(), handle);
}

// A statement that meets another connection's write lock waits for it, and
// goes on once the holder commits, or once the holder is given back with its
// transaction still open (rolled back on its way into the pool).
TEST(Pool, AWriterWaitsForTheLockAnotherHoldsAndWritesOnceItIsFree) {
    orvo::test::TempDir dir;
    auto store = must_open((dir / "p.db").string(), no_migrations());
    ASSERT_NE(store, nullptr);
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec_batch("CREATE TABLE t (x)"));
    }
    enum class Ends { Commit, GivenBack };
    for (Ends end : {Ends::Commit, Ends::GivenBack}) {
        auto holder = store->get_conn();
        ASSERT_TRUE(holder);
        ASSERT_TRUE((*holder)->exec_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
        auto writer = std::async(std::launch::async, [&] {
            auto c = store->get_conn();
            if (!c) return c.error().to_string();
            auto r = (*c)->execute("INSERT INTO t VALUES (2)");
            return r ? std::string("ok") : r.error().message;
        });
        ASSERT_TRUE(orvo::test::eventually([&] { return store->stats().lock_waiting == 1; }));
        if (end == Ends::Commit) {
            ASSERT_TRUE((*holder)->exec_batch("COMMIT"));
        } else {
            holder->release();  // rolled back on its way into the pool
        }
        EXPECT_EQ(writer.get(), "ok");
        EXPECT_EQ(store->stats().lock_waiting, 0u);
    }
    auto c = store->get_conn();
    ASSERT_TRUE(c);
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM t WHERE x = 1"), 1);
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM t WHERE x = 2"), 2);
}

// Past `lock_wait` the statement gives up with SQLite's own error, having
// waited that long, and the connection writes again once the lock is free.
TEST(Pool, AWriterGivesUpWithDatabaseIsLockedAfterTheLockWait) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.lock_wait = std::chrono::milliseconds(300);
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    auto holder = store->get_conn();
    ASSERT_TRUE(holder);
    ASSERT_TRUE((*holder)->exec_batch("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    auto c = store->get_conn();
    ASSERT_TRUE(c);
    const auto began = std::chrono::steady_clock::now();
    auto r = (*c)->execute("INSERT INTO t VALUES (2)");
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    ASSERT_TRUE((*holder)->exec_batch("COMMIT"));
    EXPECT_TRUE((*c)->execute("INSERT INTO t VALUES (3)"));
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM t"), 2);
}

// `n` rows of 4,000 random bytes into `blobs` in one commit: about `n`
// pages of log.
DbResult<std::uint64_t> insert_blobs(Connection& c, int n) {
    return c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                     ") INSERT INTO blobs SELECT randomblob(4000) FROM n");
}

// A commit that takes the write-ahead log past its mark returns without
// copying the log into the file; the pool's background thread does that on
// an idle connection, here once the only one is back.
TEST(Pool, TheLogIsCopiedIntoTheFileAfterTheCommitNotInIt) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 1;
    const auto path = dir / "p.db";
    auto store = must_open(path.string(), o);
    ASSERT_NE(store, nullptr);
    auto only = store->get_conn();
    ASSERT_TRUE(only);
    ASSERT_TRUE((*only)->execute("CREATE TABLE blobs (b BLOB)"));
    ASSERT_TRUE(insert_blobs(**only, 1500));
    constexpr std::uintmax_t written = 1500u * 4000u;
    EXPECT_LT(std::filesystem::file_size(path), written / 4);
    only->release();
    EXPECT_TRUE(orvo::test::eventually([&] { return std::filesystem::file_size(path) >= written; }));
    auto again = store->get_conn();
    ASSERT_TRUE(again);
    EXPECT_EQ(scalar_i64(**again, "SELECT COUNT(*) FROM blobs"), 1500);
}

// A commit that leaves the log far past its size limit, and no commit after
// it: the log file is cut back once the checkpoint has copied it.
TEST(Pool, ALogLeftPastItsLimitIsCutOnceTheWritesStop) {
    orvo::test::TempDir dir;
    const auto path = dir / "p.db";
    auto store = must_open(path.string(), no_migrations());
    ASSERT_NE(store, nullptr);
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("CREATE TABLE blobs (b BLOB)"));
        ASSERT_TRUE(insert_blobs(**c, 3000));  // some 12 MB of log
    }
    const std::filesystem::path wal = path.string() + "-wal";
    EXPECT_GT(std::filesystem::file_size(wal), std::uintmax_t{8} << 20);
    EXPECT_TRUE(orvo::test::eventually([&] { return std::filesystem::file_size(wal) <= (std::uintmax_t{4} << 20); }))
        << std::filesystem::file_size(wal) << " bytes of log";
    auto c = store->get_conn();
    ASSERT_TRUE(c);
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM blobs"), 3000);
}

// `commits` calls of `commit`, each one commit; the largest the log file
// `wal` was after any of them. A commit that fails fails the test and ends
// the calls.
template <typename Commit>
std::uintmax_t largest_log_over_commits(const std::filesystem::path& wal, int commits, Commit&& commit) {
    std::uintmax_t largest = 0;
    for (int i = 0; i < commits; ++i) {
        if (!commit()) {
            ADD_FAILURE() << "commit " << i << " failed";
            break;
        }
        std::error_code ec;
        largest = std::max(largest, std::filesystem::file_size(wal, ec));
    }
    return largest;
}

// Constant small commits with readers always about: the write-ahead log
// starts over from its beginning now and then while the commits go on,
// instead of growing with every commit (about 50 MB here if it never did;
// some 17 MB at most when it starts over every 4,000 pages).
TEST(Pool, TheLogStaysBoundedUnderConstantWritesAndReads) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    const auto path = dir / "p.db";
    auto store = must_open(path.string(), o);
    ASSERT_NE(store, nullptr);
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("CREATE TABLE blobs (id INTEGER PRIMARY KEY, b BLOB)"));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                auto c = store->get_conn();
                if (!c) continue;
                (void)(*c)->query_one("SELECT COUNT(*) FROM blobs", {}, [](const Row& row) { return row.get_i64(0); });
            }
        });
    }
    const std::filesystem::path wal = path.string() + "-wal";
    const std::uintmax_t largest = largest_log_over_commits(wal, 4000, [&] {
        auto c = store->get_conn();
        return c && (*c)->execute("INSERT INTO blobs (b) VALUES (randomblob(3000))");
    });
    EXPECT_LT(largest, std::uintmax_t{32} << 20) << "the log never started over while the commits went on";
    // Once the writes stop, and while the readers go on, the log starts over
    // and its file comes back down to its bound.
    const bool back_down =
        orvo::test::eventually([&] { return std::filesystem::file_size(wal) <= (std::uintmax_t{4} << 20); });
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_TRUE(back_down) << std::filesystem::file_size(wal) << " bytes of log";
}

// With the pool's one connection lent the whole time, no background
// checkpoint can run: the writer itself starts the log over once it is long.
TEST(Pool, AWriterStartsALongLogOverWhenNoCheckpointCanRun) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 1;
    const auto path = dir / "p.db";
    auto store = must_open(path.string(), o);
    ASSERT_NE(store, nullptr);
    auto c = store->get_conn();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("CREATE TABLE blobs (id INTEGER PRIMARY KEY, b BLOB)"));
    const std::uintmax_t largest = largest_log_over_commits(path.string() + "-wal", 4000, [&] {
        return bool((*c)->execute("INSERT INTO blobs (b) VALUES (randomblob(3000))"));
    });
    EXPECT_LT(largest, std::uintmax_t{32} << 20);
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM blobs"), 4000);
}

TEST(Pool, LendsTheMostRecentlyReturnedConnection) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 2;  // both lent: no background open can join the idle set
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    auto a = store->get_conn();
    auto b = store->get_conn();
    ASSERT_TRUE(a && b);
    sqlite3* hb = (*b)->native_handle();
    a->release();
    b->release();
    auto next = store->get_conn();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)->native_handle(), hb);
}

TEST(Pool, AConnectionThatFailsItsTestIsNeverLent) {
    orvo::test::TempDir dir;
    auto store = must_open((dir / "p.db").string(), no_migrations());
    ASSERT_NE(store, nullptr);
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        // Statements longer than 5 bytes no longer compile: the test fails.
        sqlite3_limit((*c)->native_handle(), SQLITE_LIMIT_SQL_LENGTH, 5);
    }
    auto next = store->get_conn();
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_GT(sqlite3_limit((*next)->native_handle(), SQLITE_LIMIT_SQL_LENGTH, -1), 5);
    EXPECT_EQ(scalar_i64(**next, "SELECT 1"), 1);
}

TEST(Pool, AConnectionComesBackOutsideAnyTransaction) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 1;
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);"));
    }
    auto c = store->get_conn();
    ASSERT_TRUE(c);
    EXPECT_TRUE((*c)->is_autocommit());
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM t"), 0);
}

TEST(Pool, AConnectionGivenBackWithAStatementStillReadingIsNotLentAgain) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations();
    o.pool.max_size = 1;
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    std::optional<Statement> reading;
    {
        auto c = store->get_conn();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));
        auto stmt = (*c)->prepare("SELECT x FROM t");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->step());
        reading.emplace(std::move(*stmt));  // outlives the lend, its read snapshot open
    }
    auto c = store->get_conn();
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(sqlite3_txn_state((*c)->native_handle(), nullptr), SQLITE_TXN_NONE);
    EXPECT_TRUE((*c)->execute("INSERT INTO t VALUES (3)"));
    reading.reset();
    EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM t"), 3);
}

// Each held connection upserts into t by its unique index on k, as its first
// statement; one row results.
void expect_each_upserts_by_the_unique_index(std::vector<PooledConn>& held) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        auto r = held[i]->execute("INSERT INTO t (k, v) VALUES ('a', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                                  {std::to_string(i)});
        EXPECT_TRUE(r) << "connection " << i << ": " << r.error().message;
    }
    EXPECT_EQ(scalar_i64(*held[0], "SELECT COUNT(*) FROM t"), 1);
}

TEST(OpenStore, NoConnectionLentAfterTheMigrationsHoldsTheSchemaFromBeforeThem) {
    // A database made by an older version has the table; the new version's
    // migrations add rows slowly, then a unique index. The connections the
    // pool opens meanwhile read the schema as it was. Each connection lent
    // afterwards prepares an upsert naming that index as its first statement.
    static constexpr MigrationFile files[] = {
        {"0001_table.sql", "CREATE TABLE t (k TEXT, v TEXT); CREATE TABLE filler (i INTEGER);"},
        {"0002_slow.sql",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
         "INSERT INTO filler SELECT i FROM n;"},
        {"0003_unique.sql", "CREATE UNIQUE INDEX t_k ON t(k);"},
    };
    orvo::test::TempDir dir;
    const std::string path = (dir / "m.db").string();
    {
        StoreOptions older;
        older.migrations = std::span<const MigrationFile>(files).first(1);
        ASSERT_NE(must_open(path, older), nullptr);
    }
    StoreOptions o;
    o.migrations = std::span<const MigrationFile>(files);
    o.pool.min_idle = 10;
    auto store = must_open(path, o);
    ASSERT_NE(store, nullptr);
    auto held = lend_and_hold(*store, 10);
    ASSERT_EQ(held.size(), 10u);
    expect_each_upserts_by_the_unique_index(held);
}

TEST(Pool, NoConnectionThatOpenedBeforeASchemaChangeIsLentAfterIt) {
    // Idle connections read the schema when they opened; then another
    // connection adds a unique index. Each connection lent afterwards
    // prepares an upsert naming that index as its first statement.
    static constexpr MigrationFile files[] = {{"0001_table.sql", "CREATE TABLE t (k TEXT, v TEXT);"}};
    orvo::test::TempDir dir;
    StoreOptions o;
    o.migrations = std::span<const MigrationFile>(files);
    o.pool.min_idle = 3;
    auto store = must_open((dir / "s.db").string(), o);
    ASSERT_NE(store, nullptr);
    auto held = lend_and_hold(*store, 3);
    ASSERT_EQ(held.size(), 3u);
    for (auto& c : held) ASSERT_EQ(scalar_i64(*c, "SELECT COUNT(*) FROM t"), 0);
    ASSERT_TRUE(held[0]->exec_batch("CREATE UNIQUE INDEX t_k ON t(k);"));
    held.clear();
    held = lend_and_hold(*store, 3);
    ASSERT_EQ(held.size(), 3u);
    expect_each_upserts_by_the_unique_index(held);
}

TEST(Pool, WithOneConnectionEachSchemaChangeIsFollowedByAFreshOne) {
    orvo::test::TempDir dir;
    StoreOptions o = no_migrations(std::chrono::milliseconds(2'000));
    o.pool.max_size = 1;
    auto store = must_open((dir / "p.db").string(), o);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto c = store->get_conn();
        ASSERT_TRUE(c) << "lend " << i << ": " << c.error().to_string();
        ASSERT_TRUE((*c)->exec_batch("CREATE TABLE t" + std::to_string(i) + " (x);"));
        EXPECT_EQ(scalar_i64(**c, "SELECT COUNT(*) FROM sqlite_schema WHERE name GLOB 't[0-9]'"), i + 1);
        EXPECT_EQ(store->stats().total, 1u);
    }
}

TEST(Pool, RetryDelayDoublesUpToItsBound) {
    PoolOptions o;  // 200 ms, doubling, at most 30 s
    struct Case {
        unsigned failures;
        long long ms;
    };
    const Case cases[] = {{1, 200},    {2, 400},    {3, 800},    {4, 1600},   {8, 25'600},
                          {9, 30'000}, {10, 30'000}, {64, 30'000}, {100000, 30'000}};
    for (const auto& c : cases) EXPECT_EQ(retry_delay(c.failures, o).count(), c.ms) << c.failures;

    o.retry_initial = std::chrono::milliseconds(5);
    o.retry_max = std::chrono::milliseconds(12);
    EXPECT_EQ(retry_delay(1, o).count(), 5);
    EXPECT_EQ(retry_delay(2, o).count(), 10);
    EXPECT_EQ(retry_delay(3, o).count(), 12);
}

TEST(Errors, DbErrorKeepsTheTextAndLogDbErrorLabelsIt) {
    DbError e{19, "UNIQUE constraint failed: users.email"};
    EXPECT_EQ(db_error(e).to_string(), "database error: UNIQUE constraint failed: users.email");
    auto labelled = log_db_error("notifications", e);
    EXPECT_EQ(labelled.kind(), types::CoreError::Kind::Database);
    EXPECT_EQ(labelled.message(), "notifications: UNIQUE constraint failed: users.email");
}

}  // namespace
}  // namespace orvo::db::test
