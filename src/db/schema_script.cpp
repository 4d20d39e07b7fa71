#include "db/schema_script.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "db/new_database.h"
#include "db/store.h"

// The script's SQL is put together here from names and values that the
// build's own migration files produced; nothing from outside reaches it.

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

// ---- The fixed clocks ----

// SQLite measures time in milliseconds since the start of the Julian day
// count; the Unix epoch is this many of them after it.
constexpr sqlite3_int64 k_unix_epoch_jd_ms = 210866760000000LL;
// 2001-02-03 04:05:06.789 and 2012-11-10 09:08:07.654 (UTC): every field of
// the two differs, so a value that matches a time format at both is that
// format of the clock.
constexpr sqlite3_int64 k_first_unix_ms = 981173106789LL;
constexpr sqlite3_int64 k_second_unix_ms = 1352538487654LL;

template <sqlite3_int64 UnixMs>
int fixed_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    *out = k_unix_epoch_jd_ms + UnixMs;
    return SQLITE_OK;
}

template <sqlite3_int64 UnixMs>
int fixed_time(sqlite3_vfs*, double* out) {
    *out = static_cast<double>(k_unix_epoch_jd_ms + UnixMs) / 86400000.0;
    return SQLITE_OK;
}

constexpr const char* k_first_clock_vfs = "orvo-fixed-clock-1";
constexpr const char* k_second_clock_vfs = "orvo-fixed-clock-2";

// Two copies of the default file system layer that differ from it only in
// the time they tell. Registered once, never as the default.
int register_fixed_clocks() {
    static std::once_flag once;
    static int rc = SQLITE_OK;
    static sqlite3_vfs first{};
    static sqlite3_vfs second{};
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || base->iVersion < 2) {
            rc = SQLITE_ERROR;
            return;
        }
        first = *base;
        first.pNext = nullptr;
        first.zName = k_first_clock_vfs;
        first.xCurrentTime = fixed_time<k_first_unix_ms>;
        first.xCurrentTimeInt64 = fixed_time_int64<k_first_unix_ms>;
        second = first;
        second.zName = k_second_clock_vfs;
        second.xCurrentTime = fixed_time<k_second_unix_ms>;
        second.xCurrentTimeInt64 = fixed_time_int64<k_second_unix_ms>;
        rc = sqlite3_vfs_register(&first, 0);
        if (rc == SQLITE_OK) rc = sqlite3_vfs_register(&second, 0);
    });
    return rc;
}

// ---- Reading a database as quoted text ----

std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

using TextRow = std::vector<std::string>;

// Every row of `sql`, each of its `columns` values read as text (the
// queries here select quote(...) of each value, which SQLite writes so that
// reading it back gives the same value and type).
DbResult<std::vector<TextRow>> text_rows(Connection& conn, const std::string& sql, int columns,
                                         std::initializer_list<Param> params = {}) {
    return conn.query_all(sql, params, [columns](const Row& row) -> DbResult<TextRow> {
        TextRow values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            auto v = row.get_string(i);
            if (!v) return std::unexpected(v.error());
            values.push_back(std::move(*v));
        }
        return values;
    });
}

// The names of `files`, ascending.
std::vector<std::string_view> sorted_names(std::span<const MigrationFile> files) {
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (const auto& f : files) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const TextRow& row) {
    std::string out;
    for (const auto& v : row) {
        if (!out.empty()) out += ", ";
        out += v;
    }
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    return out;
}

// A table whose rows are stored: an ordinary table, a virtual table's
// shadow table or sqlite_sequence.
struct StoredTable {
    std::string name;
    std::string type;  // "table" or "shadow"
    bool without_rowid = false;
    std::vector<std::string> columns;  // ordinary columns, in order
};

DbResult<std::vector<StoredTable>> stored_tables(Connection& conn) {
    auto listed = text_rows(conn,
                            "SELECT name, type, CAST(wr AS TEXT) FROM pragma_table_list "
                            "WHERE schema = 'main' AND type IN ('table', 'shadow') "
                            "AND name NOT IN ('sqlite_schema', 'sqlite_master') ORDER BY name",
                            3);
    if (!listed) return std::unexpected(listed.error());
    std::vector<StoredTable> tables;
    for (auto& row : *listed) {
        StoredTable t{row[0], row[1], row[2] == "1", {}};
        auto columns =
            text_rows(conn, "SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0 ORDER BY cid", 1, {t.name});
        if (!columns) return std::unexpected(columns.error());
        for (auto& c : *columns) t.columns.push_back(std::move(c.front()));
        tables.push_back(std::move(t));
    }
    return tables;
}

