/*
 * Brings a SQLite database up to the current schema by applying the numbered SQL files not yet
 * recorded in _orvo_migrations. The overload with a schema script first tries to make everything
 * at once and otherwise falls back to the file-by-file run. That run sorts the files by name,
 * skips versions already recorded and hands each remaining file to apply_file, which runs its up
 * section and records its version in one transaction. Each file commits on its own, so after a
 * failure the earlier files stay applied and the next run resumes at the failed one.
 */
#include "db/migrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/embedded_migrations.h"
#include "db/schema_script.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

const core::Logger& migrate_log() {
    static const core::Logger log("orvo_db::migrate");
    return log;
}

// Built and sorted once, on first use, and kept for the life of the program, so views into it stay
// valid. The sort by name is what the binary search in get_migration_file relies on.
const std::vector<MigrationFile>& embedded_table() {
    static const std::vector<MigrationFile> table = [] {
        std::vector<MigrationFile> t;
        t.reserve(detail::k_embedded_migration_count);
        for (std::size_t i = 0; i < detail::k_embedded_migration_count; ++i) {
            t.push_back({detail::k_embedded_migrations[i].name, detail::k_embedded_migrations[i].bytes});
        }
        std::sort(t.begin(), t.end(), [](const MigrationFile& a, const MigrationFile& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

// substr stops at the end of a short text, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<void> fail(std::string text) { return std::unexpected(CoreError::migration(std::move(text))); }

// Foreign-key enforcement off for the length of one file, back on when the
// guard goes, whatever happened in between. SQLite honours the pragma only
// outside a transaction, so the guard lives outside BEGIN … COMMIT.
class ForeignKeysOff {
public:
    explicit ForeignKeysOff(Connection& conn) : conn_(conn) { (void)conn_.exec_batch("PRAGMA foreign_keys = OFF;"); }
    ~ForeignKeysOff() {
        if (!conn_.is_autocommit()) (void)conn_.exec_batch("ROLLBACK;");
        (void)conn_.exec_batch("PRAGMA foreign_keys = ON;");
    }
    ForeignKeysOff(const ForeignKeysOff&) = delete;
    ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

private:
    Connection& conn_;
};

Result<void> apply_file(Connection& conn, const MigrationFile& file, std::int64_t version) {
    // The text is made valid UTF-8 before its lines are examined; invalid bytes are replaced and
    // do not stop the migration.
    std::string text = core::to_utf8_lossy(file.text);
    std::string sql = up_section(text);

    migrate_log().info("applying migration", {{"version", version}, {"filename", file.name}});

    std::optional<ForeignKeysOff> fk_off;
    if (disables_foreign_keys(sql)) fk_off.emplace(conn);

    // Each file takes the write lock when it begins, so a migration never
    // has to upgrade a read lock half-way.
    if (auto r = conn.exec_batch("BEGIN IMMEDIATE;"); !r) {
        return fail(fmt::format("failed to begin transaction: {}", r.error().message));
    }
    if (auto r = conn.exec_batch(sql); !r) {
        (void)conn.exec_batch("ROLLBACK;");
        return fail(fmt::format("migration {} failed: {}", file.name, r.error().message));
    }
    // Recorded in the same transaction as the schema change: a file is either applied and recorded
    // or neither, so a rerun cannot apply it twice.
    if (auto r = conn.execute("INSERT INTO _orvo_migrations (version, name) VALUES (?1, ?2)", {version, file.name});
        !r) {
        (void)conn.exec_batch("ROLLBACK;");
        return fail(fmt::format("failed to record migration {}: {}", file.name, r.error().message));
    }
    if (auto r = conn.exec_batch("COMMIT;"); !r) {
        return fail(fmt::format("failed to commit: {}", r.error().message));
    }
    return {};
}

}  // namespace

std::span<const MigrationFile> embedded_migrations() { return embedded_table(); }

// The version is the number before the first underscore: "0042_add_tags.sql" gives 42. Without an
// underscore the whole name has to be a number, so "0042.sql" gives nothing.
std::optional<std::int64_t> migration_version(std::string_view name) {
    std::string_view digits = name.substr(0, name.find('_'));
    // from_chars does not accept a leading plus sign, so one is removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits followed by anything else are refused as a whole: "12a_x.sql" is not read as 12. A
    // number too large for 64 bits is refused too.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> migration_file_names() {
    std::vector<std::string_view> names;
    for (const auto& f : embedded_table()) names.push_back(f.name);
    return names;
}

std::optional<std::string_view> get_migration_file(std::string_view name) {
    std::string key(name);
    // Names are looked up with forward slashes, so a path written with backslashes finds the same
    // file.
    std::replace(key.begin(), key.end(), '\\', '/');
    const auto& t = embedded_table();
    auto it = std::lower_bound(t.begin(), t.end(), key,
                               [](const MigrationFile& f, const std::string& k) { return f.name < k; });
    // lower_bound gives the first name not less than the key, which may be a different file, so
    // equality is checked as well.
    if (it == t.end() || it->name != key) return std::nullopt;
    return it->text;
}

// Keeps the lines between the Up marker and the Down marker: "-- +goose Up\nA;\n-- +goose
// Down\nB;" gives "A;". Lines before the Up marker are dropped, and other goose markers inside the
// section are kept, being plain comments to SQLite.
std::string up_section(std::string_view text) {
    std::vector<std::string_view> taken;
    bool collecting = false;
    std::size_t pos = 0;
    // The position may equal the size: after a final line feed one more round sees an empty last
    // line and ends there.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        bool last = nl == std::string_view::npos;
        std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r' && !last) line.remove_suffix(1);
        if (last && line.empty()) break;  // the text ended with a line feed
        // Trimming serves only to recognise a marker, so markers may be indented; collected lines
        // keep their own spacing.
        std::string_view trimmed = core::trim_unicode(line);
        if (starts_with(trimmed, "-- +goose Up")) {
            collecting = true;
        } else if (starts_with(trimmed, "-- +goose Down")) {
            break;
        } else if (collecting) {
            taken.push_back(line);
        }
        if (last) break;
        pos = nl + 1;
    }
    if (!taken.empty()) {
        std::string out;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (i) out += '\n';
            out += taken[i];
        }
        return out;
    }
    // Nothing was collected. A file with markers but an empty or absent up section gives no SQL,
    // while a file without any marker is taken whole.
    if (text.find("-- +goose") != std::string_view::npos) return {};
    return std::string(text);
}

bool disables_foreign_keys(std::string_view sql) {
    std::string lower;
    lower.reserve(sql.size());
    for (char c : sql) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower.find("pragmaforeign_keys=off") != std::string::npos ||
           lower.find("pragmaforeign_keys=0") != std::string::npos ||
           lower.find("pragmaforeign_keys=false") != std::string::npos;
}

Result<std::size_t> run_migrations(Connection& conn, std::span<const MigrationFile> files) {
    // 1. The bookkeeping table.
    if (auto r = conn.exec_batch("CREATE TABLE IF NOT EXISTS _orvo_migrations (\n"
                                 "    version INTEGER PRIMARY KEY,\n"
                                 "    name TEXT NOT NULL,\n"
                                 "    applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
                                 ");");
        !r) {
        return std::unexpected(
            CoreError::migration(fmt::format("failed to create migrations table: {}", r.error().message)));
    }

    // 2–3. Versions recorded by the older schema tool are adopted.
    auto has_goose = conn.query_opt(
        "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='goose_db_version'", {},
        [](const Row& row) { return row.get_bool(0); });
    // A failed lookup is treated like a missing table, and the run goes on without adopting
    // anything.
    if (has_goose && has_goose->value_or(false)) {
        migrate_log().info("detected goose migration table, reconciling...");
        // OR IGNORE leaves versions already recorded untouched, so this can run at every start.
        // Version 12 is recorded as "12_goose_imported.sql"; the made-up name does no harm because
        // files are skipped by version alone. Version 0 is goose's own starting row, not a
        // migration.
        auto r = conn.execute(
            "INSERT OR IGNORE INTO _orvo_migrations (version, name)\n"
            "SELECT version_id, CAST(version_id AS TEXT) || '_goose_imported.sql'\n"
            "FROM goose_db_version\n"
            "WHERE version_id > 0 AND is_applied = 1;");
        if (!r) {
            return std::unexpected(
                CoreError::migration(fmt::format("failed to reconcile goose versions: {}", r.error().message)));
        }
    }

    // 4. What is applied already.
    std::vector<std::int64_t> applied;
    {
        auto stmt = conn.prepare("SELECT version FROM _orvo_migrations ORDER BY version");
        if (!stmt) {
            return std::unexpected(
                CoreError::migration(fmt::format("failed to query migrations: {}", stmt.error().message)));
        }
        while (true) {
            auto more = stmt->step();
            if (!more || !*more) break;
            if (auto v = stmt->row().get_i64(0)) applied.push_back(*v);
        }
    }

    // 5–6. Every file not yet applied, in name order.
    std::vector<MigrationFile> ordered(files.begin(), files.end());
    // Names are compared as text, not as numbers: "10_b.sql" comes before "9_a.sql", while
    // "0009_a.sql" comes before "0010_b.sql". Version numbers therefore need equal width to run in
    // numeric order.
    std::sort(ordered.begin(), ordered.end(),
              [](const MigrationFile& a, const MigrationFile& b) { return a.name < b.name; });
    std::size_t count = 0;
    for (const auto& file : ordered) {
        auto version = migration_version(file.name);
        if (!version) {
            // A name without a version stops the run, but the files before it in the order are
            // already committed.
            return std::unexpected(CoreError::migration(fmt::format("invalid migration filename: {}", file.name)));
        }
        if (std::find(applied.begin(), applied.end(), *version) != applied.end()) continue;
        if (auto r = apply_file(conn, file, *version); !r) return std::unexpected(r.error());
        ++count;
    }

    // 7.
    if (count == 0) {
        migrate_log().info("database is up to date");
    } else {
        migrate_log().info("migrations applied successfully", {{"applied_count", count}});
    }
    return count;
}

// Writes the same messages as the file-by-file run, so the log reads alike whichever way the
// schema was made. A name without a version is logged as 0.
void log_made_at_once(std::span<const std::string_view> files) {
    for (auto name : files) {
        migrate_log().info("applying migration",
                           {{"version", migration_version(name).value_or(0)}, {"filename", name}});
    }
    migrate_log().info("migrations applied successfully", {{"applied_count", files.size()}});
}

Result<std::size_t> run_migrations(Connection& conn, std::span<const MigrationFile> files, const SchemaScript& script) {
    auto made = make_from_schema_script(conn, script, files);
    // There are three outcomes: a count when the script made the schema, an empty value when it
    // did not, and an error. Only the first ends here; the other two go on to the file-by-file
    // run.
    if (made && *made) {
        log_made_at_once(script.files);
        return **made;
    }
    // Rolled back: the files, one by one, meet the same state and report
    // whatever is wrong in their own words.
    if (!made) migrate_log().warn("the schema script failed; applying the files one by one", {{"error", made.error().message}});
    return run_migrations(conn, files);
}

}  // namespace orvo::db
