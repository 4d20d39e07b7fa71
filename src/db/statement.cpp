#include "db/statement.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/utf8.h"

namespace orvo::db {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

ColumnType to_column_type(int t) {
    switch (t) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

// The error of a failed call on `db`: SQLite's message for it, or the code
// and its description when SQLite has no message of its own.
DbError error_of(sqlite3* db, int rc) {
    auto described = [](int code) { return fmt::format("Error code {}: {}", code, sqlite3_errstr(code)); };
    if (!db) return DbError{rc, described(rc)};
    int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_OK) return DbError{rc, described(rc)};
    const char* m = sqlite3_errmsg(db);
    if (!m || !*m) return DbError{code, described(code)};
    return DbError{code, m};
}

DbError own_error(std::string text) { return DbError{0, std::move(text)}; }

// True while some statement of `db` is between its first step and its end.
bool statement_running(sqlite3* db) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        if (sqlite3_stmt_busy(s)) return true;
    }
    return false;
}

// A statement that writes to a full-text index through a trigger and then
// fails (a FOREIGN KEY check at its end: a message for a chat that does not
// exist) leaves its connection holding a read transaction, although the
// connection is back in autocommit mode and no statement runs. Every later
// statement on that connection reads the old snapshot, and a write fails at
// once with SQLITE_BUSY or SQLITE_BUSY_SNAPSHOT ("database is locked")
// whenever another connection wrote meanwhile: SQLite calls the busy handler
// only for a connection that starts from no transaction at all. Ending that
// read gives the next statement a fresh snapshot and the busy time-out.
void end_stray_read(sqlite3* db) {
    if (!sqlite3_get_autocommit(db) || sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE) return;
    // A statement still running holds its read on purpose.
    if (statement_running(db)) return;
    (void)sqlite3_exec(db, "BEGIN; ROLLBACK", nullptr, nullptr, nullptr);
}

// What a statement's text does, read from its first keyword (after white
// space and comments).
enum class SqlKind {
    Rows,          // reads or writes rows, or controls a transaction: kept once released
    SchemaChange,  // changes what the kept statements were compiled against
    Other,         // PRAGMA, EXPLAIN and the rest: compiled each time
};

SqlKind sql_kind(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    std::size_t j = i;
    while (j < sql.size() && ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z'))) ++j;
    const std::string_view word = sql.substr(i, j - i);
    static constexpr std::string_view k_rows[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH",
                                                  "VALUES", "BEGIN",  "COMMIT", "END",    "ROLLBACK"};
    static constexpr std::string_view k_schema[] = {"CREATE",  "DROP",    "ALTER",  "VACUUM",
                                                    "REINDEX", "ANALYZE", "ATTACH", "DETACH"};
    for (auto w : k_rows) {
        if (ascii_iequals(word, w)) return SqlKind::Rows;
    }
    for (auto w : k_schema) {
        if (ascii_iequals(word, w)) return SqlKind::SchemaChange;
    }
    return SqlKind::Other;
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Real: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    return "Null";
}

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

DbResult<int> Row::column_index_by_name(std::string_view name) const {
    int n = column_count();
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && ascii_iequals(c, name)) return i;
    }
    return std::unexpected(own_error(fmt::format("Invalid column name: {}", name)));
}

DbResult<int> Row::resolve(const Col& col) const {
    if (col.index < 0) return column_index_by_name(col.name);
    if (col.index >= column_count()) {
        return std::unexpected(own_error(fmt::format("Invalid column index: {}", col.index)));
    }
    return col.index;
}

DbResult<ColumnType> Row::column_type(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    return to_column_type(sqlite3_column_type(stmt_, *i));
}

DbError Row::type_error(int index, ColumnType found) const {
    return own_error(fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(found), index,
                                 column_name(index)));
}

DbResult<std::optional<std::int64_t>> Row::get_opt_i64(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::optional<std::int64_t>{};
    if (t != ColumnType::Integer) return std::unexpected(type_error(*i, t));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, *i));
}

