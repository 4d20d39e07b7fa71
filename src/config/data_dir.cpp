/*
 * Locates the root directory of the installation's state, creates the tree below it, tightens its
 * permissions and keeps three small files there: the setup marker, the extension secret and the
 * bot id. The functions that touch this tree start from resolve_data_dir, which remembers no
 * earlier result, so a failure to find a root surfaces in each of them, as an error, an empty
 * optional or a skipped step. The bot id alone has in-process state, a mutex and a fallback value
 * that get_or_create_bot_id uses.
 */
#include "config/data_dir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "core/fs.h"
#include "core/log.h"
#include "types/environment.h"

namespace orvo::config {
namespace fs = std::filesystem;
using types::IoError;

namespace {

const core::Logger& defaults_log() {
    static const core::Logger log("orvo_config::defaults");
    return log;
}

// The operating system's text of an error, as the Io variant shows it.
std::string os_text(std::error_code ec) { return IoError::from_error_code(ec).to_string(); }

// An existing directory is not an error for create_directories, so this can run at every start.
// The what argument only labels the message.
Result<void> make_dirs(const fs::path& p, const std::string& what) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return std::unexpected(CoreError::data_dir("failed to create " + what + " directory: " + os_text(ec)));
    return {};
}

std::mutex& bot_id_mutex() {
    static std::mutex mu;
    return mu;
}
// An id made by get_or_create_bot_id that could not be stored; reused so the
// installation keeps one identity for the rest of the process.
std::optional<std::string>& unsaved_bot_id() {
    // Read and written only while bot_id_mutex is held.
    static std::optional<std::string> id;
    return id;
}

}  // namespace

// An empty HOME counts as unset; the password database entry of the real user is then used.
std::optional<std::string> home_dir() {
    if (auto home = types::env_raw("HOME"); home && !home->empty()) return home;
    // sysconf returns -1 when the system names no limit, so the buffer starts at 16384 bytes and
    // doubles for as long as the lookup reports ERANGE: 32768, 65536 and so on.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
    // result stays null when the user has no entry. The string is copied because pw_dir points
    // into buf, which dies on return.
    if (result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0') return std::string(result->pw_dir);
    return std::nullopt;
}

// The first match wins: ORVO_HOME, ORVO_DATA_DIR, XDG_DATA_HOME, then the home directory, where
// /home/u gives /home/u/.local/share/Orvo. The two ORVO variables are taken as the root itself,
// with no "Orvo" appended. Nothing is created here.
Result<fs::path> resolve_data_dir() {
    if (auto home = types::env_utf8("ORVO_HOME")) return fs::path(*home);
    if (auto legacy = types::env_utf8("ORVO_DATA_DIR")) {
        // Nearly every function here resolves the root again, so the flag limits the warning to
        // one per process.
        static std::once_flag warned;
        std::call_once(warned, [] {
            defaults_log().warn(
                "ORVO_DATA_DIR is deprecated as the Orvo root override and will be removed; use ORVO_HOME instead "
                "(ORVO_DATA_DIR now means a per-artifact data directory)");
        });
        return fs::path(*legacy);
    }
    // A relative XDG_DATA_HOME is ignored and falls through to the home directory, as the XDG
    // specification asks.
    if (auto xdg = types::env_raw("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / "Orvo";
    }
    if (auto home = home_dir()) return fs::path(*home) / ".local" / "share" / "Orvo";
    return std::unexpected(CoreError::data_dir("cannot determine data directory"));
}

// Returns the root, not the "data" directory it also creates.
Result<fs::path> ensure_data_dir() {
    auto dir = resolve_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    // An empty path is the working directory, which exists.
    if (!dir->empty()) {
        fs::create_directories(*dir, ec);
        if (ec) return std::unexpected(CoreError::data_dir("failed to create data directory: " + os_text(ec)));
    }
    fs::create_directories(*dir / "data", ec);
    if (ec) return std::unexpected(CoreError::data_dir("failed to create data/data directory: " + os_text(ec)));
    return dir;
}

namespace {

// Clears the group and other bits of an entry of ours; a text on failure.
void make_private(const fs::path& p, std::vector<std::string>& failures) {
    // lstat describes a link itself rather than its target, which lets the check below leave links
    // alone; chmod would follow them.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        // A missing entry is normal, for example a database without a journal file, and is not
        // reported.
        if (errno != ENOENT) failures.push_back(p.string() + ": " + std::strerror(errno));
        return;
    }
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    // The mask drops the file type and the group and other bits but keeps the owner's and the
    // special ones: 0755 becomes 0700, 0644 becomes 0600.
    if (::chmod(p.c_str(), st.st_mode & 07700) != 0) failures.push_back(p.string() + ": " + std::strerror(errno));
}

}  // namespace

// Failures are collected, so one stubborn entry does not keep the rest from being handled. An
// unresolvable root skips only the directory part; the database files are still processed.
std::vector<std::string> restrict_private_modes(const fs::path& db_path) {
    std::vector<std::string> failures;
    if (auto dir = resolve_data_dir()) {
        // An empty root means the working directory, whose own mode is left as it is; only "data"
        // and the logs below it are handled.
        if (!dir->empty()) make_private(*dir, failures);
        auto base = dir->empty() ? fs::path(".") : *dir;
        make_private(base / "data", failures);
        auto logs = base / kLogsDir;
        make_private(logs, failures);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(logs, ec)) {
            if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) make_private(entry.path(), failures);
        }
    }
    // A name starting with "file:" is an SQLite URI, not a plain path. The suffixes name SQLite's
    // side files, so orvo.db also covers orvo.db-wal.
    if (!db_path.empty() && !db_path.native().starts_with("file:")) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) make_private(db_path.native() + suffix, failures);
    }
    return failures;
}