// The rows of `t`: for a table with row ids the row id first, in row id
// order; otherwise in the order of the values.
DbResult<std::vector<TextRow>> table_rows(Connection& conn, const StoredTable& t) {
    std::string select;
    int columns = 0;
    if (!t.without_rowid) {
        select = "quote(rowid)";
        ++columns;
    }
    for (const auto& c : t.columns) {
        if (!select.empty()) select += ", ";
        select += "quote(" + quote_name(c) + ")";
        ++columns;
    }
    std::string order = "rowid";
    if (t.without_rowid) {
        order.clear();
        for (int i = 1; i <= columns; ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    }
    return text_rows(conn, fmt::format("SELECT {} FROM {} ORDER BY {}", select, quote_name(t.name), order), columns);
}

DbResult<std::vector<TextRow>> schema_entries(Connection& conn) {
    return text_rows(conn,
                     "SELECT quote(type), quote(name), quote(tbl_name), quote(sql) FROM sqlite_schema "
                     "ORDER BY type, name",
                     4);
}

DbResult<TextRow> header_values(Connection& conn) {
    auto rows = text_rows(conn, "SELECT quote(user_version), quote(application_id) FROM pragma_user_version, pragma_application_id", 2);
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1) return std::unexpected(DbError{0, std::string(msg::no_rows)});
    return rows->front();
}

std::optional<std::string> rows_difference(std::string_view what, const std::vector<TextRow>& a,
                                           const std::vector<TextRow>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) return fmt::format("{}: ({}) against ({})", what, joined(a[i]), joined(b[i]));
    }
    if (a.size() != b.size()) return fmt::format("{}: {} rows against {}", what, a.size(), b.size());
    return std::nullopt;
}

// ---- Building ----

std::unexpected<CoreError> fail(std::string text) { return std::unexpected(CoreError::migration(std::move(text))); }

CoreError db_failure(std::string_view what, const DbError& err) {
    return CoreError::migration(fmt::format("{}: {}", what, err.message));
}

// Expressions of the time a statement runs, as SQL writes it; the first
// whose stored value matches a cell at both instants stands for that cell.
constexpr std::array<std::string_view, 10> k_time_expressions = {
    "unixepoch()",
    "strftime('%s', 'now')",
    "CURRENT_TIMESTAMP",
    "date('now')",
    "time('now')",
    "julianday('now')",
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
    "strftime('%Y-%m-%d %H:%M:%f', 'now')",
    "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)",
};

// The value `expression` leaves in the cell once stored there (with the
// column's affinity), the table left as it was; absent when it cannot be
// stored. Triggers are off on the connection.
DbResult<std::optional<std::string>> stored_as(Connection& conn, const StoredTable& t, const std::string& column,
                                               const std::string& rowid, std::string_view expression) {
    if (auto r = conn.exec_batch("SAVEPOINT time_probe"); !r) return std::unexpected(r.error());
    std::optional<std::string> value;
    auto set = conn.exec_batch(
        fmt::format("UPDATE {} SET {} = {} WHERE rowid = {}", quote_name(t.name), column, expression, rowid));
    if (set) {
        auto rows = text_rows(conn,
                              fmt::format("SELECT quote({}) FROM {} WHERE rowid = {}", column, quote_name(t.name), rowid), 1);
        if (!rows) {
            (void)conn.exec_batch("ROLLBACK TO time_probe; RELEASE time_probe");
            return std::unexpected(rows.error());
        }
        if (rows->size() == 1) value = rows->front().front();
    }
    if (auto r = conn.exec_batch("ROLLBACK TO time_probe; RELEASE time_probe"); !r) return std::unexpected(r.error());
    return value;
}

struct Run {
    Connection conn;
    std::vector<StoredTable> tables;
};

Result<Run> run_at(FixedClock clock, std::string_view name, std::span<const MigrationFile> files,
                   std::string_view then) {
    auto conn = open_with_fixed_clock(name, clock);
    if (!conn) return std::unexpected(db_failure("cannot open an in-memory database", conn.error()));
    if (auto r = SqlitePragmas::on_acquire(*conn); !r) return std::unexpected(db_failure("pragmas", r.error()));
    if (auto r = run_migrations(*conn, files); !r) return std::unexpected(r.error());
    if (!then.empty()) {
        if (auto r = conn->exec_batch(then); !r)
            return std::unexpected(db_failure("the statements after the files", r.error()));
    }
    // The probes below rewrite single cells; nothing else may move.
    int on = 0;
    sqlite3_db_config(conn->native_handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &on);
    auto tables = stored_tables(*conn);
    if (!tables) return std::unexpected(db_failure("cannot list the tables", tables.error()));
    return Run{std::move(*conn), std::move(*tables)};
}

