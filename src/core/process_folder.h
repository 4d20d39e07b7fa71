#pragma once
// A folder of this process's own for its whole life, named
// "<prefix><pid>-XXXXXX" under `parent` (0700, made by mkdtemp). The
// program ends without running destructors (std::_Exit), so such a folder
// stays behind when the process ends; the first one a process makes with a
// prefix removes, before, the folders of that prefix whose process has
// ended (ours only).
//
//   auto dir = core::make_process_folder(tmp, "orvo-render-");
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace orvo::core {

// How an ended process's folder is removed; the plain removal when empty.
using FolderRemoval = std::function<void(const std::filesystem::path&)>;

// The folder made, or mkdtemp's error.
std::expected<std::filesystem::path, std::error_code> make_process_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix,
                                                                          const FolderRemoval& remove = {});

}  // namespace orvo::core
