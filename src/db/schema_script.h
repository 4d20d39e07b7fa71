#pragma once
// A new database in one transaction instead of one per migration file.
//
// Applied one by one, the migration files cost a new database most of a
// start: every ALTER TABLE makes SQLite parse the whole schema again. The
// build therefore runs the files once and writes down the database they
// leave behind as a short script of plain statements: the final CREATE
// statements, the rows the files inserted (with `_orvo_migrations` among
// them) and, where a stored value was the time the file ran, the SQL that
// gives the time now. A database with no object at all is made from that
// script; any other database goes through the files as before.
//
// The script is checked when it is built: the files are run twice with the
// clock fixed at two different instants, and the script run at the second
// instant must give exactly the database the files gave at it, schema,
// rows and row ids alike. A result that depends on anything but the clock
// (a random value, say) fails the build with the difference found.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.h"
#include "db/statement.h"
#include "types/error.h"

namespace orvo::db {

// The statements that make a new database, and the files they stand for.
struct SchemaScript {
    std::span<const std::string_view> files;       // migration file names, ascending
    std::span<const std::string_view> statements;  // in the order they run
};

// The script compiled into the program, made from the embedded files.
SchemaScript embedded_schema_script();

// Makes `conn`'s database from `script` when the database holds no object
// at all and `files` are exactly the script's files: every statement in one
// write transaction, foreign keys checked at its commit. The emptiness is
// checked under the write lock, so a database another connection began in
// the meantime is left alone. Gives the number of files the database now
// records, absent when the script does not apply (nothing changed), or the
// error of a failing statement (everything rolled back).
DbResult<std::optional<std::size_t>> make_from_schema_script(Connection& conn, const SchemaScript& script,
                                                             std::span<const MigrationFile> files);

// Build side.

// Two instants the build runs the files at.
enum class FixedClock { first, second };

// A private in-memory database whose SQL clock ('now', CURRENT_TIMESTAMP,
// unixepoch()) always reads `clock`; `name` tells databases apart.
DbResult<Connection> open_with_fixed_clock(std::string_view name, FixedClock clock);

// Runs `files` at both instants and gives the script that makes their
// database, checked as described above; the error text says what differed.
// `then`: statements a new database runs once its files have (the program
// passes the chat message index, which no file makes and the start-up
// check would otherwise make on every new database); they are run after
// the files at both instants and are part of what the script must give.
types::Result<std::vector<std::string>> build_schema_script(std::span<const MigrationFile> files,
                                                            std::string_view then = {});

// The script with the file it makes and that file's clock cells. The file
// is checked too: loaded at the first instant with its clock cells set, it
// must give exactly the database the files (and `then`) gave at the first
// instant.
struct NewDatabase {
    std::vector<std::string> statements;
    std::vector<std::string> clock_cells;
    std::string file;
};
types::Result<NewDatabase> build_new_database(std::span<const MigrationFile> files, std::string_view then = {});

// The first difference between the databases of `a` and `b` (schema
// entries, user_version and application_id, and every row of every stored
// table by row id), described in a line; absent when they are the same.
DbResult<std::optional<std::string>> first_difference(Connection& a, Connection& b);

}  // namespace orvo::db
