#pragma once
// How far one server's tool listing goes. A listing follows "nextCursor"
// page after page until the server gives none, and stops at the first of
// these bounds: kMaxToolsPerServer tools (the rest are not offered; a
// warning names the server and the cap), kMaxToolPages pages, or
// kToolListTimeout for the whole listing. Its answers may total at most
// kMaxToolListBytes: a page past that fails the listing.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "mcp/mcp_error.h"
#include "mcp/tool_def.h"

namespace orvo::mcp {

inline constexpr std::size_t kMaxToolsPerServer = 1000;
inline constexpr std::size_t kMaxToolListBytes = std::size_t{16} << 20;
inline constexpr std::chrono::milliseconds kToolListTimeout{60'000};

// One tools/list answer: its "result" and the size of the answer it came in.
struct ToolPage {
    core::JsonValue result;
    std::size_t bytes = 0;
};

struct ToolPageRequest {
    const nlohmann::json& params;  // {} or {"cursor": ...}
    std::chrono::steady_clock::time_point deadline;
    std::size_t max_bytes;  // what is left of the listing's budget
};

using ToolPageFetch = std::function<std::expected<ToolPage, McpError>(const ToolPageRequest&)>;

// The tools of every page, within the bounds above. `server` names the
// server in the warnings.
std::expected<std::vector<McpToolDef>, McpError> list_all_tools(const ToolPageFetch& fetch, std::string_view server,
                                                                std::chrono::milliseconds timeout = kToolListTimeout);

// "tools/list: the server's tool list is over {} bytes"
McpError tool_list_too_large();

}  // namespace orvo::mcp
