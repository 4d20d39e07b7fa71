#pragma once
// Putting a marketplace skill on disk: its detail from the cloud, then its
// signed package for this platform (kept as <version>.qapp and unpacked
// into <version>/), or, when no package can be had or it fails its check,
// the loose SKILL.md and manifest.json built from the detail.
//
//   auto dir = tools::install_skill_artifact(*client, skills_root, "sk1", "Web Search", code);
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/install/install_error.h"

namespace orvo::comm {
class CloudClient;
}
namespace orvo::db {
class Store;
}

namespace orvo::tools {

// The folder that now holds the skill, or "fetch skill detail: {}"
// (Network), "create skill dir: {}", "write .qapp: {}", "write SKILL.md: {}"
// (Io), or the
// refusal of a folder name or version that is not one path component.
// A downloaded package that fails its signature check is dropped unread
// and the loose files are written, the check's error in the warning.
std::expected<std::filesystem::path, InstallError> install_skill_artifact(const comm::CloudClient& client,
                                                                          const std::filesystem::path& skills_root,
                                                                          std::string_view artifact_id,
                                                                          std::string_view name, std::string_view code);

// The version of the skill installed in `dir`: its manifest.json's
// "version" when that is a string, else "1.0.0".
std::string installed_skill_version(const std::filesystem::path& dir);

// What every install of a skill leaves beside its files: the installed
// version recorded for the update checks and the artifact id in
// .artifact_id. Failures are logged.
void record_installed_skill(const db::Store& store, std::string_view artifact_id, const std::filesystem::path& dir);

}  // namespace orvo::tools