DbResult<std::int64_t> Row::get_i64(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t != ColumnType::Integer) return std::unexpected(type_error(*i, t));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, *i));
}

DbResult<std::optional<std::int32_t>> Row::get_opt_i32(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    auto v = get_opt_i64(*i);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::int32_t>{};
    if (**v < std::numeric_limits<std::int32_t>::min() || **v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(own_error(fmt::format("Integer {} out of range at index {}", **v, *i)));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(**v));
}

DbResult<std::int32_t> Row::get_i32(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    auto v = get_i64(*i);
    if (!v) return std::unexpected(v.error());
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(own_error(fmt::format("Integer {} out of range at index {}", *v, *i)));
    }
    return static_cast<std::int32_t>(*v);
}

DbResult<std::optional<double>> Row::get_opt_f64(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::optional<double>{};
    if (t == ColumnType::Real) return std::optional<double>(sqlite3_column_double(stmt_, *i));
    if (t == ColumnType::Integer) {
        return std::optional<double>(static_cast<double>(sqlite3_column_int64(stmt_, *i)));
    }
    return std::unexpected(type_error(*i, t));
}

DbResult<double> Row::get_f64(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::unexpected(type_error(*i, t));
    auto v = get_opt_f64(*i);
    if (!v) return std::unexpected(v.error());
    return **v;
}

DbResult<std::optional<std::string>> Row::get_opt_string(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::optional<std::string>{};
    if (t != ColumnType::Text) return std::unexpected(type_error(*i, t));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *i));
    int n = sqlite3_column_bytes(stmt_, *i);
    std::string_view text(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
    if (auto ok = core::validate_utf8(text); !ok) {
        return std::unexpected(
            own_error(fmt::format("Conversion error from type Text at index: {}, {}", *i, ok.error().message())));
    }
    return std::optional<std::string>(std::string(text));
}

DbResult<std::string> Row::get_string(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::unexpected(type_error(*i, t));
    auto v = get_opt_string(*i);
    if (!v) return std::unexpected(v.error());
    return std::move(**v);
}

DbResult<std::optional<bool>> Row::get_opt_bool(Col col) const {
    auto v = get_opt_i64(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<bool>{};
    return std::optional<bool>(**v != 0);
}

DbResult<bool> Row::get_bool(Col col) const {
    auto v = get_i64(col);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

DbResult<std::optional<std::vector<std::uint8_t>>> Row::get_opt_blob(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::optional<std::vector<std::uint8_t>>{};
    if (t != ColumnType::Blob) return std::unexpected(type_error(*i, t));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, *i));
    int n = sqlite3_column_bytes(stmt_, *i);
    std::vector<std::uint8_t> out;
    if (p && n > 0) out.assign(p, p + n);
    return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

DbResult<std::span<const std::uint8_t>> Row::view_blob(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t != ColumnType::Blob) return std::unexpected(type_error(*i, t));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, *i));
    int n = sqlite3_column_bytes(stmt_, *i);
    if (!p || n <= 0) return std::span<const std::uint8_t>{};
    return std::span<const std::uint8_t>(p, static_cast<std::size_t>(n));
}

DbResult<std::vector<std::uint8_t>> Row::get_blob(Col col) const {
    auto i = resolve(col);
    if (!i) return std::unexpected(i.error());
    ColumnType t = to_column_type(sqlite3_column_type(stmt_, *i));
    if (t == ColumnType::Null) return std::unexpected(type_error(*i, t));
    auto v = get_opt_blob(*i);
    if (!v) return std::unexpected(v.error());
    return std::move(**v);
}

// ---- the statement cache ----

namespace detail {

// The released statements of one connection, most recently released first.
// Used only by the connection's holder, like the connection itself.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    // Finalizes every kept statement; those lent out now are finalized when
    // they are released.
    ~StatementCache() {
        for (auto& e : entries_) sqlite3_finalize(e.stmt);
    }

