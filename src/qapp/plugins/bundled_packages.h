#pragma once
// The packages shipped with the application (skills, agents and plugins as
// package files in <exe dir>/../share/orvo/bundled-qapps), copied into the
// data directory's installed-package folders once per application version
// (marker ".bundled-<version>"). What is already in place stays untouched.
//
//   bundle skills/   -> orvo/skills/   every package file at the same relative path
//   bundle agents/   -> orvo/agents/   the same
//   bundle plugins/  -> orvo/plugins/<slug>/<version>.qapp, unpacked beside it
//
// Every shipped package must open as a signed package (the envelope checked
// against the program's key); a bare archive or a forged one is logged and
// left behind. Skill and agent packages are unpacked by
// extract_package_archives, which runs next: a pass that copied anything
// removes its marker.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo::qapp {

// <folder of `exe`>/../share/orvo/bundled-qapps when that is a folder.
std::optional<std::filesystem::path> bundled_packages_dir(const std::filesystem::path& exe);

// `bundle` is the bundle's package folder, none when it has none.
void seed_shipped_packages(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& bundle,
                           std::string_view app_version);

// Copies every package file beneath `folder` (links not followed) to the
// same path relative to `root` beneath `dest_root`, unless one is there or
// it does not open as a signed package; the number copied.
std::size_t seed_package_tree(const std::filesystem::path& folder, const std::filesystem::path& dest_root,
                              const std::filesystem::path& root);

// Sets mode 0755 on the top-level regular files of `folder` that begin like
// an ELF, Mach-O or PE program (".json" and ".md" files excepted).
void mark_binaries_executable(const std::filesystem::path& folder);

// The start-up run, in this order: the user-layout migration, the seeding
// of the packages beside `exe`, and the unpacking of installed packages.
void run_file_migrations(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& exe,
                         std::string_view app_version);

}  // namespace orvo::qapp
