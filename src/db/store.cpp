#include "db/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/log.h"
#include "core/thread_name.h"
#include "db/migrate.h"
#include "db/new_database.h"

namespace orvo::db {

using types::CoreError;
using types::Result;
using Clock = std::chrono::steady_clock;

namespace {

const core::Logger& db_log() {
    static const core::Logger log("orvo_db");
    return log;
}

constexpr std::string_view k_timed_out = "timed out waiting for connection";

// The write-ahead log's length in pages past which a commit asks for a
// checkpoint (SQLite's own default), and again each time the log grew by as
// much since a checkpoint that left it. The pool's background thread copies
// the log into the file, so the commit that crossed the mark returns at
// once instead of doing that copy (and its two syncs) itself.
constexpr int k_checkpoint_pages = 1000;

// A log this long is started over by the checkpoint while commits go on;
// a shorter one only once they stopped (see checkpoint_locked).
constexpr int k_restart_pages = 4000;

// The writer that starts the log over cuts a file longer than this back to
// it: past the longest log the checkpoints let grow (k_restart_pages of
// 4 KiB pages, and the frames written meanwhile), so that no writer waits
// while the file system takes blocks back.
constexpr std::int64_t k_log_size_limit = std::int64_t{20} << 20;

// A log file longer than this once the writes stopped is cut to nothing,
// so that a burst of writes leaves no large file behind.
constexpr std::uintmax_t k_log_keep_bytes = std::uintmax_t{4} << 20;

// A log the last checkpoint did not start over is looked at again after
// this long, also when no commit comes; a log file left past
// k_log_keep_bytes is cut once no commit came for this long.
constexpr auto k_reset_retry = std::chrono::milliseconds(200);

// A log this long means the background checkpoints fall behind the writes
// (a slow disk, their thread waiting for a core): the writer whose commit
// finds it waits for the checkpoint under way, or starts the log over
// itself, as SQLite's own checkpoint in the commit does. Past every length
// the background checkpoints reach while they keep up (k_restart_pages and
// the frames written while they run), so it bounds the log's file without
// costing a writer anything while they do.
constexpr int k_catch_up_pages = 7000;

// The longest a writer waits for the checkpoint under way (see
// k_catch_up_pages); one that did not start the log over meanwhile is
// followed by the next commit's wait.
constexpr auto k_catch_up_wait = std::chrono::seconds(1);

// The wait for readers of the checkpoint that starts the log over: writers
// wait for it at most this long plus the copy of the last few frames.
constexpr int k_reset_wait_ms = 20;

// How long a statement that met another connection's lock waits before it
// looks again, by how often it looked already (SQLite's own busy time-out
// uses these steps), unless a commit in this program frees the lock first.
constexpr std::array<int, 12> k_lock_wait_steps_ms = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// The schema version in the file's header (it changes with every change of
// the schema); reading it needs no copy of the schema.
DbResult<std::int64_t> read_schema_version(Connection& conn) {
    return conn.query_one("PRAGMA schema_version", {}, [](const Row& row) { return row.get_i64(0); });
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned failures, const PoolOptions& options) {
    auto delay = options.retry_initial;
    for (unsigned i = 1; i < failures && delay < options.retry_max; ++i) delay *= 2;
    return std::min(delay, options.retry_max);
}

namespace detail {

struct PoolEntry {
    Connection conn;
    Clock::time_point opened_at;
    Clock::time_point idle_since;
    std::uint64_t generation = 0;  // the pool's generation when its open began
    // The file's schema version read before the connection first read the
    // schema; a different one at lending time means the schema changed since.
    std::int64_t schema_version = 0;
};

// The pool: one lock and two wake-up signals (for callers waiting for a
// connection and for the background threads), the idle set with the most
// recently returned connection last, and a count of every connection that
// exists or is on its way.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(options) {}

    void start() {
        std::lock_guard lk(m_);
        next_sweep_ = Clock::now() + options_.sweep_interval;
        top_up_locked();
        std::size_t n = std::max<std::size_t>(1, options_.background_threads);
        for (std::size_t i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                core::name_this_thread("db");
                work();
            });
        }
    }