// Stops at the first failure and leaves the directories made so far; a later call carries on from
// there.
Result<void> ensure_artifact_dirs() {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto r = make_dirs(*dir / "data", "data/"); !r) return r;
    if (auto r = make_dirs(*dir / "files" / "large_inputs", "files/large_inputs"); !r) return r;
    for (const char* group : {"orvo", "user", "appdata"}) {
        for (const char* kind : {"skills", "agents"}) {
            if (auto r = make_dirs(*dir / group / kind, std::string(group) + "/" + kind); !r) return r;
        }
    }
    return make_dirs(*dir / "appdata" / "plugins", "appdata/plugins");
}

Result<bool> is_setup_complete() {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    struct stat st {};
    // Only existence counts, not content. Any stat failure reads as not complete; an error is
    // returned only when there is no root.
    return ::stat((*dir / kSetupCompleteFile).c_str(), &st) == 0;
}

Result<void> mark_setup_complete() {
    auto dir = ensure_data_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A clock set before 1970 is stored as 0.
    const std::string text = std::to_string(secs < 0 ? 0 : secs);
    const fs::path path = *dir / kSetupCompleteFile;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    std::string_view rest = text;
    while (!rest.empty()) {
        // write may take only part of the text, so the loop drops what was accepted and continues;
        // an interrupted call is repeated.
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(CoreError::io_errno(err));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(CoreError::io_errno(errno));
    return {};
}

// A missing, unreadable, non-UTF-8 or blank file all give nullopt, which makes
// ensure_extension_secret generate a new secret.
std::optional<std::string> read_extension_secret() {
    auto dir = resolve_data_dir();
    if (!dir) return std::nullopt;
    auto text = core::read_file(*dir / kExtensionSecretFile);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    std::string_view trimmed = core::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<std::string> ensure_extension_secret() {
    if (auto existing = read_extension_secret()) return *existing;
    std::string secret = core::random_hex(64);  // 32 random bytes
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    // Written 0600 from the first byte and renamed into place.
    if (auto w = core::write_first_file(*dir / kExtensionSecretFile, secret, 0600); !w) {
        return std::unexpected(CoreError::io(w.error()));
    }
    return secret;
}

Result<fs::path> orvo_dir() {
    auto dir = resolve_data_dir();
    if (!dir) return dir;
    return *dir / "orvo";
}

Result<fs::path> user_dir() {
    auto dir = resolve_data_dir();
    if (!dir) return dir;
    return *dir / "user";
}

std::optional<std::string> read_bot_id() {
    auto dir = resolve_data_dir();
    if (!dir) return std::nullopt;
    auto text = core::read_file(*dir / kBotIdFile);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    std::string_view trimmed = core::trim_unicode(*text);
    // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens. Only the length is
    // checked, so an id passed to write_bot_id must have it to be read back.
    if (trimmed.size() != 36) return std::nullopt;
    return std::string(trimmed);
}

Result<void> write_bot_id(const std::string& id) {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    // A read-only (0400) file replaced by rename: the old id stays until the
    // new one is complete, so a crash never leaves the installation without
    // an identity.
    if (auto w = core::write_first_file(*dir / kBotIdFile, id, 0400); !w) {
        return std::unexpected(CoreError::io(w.error()));
    }
    return {};
}

std::string get_or_create_bot_id() {
    if (auto id = read_bot_id()) return *id;
    std::lock_guard lk(bot_id_mutex());
    // Another thread may have stored an id while this one waited for the lock; without the second
    // read the two would return different ids.
    if (auto id = read_bot_id()) return *id;
    std::string id = unsaved_bot_id().value_or(core::new_uuid_v4());
    if (auto w = write_bot_id(id); !w) {
        defaults_log().warn("failed to persist new bot_id: " + w.error().to_string());
        // The id is returned even though it was not stored; the next call finds it here and tries
        // to write it again.
        unsaved_bot_id() = id;
    } else {
        unsaved_bot_id().reset();
    }
    return id;
}

}  // namespace orvo::config
