#pragma once
// The SQLite access layer every query uses: one connection, statements
// prepared on it, values bound as parameters, rows read by position or by
// name. Failures are `DbError` values carrying SQLite's message (or one of
// the layer's own texts); `db_error` (store.h) turns them into `CoreError`.
//
//   auto stmt = conn.prepare("SELECT id, name FROM agents WHERE kind = ?1");
//   if (!stmt) return std::unexpected(db_error(stmt.error()));
//   if (auto b = stmt->bind_params({kind}); !b) ...
//   while (true) {
//       auto more = stmt->step();          // true: a row is current
//       if (!more) return ...error...;
//       if (!*more) break;
//       Row row = stmt->row();
//       auto id = row.get_string(0);       // by position
//       auto name = row.get_string("name"); // by name, ASCII case ignored
//   }
//
// Most queries need only the helpers at the bottom: `query_one`,
// `query_opt`, `query_all`, `execute`, `exec_batch`, and `Transaction`.
//
// SQL text is always a constant of the calling code: values from outside are
// bound as parameters, never spliced into the text.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvo::db {

// A failure of the access layer: SQLite's result code (extended, 0 for the
// layer's own failures) and the message text that goes into the error.
struct DbError {
    int code = 0;
    std::string message;

    bool operator==(const DbError&) const = default;
};

template <class T>
using DbResult = std::expected<T, DbError>;

// The layer's own failure texts.
namespace msg {
inline constexpr std::string_view no_rows = "Query returned no rows";
inline constexpr std::string_view more_than_one_row = "Query returned more than one row";
inline constexpr std::string_view execute_returned_results = "Execute returned results - did you mean to call query?";
inline constexpr std::string_view multiple_statements = "Multiple statements provided";
}  // namespace msg

// SQLite storage classes, named as the error texts name them.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);

// A blob argument (bytes are copied by SQLite while binding).
struct BlobRef {
    std::span<const std::uint8_t> bytes;
};

// One value bound to a parameter. Optional values bind NULL when absent.
// Texts and blobs are referenced, not copied: they must outlive the bind call
// (temporaries of the calling expression do).
class Param {
public:
    Param() : v_(std::monostate{}) {}
    Param(std::nullptr_t) : v_(std::monostate{}) {}
    Param(std::nullopt_t) : v_(std::monostate{}) {}
    Param(bool b) : v_(static_cast<std::int64_t>(b ? 1 : 0)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Param(I i) : v_(static_cast<std::int64_t>(i)) {}
    Param(double d) : v_(d) {}
    Param(float f) : v_(static_cast<double>(f)) {}
    Param(std::string_view s) : v_(s) {}
    Param(const std::string& s) : v_(std::string_view(s)) {}
    Param(const char* s) : v_(std::string_view(s)) {}
    Param(BlobRef b) : v_(b) {}
    Param(const std::vector<std::uint8_t>& b) : v_(BlobRef{b}) {}
    template <class T>
    Param(const std::optional<T>& o) : Param() {
        if (o) *this = Param(*o);
    }

    using Variant = std::variant<std::monostate, std::int64_t, double, std::string_view, BlobRef>;
    const Variant& value() const { return v_; }

private:
    Variant v_;
};

class Statement;

namespace detail {
class StatementCache;
}

// A column of the current row, named by 0-based position or by name.
struct Col {
    Col(int i) : index(i) {}
    Col(std::size_t i) : index(static_cast<int>(i)) {}
    Col(std::string_view n) : index(-1), name(n) {}
    Col(const char* n) : index(-1), name(n) {}
    int index;
    std::string_view name;
};

// A view of the current row of a statement; valid until the next step.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    std::string column_name(int index) const;
    // First column whose name equals `name` without regard to ASCII case;
    // "Invalid column name: {}" when none does.
    DbResult<int> column_index_by_name(std::string_view name) const;
    DbResult<ColumnType> column_type(Col col) const;

    // Required readers fail on NULL; optional readers give absent for NULL.
    // Any other storage class than the reader's fails with "Invalid column
    // type {} at index: {}, name: {}".
    DbResult<std::int64_t> get_i64(Col col) const;
    DbResult<std::optional<std::int64_t>> get_opt_i64(Col col) const;
    // An INTEGER that does not fit fails with "Integer {} out of range at index {}".
    DbResult<std::int32_t> get_i32(Col col) const;
    DbResult<std::optional<std::int32_t>> get_opt_i32(Col col) const;
    // REAL, or INTEGER converted.
    DbResult<double> get_f64(Col col) const;
    DbResult<std::optional<double>> get_opt_f64(Col col) const;
    // TEXT that is valid UTF-8; otherwise "Conversion error from type Text at index: {}, {}".
    DbResult<std::string> get_string(Col col) const;
    DbResult<std::optional<std::string>> get_opt_string(Col col) const;
    // INTEGER, true when not 0.
    DbResult<bool> get_bool(Col col) const;
    DbResult<std::optional<bool>> get_opt_bool(Col col) const;
    // BLOB only (an empty blob reads as an empty vector).
    DbResult<std::vector<std::uint8_t>> get_blob(Col col) const;
    DbResult<std::optional<std::vector<std::uint8_t>>> get_opt_blob(Col col) const;
    // A required BLOB without a copy: the bytes stay valid until the next step.
    DbResult<std::span<const std::uint8_t>> view_blob(Col col) const;

private:
    DbResult<int> resolve(const Col& col) const;
    DbError type_error(int index, ColumnType found) const;