    void shutdown() {
        std::vector<std::unique_ptr<PoolEntry>> closing;
        {
            std::lock_guard lk(m_);
            if (closed_) return;
            closed_ = true;
            live_ -= idle_.size();
            closing.swap(idle_);
        }
        work_cv_.notify_all();
        conn_cv_.notify_all();
        checkpoint_done_cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
        for (auto& e : closing) SqlitePragmas::on_release(std::move(e->conn));
    }

    // Waits until the pool holds an idle connection.
    std::expected<void, std::string> wait_ready(Clock::time_point deadline) {
        std::unique_lock lk(m_);
        while (idle_.empty()) {
            if (conn_cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty()) {
                return std::unexpected(timeout_text_locked());
            }
        }
        return {};
    }

    std::expected<PooledConn, std::string> lend(Clock::time_point deadline) {
        std::unique_lock lk(m_);
        while (true) {
            if (!idle_.empty()) {
                auto entry = std::move(idle_.back());
                idle_.pop_back();
                top_up_locked();
                const std::uint64_t generation = generation_;
                lk.unlock();
                // The test before lending, which also tells whether the
                // schema changed since the connection opened. One that opened
                // while another connection changed the schema can keep a copy
                // SQLite does not refresh: its first statement then fails
                // with "no such table" for a table that exists, or finds no
                // unique index an upsert names. It is closed, and a fresh
                // connection, opened here first, is lent in its place.
                auto test = read_schema_version(entry->conn);
                if (test && *test == entry->schema_version) return PooledConn(shared_from_this(), std::move(entry));
                if (test) {
                    auto fresh = open_one();
                    SqlitePragmas::on_release(std::move(entry->conn));
                    entry.reset();
                    if (fresh) {
                        (*fresh)->generation = generation;
                        return PooledConn(shared_from_this(), std::move(*fresh));
                    }
                    lk.lock();
                    --live_;
                    top_up_locked();
                    continue;
                }
                db_log().error("database connection failed its test", {{"error", test.error().message}});
                SqlitePragmas::on_release(std::move(entry->conn));
                entry.reset();
                lk.lock();
                last_error_ = test.error().message;
                --live_;
                continue;
            }
            if (closed_) return std::unexpected(timeout_text_locked());
            ++waiters_;
            if (requested_ + opening_ < waiters_) request_open_locked();
            bool timed_out = conn_cv_.wait_until(lk, deadline) == std::cv_status::timeout;
            --waiters_;
            if (timed_out && idle_.empty()) return std::unexpected(timeout_text_locked());
        }
    }

    void give_back(std::unique_ptr<PoolEntry> entry) {
        // A connection comes back outside any transaction, with no read
        // snapshot held over for its next holder (whose writes would then fail
        // at once with "database is locked" instead of waiting); one that
        // cannot be brought back to that state is closed instead.
        if (!entry->conn.is_autocommit()) (void)entry->conn.exec_batch("ROLLBACK");
        bool keep = entry->conn.settle();
        bool checkpoint = false;
        {
            std::lock_guard lk(m_);
            if (closed_ || !keep || entry->generation != generation_) {
                --live_;
                if (!closed_) top_up_locked();
            } else {
                entry->idle_since = Clock::now();
                idle_.push_back(std::move(entry));
                checkpoint = checkpoint_due_;
            }
        }
        if (entry) SqlitePragmas::on_release(std::move(entry->conn));
        lock_may_be_free();
        conn_cv_.notify_one();
        // The checkpoint asked for while every connection was lent.
        if (checkpoint) work_cv_.notify_all();
    }

    // Closes every idle connection and every one lent or opening now once it
    // comes back, and opens fresh ones. After a schema change: a connection
    // that read the schema before the change keeps its old copy for
    // statements it prepares, and an upsert prepared against it finds no
    // unique index it names ("ON CONFLICT clause does not match ...").
    //
    // The first fresh connection opens here, before the old ones close:
    // closing the file's last connection first copies the whole write-ahead
    // log into the file, and a connection opening meanwhile waits for that.
    void renew() {
        auto fresh = open_one();
        std::vector<std::unique_ptr<PoolEntry>> closing;
        {
            std::lock_guard lk(m_);
            if (closed_) return;
            ++generation_;
            live_ -= idle_.size();
            closing.swap(idle_);
            if (fresh && live_ < options_.max_size) {
                (*fresh)->generation = generation_;
                ++live_;
                idle_.push_back(std::move(*fresh));
            }
            top_up_locked();
        }
        conn_cv_.notify_one();
        for (auto& e : closing) SqlitePragmas::on_release(std::move(e->conn));
    }

