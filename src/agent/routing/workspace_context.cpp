/*
 * Finds the context file that applies to a working folder and returns its text, screened for
 * prompt injection. The search climbs from the folder towards the home directory and ends at the
 * first usable file, at a directory holding .git, or at home itself. A file that fails the
 * ownership, permission, read or UTF-8 checks is logged and skipped, and the search goes on with
 * the next name or the parent. Folders outside home give nothing.
 */
#include "agent/routing/workspace_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "agent/routing/injection_screen.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvo::agent::routing {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

namespace fs = std::filesystem;

// `path` lies at or below `root` (both absolute and normal).
bool inside(const fs::path& path, const fs::path& root) {
    // Compares whole path components, not characters, so "/home/u2" does not count as lying inside
    // "/home/u".
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// The file's text, or why it is not used. Opened once, and the checks made
// on the open file, so that it cannot be swapped between check and read.
std::optional<std::string> read_candidate(const fs::path& path, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
    // check then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        error = "not owned by the current user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "writable by group or others";
    } else {
        std::string text;
        char buf[16384];
        // One byte past the limit tells a longer file apart.
        while (text.size() <= workspace_context_limit) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                text.clear();
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        // An empty file is a success with an empty string; only a read error, which fills `error`,
        // leaves `out` unset.
        if (error.empty()) out = std::move(text);
    }
    ::close(fd);
    return out;
}

// A regular file at `path` (links followed); errors count as absence.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool has_git_marker(const fs::path& dir) {
    std::error_code ec;
    // The link is not followed, so a directory, a plain file as in a linked worktree, or a
    // dangling link all count. A lookup error counts as no marker.
    return fs::symlink_status(dir / ".git", ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::optional<std::string> load_workspace_context_from(const fs::path& start, const fs::path& home) {
    std::error_code ec;
    // Both paths are resolved first, so a symbolic link cannot make a folder outside home look as
    // if it were inside.
    const fs::path dir0 = fs::weakly_canonical(start, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::weakly_canonical(home, ec);
    if (ec || root.empty() || !root.is_absolute() || !inside(dir0, root)) return std::nullopt;

    for (fs::path dir = dir0;;) {
        for (const char* name : {".orvo.md", "ORVO.md"}) {
            const fs::path path = dir / name;
            // Filters out missing files quietly; without it, nearly every directory climbed would
            // log a warning from read_candidate.
            if (!is_regular(path)) continue;
            std::string error;
            auto text = read_candidate(path, error);
            if (!text) {
                log().warn("failed to read context file", {{"path", path.string()}, {"error", error}});
                continue;
            }
            const bool cut = text->size() > workspace_context_limit;
            // Cut at a character boundary before validation, or a multi-byte character split by
            // the limit would make a valid file fail the UTF-8 check.
            if (cut) text->resize(core::floor_char_boundary(*text, workspace_context_limit));
            if (auto bad = core::validate_utf8(*text); !bad) {
                log().warn("failed to read context file",
                           {{"path", path.string()}, {"error", "stream did not contain valid UTF-8"}});
                continue;
            }
            std::string screened = screen_prompt_injection(*text);
            // The note goes on after screening, and not when the text was replaced by the notice,
            // since nothing of the file is then shown.
            if (cut && screened != injection_notice) {
                if (!screened.empty() && screened.back() != '\n') screened += '\n';
                screened += workspace_context_cut_note;
            }
            log().debug("loaded workspace context file", {{"path", path.string()}});
            return screened;
        }
        // Tested after both names, so the repository's top directory is still searched but nothing
        // above it is.
        if (has_git_marker(dir)) return std::nullopt;
        if (dir == root) return std::nullopt;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return std::nullopt;
        dir = parent;
    }
}

std::optional<std::string> load_workspace_context(const fs::path& working_folder) {
    std::error_code ec;
    // An empty folder means the process's current directory.
    const fs::path start = working_folder.empty() ? fs::current_path(ec) : working_folder;
    if (ec) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return load_workspace_context_from(start, home);
}

}  // namespace orvo::agent::routing
