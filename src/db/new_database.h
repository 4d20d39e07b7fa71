#pragma once
// A new database written as the file it is (see schema_script.h for how the
// build makes and checks that file).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/migrate.h"
#include "db/schema_script_data.h"
#include "db/statement.h"

namespace orvo::db {

// The same new database as the file it is, for a start that finds no
// database at all: writing the file costs a fraction of running the
// statements. The cells the statements would give the time of the start
// are set to it when the file is written.
struct DatabaseImage {
    using Chunk = detail::DatabaseImageChunk;
    std::size_t size = 0;                           // of the file; bytes no chunk covers are zero
    std::span<const Chunk> chunks;                  // ascending, not overlapping
    std::span<const std::string_view> files;        // migration file names, ascending
    std::span<const std::string_view> clock_cells;  // UPDATE statements that set those cells to the time now
};

// The image compiled into the program, made with the embedded script.
DatabaseImage embedded_database_image();

// Writes the database file `path` from `image` when there is nothing at
// `path` (nor a journal or WAL beside it) and `files` are exactly the
// image's files. The file is written unnamed in its folder, flushed, and
// only then given its name, which never replaces anything: a start that
// stops half-way leaves either no database or the whole one. Gives the
// number of files the database records, absent when the image does not
// apply or the folder cannot hold an unnamed file (nothing changed), or the
// error of a write that failed.
DbResult<std::optional<std::size_t>> place_new_database(const std::string& path, const DatabaseImage& image,
                                                        std::span<const MigrationFile> files);

// Makes `conn`'s main database the one whose file is `size` bytes, zero but
// for `chunks`, then sets each of `clock_cells` to the connection's time now
// in one transaction, with the triggers off so that nothing else moves.
DbResult<void> load_database_file(Connection& conn, std::size_t size, std::span<const DatabaseImage::Chunk> chunks,
                                  std::span<const std::string_view> clock_cells);

}  // namespace orvo::db
