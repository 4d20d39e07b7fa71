#pragma once
// The database handle: a pool of SQLite connections to the one database
// file, each prepared with the same pragmas, the schema brought up to date
// before anybody can use it.
//
//   auto store = db::open_store(config.database.sqlite_path);   // once, at start-up
//   if (!store) return std::unexpected(store.error());
//   ...
//   auto conn = db::get_conn(**store);                          // per query call
//   if (!conn) return std::unexpected(conn.error());
//   auto n = (*conn)->query_one("SELECT COUNT(*) FROM agents", {},
//                               [](const db::Row& r) { return r.get_i64(0); });
//   if (!n) return std::unexpected(db::db_error(n.error()));
//
// A lent connection goes back to the pool when its `PooledConn` is
// destroyed, on every path out of the caller.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/migrate.h"
#include "db/statement.h"
#include "types/error.h"

namespace orvo::db {

struct PoolOptions {
    // Connections open at most: idle, lent and being opened together.
    std::size_t max_size = 10;
    // Idle connections kept ready.
    std::size_t min_idle = 1;
    // Longest wait of `get_conn`, and of `open_store` for its first connection.
    std::chrono::milliseconds connection_timeout{30'000};
    // An idle connection is closed after this long without use…
    std::chrono::milliseconds idle_timeout{600'000};
    // …or once it is this old.
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds sweep_interval{30'000};
    // A failed open is retried after `retry_initial`, then twice the previous
    // delay each time, never more than `retry_max`.
    std::chrono::milliseconds retry_initial{200};
    std::chrono::milliseconds retry_max{30'000};
    // Threads that open connections and run the sweep.
    std::size_t background_threads = 3;
    // Longest wait of a statement for a lock another connection holds, after
    // which it fails with "database is locked" (the busy time-out of the
    // connections' pragmas).
    std::chrono::milliseconds lock_wait{5000};
};

// The delay before the next open after `failures` consecutive failed opens
// (1 for the first failure).
std::chrono::milliseconds retry_delay(unsigned failures, const PoolOptions& options);

// The work done on every newly opened connection before it is lent.
struct SqlitePragmas {
    static constexpr std::string_view k_batch =
        "PRAGMA journal_mode = WAL;\n"
        "PRAGMA synchronous = NORMAL;\n"
        "PRAGMA foreign_keys = ON;\n"
        "PRAGMA busy_timeout = 5000;\n"
        "PRAGMA cache_size = -20000;\n"
        "PRAGMA temp_store = MEMORY;";

    // Runs the six pragmas in order; the first failure fails the open.
    static DbResult<void> on_acquire(Connection& conn) { return conn.exec_batch(k_batch); }
    // A connection the pool lets go of is simply closed.
    static void on_release(Connection conn) { (void)conn; }
};

namespace detail {
class Pool;
struct PoolEntry;
}  // namespace detail

// Exclusive use of one pooled connection; given back when destroyed.
class PooledConn {
public:
    PooledConn(PooledConn&& other) noexcept;
    PooledConn& operator=(PooledConn&& other) noexcept;
    PooledConn(const PooledConn&) = delete;
    PooledConn& operator=(const PooledConn&) = delete;
    ~PooledConn();

    Connection& operator*() const;
    Connection* operator->() const;
    Connection& get() const { return **this; }

    // Gives the connection back before the end of the scope.
    void release();

private:
    friend class detail::Pool;
    PooledConn(std::shared_ptr<detail::Pool> pool, std::unique_ptr<detail::PoolEntry> entry);

    std::shared_ptr<detail::Pool> pool_;
    std::unique_ptr<detail::PoolEntry> entry_;
};

struct PoolStats {
    std::size_t idle = 0;
    // Idle, lent and being opened.
    std::size_t total = 0;
    // Statements waiting now for a lock another connection holds.
    std::size_t lock_waiting = 0;
};

class Store;

struct StoreOptions {
    PoolOptions pool;
    // The migration files to apply; the embedded ones when absent.
    std::optional<std::span<const MigrationFile>> migrations;
};

// Opens the database at `path` (a file name or a "file:" URI): creates the
// file's folder, builds the pool, waits for its first connection and runs
// the migrations on a connection of its own. Called once per process.
types::Result<std::shared_ptr<Store>> open_store(const std::string& path, const StoreOptions& options = {});

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Lends one connection, waiting at most the pool's time-out; a failure
    // is the `Database` error "failed to get connection: {}".
    types::Result<PooledConn> get_conn() const;

    PoolStats stats() const;
    const std::string& path() const { return path_; }

private:
    friend types::Result<std::shared_ptr<Store>> open_store(const std::string& path, const StoreOptions& options);
    Store(std::string path, std::shared_ptr<detail::Pool> pool) : path_(std::move(path)), pool_(std::move(pool)) {}

    std::string path_;
    std::shared_ptr<detail::Pool> pool_;
};

inline types::Result<PooledConn> get_conn(const Store& store) { return store.get_conn(); }

// The `Database` error of an access-layer failure, its text unchanged.
types::CoreError db_error(const DbError& err);

// Logs the failure (warning "database error", target orvo_db, fields
// `context` and `error`) and returns the `Database` error "{context}: {text}".
types::CoreError log_db_error(std::string_view context, const DbError& err);

}  // namespace orvo::db