    std::chrono::milliseconds timeout() const { return options_.connection_timeout; }

    PoolStats stats() const {
        std::lock_guard lk(m_);
        return PoolStats{idle_.size(), live_, static_cast<std::size_t>(lock_waiters_.load())};
    }

private:
    // After each commit on a connection of this pool: a log past the mark
    // gets a checkpoint on the background thread. Asked again by the next
    // commit when none could run (no idle connection) or it left pages. A
    // log k_catch_up_pages long is the writer's own to wait for (catch_up).
    static int on_wal_commit(void* self, sqlite3* db, const char* db_name, int pages) {
        auto* pool = static_cast<Pool*>(self);
        // SQLite calls this with the write lock already released.
        pool->commits_.fetch_add(1);
        pool->lock_may_be_free();
        if (std::string_view(db_name) != "main") return SQLITE_OK;
        if (pages >= k_catch_up_pages) {
            pool->catch_up(db);
            return SQLITE_OK;
        }
        // A log shorter than at the last checkpoint that left it has started
        // over since.
        const int left = pool->left_pages_.load();
        const int mark = pages > left ? left + k_checkpoint_pages : k_checkpoint_pages;
        if (pages < mark) return SQLITE_OK;
        {
            std::lock_guard lk(pool->m_);
            if (pool->closed_ || pool->checkpoint_due_) return SQLITE_OK;
            pool->checkpoint_due_ = true;
        }
        pool->work_cv_.notify_all();
        return SQLITE_OK;
    }

    // The wait of a statement that met a lock another connection holds, in
    // place of SQLite's busy time-out, which sleeps through its steps
    // (1, 2, 5, 10 ms ...) however soon the lock is free: a writer that came
    // a moment after another's commit began waited 8 or 18 ms for a lock
    // held for less than one. This one waits for the same steps at most, but
    // goes on as soon as a connection of this pool commits or comes back (a
    // lock held by another program is still found by looking again after
    // each step), and gives up once `lock_wait` has passed since it began.
    // SQLite calls it on the statement's thread, `count` being the number of
    // calls before for this lock.
    static int on_busy(void* self, int count) noexcept {
        auto* pool = static_cast<Pool*>(self);
        thread_local Clock::time_point started;
        thread_local std::uint64_t seen = 0;
        const auto now = Clock::now();
        if (count == 0) {
            started = now;
            seen = pool->released_.load();
        }
        const auto deadline = started + t_lock_wait_bound.value_or(pool->options_.lock_wait);
        if (now >= deadline) return 0;
        const auto step = std::chrono::milliseconds(k_lock_wait_steps_ms[std::min<std::size_t>(
            static_cast<std::size_t>(count), k_lock_wait_steps_ms.size() - 1)]);
        try {
            std::unique_lock lk(pool->lock_wait_m_);
            ++pool->lock_waiters_;
            pool->lock_wait_cv_.wait_until(lk, std::min(now + step, deadline),
                                           [&] { return pool->released_.load() != seen; });
            --pool->lock_waiters_;
        } catch (...) {
            return 0;
        }
        seen = pool->released_.load();
        return 1;
    }

    // Wakes the statements waiting in `on_busy`: a commit or a connection
    // given back may have freed the lock they wait for.
    void lock_may_be_free() {
        released_.fetch_add(1);
        if (lock_waiters_.load() == 0) return;
        { std::lock_guard lk(lock_wait_m_); }
        lock_wait_cv_.notify_all();
    }

    void wait_for_locks_here(sqlite3* db) { sqlite3_busy_handler(db, &Pool::on_busy, this); }

    // A shorter bound of `on_busy` for the statements of this thread (the
    // checkpoint's wait for readers), while set.
    static thread_local std::optional<std::chrono::milliseconds> t_lock_wait_bound;

