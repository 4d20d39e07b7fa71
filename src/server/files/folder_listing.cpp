/*
 * Lists one folder for browsing: the path is expanded and checked, the entries are read with their
 * raw names, and the result is sorted through a temporary key. Raw bytes are used for the file
 * system calls, and the UTF-8 forms only for what is returned.
 */
#include "server/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "config/data_dir.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::server {

using types::CoreError;

// With the home "/home/u", "~/docs" becomes "/home/u/docs", while "~bob" stays as it is. A home
// that is unknown or not valid UTF-8 also leaves the path unchanged.
std::string expand_home(std::string_view path) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    auto home = config::home_dir();
    if (!home || !core::is_valid_utf8(*home)) return std::string(path);
    return *home + std::string(path.substr(1));
}

types::Result<FolderListing> list_folder(std::string_view requested) {
    FolderListing out{expand_home(requested), {}};
    const std::string& dir = out.path;
    struct stat st {};
    // An embedded NUL would end the C string early and make stat look at a shorter path than the
    // one asked for. This stat follows links, so a link to a folder can be listed.
    if (dir.empty() || dir.find('\0') != std::string::npos || ::stat(dir.c_str(), &st) != 0)
        return std::unexpected(CoreError::not_found());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(CoreError::validation("path is not a directory"));

    struct Sorted {
        FolderEntry entry;
        std::string key;
    };
    std::vector<Sorted> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        const int dfd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string raw = e->d_name;
            FolderEntry entry;
            entry.name = core::to_utf8_lossy(raw);
            // The check for a trailing slash gives "/etc" and not "//etc" when the root is listed.
            std::string joined = dir.ends_with('/') ? dir + raw : dir + "/" + raw;
            entry.path = core::to_utf8_lossy(joined);
            struct stat es {};
            // An entry that cannot be examined, such as one removed meanwhile, stays in the list
            // as a non-folder of size 0.
            if (::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.is_dir = S_ISDIR(es.st_mode);
                entry.size = static_cast<std::uint64_t>(es.st_size);
            }
            // The key is made once per entry, which spares the sort from folding names at each
            // comparison. Names with equal keys, such as "A" and "a", keep the order they were
            // read in.
            std::string key = core::lowercase_unicode(entry.name);
            found.push_back({std::move(entry), std::move(key)});
        }
        ::closedir(d);
    }
    std::stable_sort(found.begin(), found.end(), [](const Sorted& a, const Sorted& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    out.entries.reserve(found.size());
    for (auto& s : found) out.entries.push_back(std::move(s.entry));
    return out;
}

}  // namespace orvo::server
