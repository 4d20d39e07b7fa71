#pragma once
// The desktop's file index (Tracker 3's file miner on the session bus).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

// The paths of at most `limit` indexed files whose name holds `query` (in
// any case) or whose text matches it, below `dir` when given, sorted; an
// error when the index cannot be asked (no session bus, no miner).
std::expected<std::vector<std::string>, std::string> indexed_files(const std::string& query,
                                                                   const std::optional<std::filesystem::path>& dir,
                                                                   std::size_t limit);

}  // namespace orvo::platform
