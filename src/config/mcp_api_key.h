#pragma once
// The key every caller of the system's own MCP endpoint presents as
// "Authorization: Bearer <key>". It is always required: ORVO_MCP_API_KEY
// when that holds a non-empty value, else the key kept in the data
// directory's `.mcp-api-key` (made on first run).
//
// main takes it once, before any thread or child starts, and removes the
// variable from the environment so that no child inherits it; from then on
// the process reads it only through process_mcp_api_key().
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::config {

inline constexpr const char* kMcpApiKeyVar = "ORVO_MCP_API_KEY";
// 64 lower-case hex digits (32 random bytes), mode 0600.
inline constexpr const char* kMcpApiKeyFile = ".mcp-api-key";

enum class McpKeySource { Environment, KeyFile, Generated };

struct McpApiKey {
    std::string key;
    McpKeySource source = McpKeySource::Generated;
    // Generated only: whether the new key reached the key file (when it did
    // not, the key holds for this run alone).
    bool written = true;
    // Generated only: the file was there but did not hold a key.
    bool replaced_malformed = false;
};

// Whether `text` is a key as the key file holds it: 64 lower-case hex digits.
bool is_stored_mcp_api_key(std::string_view text);

// The key from `env_value` when it is non-empty valid text, else from the
// key file in `data_dir` (a final line break is allowed), else 32 new random
// bytes as hex written to the key file atomically with mode 0600 from its
// first byte. A key file that holds anything else is replaced, with a
// warning. Never logs the key.
McpApiKey load_mcp_api_key(const std::filesystem::path& data_dir, const std::optional<std::string>& env_value);

// Reads ORVO_MCP_API_KEY, removes it from the environment, loads the key
// and keeps it as the process's key. For main, while it is the only thread.
std::string take_process_mcp_api_key(const std::filesystem::path& data_dir);

// The process's key: the one taken at start-up, the empty text before.
std::string process_mcp_api_key();

// Replaces the process's key (start-up and tests).
void set_process_mcp_api_key(std::string key);

}  // namespace orvo::config