    // On the background thread, `lk` held: a passive checkpoint (it waits
    // for no reader or writer) on an idle connection, which then goes back.
    //
    // A passive checkpoint never starts the log over: the next writer does
    // that only when no reader still uses a snapshot that needs the log, and
    // with readers about at nearly every moment the log grew without end.
    // After the passive copy, a restarting checkpoint starts it over: it
    // holds the write lock (new readers then need no log) while it copies the
    // frames committed since the passive copy, syncs them and the file, and
    // waits a short moment for the readers of older snapshots to finish; it
    // is tried again shortly when they did not. The next writer then writes
    // the log from its beginning, over the file's old frames.
    //
    // While commits go on, that copy and its syncs under the lock cost
    // every writer meanwhile some milliseconds, so the log is started over
    // only once it is k_restart_pages long; until then each passive copy
    // leaves it, and the next comes after k_checkpoint_pages more. Once no
    // commit came since the last checkpoint (the retry below), the restart
    // has nothing left to copy and comes whatever the log's length. A
    // restart that gave up (readers of older snapshots stayed past its short
    // wait) is tried again at the next commit.
    //
    // The checkpoint does not cut the file (a truncating checkpoint): that
    // costs the writers who wait for the lock meanwhile some milliseconds
    // while the file system takes the blocks back. Only a file left past
    // k_log_keep_bytes is cut to nothing, once the writes stopped
    // (`trim_at_`).
    void checkpoint_locked(std::unique_lock<std::mutex>& lk) {
        const std::uint64_t commits = commits_.load();
        const bool quiet = commits == commits_at_checkpoint_;
        commits_at_checkpoint_ = commits;
        CheckpointOutcome outcome;
        on_idle_connection(lk, [&](sqlite3* db) { outcome = run_checkpoint(db, quiet); });
        record_locked(outcome);
    }

    // After a commit that found the log k_catch_up_pages long, on the
    // writer's thread with the writer's connection (no transaction open):
    // waits for the checkpoint under way, or runs one itself and starts the
    // log over.
    void catch_up(sqlite3* db) {
        std::unique_lock lk(m_);
        if (closed_) return;
        if (checkpointing_) {
            checkpoint_done_cv_.wait_for(lk, k_catch_up_wait, [&] { return !checkpointing_ || closed_; });
            return;
        }
        commits_at_checkpoint_ = commits_.load();
        CheckpointOutcome outcome;
        alone(lk, [&] { outcome = run_checkpoint(db, true); });
        record_locked(outcome);
        lk.unlock();
        // A checkpoint asked for meanwhile waited for this one.
        work_cv_.notify_all();
    }

    struct CheckpointOutcome {
        int log = 0;                         // the log's length in pages left
        bool reset = false;                  // it started over
        bool restart_failed = false;         // a restart gave up for readers
        std::optional<std::uintmax_t> file;  // the log file's size once reset
    };

