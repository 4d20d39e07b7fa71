/*
 * Finds and renames skill files and folders on disk. A folder's state is read from the name of the
 * skill file inside it, and renames go through one helper that refuses to overwrite. The restore
 * step builds on both: it turns a folder with the disabled suffix into a plain one whose skill
 * file carries the disabled name. Lookups treat file system errors as nothing found, while failed
 * renames are returned to the caller.
 */
#include "server/skills/skill_folders.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "tools/skills/scan.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

// SKILL.md.disabled in any letter case, the exact spelling first.
std::optional<fs::path> disabled_file_in(const fs::path& folder) {
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The exact name wins at once; another spelling is only remembered, because the exact one
        // may still follow in the directory's order.
        if (n == kDisabledSkillFileName) return it->path();
        if (!found && core::ascii_lowercase(n) == core::ascii_lowercase(kDisabledSkillFileName)) found = it->path();
    }
    return found;
}

std::optional<std::string> artifact_id_in(const fs::path& folder) {
    // A missing or blank file falls through to the manifest.
    if (auto text = core::read_file(folder / ".artifact_id")) {
        const auto id = core::trim_unicode(*text);
        if (!id.empty()) return std::string(id);
    }
    if (auto text = core::read_file(folder / "manifest.json")) {
        // Parsing without exceptions: broken JSON gives a discarded value, which is not an object
        // and so yields no id.
        auto doc = nlohmann::json::parse(*text, nullptr, false);
        if (doc.is_object()) {
            auto it = doc.find("id");
            if (it != doc.end() && it->is_string()) return it->get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

const core::Logger& skills_log() {
    static const core::Logger l("orvo_server::skills");
    return l;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<SkillFile> skill_file_of(const fs::path& folder) {
    if (!is_folder(folder)) return std::nullopt;
    // The switched-on file is looked for first, so a folder holding both files counts as enabled.
    if (auto on = tools::find_skill_file(folder)) return SkillFile{*on, true};
    if (auto off = disabled_file_in(folder)) return SkillFile{*off, false};
    return std::nullopt;
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks and renames in one step, so a target that appears at the last moment is
    // not replaced, as it could be with a separate test beforehand.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
}

std::optional<std::string> find_artifact_id(const fs::path& folder) {
    if (auto id = artifact_id_in(folder)) return id;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one unreadable entry is skipped without ending the loop.
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        if (auto id = artifact_id_in(it->path())) return id;
    }
    return std::nullopt;
}

std::vector<std::string> restore_disabled_folders(const fs::path& user_root) {
    // Candidates are collected before anything is renamed, since changing a directory while
    // iterating over it may or may not show up in the iteration.
    std::vector<fs::path> old;
    std::error_code ec;
    for (fs::directory_iterator it(user_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        std::error_code e2;
        // The length test leaves out a folder named just ".disabled", which would have an empty
        // plain name. The type is read without following links, so a link to a folder is not
        // touched.
        if (n.size() > kDisabledFolderSuffix.size() && n.ends_with(kDisabledFolderSuffix) &&
            it->symlink_status(e2).type() == fs::file_type::directory)
            old.push_back(it->path());
    }
    std::vector<std::string> restored;
    for (const auto& folder : old) {
        const std::string n = folder.filename().string();
        // "notes.disabled" has 14 characters and the suffix 9, which leaves "notes".
        const std::string name = n.substr(0, n.size() - kDisabledFolderSuffix.size());
        if (!check_skill_name(name)) continue;
        const fs::path plain = user_root / name;
        std::error_code e2;
        // A link counts as taken even when its target is gone, because the link itself is
        // examined.
        if (fs::exists(fs::symlink_status(plain, e2))) continue;
        auto file = skill_file_of(folder);
        if (!file) continue;
        // The file is renamed before the folder, so the plain folder never appears with its skill
        // switched on. A file that already has the disabled name needs only the folder rename.
        if (file->enabled) {
            if (auto r = rename_no_replace(file->path, folder / kDisabledSkillFileName); !r) {
                skills_log().warn("failed to restore switched-off skill folder",
                           {{"folder", folder.string()}, {"error", r.error().message()}});
                continue;
            }
        }
        if (auto r = rename_no_replace(folder, plain); !r) {
            skills_log().warn("failed to restore switched-off skill folder",
                       {{"folder", folder.string()}, {"error", r.error().message()}});
            continue;
        }
        skills_log().info("restored switched-off skill folder", {{"skill", name}});
        restored.push_back(name);
    }
    return restored;
}

}  // namespace orvo::server
