#pragma once
// Reading the Messages history database (~/Library/Messages/chat.db): opened
// read-only, the caller's values bound as parameters, rows printed as a
// header line of column names and one "|"-separated line per row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace orvo::tools {

enum class SmsQuery : std::uint8_t { Conversations, Read, Search };

// HOME (else the password entry's home) joined with
// "Library/Messages/chat.db"; none without a home directory.
std::optional<std::filesystem::path> messages_db_path();

// `value` is the phone of Read and the text searched by Search (unused by
// Conversations); `limit` is already within bounds. A missing file is an
// error and is not created.
ToolResult run_sms_query(const std::filesystem::path& db, SmsQuery query, std::string_view value,
                         std::int64_t limit);

}  // namespace orvo::tools
