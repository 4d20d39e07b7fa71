#pragma once
// The handlers behind the web tool's dispatch, one group per file:
// fetch.cpp (http), search.cpp (search front and tiers), search_pages.cpp
// (service keys, result-page scraping), browser.cpp (browser and devtools).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/http_types.h"
#include "tools/tool.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::net {
struct HttpResponse;
}

namespace orvo::tools::web {

// ---- page fetch ----
struct CheckedUrl {
    std::string url;
    std::string host;            // without brackets, trailing dots removed
    std::string effective_port;
    std::vector<std::string> addresses;  // checked; empty for an IP literal host
};
std::expected<CheckedUrl, std::string> validate_fetch_url(const WebTool& tool, std::string_view url);
std::expected<net::HttpResponse, std::string> fetch_with_redirects(const WebTool& tool, const std::string& url,
                                                                   std::string method, net::Headers headers,
                                                                   std::optional<std::string> body);
std::expected<std::string, std::string> gateway_extract(const WebTool& tool, const std::string& url);
// The gateway key: an orvoai profile's api_key (true), else the fallback (false).
std::pair<std::string, bool> gateway_api_key(const WebTool& tool, const std::string& fallback);
ToolResult http_fetch(const WebTool& tool, const nlohmann::json& input, const std::string& url);
ToolResult http_sanitize(const WebTool& tool, const nlohmann::json& input, const std::string& url);

inline constexpr std::size_t kPageBodyCap = 10 * 1024 * 1024;
inline constexpr std::size_t kServiceBodyCap = 2 * 1024 * 1024;

// ---- search ----
struct WebSearchResult {
    std::string title;
    std::string url;
    std::string snippet;
};
ToolResult search_action(const WebTool& tool, const nlohmann::json& input, const std::string& session_id,
                         const std::string& scope);
std::string normalize_search_query(std::string_view query);
ToolResult format_search_results(std::string_view query, const std::vector<WebSearchResult>& results,
                                 std::string_view tier);
ToolResult cached_search_answer(const CachedResult& entry);

std::expected<std::vector<WebSearchResult>, std::string> byok_search(const WebTool& tool, std::string_view provider,
                                                                     const std::string& key, const std::string& query,
                                                                     const std::string& metadata);
std::optional<WebSearchResult> read_gateway_search_result(const nlohmann::json& item);
std::vector<WebSearchResult> parse_search_result_links(std::string_view html, std::string_view own_host);
std::string normalize_snippet(std::string_view text);
std::expected<std::string, std::string> fetch_search_page(const WebTool& tool, const std::string& url);
ToolResult brave_scrape(const WebTool& tool, const std::string& query);
std::string ddg_page_url(const WebTool& tool, std::string_view query);
std::string ddg_own_host(const WebTool& tool);
std::string brave_own_host(const WebTool& tool);
// "{code} {reason}" with "<unknown status code>" for a code without one.
std::string status_with_reason(int status);

// ---- browser ----
ToolResult browser_resource(const WebTool& tool, const nlohmann::json& input, const std::string& session_id,
                            const std::string& scope);
ToolResult devtools_resource(const WebTool& tool, const nlohmann::json& input, const std::string& session_id);
ToolResult browser_search(const WebTool& tool, const std::string& query, const std::string& session_id);
void emit_extension_disconnected(const WebTool& tool, std::string_view reason, std::string_view session_id);
std::string result_text(const nlohmann::json& result);

}  // namespace orvo::tools::web
