#pragma once
// The migration runner: brings a database's schema up to date by applying,
// in name order, every numbered SQL file not yet recorded in
// `_orvo_migrations`, each in a transaction of its own.
//
// The files live in src/db/migrations and are compiled into the program.
// A file's name is its four-digit version, an underscore, lower-case words
// and ".sql"; its text may carry the annotation lines "-- +goose Up" and
// "-- +goose Down" (see `up_section`). A file whose SQL switches foreign keys
// off ("PRAGMA foreign_keys = OFF;") runs with enforcement off on the
// connection, switched outside the transaction and back on afterwards
// whatever the outcome.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "types/error.h"

namespace orvo::db {

// A migration file: its name and its text.
struct MigrationFile {
    std::string_view name;
    std::string_view text;
};

// The embedded files, sorted ascending by name.
std::span<const MigrationFile> embedded_migrations();

// A file name's version: the part before the first "_" as a signed decimal
// integer (leading zeros and one leading sign allowed); absent otherwise.
std::optional<std::int64_t> migration_version(std::string_view file_name);

// The names of all embedded files, ascending in byte order.
std::vector<std::string_view> migration_file_names();

// The bytes of an embedded file; "\" in the name counts as "/". Absent for
// a name that is not embedded.
std::optional<std::string_view> get_migration_file(std::string_view name);

// The SQL the runner applies from a file's text: the lines after
// "-- +goose Up" up to "-- +goose Down" (annotations recognised after Unicode
// white space is trimmed); without any line taken, "" when the text holds
// "-- +goose" anywhere and the whole text otherwise.
std::string up_section(std::string_view text);

// True when the SQL switches foreign-key enforcement off.
bool disables_foreign_keys(std::string_view sql);

// Applies the embedded files on `conn`; the number of files applied by this
// run, or the `Migration` error. A database without any object is made from
// the schema script built from the same files (schema_script.h) in one
// transaction, logged as the files would be.
types::Result<std::size_t> run_migrations(Connection& conn);
// The same with another set of files (sorted here by name before use).
types::Result<std::size_t> run_migrations(Connection& conn, std::span<const MigrationFile> files);
// The same, a database without any object made from `script` when it stands
// for exactly these files (schema_script.h), and logged as they would be.
struct SchemaScript;
types::Result<std::size_t> run_migrations(Connection& conn, std::span<const MigrationFile> files,
                                          const SchemaScript& script);

// Logs a database made at once for the files named `files` (ascending) as
// applying them one by one would have.
void log_made_at_once(std::span<const std::string_view> files);

}  // namespace orvo::db