    sqlite3_stmt* stmt_;
};

// Reads many fields of one row and keeps the first failure, so that a row
// mapper reads like a list of fields:
//
//   RowReader r(row);
//   Agent a{.id = r.string("id"), .name = r.string("name"), .kind = r.opt_string("kind")};
//   return r.finish(std::move(a));
//
// After a failure every further read returns an empty value.
class RowReader {
public:
    explicit RowReader(const Row& row) : row_(row) {}
    // The reader keeps a reference: a temporary row would be gone before
    // the first field is read.
    explicit RowReader(Row&&) = delete;

    std::int64_t i64(Col c) { return take(row_.get_i64(c)); }
    std::optional<std::int64_t> opt_i64(Col c) { return take(row_.get_opt_i64(c)); }
    std::int32_t i32(Col c) { return take(row_.get_i32(c)); }
    std::optional<std::int32_t> opt_i32(Col c) { return take(row_.get_opt_i32(c)); }
    double f64(Col c) { return take(row_.get_f64(c)); }
    std::optional<double> opt_f64(Col c) { return take(row_.get_opt_f64(c)); }
    std::string string(Col c) { return take(row_.get_string(c)); }
    std::optional<std::string> opt_string(Col c) { return take(row_.get_opt_string(c)); }
    bool boolean(Col c) { return take(row_.get_bool(c)); }
    std::optional<bool> opt_boolean(Col c) { return take(row_.get_opt_bool(c)); }
    std::vector<std::uint8_t> blob(Col c) { return take(row_.get_blob(c)); }
    std::optional<std::vector<std::uint8_t>> opt_blob(Col c) { return take(row_.get_opt_blob(c)); }

    bool ok() const { return !error_; }
    const std::optional<DbError>& error() const { return error_; }

    template <class T>
    DbResult<T> finish(T value) {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    template <class T>
    T take(DbResult<T> r) {
        if (error_) return T{};
        if (!r) {
            error_ = std::move(r.error());
            return T{};
        }
        return std::move(*r);
    }

    const Row& row_;
    std::optional<DbError> error_;
};

// One prepared statement. When destroyed it goes back to its connection's
// cache (reset, its bindings cleared) or, for a statement the cache does not
// keep, is finalized.
class Statement {
public:
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)),
          db_(other.db_),
          cache_(std::move(other.cache_)),
          sql_(std::move(other.sql_)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;

    // Binds `values` to ?1 … ?N in order; their number must equal the
    // statement's parameter count ("Wrong number of parameters passed to
    // query. Got {}, needed {}").
    DbResult<void> bind_params(std::span<const Param> values);
    DbResult<void> bind_params(std::initializer_list<Param> values) {
        return bind_params(std::span<const Param>(values.begin(), values.size()));
    }
    // Binds one parameter by its 1-based number.
    DbResult<void> bind(int number, const Param& value);

    // Steps once: true when a row is current, false at the end (the
    // statement is then reset). A failure resets the statement.
    DbResult<bool> step();
    // The current row; only valid after `step` returned true.
    Row row() const { return Row(stmt_); }
    // Runs a statement that must yield no row; the number of changed rows.
    DbResult<std::uint64_t> execute();
    // Steps to the end, dropping any rows still to come. A writing statement
    // in autocommit mode commits there, so a failed commit shows here and
    // not as a silent loss when the statement is released.
    DbResult<void> finish();
    // True when the statement changes nothing in the database.
    bool read_only() const;
    void reset();

    // Releases the statement early (back to the cache or finalized); errors
    // of the release are dropped.
    void finalize();

    // The raw handle, for the rare caller that needs SQLite itself (tests).
    sqlite3_stmt* native_handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Statement(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<detail::StatementCache> cache, std::string sql)
        : stmt_(stmt), db_(db), cache_(std::move(cache)), sql_(std::move(sql)) {}
    DbError last_error(int rc) const;

    sqlite3_stmt* stmt_;
    sqlite3* db_;
    // The cache the statement goes back to, empty for one it does not keep
    // (and gone once the connection emptied it); `sql_` is its key there.
    std::weak_ptr<detail::StatementCache> cache_;
    std::string sql_;
};

class Transaction;