    // The checkpoint itself, `m_` not held: the passive copies, then the
    // restart when the log is k_restart_pages long or `restart` asks.
    CheckpointOutcome run_checkpoint(sqlite3* db, bool restart) {
        CheckpointOutcome out;
        int copied = 0;
        int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &out.log, &copied);
        // Its syncs take a while (milliseconds on a busy disk), and the
        // frames written meanwhile would be copied and synced with the
        // write lock held: a second passive copy takes most of them first.
        if (rc == SQLITE_OK && out.log > copied)
            rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &out.log, &copied);
        out.reset = rc == SQLITE_OK && out.log <= 0;
        if (rc == SQLITE_OK && out.log > 0 && (restart || out.log >= k_restart_pages)) {
            rc = locking_checkpoint(db, SQLITE_CHECKPOINT_RESTART, &out.log, &copied);
            out.reset = rc == SQLITE_OK;
            out.restart_failed = !out.reset;
        }
        warn_if_failed(rc);
        if (out.reset) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path_ + "-wal", ec);
            if (!ec) out.file = size;
        }
        return out;
    }

    // `m_` held: where the next checkpoint comes, after one that ended so.
    void record_locked(const CheckpointOutcome& out) {
        // A restart that found readers of older snapshots still about is
        // asked for again by the next commit, not only after the next mark.
        left_pages_.store(out.reset || out.restart_failed ? 0 : std::max(out.log, 0));
        retry_reset_at_ = out.reset || closed_ ? std::optional<Clock::time_point>{} : Clock::now() + k_reset_retry;
        if (out.file && *out.file > k_log_keep_bytes && !closed_) {
            trim_at_ = Clock::now() + k_reset_retry;
            commits_at_trim_check_ = commits_.load();
        }
    }

    // On the background thread, `lk` held: the truncating checkpoint of a
    // log file a restart left past k_log_keep_bytes, once no commit came for
    // a while (until then it looks again later).
    void trim_locked(std::unique_lock<std::mutex>& lk) {
        if (const auto commits = commits_.load(); commits != commits_at_trim_check_) {
            commits_at_trim_check_ = commits;
            trim_at_ = Clock::now() + k_reset_retry;
            return;
        }
        trim_at_.reset();
        on_idle_connection(lk, [&](sqlite3* db) {
            warn_if_failed(locking_checkpoint(db, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr));
        });
    }

    // On the background thread, `lk` held and an idle connection there:
    // `run` with that connection, alone, then the connection goes back.
    template <typename Run>
    void on_idle_connection(std::unique_lock<std::mutex>& lk, Run&& run) {
        auto entry = std::move(idle_.back());
        idle_.pop_back();
        alone(lk, [&] {
            run(entry->conn.native_handle());
            give_back(std::move(entry));
        });
    }

    // `lk` held: `run` with `lk` released meanwhile, as the one checkpoint
    // that runs (`checkpointing_`). A second one beside it would find the
    // checkpoint lock taken and give up at once (SQLITE_BUSY), and a restart
    // that gave up so would wait for the next mark.
    template <typename Run>
    void alone(std::unique_lock<std::mutex>& lk, Run&& run) {
        checkpointing_ = true;
        lk.unlock();
        run();
        lk.lock();
        checkpointing_ = false;
        checkpoint_done_cv_.notify_all();
    }

    // A checkpoint that takes the write lock (restarting or truncating): its
    // waits for the lock and for the readers of older snapshots are the short
    // ones, and the writers waiting meanwhile are woken once it lets go (no
    // commit tells them).
    int locking_checkpoint(sqlite3* db, int mode, int* log, int* copied) {
        t_lock_wait_bound = std::chrono::milliseconds(k_reset_wait_ms);
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", mode, log, copied);
        t_lock_wait_bound.reset();
        lock_may_be_free();
        return rc;
    }

    // A busy checkpoint is tried again later; any other failure is logged.
    static void warn_if_failed(int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            db_log().warn("checkpoint failed", {{"error", std::string(sqlite3_errstr(rc))}});
        }
    }

    void request_open_locked() {
        if (closed_ || live_ >= options_.max_size) return;
        ++live_;
        ++requested_;
        work_cv_.notify_one();
    }

    void top_up_locked() {
        while (!closed_ && idle_.size() + requested_ + opening_ < options_.min_idle && live_ < options_.max_size) {
            request_open_locked();
        }
    }

    std::string timeout_text_locked() {
        std::string text(k_timed_out);
        if (last_error_) {
            text += ": ";
            text += *last_error_;
            last_error_.reset();
        }
        return text;
    }

    DbResult<std::unique_ptr<PoolEntry>> open_one() {
        auto conn = Connection::open(path_, Connection::k_open_flags);
        if (!conn) return std::unexpected(conn.error());
        // Several connections may open a new file at once, and switching it to
        // WAL needs a moment of exclusive access: wait for it like for any
        // other lock instead of failing the open.
        (void)conn->exec_batch("PRAGMA busy_timeout = 5000;");
        auto version = read_schema_version(*conn);
        if (!version) return std::unexpected(version.error());
        if (auto r = SqlitePragmas::on_acquire(*conn); !r) return std::unexpected(r.error());
        // The wait for other connections' locks of `on_busy`, in place of
        // the sleeping one "PRAGMA busy_timeout" set up (same bound).
        wait_for_locks_here(conn->native_handle());
        // In place of SQLite's checkpoint inside the commit. The pool
        // outlives every connection it opens (a lent one holds it).
        sqlite3_wal_hook(conn->native_handle(), &Pool::on_wal_commit, this);
        if (auto r = conn->exec_batch(fmt::format("PRAGMA journal_size_limit = {};", k_log_size_limit)); !r)
            return std::unexpected(r.error());
        auto now = Clock::now();
        return std::make_unique<PoolEntry>(PoolEntry{std::move(*conn), now, now, 0, *version});
    }

    void work() {
        std::unique_lock lk(m_);
        while (!closed_) {
            auto now = Clock::now();
            if (requested_ > 0 && now >= retry_at_) {
                --requested_;
                ++opening_;
                const std::uint64_t generation = generation_;
                lk.unlock();
                auto opened = open_one();
                if (opened) (*opened)->generation = generation;
                if (!opened) db_log().error("failed to open database connection", {{"error", opened.error().message}});
                lk.lock();
                --opening_;
                if (opened) {
                    failures_ = 0;
                    retry_at_ = {};
                    if (closed_ || generation != generation_) {
                        --live_;
                        if (!closed_) top_up_locked();
                        lk.unlock();
                        opened = {};
                        lk.lock();
                        continue;
                    }
                    idle_.push_back(std::move(*opened));
                    conn_cv_.notify_one();
                } else {
                    last_error_ = opened.error().message;
                    ++requested_;
                    retry_at_ = Clock::now() + retry_delay(++failures_, options_);
                }
                continue;
            }
            if (retry_reset_at_ && now >= *retry_reset_at_) {
                retry_reset_at_.reset();
                checkpoint_due_ = true;
            }
            // The thread running a checkpoint looks again when it is done.
            if (checkpoint_due_ && !idle_.empty() && !checkpointing_) {
                checkpoint_due_ = false;
                checkpoint_locked(lk);
                continue;
            }
            if (trim_at_ && now >= *trim_at_) {
                // With every connection lent the writes most likely go on.
                if (idle_.empty() || checkpointing_)
                    trim_at_ = now + k_reset_retry;
                else
                    trim_locked(lk);
                continue;
            }
            if (now >= next_sweep_) {
                std::vector<std::unique_ptr<PoolEntry>> expired;
                auto keep_end = std::stable_partition(idle_.begin(), idle_.end(), [&](const auto& e) {
                    return now - e->idle_since < options_.idle_timeout && now - e->opened_at < options_.max_lifetime;
                });
                for (auto it = keep_end; it != idle_.end(); ++it) expired.push_back(std::move(*it));
                idle_.erase(keep_end, idle_.end());
                live_ -= expired.size();
                top_up_locked();
                next_sweep_ = now + options_.sweep_interval;
                lk.unlock();
                for (auto& e : expired) SqlitePragmas::on_release(std::move(e->conn));
                expired.clear();
                lk.lock();
                continue;
            }
            auto wake = next_sweep_;
            if (requested_ > 0) wake = std::min(wake, retry_at_);
            if (retry_reset_at_) wake = std::min(wake, *retry_reset_at_);
            if (trim_at_) wake = std::min(wake, *trim_at_);
            work_cv_.wait_until(lk, wake);
        }
    }

    const std::string path_;
    const PoolOptions options_;

    mutable std::mutex m_;
    std::condition_variable conn_cv_;
    std::condition_variable work_cv_;
    std::condition_variable checkpoint_done_cv_;  // `checkpointing_` cleared
    std::vector<std::unique_ptr<PoolEntry>> idle_;
    std::size_t live_ = 0;       // idle + lent + requested + opening
    std::size_t requested_ = 0;  // opens asked for, not yet started
    std::size_t opening_ = 0;    // opens under way
    std::size_t waiters_ = 0;
    std::optional<std::string> last_error_;
    unsigned failures_ = 0;
    std::uint64_t generation_ = 0;
    Clock::time_point retry_at_{};
    Clock::time_point next_sweep_{};
    bool closed_ = false;
    bool checkpoint_due_ = false;  // a commit found the log past the mark
    bool checkpointing_ = false;   // a checkpoint runs (a background thread's or a writer's)
    // When to look again at a log the last checkpoint did not start over.
    std::optional<Clock::time_point> retry_reset_at_;
    // The commits counted (`commits_`) when the last checkpoint began.
    std::uint64_t commits_at_checkpoint_ = 0;
    // The log's length in pages when the last checkpoint left it (0 once
    // started over): the next checkpoint is asked for past it.
    std::atomic<int> left_pages_{0};
    // When to cut a log file a restart left past k_log_keep_bytes, if no
    // commit came since `commits_at_trim_check_` was counted.
    std::optional<Clock::time_point> trim_at_;
    std::uint64_t commits_at_trim_check_ = 0;
    std::atomic<std::uint64_t> commits_{0};
    std::vector<std::thread> threads_;
    // The statements waiting for a lock, and a count of the moments one may
    // have come free (commits and connections given back).
    std::mutex lock_wait_m_;
    std::condition_variable lock_wait_cv_;
    std::atomic<std::uint64_t> released_{0};
    std::atomic<int> lock_waiters_{0};
};

