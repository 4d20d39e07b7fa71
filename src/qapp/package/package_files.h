#pragma once
// Package files on disk: reading one entry, unpacking a whole package
// beneath a folder, finding package files, and the two small things the
// plugin and sidecar code share (this build's platform key, random tokens).
//
// Unpacking writes beneath the target only: names that are absolute or
// have a ".." part refuse the package, links (unless the limits keep them)
// and special files become empty regular files, and no setuid, setgid or sticky bit is ever set. A file is
// 0755 when its tar mode has an execute bit or its name is "app", "binary",
// or under "bin/" or "scripts/"; otherwise the process default.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/package/archive_reader.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

// The whole package file; Io when it cannot be read.
QappResult<std::string> read_package_file(const std::filesystem::path& path);

// One entry of a package file (envelope checked first); NotFound names the
// package path.
QappResult<std::string> read_qapp_entry(const std::filesystem::path& package, std::string_view name);

// Writes every entry of `archive` beneath `target` (an existing folder) and
// gives the names written, in archive order, the root "./" left out.
QappResult<std::vector<std::string>> extract_archive_into(std::string_view archive, const std::filesystem::path& target,
                                                          ArchiveLimits limits = {});
// The same from a plain archive file, mapped and given back to the system
// page by page as it is read, so a large archive is never resident whole.
QappResult<std::vector<std::string>> extract_archive_file_into(const std::filesystem::path& archive_file,
                                                               const std::filesystem::path& target,
                                                               ArchiveLimits limits = {});
// The same from a package file (envelope checked first).
QappResult<std::vector<std::string>> extract_qapp_into(const std::filesystem::path& package,
                                                       const std::filesystem::path& target);

// Unpacks a package file into the folder beside it named after it without
// its extension (/x/tool.qapp -> /x/tool). The package is checked and
// unpacked into a sibling staging folder first, which replaces the old
// folder only when all went well; on a failure the old folder is untouched
// and no staging folder is left.
QappResult<std::filesystem::path> extract_qapp(const std::filesystem::path& package);

// The same for an archive whose package was checked already, as held in
// memory: the bytes checked are the bytes unpacked, and the package file
// is neither read again nor mapped whole a second time.
QappResult<std::filesystem::path> extract_checked_archive(std::string_view archive,
                                                          const std::filesystem::path& target);

// Appends every "*.qapp" file under `folder`, depth first in name order;
// hidden folders are not searched and no folder link is followed.
void find_qapp_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// "linux-amd64" or "linux-arm64": the key of a plugin manifest's platforms.
std::string_view current_platform_key();

// 64 lower-case hexadecimal digits of 32 random bytes.
std::string random_hex_token();

}  // namespace orvo::qapp