struct SchemaObject {
    std::string type;
    std::string name;
    std::string sql;
};

DbResult<std::vector<SchemaObject>> objects_in_creation_order(Connection& conn) {
    auto rows = text_rows(conn, "SELECT type, name, sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid", 3);
    if (!rows) return std::unexpected(rows.error());
    std::vector<SchemaObject> out;
    for (auto& r : *rows) out.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2])});
    return out;
}

bool is_internal(std::string_view name) { return name.starts_with("sqlite_"); }

// The row ids of the cells that hold the time of the run, by table, column
// and the expression of the time now that gives them.
using ClockCells = std::map<std::array<std::string, 3>, std::vector<std::string>>;

// One UPDATE for each table, column and expression of `cells`.
std::vector<std::string> clock_updates(const ClockCells& cells) {
    std::vector<std::string> out;
    for (const auto& [where, rowids] : cells) {
        std::string ids;
        for (const auto& id : rowids) ids += (ids.empty() ? "" : ", ") + id;
        out.push_back(fmt::format("UPDATE {} SET {} = {} WHERE rowid IN ({})", where[0], where[1], where[2], ids));
    }
    return out;
}

// The INSERT statements that give `t` the rows it has at the first instant,
// with each cell that holds the time of the run written as the time now;
// such cells are noted in `clock_cells` too.
Result<void> write_rows(Run& first, Run& second, const StoredTable& t, std::vector<std::string>& out,
                        ClockCells& clock_cells) {
    auto a = table_rows(first.conn, t);
    auto b = table_rows(second.conn, t);
    if (!a || !b) return std::unexpected(db_failure(fmt::format("cannot read {}", t.name), a ? b.error() : a.error()));
    if (a->empty() && b->empty()) return {};
    if (t.without_rowid) return fail(fmt::format("table {} has no row id, so its rows cannot go into the script", t.name));
    if (a->size() != b->size()) {
        return fail(fmt::format("table {} has {} rows in one run and {} in the other", t.name, a->size(), b->size()));
    }
    std::string head = "INSERT INTO " + quote_name(t.name) + "(rowid";
    for (const auto& c : t.columns) head += ", " + quote_name(c);
    head += ") VALUES (";
    for (std::size_t i = 0; i < a->size(); ++i) {
        const TextRow& ra = (*a)[i];
        const TextRow& rb = (*b)[i];
        if (ra[0] != rb[0]) return fail(fmt::format("table {}: row ids {} and {} differ between the runs", t.name, ra[0], rb[0]));
        std::string values;
        for (std::size_t j = 0; j < ra.size(); ++j) {
            if (j > 0) values += ", ";
            if (ra[j] == rb[j]) {
                values += ra[j];
                continue;
            }
            const std::string column = quote_name(t.columns[j - 1]);
            std::optional<std::string_view> found;
            for (auto expression : k_time_expressions) {
                auto at_a = stored_as(first.conn, t, column, ra[0], expression);
                auto at_b = stored_as(second.conn, t, column, ra[0], expression);
                if (!at_a || !at_b) {
                    return std::unexpected(db_failure("cannot probe a cell", at_a ? at_b.error() : at_a.error()));
                }
                if (*at_a == ra[j] && *at_b == rb[j]) {
                    found = expression;
                    break;
                }
            }
            if (!found) {
                return fail(fmt::format("{}.{} of row {} depends on more than the clock: {} in one run, {} in the other",
                                        t.name, t.columns[j - 1], ra[0], ra[j], rb[j]));
            }
            values += *found;
            clock_cells[{quote_name(t.name), column, std::string(*found)}].push_back(ra[0]);
        }
        out.push_back(head + values + ")");
    }
    return {};
}

// The bytes of `conn`'s main database file.
DbResult<std::string> file_bytes(Connection& conn) {
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(conn.native_handle(), "main", &size, 0);
    if (!data) return std::unexpected(DbError{SQLITE_NOMEM, "cannot serialize the database"});
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    sqlite3_free(data);
    return bytes;
}

}  // namespace

