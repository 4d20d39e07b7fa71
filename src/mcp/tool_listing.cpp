/*
 * Gathers one server's tools by calling the given fetch once per page, passing each call the last
 * cursor, the common deadline and the bytes still unspent. A failed fetch or an overspent byte
 * budget discards everything gathered so far, while reaching the tool cap or the page cap keeps it
 * and logs a warning.
 */
#include "mcp/tool_listing.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::bridge");
    return l;
}

}  // namespace

McpError tool_list_too_large() {
    return McpError::other("tools/list: the server's tool list is over " + std::to_string(kMaxToolListBytes) + " bytes");
}

std::expected<std::vector<McpToolDef>, McpError> list_all_tools(const ToolPageFetch& fetch, std::string_view server,
                                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<McpToolDef> all;
    std::size_t bytes = 0;
    nlohmann::json params = nlohmann::json::object();
    for (int page = 0; page < kMaxToolPages; ++page) {
        auto r = fetch(ToolPageRequest{params, deadline, kMaxToolListBytes - bytes});
        if (!r) return std::unexpected(r.error());
        bytes += r->bytes;
        // Leaving here keeps bytes within the budget, so the subtraction for the next request
        // cannot wrap around.
        if (bytes > kMaxToolListBytes) return std::unexpected(tool_list_too_large());
        // One entry past the cap tells that the server offers more.
        auto defs = read_tools_page(r->result.get(), kMaxToolsPerServer + 1 - all.size());
        for (auto& d : defs) all.push_back(std::move(d));
        // With 990 tools held, up to 11 more are read; 11 make 1001, which shows the excess and is
        // cut back to 1000.
        if (all.size() > kMaxToolsPerServer) {
            all.resize(kMaxToolsPerServer);
            log().warn("MCP server offers more tools than are taken; the rest are not offered",
                       {{"server", server}, {"cap", kMaxToolsPerServer}});
            return all;
        }
        auto cursor = next_cursor(r->result.get());
        if (!cursor) return all;
        params = {{"cursor", *cursor}};
    }
    log().warn("MCP tools/list stopped at the page limit", {{"server", server}, {"pages", kMaxToolPages}});
    return all;
}

}  // namespace orvo::mcp
