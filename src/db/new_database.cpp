#include "db/new_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/fs.h"

namespace orvo::db {

DbResult<void> load_database_file(Connection& conn, std::size_t size, std::span<const DatabaseImage::Chunk> chunks,
                                  std::span<const std::string_view> clock_cells) {
    for (const auto& chunk : chunks) {
        if (chunk.offset > size || chunk.bytes.size() > size - chunk.offset) {
            return std::unexpected(DbError{SQLITE_CORRUPT, "the database image is damaged"});
        }
    }
    auto* file = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (!file) return std::unexpected(DbError{SQLITE_NOMEM, "out of memory"});
    std::memset(file, 0, size);
    for (const auto& chunk : chunks) std::memcpy(file + chunk.offset, chunk.bytes.data(), chunk.bytes.size());
    // The connection frees the buffer, on failure too.
    const auto length = static_cast<sqlite3_int64>(size);
    int rc = sqlite3_deserialize(conn.native_handle(), "main", file, length, length,
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) return std::unexpected(DbError{rc, sqlite3_errmsg(conn.native_handle())});
    int off = 0;
    sqlite3_db_config(conn.native_handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return std::unexpected(tx.error());
    for (auto cell : clock_cells) {
        if (auto r = conn.exec_batch(cell); !r) return std::unexpected(r.error());
    }
    return tx->commit();
}

namespace {

// Closes the descriptor it holds when it goes.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

DbError io_error(std::string_view what, int err) {
    return DbError{SQLITE_IOERR, fmt::format("{}: {}", what, std::strerror(err))};
}

DbResult<void> write_all(int fd, std::string_view bytes) {
    if (auto err = core::write_all(fd, bytes))
        return std::unexpected(io_error("cannot write the new database file", *err));
    return {};
}

// Gives the unnamed file `fd` the name `path`; false when something has that
// name already or the name cannot be given this way (errno tells which).
bool name_unnamed_file(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // Without /proc the file can still be named by its descriptor where the
    // process may do so.
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool nothing_at(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

DbResult<std::optional<std::size_t>> place_new_database(const std::string& path, const DatabaseImage& image,
                                                        std::span<const MigrationFile> files) {
    if (image.size == 0 || files.size() != image.files.size() || path.empty() || path.starts_with("file:") ||
        path == ":memory:") {
        return std::nullopt;
    }
    std::vector<std::string_view> names;
    for (const auto& f : files) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    if (!std::equal(names.begin(), names.end(), image.files.begin(), image.files.end())) return std::nullopt;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        if (!nothing_at(path + suffix)) return std::nullopt;
    }

    auto memory = Connection::open(":memory:");
    if (!memory) return std::unexpected(memory.error());
    if (auto r = load_database_file(*memory, image.size, image.chunks, image.clock_cells); !r) {
        return std::unexpected(r.error());
    }
    // The bytes the connection holds, written from where they are.
    sqlite3_int64 size = 0;
    const unsigned char* data = sqlite3_serialize(memory->native_handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!data || size < 100) return std::unexpected(DbError{SQLITE_CORRUPT, "the database image is damaged"});
    const std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    // The header's read and write versions 2: a database in WAL mode, as the
    // pool would have switched it to.
    std::string header(bytes.substr(0, 100));
    header[18] = 2;
    header[19] = 2;

    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    OwnedFd out{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644)};
    if (out.fd < 0) return std::nullopt;  // a file system without unnamed files: the statements make it
    if (auto r = write_all(out.fd, header); !r) return std::unexpected(r.error());
    if (auto r = write_all(out.fd, bytes.substr(header.size())); !r) return std::unexpected(r.error());
    // On disk before it has its name, and the name after. (Not left to the
    // first start's later flush: that would open and close the file beside
    // SQLite, and a close drops every lock this process holds on it.)
    if (::fdatasync(out.fd) != 0) return std::unexpected(io_error("cannot flush the new database file", errno));
    // Taken meanwhile by another start, or not to be named this way: the
    // unnamed file goes with its descriptor and the statements see to it.
    if (!name_unnamed_file(out.fd, path)) return std::nullopt;
    OwnedFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
        return std::unexpected(io_error("cannot flush the database folder", errno));
    }
    return files.size();
}

}  // namespace orvo::db
