#pragma once
// The `web` tool: HTTP fetches within the private-address limit, tiered web
// search with a per-conversation answer cache, and browser actions handed to
// browser control.
//
//   auto tool = make_web_tool(store, browser, hub_sink, web_config_from_env());
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}
namespace orvo::net {
class HttpClient;
}
namespace orvo::browser {
class BrowserExecutor;
}

namespace orvo::tools::web {

// Names and (type, data) of an event for the client hub.
using WebEventCallback = std::function<void(std::string name, nlohmann::json data)>;

// Every remote endpoint, the clocks and the address rules of the tool.
struct WebConfig {
    // The gateway's base URL without trailing "/"; absent or empty: no gateway.
    std::optional<std::string> gateway_base_url;
    std::string bot_id;
    std::string ddg_url = "https://html.duckduckgo.com";
    std::string brave_url = "https://search.brave.com";
    std::string brave_api_url = "https://api.search.brave.com";
    std::string tavily_url = "https://api.tavily.com";
    std::string serpapi_url = "https://serpapi.com";
    std::string google_url = "https://www.googleapis.com";

    // Which addresses a page fetch may reach (is_public_address unless a test says otherwise).
    std::function<bool(std::string_view ip)> address_allowed;
    // Host name to addresses; an error text when it does not resolve (the system resolver by default).
    std::function<std::vector<std::string>(const std::string& host, const std::string& port, std::string& error)>
        resolve;
    std::function<std::uint64_t()> unix_now;                               // seconds
    std::function<std::chrono::steady_clock::time_point()> steady_now;     // cache and visit ages
    std::optional<std::filesystem::path> spill_folder;                     // default: data dir cache/web
    // Holds the process-wide browser permit while the search tier drives the
    // tab (empty: the tool's own lock only).
    std::function<std::shared_ptr<void>()> hold_browser_permit;
    std::chrono::milliseconds client_timeout{30'000};
    std::chrono::milliseconds extract_timeout{20'000};
    std::chrono::milliseconds gateway_search_timeout{12'000};
    std::chrono::milliseconds search_page_timeout{8'000};
    std::chrono::milliseconds flight_wait{40'000};
    std::chrono::milliseconds devtools_settle{2'500};
    std::chrono::milliseconds reconnect_grace{3'000};
};

// The gateway from the configuration (RavikURL, ORVOAI_RAVIK_URL) and the
// search endpoints from ORVO_SEARCH_DDG_URL, ORVO_SEARCH_BRAVE_URL,
// ORVO_SEARCH_BRAVE_API_URL, ORVO_SEARCH_TAVILY_URL, ORVO_SEARCH_SERPAPI_URL
// and ORVO_SEARCH_GOOGLE_URL, each falling back to the public service.
WebConfig web_config_from_env();

struct CachedResult {
    std::string content;
    std::string visited_by;
    std::chrono::steady_clock::time_point stored_at;
    core::OptionalJson data;
    bool is_error = false;
};

// Wakes every registered waiter once the leader of a search is done.
struct SearchFlight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

struct SiteVisit {
    std::uint32_t count = 0;
    std::chrono::steady_clock::time_point last;
};

inline constexpr std::string_view kFetchUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

class WebTool final : public Tool {
public:
    WebTool(std::shared_ptr<db::Store> store, std::shared_ptr<browser::BrowserExecutor> browser,
            WebEventCallback events, WebConfig config);
    ~WebTool() override;

    std::string_view name() const override { return "web"; }
    std::string description() const override;
    nlohmann::json input_schema() const override;
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const nlohmann::json&) const override { return true; }
    ResourceKind resource_kind(const nlohmann::json& input) const override;
    // The "resource" member, else the one the action belongs to.
    std::optional<std::string> call_resource(const nlohmann::json& input) const override;
    bool is_read_only(const nlohmann::json& input) const override;
    const CallRules& call_rules() const override;
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override;

    // ---- state shared by the handlers ----
    const WebConfig& config() const { return config_; }
    const std::shared_ptr<db::Store>& store() const { return store_; }
    const std::shared_ptr<browser::BrowserExecutor>& browser() const { return browser_; }
    const net::HttpClient& redirecting_client() const { return *redirecting_; }
    const net::HttpClient& plain_client() const { return *plain_; }
    void emit(std::string name, nlohmann::json data) const;
    bool has_gateway() const { return config_.gateway_base_url && !config_.gateway_base_url->empty(); }
    std::uint64_t unix_now() const;
    std::chrono::steady_clock::time_point steady_now() const;

    std::optional<CachedResult> cache_get(const std::string& scope, const std::string& key) const;
    void cache_put(const std::string& scope, const std::string& key, std::string content, std::string visited_by,
                   core::OptionalJson data) const;

    mutable std::atomic<std::uint64_t> extract_cooldown_until{0};
    mutable std::mutex flights_mu;
    mutable std::unordered_map<std::string, std::shared_ptr<SearchFlight>> search_flights;
    mutable std::mutex visits_mu;
    mutable std::unordered_map<std::string, std::map<std::string, SiteVisit>> site_visits;
    // One browser search at a time drives the tab.
    mutable std::mutex browser_search_mu;

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<browser::BrowserExecutor> browser_;
    WebEventCallback events_;
    WebConfig config_;
    std::unique_ptr<net::HttpClient> redirecting_;
    std::unique_ptr<net::HttpClient> plain_;
    mutable std::mutex cache_mu_;
    mutable std::unordered_map<std::string, std::unordered_map<std::string, CachedResult>> cache_;
};

std::shared_ptr<WebTool> make_web_tool(std::shared_ptr<db::Store> store,
                                       std::shared_ptr<browser::BrowserExecutor> browser, WebEventCallback events,
                                       WebConfig config);

// The cache scope of a session key: a sub-agent's "subagent:{parent}:sa-{n}"
// shares its parent's.
std::string cache_scope(std::string_view session_key);
// "http", "search", "devtools", "browser" or "" for an action name.
std::string_view resource_for_action(std::string_view action);
std::string web_tool_description();
nlohmann::json web_input_schema();

}  // namespace orvo::tools::web
