/*
 * Lists processes from /proc and signals them through pidfds. A listing carries each process's
 * start time, and passing that with the pid to ProcessHandle::open ties the handle to the listed
 * process even when the id has been reused in between. Where no pidfd could be had, the handle
 * compares start times instead, so exists and signal each have two paths.
 */
#include "qapp/process_table.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/fs.h"
#include "core/utf8.h"

namespace orvo::qapp {
namespace {

std::string proc_path(pid_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// The raw call gives -1 and sets errno on failure; ProcessHandle::open reads that errno to tell a
// missing process from a missing pidfd.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_via_pidfd(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

std::optional<StatFields> read_stat(pid_t pid) { return core::read_proc_stat(pid); }

}  // namespace

// The trailing NULs go first, or the last argument's terminator would become a trailing space:
// "ls\0-l\0" gives "ls -l".
std::string command_from_cmdline(std::string_view cmdline) {
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.remove_suffix(1);
    std::string joined(cmdline);
    for (char& c : joined)
        if (c == '\0') c = ' ';
    return core::to_utf8_lossy(joined);
}

std::optional<std::string> environ_value(std::string_view environ, std::string_view name) {
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        std::string_view pair = environ.substr(0, end);
        // The size test comes first so that the index of '=' is in range. Testing for '=' keeps
        // the name PATH from matching "PATHEXT=x", while "PATH=" still matches and gives an empty
        // string.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::expected<std::vector<ListedProcess>, std::error_code> list_processes() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::vector<pid_t> pids;
    while (dirent* e = ::readdir(dir)) {
        if (auto pid = core::parse_pid(e->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    std::vector<ListedProcess> out;
    out.reserve(pids.size());
    for (pid_t pid : pids) {
        auto stat = read_stat(pid);
        // The process may have ended since its id was collected, so a failed read drops this one
        // and not the whole list.
        if (!stat) continue;
        auto cmdline = core::read_file(proc_path(pid, "cmdline"));
        if (!cmdline) continue;
        out.push_back({.pid = pid,
                       .ppid = stat->ppid,
                       .pgrp = stat->pgrp,
                       .start_time = stat->start_time,
                       .command = command_from_cmdline(*cmdline)});
    }
    return out;
}

std::optional<std::string> process_environ_value(pid_t pid, std::string_view name) {
    auto text = core::read_file(proc_path(pid, "environ"));
    if (!text) return std::nullopt;
    return environ_value(*text, name);
}

std::optional<std::string> process_executable(pid_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(proc_path(pid, "exe"), ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    // An executable replaced on disk since the process started.
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return text;
}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid, std::optional<std::uint64_t> start_time) {
    if (pid <= 0) return std::nullopt;
    core::OwnedFd fd(open_pidfd(pid));
    // These three errors mean that no pidfd can be had (no such system call, or no free
    // descriptor), although the process may well exist, so the handle goes on with start times
    // alone.
    if (!fd && errno != ENOSYS && errno != EMFILE && errno != ENFILE) return std::nullopt;
    // Read after the pidfd was opened: when the start time still matches,
    // the pidfd holds the process that was listed.
    auto stat = read_stat(pid);
    if (!stat || (start_time && stat->start_time != *start_time)) return std::nullopt;
    // Our own group is excluded so that signal_group cannot hit this program along with the
    // target.
    const bool leads = stat->pgrp == pid && pid != ::getpgrp();
    return ProcessHandle(pid, stat->start_time, leads, std::move(fd));
}

bool ProcessHandle::exists() const {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (pidfd_) return send_via_pidfd(pidfd_.get(), 0) == 0;
    auto stat = read_stat(pid_);
    return stat && stat->start_time == start_time_;
}

bool ProcessHandle::signal(int sig) const {
    if (pidfd_) return send_via_pidfd(pidfd_.get(), sig) == 0;
    return exists() && ::kill(pid_, sig) == 0;
}

// If leader 500 is reaped while a child in its group runs on, exists() is false and /proc has no
// 500, so kill(-500) still reaches the child.
void ProcessHandle::signal_group(int sig) const {
    if (!leads_group_) {
        signal(sig);
        return;
    }
    // While the leader exists (a zombie too) its id is still the group's.
    // Once it is reaped the id stays reserved as long as any member of the
    // group runs; it can only name another process when none is left.
    if (!exists() && read_stat(pid_)) return;
    ::kill(-pid_, sig);
}

}  // namespace orvo::qapp