    // Takes the kept statement for `sql` out of the cache, its text into
    // `key`; null when none is kept (never kept, or in use now).
    sqlite3_stmt* take(std::string_view sql, std::string& key) {
        auto it = index_.find(sql);
        if (it == index_.end()) return nullptr;
        auto node = it->second;
        index_.erase(it);
        sqlite3_stmt* stmt = node->stmt;
        key = std::move(node->sql);
        entries_.erase(node);
        return stmt;
    }

    // Keeps a released statement, reset and without its bindings; the
    // least recently released one goes when the cache is full. A second
    // statement of the same text (a nested use) is finalized.
    void give_back(std::string sql, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (index_.contains(std::string_view(sql))) {
            sqlite3_finalize(stmt);
            return;
        }
        entries_.push_front(Entry{std::move(sql), stmt});
        index_.emplace(std::string_view(entries_.front().sql), entries_.begin());
        if (entries_.size() > capacity_) {
            index_.erase(std::string_view(entries_.back().sql));
            sqlite3_finalize(entries_.back().stmt);
            entries_.pop_back();
        }
    }

private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    const std::size_t capacity_;
    std::list<Entry> entries_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace detail

namespace {

// A connection's cache, empty. Emptying one is replacing it with a new
// one: the old one finalizes what it kept, and the statements lent from it
// find it gone when they are released and are finalized too.
std::shared_ptr<detail::StatementCache> new_statement_cache() {
    return std::make_shared<detail::StatementCache>(Connection::k_statement_cache_size);
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Statement::~Statement() { finalize(); }

void Statement::finalize() {
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (!stmt) return;
    // The cache is gone when the statement outlived its connection or the
    // schema changed since it was lent.
    if (auto cache = cache_.lock()) {
        cache->give_back(std::move(sql_), stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    cache_.reset();
}

void Statement::reset() {
    if (stmt_) sqlite3_reset(stmt_);
}

DbError Statement::last_error(int rc) const { return error_of(db_, rc); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

DbResult<void> Statement::bind(int number, const Param& value) {
    int rc = std::visit(
        [&](const auto& v) -> int {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return sqlite3_bind_null(stmt_, number);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return sqlite3_bind_int64(stmt_, number, v);
            } else if constexpr (std::is_same_v<V, double>) {
                return sqlite3_bind_double(stmt_, number, v);
            } else if constexpr (std::is_same_v<V, std::string_view>) {
                return sqlite3_bind_text64(stmt_, number, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            } else {
                if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt_, number, 0);
                return sqlite3_bind_blob64(stmt_, number, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
            }
        },
        value.value());
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

DbResult<void> Statement::bind_params(std::span<const Param> values) {
    int needed = parameter_count();
    if (static_cast<int>(values.size()) != needed) {
        return std::unexpected(own_error(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed)));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto r = bind(static_cast<int>(i) + 1, values[i]); !r) return r;
    }
    return {};
}

DbResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    DbError err = last_error(rc);
    sqlite3_reset(stmt_);
    end_stray_read(db_);
    return std::unexpected(std::move(err));
}

DbResult<void> Statement::finish() {
    while (true) {
        auto more = step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
    }
}

bool Statement::read_only() const { return sqlite3_stmt_readonly(stmt_) != 0; }

DbResult<std::uint64_t> Statement::execute() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        sqlite3_reset(stmt_);
        return std::unexpected(own_error(std::string(msg::execute_returned_results)));
    }
    if (rc != SQLITE_DONE) {
        DbError err = last_error(rc);
        sqlite3_reset(stmt_);
        end_stray_read(db_);
        return std::unexpected(std::move(err));
    }
    auto changed = static_cast<std::uint64_t>(sqlite3_changes64(db_));
    sqlite3_reset(stmt_);
    return changed;
}

// ---- Connection ----

namespace {

// SQLite's allocation statistics take one process-wide mutex on every
// allocation, which concurrent requests on separate connections then
// queue on. Nothing reads them, so they are off; this has to happen before
// SQLite initialises itself, i.e. before the first connection opens.
void configure_sqlite_once() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

DbResult<Connection> Connection::open(const std::string& path, int flags) {
    configure_sqlite_once();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError err = db ? error_of(db, rc) : DbError{rc, sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(new_statement_cache()) {}

void Connection::close() {
    // A statement still in use when its connection closes is finalized by
    // its holder; SQLite closes the handle after that.
    cache_.reset();
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

DbError Connection::last_error(int rc) const { return error_of(db_, rc); }

DbResult<Statement> Connection::prepare(std::string_view sql) {
    std::string key;
    if (sqlite3_stmt* kept = cache_->take(sql, key)) return Statement(kept, db_, cache_, std::move(key));
    const SqlKind kind = sql_kind(sql);
    // The schema is about to change: no kept statement outlives it.
    if (kind == SqlKind::SchemaChange) cache_ = new_statement_cache();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const unsigned flags = kind == SqlKind::Rows ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_, rc));
    }
    if (!stmt) return std::unexpected(own_error("Query is empty"));
    Statement out(stmt, db_);
    // Anything after the first statement must be white space or comments:
    // compiling the rest then yields no statement.
    const char* end = sql.data() + sql.size();
    if (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        int rc2 = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, nullptr);
        bool more = rc2 != SQLITE_OK || next != nullptr;
        sqlite3_finalize(next);
        if (more) return std::unexpected(own_error(std::string(msg::multiple_statements)));
    }
    if (kind == SqlKind::Rows) {
        out.cache_ = cache_;
        out.sql_ = std::string(sql);
    }
    return out;
}

DbResult<void> Connection::exec_batch(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return std::unexpected(error_of(db_, rc));
        }
        if (!stmt) {  // white space or a comment
            p = tail ? tail : end;
            continue;
        }
        // The schema is about to change: no kept statement outlives it.
        if (sql_kind(std::string_view(p, static_cast<std::size_t>(end - p))) == SqlKind::SchemaChange) {
            cache_ = new_statement_cache();
        }
        p = tail ? tail : end;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            DbError err = error_of(db_, rc);
            sqlite3_finalize(stmt);
            end_stray_read(db_);
            return std::unexpected(std::move(err));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

DbResult<std::uint64_t> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_params(params); !b) return std::unexpected(std::move(b.error()));
    return stmt->execute();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

bool Connection::settle() {
    end_stray_read(db_);
    return sqlite3_get_autocommit(db_) != 0 && sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE;
}

// ---- Transaction ----

DbResult<Transaction> Transaction::begin_immediate(Connection& conn) {
    if (auto r = conn.execute("BEGIN IMMEDIATE"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(&conn);
}

DbResult<Transaction> Transaction::begin_deferred(Connection& conn) {
    if (auto r = conn.execute("BEGIN DEFERRED"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(&conn);
}

DbResult<void> Transaction::commit() {
    Connection* c = std::exchange(conn_, nullptr);
    if (!c) return {};
    auto r = c->execute("COMMIT");
    if (!r && !c->is_autocommit()) {
        // A failed commit leaves the transaction open: end it here, so the
        // connection goes back to its holder clean.
        (void)c->execute("ROLLBACK");
    }
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

DbResult<void> Transaction::rollback() {
    Connection* c = std::exchange(conn_, nullptr);
    if (!c || c->is_autocommit()) return {};
    if (auto r = c->execute("ROLLBACK"); !r) return std::unexpected(std::move(r.error()));
    return {};
}

Transaction::~Transaction() {
    if (conn_ && !conn_->is_autocommit()) (void)conn_->execute("ROLLBACK");
}

}  // namespace orvo::db
