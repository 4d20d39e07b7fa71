#pragma once
// The one rule for names from outside (the cloud, a package, a reference)
// that become a folder or file name: a single path component, then a path
// that stays under its root.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/install/install_error.h"

namespace orvo::tools {

// Not empty, ".", ".." or absolute; no "/", "\\" or NUL.
bool is_single_path_component(std::string_view name);

// `root` / `name` when `name` is one component and the joined path stays
// below `root`; else "refusing {what} '{name}': not a single path component"
// (InvalidInput; "...: no data directory", Failed, when `root` is not an
// absolute path).
std::expected<std::filesystem::path, InstallError> child_path(const std::filesystem::path& root, std::string_view name,
                                                              std::string_view what);

}  // namespace orvo::tools