DbResult<Connection> open_with_fixed_clock(std::string_view name, FixedClock clock) {
    if (int rc = register_fixed_clocks(); rc != SQLITE_OK) {
        return std::unexpected(DbError{rc, "cannot register the fixed clocks"});
    }
    const char* vfs = clock == FixedClock::first ? k_first_clock_vfs : k_second_clock_vfs;
    return Connection::open(fmt::format("file:{}?mode=memory&vfs={}", name, vfs));
}

DbResult<std::optional<std::string>> first_difference(Connection& a, Connection& b) {
    auto sa = schema_entries(a);
    auto sb = schema_entries(b);
    if (!sa) return std::unexpected(sa.error());
    if (!sb) return std::unexpected(sb.error());
    if (auto d = rows_difference("schema entry", *sa, *sb)) return d;

    auto ha = header_values(a);
    auto hb = header_values(b);
    if (!ha) return std::unexpected(ha.error());
    if (!hb) return std::unexpected(hb.error());
    if (*ha != *hb) return fmt::format("user_version, application_id: ({}) against ({})", joined(*ha), joined(*hb));

    auto ta = stored_tables(a);
    auto tb = stored_tables(b);
    if (!ta) return std::unexpected(ta.error());
    if (!tb) return std::unexpected(tb.error());
    for (std::size_t i = 0; i < std::min(ta->size(), tb->size()); ++i) {
        const auto& x = (*ta)[i];
        const auto& y = (*tb)[i];
        if (x.name != y.name || x.type != y.type || x.columns != y.columns) {
            return fmt::format("table {} ({}) against {} ({})", x.name, x.type, y.name, y.type);
        }
        auto ra = table_rows(a, x);
        auto rb = table_rows(b, y);
        if (!ra) return std::unexpected(ra.error());
        if (!rb) return std::unexpected(rb.error());
        if (auto d = rows_difference("table " + x.name, *ra, *rb)) return d;
    }
    if (ta->size() != tb->size()) return fmt::format("{} stored tables against {}", ta->size(), tb->size());
    return std::nullopt;
}

Result<std::vector<std::string>> build_schema_script(std::span<const MigrationFile> files, std::string_view then) {
    auto built = build_new_database(files, then);
    if (!built) return std::unexpected(built.error());
    return std::move(built->statements);
}

