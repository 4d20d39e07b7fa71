/*
 * Finds a tool's executable by trying fixed places in a fixed order, without following links at
 * the final name. The result depends on the folder's contents alone, so repeated lookups of an
 * unchanged folder agree.
 */
#include "qapp/apps/tool_binary.h"

#include <algorithm>
#include <vector>

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    // A dangling link counts as present, so "binary" as a broken link is returned and "app" is not
    // tried.
    return fs::exists(fs::symlink_status(p, ec));
}

std::optional<fs::path> first_executable(const fs::path& dir, bool without_extension) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
    std::vector<fs::path> names;
    fs::directory_iterator it(dir, ec);
    for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) names.push_back(it->path());
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::is_regular_file(st)) continue;
        if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) ==
            fs::perms::none)
            continue;
        // For example "helper.so" is passed over and "helper" taken.
        if (without_extension && p.filename().has_extension()) continue;
        return p;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_tool_executable(const fs::path& folder) {
    for (const char* name : {"binary", "app"})
        if (exists_no_follow(folder / name)) return folder / name;
    for (const char* dir : {"tmp", "bin"})
        if (auto p = first_executable(folder / dir, false)) return p;
    return first_executable(folder / "sidecar" / "target" / "release", true);
}

}  // namespace orvo::qapp