thread_local std::optional<std::chrono::milliseconds> Pool::t_lock_wait_bound;

}  // namespace detail

// ---- PooledConn ----

PooledConn::PooledConn(std::shared_ptr<detail::Pool> pool, std::unique_ptr<detail::PoolEntry> entry)
    : pool_(std::move(pool)), entry_(std::move(entry)) {}

PooledConn::PooledConn(PooledConn&& other) noexcept = default;

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

PooledConn::~PooledConn() { release(); }

void PooledConn::release() {
    if (entry_ && pool_) pool_->give_back(std::move(entry_));
    entry_.reset();
    pool_.reset();
}

Connection& PooledConn::operator*() const { return entry_->conn; }
Connection* PooledConn::operator->() const { return &entry_->conn; }

// ---- Store ----

Store::~Store() {
    if (pool_) pool_->shutdown();
}

Result<PooledConn> Store::get_conn() const {
    auto conn = pool_->lend(Clock::now() + std::chrono::duration_cast<Clock::duration>(pool_->timeout()));
    if (!conn) return std::unexpected(CoreError::database(fmt::format("failed to get connection: {}", conn.error())));
    return std::move(*conn);
}

PoolStats Store::stats() const { return pool_->stats(); }

namespace {

bool is_uri(const std::string& path) { return path.rfind("file:", 0) == 0; }

}  // namespace