Result<NewDatabase> build_new_database(std::span<const MigrationFile> files, std::string_view then) {
    auto first = run_at(FixedClock::first, "schema-script-first", files, then);
    if (!first) return std::unexpected(first.error());
    auto second = run_at(FixedClock::second, "schema-script-second", files, then);
    if (!second) return std::unexpected(second.error());

    auto sa = schema_entries(first->conn);
    auto sb = schema_entries(second->conn);
    if (!sa || !sb) return std::unexpected(db_failure("cannot read the schema", sa ? sb.error() : sa.error()));
    if (auto d = rows_difference("schema entry", *sa, *sb)) return fail("the schema differs between two runs: " + *d);

    auto objects = objects_in_creation_order(first->conn);
    if (!objects) return std::unexpected(db_failure("cannot read the schema", objects.error()));
    std::set<std::string> shadows;
    for (const auto& t : first->tables) {
        if (t.type == "shadow") shadows.insert(t.name);
    }
    auto written_by_schema = [&](const SchemaObject& o) { return !is_internal(o.name) && !shadows.contains(o.name); };

    std::vector<std::string> out;
    ClockCells clock_cells;
    // 1. The tables, virtual ones with them (they make their shadow tables).
    for (const auto& o : *objects) {
        if (o.type == "table" && written_by_schema(o)) out.push_back(o.sql);
    }
    // 2. Their rows, in the order the tables were made. Shadow tables must
    // come out of their virtual table's creation exactly as the files left
    // them; the check at the end holds the script to that.
    for (const auto& o : *objects) {
        if (o.type != "table" || !written_by_schema(o)) continue;
        auto t = std::find_if(first->tables.begin(), first->tables.end(), [&](const StoredTable& s) { return s.name == o.name; });
        if (t == first->tables.end()) continue;  // a virtual table
        if (auto r = write_rows(*first, *second, *t, out, clock_cells); !r) return std::unexpected(r.error());
    }
    // 3. sqlite_sequence as the files left it (the INSERTs above moved it).
    auto sequence = std::find_if(first->tables.begin(), first->tables.end(),
                                 [](const StoredTable& s) { return s.name == "sqlite_sequence"; });
    if (sequence != first->tables.end()) {
        std::vector<std::string> rows;
        if (auto r = write_rows(*first, *second, *sequence, rows, clock_cells); !r) return std::unexpected(r.error());
        if (!rows.empty()) out.push_back("DELETE FROM sqlite_sequence");
        out.insert(out.end(), rows.begin(), rows.end());
    }
    // 4. The header's two numbers.
    auto header = header_values(first->conn);
    if (!header) return std::unexpected(db_failure("cannot read the header", header.error()));
    if ((*header)[0] != "0") out.push_back("PRAGMA user_version = " + (*header)[0]);
    if ((*header)[1] != "0") out.push_back("PRAGMA application_id = " + (*header)[1]);
    // 5. Indexes, views and triggers, once the rows are in.
    for (std::string_view type : {"index", "view", "trigger"}) {
        for (const auto& o : *objects) {
            if (o.type == type && written_by_schema(o)) out.push_back(o.sql);
        }
    }

    // The check: the script at the second instant gives what the files gave.
    auto check = open_with_fixed_clock("schema-script-check", FixedClock::second);
    if (!check) return std::unexpected(db_failure("cannot open an in-memory database", check.error()));
    if (auto r = SqlitePragmas::on_acquire(*check); !r) return std::unexpected(db_failure("pragmas", r.error()));
    const auto names = sorted_names(files);
    std::vector<std::string_view> statements(out.begin(), out.end());
    auto made = make_from_schema_script(*check, SchemaScript{names, statements}, files);
    if (!made) return std::unexpected(db_failure("the script fails", made.error()));
    if (!*made) return fail("the script was not applied to an empty database");
    auto diff = first_difference(*check, second->conn);
    if (!diff) return std::unexpected(db_failure("cannot compare the databases", diff.error()));
    if (*diff) return fail("the script does not make the database the files make: " + **diff);

    // The file of that database, checked the same way: put back at the
    // first instant, with its clock cells set then, it is what the files
    // gave at the first instant, so no cell keeps the time it was made at.
    auto image = file_bytes(*check);
    if (!image) return std::unexpected(db_failure("cannot read the database file", image.error()));
    auto put_back = open_with_fixed_clock("schema-image-check", FixedClock::first);
    if (!put_back) return std::unexpected(db_failure("cannot open an in-memory database", put_back.error()));
    auto updates = clock_updates(clock_cells);
    const std::vector<std::string_view> cells(updates.begin(), updates.end());
    const DatabaseImage::Chunk whole{0, *image};
    if (auto r = load_database_file(*put_back, image->size(), {&whole, 1}, cells); !r) {
        return std::unexpected(db_failure("the database file does not load", r.error()));
    }
    diff = first_difference(*put_back, first->conn);
    if (!diff) return std::unexpected(db_failure("cannot compare the databases", diff.error()));
    if (*diff) return fail("the database file does not make the database the files make: " + **diff);
    return NewDatabase{std::move(out), std::move(updates), std::move(*image)};
}

DbResult<std::optional<std::size_t>> make_from_schema_script(Connection& conn, const SchemaScript& script,
                                                             std::span<const MigrationFile> files) {
    if (script.statements.empty() || files.size() != script.files.size()) return std::nullopt;
    const auto names = sorted_names(files);
    if (!std::equal(names.begin(), names.end(), script.files.begin(), script.files.end())) return std::nullopt;
    if (!conn.is_autocommit()) return std::nullopt;
    auto count_objects = [&conn] {
        return conn.query_one("SELECT COUNT(*) FROM sqlite_schema", {}, [](const Row& row) { return row.get_i64(0); });
    };
    // A database in use is told apart without taking the write lock; an
    // empty one is looked at again under it.
    auto objects = count_objects();
    if (!objects) return std::unexpected(objects.error());
    if (*objects != 0) return std::nullopt;

    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return std::unexpected(tx.error());
    objects = count_objects();
    if (!objects) return std::unexpected(objects.error());
    if (*objects != 0) return std::nullopt;  // the transaction rolls back, having changed nothing
    if (auto r = conn.exec_batch("PRAGMA defer_foreign_keys = ON"); !r) return std::unexpected(r.error());
    for (auto statement : script.statements) {
        if (auto r = conn.exec_batch(statement); !r) {
            std::string_view head = statement.substr(0, 80);
            return std::unexpected(DbError{r.error().code, fmt::format("{} ({})", r.error().message, head)});
        }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return files.size();
}

}  // namespace orvo::db
