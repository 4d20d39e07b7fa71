#include "core/process_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "core/proc_stat.h"

namespace orvo::core {

namespace {

namespace fs = std::filesystem;

// Removes the folders "<prefix><pid>-…" of `parent` that are ours and whose
// process has ended; what cannot be removed now is tried at a later start.
void remove_ended(const fs::path& parent, std::string_view prefix, const FolderRemoval& remove) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos) continue;
        const auto pid = parse_pid(rest.substr(0, dash));
        if (!pid || *pid == ::getpid()) continue;
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        if (remove) {
            remove(entry.path());
        } else {
            std::error_code remove_ec;
            fs::remove_all(entry.path(), remove_ec);
        }
    }
}

}  // namespace

std::expected<fs::path, std::error_code> make_process_folder(const fs::path& parent, std::string_view prefix,
                                                             const FolderRemoval& remove) {
    {
        // Once per parent and prefix in a process: the scan reads the whole
        // parent folder (/tmp, say).
        static std::mutex mutex;
        static std::set<std::string> swept;
        std::lock_guard lock(mutex);
        if (swept.insert((parent / prefix).string()).second) remove_ended(parent, prefix, remove);
    }
    std::string pattern = (parent / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
    return fs::path(pattern);
}

}  // namespace orvo::core
