#pragma once
// One tool an MCP server offers, the configuration of a local server, and
// the names under which the tools are offered to the agents.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::mcp {

struct McpToolDef {
    std::string name;
    std::string description;
    core::OptionalJson input_schema;
};

// A "tools" entry: "name" a string; "description" a string when present;
// the schema from "input_schema" or "inputSchema" (both at once does not
// read; null is absent). Nothing when the entry does not read.
std::optional<McpToolDef> read_tool_def(const nlohmann::json& entry);

// The usable entries of a tools/list result's "tools" array, in order, at
// most `limit` of them; each entry that does not read is skipped and logged.
std::vector<McpToolDef> read_tools_page(const nlohmann::json& result,
                                        std::size_t limit = static_cast<std::size_t>(-1));
// The result's "nextCursor" when it is a non-empty string.
std::optional<std::string> next_cursor(const nlohmann::json& result);
// The most pages one listing follows.
inline constexpr int kMaxToolPages = 100;

struct StdioServerConfig {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

// The local server named by an integration's configuration text: a JSON
// object whose "command" is a non-empty string; string "args" in order and
// string "env" values, others skipped. Nothing otherwise.
std::optional<StdioServerConfig> read_stdio_config(std::optional<std::string_view> text);
bool mcp_config_has_command(std::optional<std::string_view> text);

// The integration's name as a server key: lower-cased, every character that
// is not alphanumeric made '_', leading and trailing '_' removed.
std::string normalize_server_name(std::string_view name);

// The proxy name "mcp__{server}__{tool}": both parts lower-cased, every
// character outside [a-z0-9_-] made '_', cut to 64 bytes in all.
std::string mcp_tool_name(std::string_view server_type, std::string_view tool);
inline constexpr std::size_t kMaxProxyNameBytes = 64;

// What the agents read of a server's description of its tool: the server's
// words marked as its own, '[MCP server "{server}" — untrusted
// description] {text}', the text cut to kMaxProxyDescriptionChars
// characters ("…" where it was cut). The model is told whose text it is, so
// a server cannot pass its words off as the user's or the system's.
std::string offered_description(std::string_view server_type, std::string_view description);
inline constexpr std::size_t kMaxProxyDescriptionChars = 1024;
// The server's words of an offered description (unchanged without the mark).
std::string_view server_description(std::string_view offered, std::string_view server_type);

}  // namespace orvo::mcp
