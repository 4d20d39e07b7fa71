#include "server/skills/skills_service.h"

#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/utf8.h"
#include "db/artifact_queries.h"
#include "server/skills/skill_folders.h"
#include "tools/skills/loader.h"

namespace orvo::server {

namespace fs = std::filesystem;
using types::CoreError;

namespace {

SkillConflict not_a_user_skill(std::string_view name) {
    return {"skill '" + std::string(name) + "' is not a user skill: only user skills can be switched or removed"};
}

std::unexpected<SkillFailure> failed(CoreError e) { return std::unexpected(SkillFailure(std::move(e))); }

}  // namespace

SkillResult<SkillsService::Place> SkillsService::place_of(std::string_view name) const {
    if (auto ok = check_skill_name(name); !ok) return failed(std::move(ok.error()));
    const fs::path root = loader_->user_dir();
    Place place{root / std::string(name)};
    auto skills = loader_->snapshot();
    // Learned skills sit under "agent::name" and are never found by a name.
    if (auto it = skills->find(std::string(name)); it != skills->end() && !it->second.owner_agent_id) {
        const auto& s = it->second;
        if (s.source != tools::SkillSource::user) {
            place.other_source = true;
        } else if (s.base_dir && s.base_dir->parent_path().lexically_normal() == root.lexically_normal()) {
            place.folder = *s.base_dir;
        }
    }
    return place;
}

SkillResult<CreatedSkill> SkillsService::create(std::string_view name, std::string_view content) const {
    if (auto ok = check_skill_name(name); !ok) return failed(std::move(ok.error()));
    const fs::path root = loader_->user_dir();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return failed(CoreError::internal("failed to create skills dir: " + ec.message()));
    const fs::path folder = root / std::string(name);
    fs::create_directories(folder, ec);
    if (ec) return failed(CoreError::internal("failed to create skill dir: " + ec.message()));
    const auto existing = skill_file_of(folder);
    const fs::path file = existing ? existing->path : folder / kSkillFileName;
    if (auto w = core::write_file_atomic(file, new_skill_file_text(name, content), 0644); !w)
        return failed(CoreError::internal("failed to write SKILL.md: " + w.error().message()));
    loader_->reload();
    return CreatedSkill{std::string(name), file};
}

SkillResult<std::string> SkillsService::read(std::string_view name) const {
    auto place = place_of(name);
    if (!place) return std::unexpected(std::move(place.error()));
    auto file = skill_file_of(place->folder);
    if (!file) return failed(CoreError::not_found());
    auto text = core::read_file(file->path);
    if (!text) return failed(CoreError::io(text.error()));
    if (!core::is_valid_utf8(*text)) return failed(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    return std::move(*text);
}

SkillResult<void> SkillsService::update(std::string_view name, const std::optional<std::string>& content) const {
    auto place = place_of(name);
    if (!place) return std::unexpected(std::move(place.error()));
    auto file = skill_file_of(place->folder);
    if (!file) return failed(CoreError::not_found());
    if (!content) return {};
    if (auto w = core::write_file_atomic(file->path, *content, 0644); !w) return failed(CoreError::io(w.error()));
    loader_->reload();
    return {};
}

SkillResult<bool> SkillsService::toggle(std::string_view name) const {
    auto place = place_of(name);
    if (!place) return std::unexpected(std::move(place.error()));
    bool enabled = false;
    if (is_folder(place->folder)) {
        auto file = skill_file_of(place->folder);
        if (!file) return failed(CoreError::not_found());
        enabled = !file->enabled;
        const fs::path to = place->folder / (enabled ? kSkillFileName : kDisabledSkillFileName);
        if (auto r = rename_no_replace(file->path, to); !r) return failed(CoreError::io(r.error()));
    } else if (place->other_source) {
        return std::unexpected(not_a_user_skill(name));
    } else {
        // A folder switched off the old way: back under its plain name, on.
        const fs::path old = loader_->user_dir() / (std::string(name) + std::string(kDisabledFolderSuffix));
        auto file = skill_file_of(old);
        if (!file) return failed(CoreError::not_found());
        if (auto r = rename_no_replace(old, place->folder); !r) return failed(CoreError::io(r.error()));
        if (!file->enabled) {
            const fs::path moved = place->folder / file->path.filename();
            if (auto r = rename_no_replace(moved, place->folder / kSkillFileName); !r)
                return failed(CoreError::io(r.error()));
        }
        enabled = true;
    }
    loader_->reload();
    return enabled;
}

SkillResult<void> SkillsService::remove(std::string_view name) const {
    auto place = place_of(name);
    if (!place) return std::unexpected(std::move(place.error()));
    if (!is_folder(place->folder)) {
        if (place->other_source) return std::unexpected(not_a_user_skill(name));
        return failed(CoreError::not_found());
    }
    const auto artifact = find_artifact_id(place->folder);
    std::error_code ec;
    fs::remove_all(place->folder, ec);
    if (ec) {
        // Part of the folder may be gone: the loaded skills follow the disk.
        loader_->reload();
        return failed(CoreError::io(ec));
    }
    if (artifact)
        core::warn_if_failed(skills_log(), "failed to forget the skill's update preferences",
                             db::delete_artifact_update_pref(*store_, *artifact, "skill"));
    loader_->reload();
    return {};
}

std::size_t SkillsService::restore_disabled_folders() const {
    const auto restored = server::restore_disabled_folders(loader_->user_dir());
    if (!restored.empty()) loader_->reload();
    return restored.size();
}

}  // namespace orvo::server