Result<std::shared_ptr<Store>> open_store(const std::string& path, const StoreOptions& options) {
    // 1. The file's folder. A "file:" URI and a bare file name create none.
    if (!is_uri(path)) {
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return std::unexpected(CoreError::database(fmt::format("failed to create database directory: {}", ec.message())));
        }
    }

    // A new database is written as a whole file before any connection opens
    // it; where that does not apply the migrations below make it.
    std::optional<std::size_t> placed;
    if (!options.migrations) {
        auto r = place_new_database(path, embedded_database_image(), embedded_migrations());
        if (r) placed = *r;
        if (!r) db_log().warn("cannot write the new database file", {{"error", r.error().message}});
    }

    // 2–3. The pool and its first connection.
    auto pool = std::make_shared<detail::Pool>(path, options.pool);
    pool->start();
    std::shared_ptr<Store> store(new Store(path, pool));
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.pool.connection_timeout);
    if (auto ready = pool->wait_ready(deadline); !ready) {
        return std::unexpected(CoreError::database(fmt::format("failed to create pool: {}", ready.error())));
    }

    if (placed) {
        log_made_at_once(embedded_database_image().files);
        return store;
    }

    // 4–6. The schema, on a connection of the runner's own.
    std::size_t applied_count = 0;
    {
        auto conn = store->get_conn();
        if (!conn) return std::unexpected(conn.error());
        auto applied = options.migrations ? run_migrations(**conn, *options.migrations) : run_migrations(**conn);
        if (!applied) return std::unexpected(applied.error());
        applied_count = *applied;
    }
    // Connections the pool opened while the migrations ran may hold the old
    // schema: none of them is lent from here on.
    if (applied_count > 0) pool->renew();
    return store;
}

CoreError db_error(const DbError& err) { return CoreError::database(err.message); }

CoreError log_db_error(std::string_view context, const DbError& err) {
    db_log().warn("database error", {{"context", context}, {"error", err.message}});
    return CoreError::database(fmt::format("{}: {}", context, err.message));
}

}  // namespace orvo::db