// One SQLite connection. Used by one holder at a time; the pool lends them
// (store.h) and tests may open one directly.
//
// Each connection keeps the statements it prepared for reading and writing
// rows (SELECT, INSERT, UPDATE, DELETE, REPLACE, WITH, VALUES and the
// transaction statements) once they are released, keyed by their SQL text,
// so that the next `prepare` of the same text takes the compiled statement
// instead of compiling it again. A statement in use is never handed out a
// second time: a nested `prepare` of the same text while it runs compiles a
// fresh one. At most `k_statement_cache_size` are kept (the least recently
// released goes first); all of them are finalized when the connection itself
// changes the schema (CREATE, DROP, ALTER and the like, through `prepare` or
// `exec_batch`) and when it closes. A change of the schema by another
// connection is seen by SQLite, which compiles a kept statement again at its
// next step.
class Connection {
public:
    // The pool's open flags: read-write, create, URI names, no mutex.
    static constexpr int k_open_flags = 0x8046;
    // Released statements kept per connection. Each compiled statement
    // holds a few kilobytes for as long as it is kept, in every connection
    // of the pool, and a busy program keeps its caches full.
    static constexpr std::size_t k_statement_cache_size = 32;

    // Opens `path` (a file name or a "file:" URI) with `flags`.
    static DbResult<Connection> open(const std::string& path, int flags = k_open_flags);

    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Compiles exactly one statement; a second statement in the text (anything
    // but white space and comments) fails with "Multiple statements provided".
    DbResult<Statement> prepare(std::string_view sql);

    // Runs every statement of a script in turn, in autocommit mode unless the
    // script itself opens a transaction; rows they yield are ignored. The
    // first failure ends the batch; statements before it stay applied.
    DbResult<void> exec_batch(std::string_view sql);

    // Prepare, bind, run to the end; the number of changed rows.
    DbResult<std::uint64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});

    // The one row of a query mapped by `map` (a `Row -> DbResult<T>`):
    // `query_opt` gives absent for no row, `query_one` fails with "Query
    // returned no rows", and `query_single` also fails when a second row
    // follows ("Query returned more than one row").
    template <class F>
    auto query_opt(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> DbResult<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>>;
    template <class F>
    auto query_one(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> DbResult<typename std::invoke_result_t<F, const Row&>::value_type>;
    template <class F>
    auto query_single(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> DbResult<typename std::invoke_result_t<F, const Row&>::value_type>;
    // Every row, mapped in order; the first failure fails the whole list.
    template <class F>
    auto query_all(std::string_view sql, std::initializer_list<Param> params, F&& map)
        -> DbResult<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>>;

    std::int64_t last_insert_rowid() const;
    std::uint64_t changes() const;
    // True outside an explicit transaction.
    bool is_autocommit() const;
    // True when the connection holds no transaction at all, not even the
    // read of a statement still running. Ends a read transaction left behind
    // in autocommit mode with no statement running (see statement.cpp) first.
    bool settle();

    // The connection's last error as the layer reports it for result `rc`.
    DbError last_error(int rc) const;

    // The raw handle, for the rare caller that needs SQLite itself (tests).
    sqlite3* native_handle() const { return db_; }

private:
    explicit Connection(sqlite3* db);
    // Finalizes the kept statements, then closes the handle.
    void close();

    sqlite3* db_;
    std::shared_ptr<detail::StatementCache> cache_;
};

// A transaction on one connection. `begin_immediate` takes the write lock at
// once: use it for every transaction that may write. `begin_deferred` is for
// reads that must see one snapshot: a deferred transaction that writes after
// reading fails at once with "database is locked" when another connection
// wrote in between, without waiting for the busy time-out. Destroying an
// uncommitted transaction rolls it back when the connection is still inside
// one; a failure of that rollback is ignored.
class Transaction {
public:
    static DbResult<Transaction> begin_immediate(Connection& conn);
    static DbResult<Transaction> begin_deferred(Connection& conn);

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    DbResult<void> commit();
    DbResult<void> rollback();

    Connection& connection() const { return *conn_; }

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// ---- template definitions ----

template <class F>
auto Connection::query_opt(std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> DbResult<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Row&>::value_type;
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_params(params); !b) return std::unexpected(std::move(b.error()));
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<T>{};
    auto mapped = map(stmt->row());
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    // An INSERT … RETURNING commits when it ends, not at its first row.
    if (!stmt->read_only()) {
        if (auto f = stmt->finish(); !f) return std::unexpected(std::move(f.error()));
    }
    return std::optional<T>(std::move(*mapped));
}

template <class F>
auto Connection::query_one(std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> DbResult<typename std::invoke_result_t<F, const Row&>::value_type> {
    auto r = query_opt(sql, params, std::forward<F>(map));
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::unexpected(DbError{0, std::string(msg::no_rows)});
    return std::move(**r);
}

template <class F>
auto Connection::query_single(std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> DbResult<typename std::invoke_result_t<F, const Row&>::value_type> {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_params(params); !b) return std::unexpected(std::move(b.error()));
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(DbError{0, std::string(msg::no_rows)});
    auto mapped = map(stmt->row());
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    auto again = stmt->step();
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return std::unexpected(DbError{0, std::string(msg::more_than_one_row)});
    return std::move(*mapped);
}

template <class F>
auto Connection::query_all(std::string_view sql, std::initializer_list<Param> params, F&& map)
    -> DbResult<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Row&>::value_type;
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_params(params); !b) return std::unexpected(std::move(b.error()));
    std::vector<T> out;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto mapped = map(stmt->row());
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        out.push_back(std::move(*mapped));
    }
    return out;
}

}  // namespace orvo::db
