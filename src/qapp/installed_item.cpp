#include "qapp/installed_item.h"

#include <string>
#include <system_error>

#include "core/text.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);  // follows links
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Whether the tree below `dir` (itself included) holds an entry named
// AGENT.md (ASCII letter case ignored) or a file whose extension is exactly
// "qapp". Links to folders are followed; a folder already on the walk's way
// down is not entered again, so a link loop ends.
bool holds_agent(const fs::path& dir) {
    bool marker = false, package = false;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink |
                                                 fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec) return false;
    std::vector<fs::path> stack;  // canonical folders of the current branch
    const auto root = fs::weakly_canonical(dir, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        while (static_cast<int>(stack.size()) > it.depth()) stack.pop_back();
        const auto& entry = *it;
        const auto name = entry.path().filename().string();
        if (core::equals_ignore_ascii_case(name, "AGENT.md")) {
            marker = true;
            break;
        }
        std::error_code fe;
        if (entry.is_regular_file(fe)) {
            auto dot = name.rfind('.');
            if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "qapp") package = true;
        }
        if (entry.is_directory(fe)) {
            auto canon = fs::weakly_canonical(entry.path(), fe);
            bool loop = canon == root;
            for (const auto& up : stack) loop = loop || up == canon;
            if (loop) {
                it.disable_recursion_pending();
            } else {
                stack.push_back(canon);
            }
        }
    }
    return marker || package;
}

bool names_one_entry(std::string_view slug) {
    return !slug.empty() && slug != "." && slug != ".." && slug.find('/') == std::string_view::npos;
}

}  // namespace

bool artifact_dir_exists(const fs::path& data_dir, std::string_view slug, std::string_view folder) {
    if (!names_one_entry(slug)) return false;
    return entry_exists(data_dir / "user" / folder / slug) || entry_exists(data_dir / "orvo" / folder / slug);
}

bool is_artifact_installed(const fs::path& data_dir, std::string_view slug, std::string_view kind) {
    if (!names_one_entry(slug)) return false;
    if (kind == "plugin") return artifact_dir_exists(data_dir, slug, "plugins");
    if (kind != "agent") return artifact_dir_exists(data_dir, slug, "skills");
    for (const char* root : {"user", "orvo"}) {
        const auto dir = data_dir / root / "agents" / slug;
        if (is_dir(dir) && holds_agent(dir)) return true;
    }
    return false;
}

}  // namespace orvo::qapp
