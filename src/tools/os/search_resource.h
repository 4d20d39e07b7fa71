#pragma once
// The os tool's search resource: files by name and content from the
// desktop's file index, inside one folder when `dir` is given; a folder the
// index has nothing for is walked in-process by file name instead.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "platform/platform_error.h"
#include "tools/tool.h"

namespace orvo::tools::os {

// The index's answer: the paths of at most `limit` files whose name or
// content match `query`, inside `dir` when given; an error when there is
// no index to ask.
using FileIndex = std::function<std::expected<std::vector<std::string>, platform::Error>(
    const std::string& query, const std::optional<std::filesystem::path>& dir, std::size_t limit)>;

// Files below `dir` (at most 8 levels down) whose name holds `query` in
// any case, sorted, at most `limit`; symbolic links are listed, never
// followed; unreadable folders are skipped.
std::vector<std::string> walk_for_name(const std::filesystem::path& dir, const std::string& query, std::size_t limit,
                                       const core::CancellationToken& cancel);

ToolResult run_file_search(const nlohmann::json& input, const FileIndex& index, const core::CancellationToken& cancel);

}  // namespace orvo::tools::os
