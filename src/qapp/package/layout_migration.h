#pragma once
// One-time migrations of the data directory at start-up, each done once and
// then remembered by a marker file in the data directory (any kind of entry
// counts; the content is never read back):
//
//   .migrated-v2  the user's skills/ and tools/ copied into user/skills/ and
//                 user/tools/ (the old folders stay as they were)
//   .migrated-v3  every package file under orvo/skills, orvo/workflows and
//                 orvo/agents unpacked into the folder beside it
//
// Nothing here fails the start: every failure is logged and the step goes on
// with its next entry. Links inside the copied trees are copied as links and
// never followed, so a link loop or a link to "/" copies nothing more.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvo::core {
class Logger;
}

namespace orvo::qapp {

inline constexpr std::string_view layout_marker = ".migrated-v2";
inline constexpr std::string_view extraction_marker = ".migrated-v3";

// The logger of the start-up migrations, "orvo_server::migration".
const core::Logger& migration_log();

// Whether `path` is a folder or a link to one.
bool is_folder_or_link_to_one(const std::filesystem::path& path);
// Whether anything is at `path`, a broken link included (what a marker is).
bool entry_exists(const std::filesystem::path& path);
// Writes a marker (mode 0600) in place of what is at `path`, by a rename.
// It is not synced to the disk: a marker lost to a crash only runs its
// pass again, and the files the pass wrote were not synced either.
std::expected<void, std::error_code> write_marker(const std::filesystem::path& path, std::string_view text);

// Copies the folder `from` into `to` (made with its parents): regular files
// with their content and permission bits, links as links with the same
// target text, other kinds of entries not at all. `from` itself may be a
// link to a folder. The first error ends the copy; what was copied stays.
std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);

void migrate_to_sealed_layout(const std::filesystem::path& data_dir);

// Unpacks every package file beneath `folder` (links not followed, hidden
// folders passed over) beside itself; the number unpacked.
std::size_t extract_archives_in_dir(const std::filesystem::path& folder);
void extract_package_archives(const std::filesystem::path& data_dir);

}  // namespace orvo::qapp
