#include "tools/os/read_tracker.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace orvo::tools::os {

std::optional<std::int64_t> file_mtime_ms(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string ReadTracker::key(std::string_view session_key, std::string_view path) {
    std::string k(session_key);
    k.push_back('\x1f');
    k.append(path);
    return k;
}

void ReadTracker::record_read(std::string_view session_key, std::string_view path, std::int64_t mtime_ms) {
    std::lock_guard lk(mu_);
    seen_.put(key(session_key, path), mtime_ms);
}

std::optional<std::string> ReadTracker::check_read_before_write(std::string_view session_key, std::string_view path,
                                                                std::string_view action) const {
    std::lock_guard lk(mu_);
    const std::int64_t* seen = seen_.find(key(session_key, path));
    if (seen == nullptr) {
        return fmt::format(
            "File has not been read yet: {}\nRead it first so your {} is based on its current contents:\nos(resource: "
            "\"file\", action: \"read\", path: \"{}\")",
            path, action, path);
    }
    auto now = file_mtime_ms(std::string(path));
    if (!now) return std::nullopt;
    if (*now > *seen) {
        return fmt::format(
            "File has been modified since you last read it (by the user, a linter, or another process): {}\nRead it "
            "again before this {} so you don't overwrite those changes.",
            path, action);
    }
    return std::nullopt;
}

}  // namespace orvo::tools::os
