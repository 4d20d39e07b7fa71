#include "tools/web_tool/web_tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "config/config.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "net/http_client.h"
#include "tools/domain.h"
#include "tools/os/os_input.h"
#include "tools/tool_context.h"
#include "tools/web_tool/browser_executor.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_call_rules.h"
#include "tools/web_tool/web_internal.h"

namespace orvo::tools::web {
namespace {

const core::Logger& logger() {
    static const core::Logger log("orvo_tools::web_tool");
    return log;
}

constexpr std::string_view kResources[] = {"http", "search", "browser", "devtools"};

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    if (v && *v) {
        std::string s(v);
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }
    return fallback;
}

std::unique_ptr<net::HttpClient> make_client(const WebConfig& config, bool follow) {
    net::HttpClient::Options o;
    o.timeout = config.client_timeout;
    o.user_agent = std::string(kFetchUserAgent);
    o.follow_redirects = follow;
    o.max_redirects = follow ? 5 : 0;
    o.use_env_proxy = false;
    return std::make_unique<net::HttpClient>(std::move(o));
}

// Read-only browser actions; every other one changes the page.
bool is_reading_browser_action(std::string_view action) {
    for (std::string_view a : {"read_page", "screenshot", "list_tabs", "find", "status", "console",
                               "read_console_messages", "read_network_requests"}) {
        if (a == action) return true;
    }
    return false;
}

std::string string_member(const nlohmann::json& input, const char* name) {
    if (!input.is_object()) return "";
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

WebConfig web_config_from_env() {
    WebConfig c;
    if (auto cfg = config::load_config()) {
        std::string url = cfg->OrvoAI.RavikURL;
        while (!url.empty() && url.back() == '/') url.pop_back();
        c.gateway_base_url = url;
        c.bot_id = config::read_bot_id().value_or("");
    }
    c.ddg_url = env_or("ORVO_SEARCH_DDG_URL", c.ddg_url);
    c.brave_url = env_or("ORVO_SEARCH_BRAVE_URL", c.brave_url);
    c.brave_api_url = env_or("ORVO_SEARCH_BRAVE_API_URL", c.brave_api_url);
    c.tavily_url = env_or("ORVO_SEARCH_TAVILY_URL", c.tavily_url);
    c.serpapi_url = env_or("ORVO_SEARCH_SERPAPI_URL", c.serpapi_url);
    c.google_url = env_or("ORVO_SEARCH_GOOGLE_URL", c.google_url);
    return c;
}

std::string cache_scope(std::string_view session_key) {
    constexpr std::string_view kPrefix = "subagent:";
    if (session_key.starts_with(kPrefix)) {
        std::string_view rest = session_key.substr(kPrefix.size());
        auto pos = rest.find(":sa-");
        if (pos != std::string_view::npos) return std::string(rest.substr(0, pos));
    }
    return std::string(session_key);
}

std::string_view resource_for_action(std::string_view action) {
    if (action == "fetch" || action == "sanitize") return "http";
    if (action == "search") return "search";
    if (action == "console") return "devtools";
    static constexpr std::string_view kBrowser[] = {
        "navigate", "read_page",   "click",         "hover",       "fill",       "type",
        "select",   "screenshot",  "scroll",        "press",       "drag",       "wait",
        "evaluate", "list_tabs",   "new_tab",       "close_tab",   "history",    "find",
        "file_upload", "fill_form", "browser_batch", "read_console_messages", "read_network_requests",
        "resize_window", "status"};
    for (auto a : kBrowser) {
        if (a == action) return "browser";
    }
    return "";
}

std::string web_tool_description() {
    return "Web operations — HTTP requests, search, and browser automation.\n"
           "\n"
           "Use this when the user mentions a URL, asks to look something up, browse, search the web, fetch a page, or "
           "interact with a website.\n"
           "\n"
           "Decision: API/static HTML → fetch/search. Rendered page or user sessions → browser actions.\n"
           "\n"
           "## HTTP & Search\n"
           "- web(resource: \"http\", action: \"fetch\", url: \"https://...\") — GET (also: get, post, put, delete, "
           "head)\n"
           "- web(resource: \"http\", action: \"post\", url: \"https://...\", body: \"...\", headers: {...})\n"
           "- web(resource: \"http\", action: \"sanitize\", url: \"https://...\") — fetch HTML, extract text\n"
           "- web(action: \"search\", queries: [\"angle one\", \"angle two\", ...]) — CONCURRENT multi-angle search in "
           "ONE call. For any research-shaped question, send 3-6 distinct queries covering different facets instead "
           "of searching one at a time.\n"
           "- web(action: \"search\", query: \"...\") — single web search\n"
           "\n"
           "## Browser — Controls the user's real Chrome browser\n"
           "Every mutation action (click, type, fill, press, scroll, etc.) returns a page snapshot automatically — "
           "you do NOT need to call read_page after actions. The snapshot shows interactive elements with refs.\n"
           "\n"
           "Actions: navigate, read_page, click, hover, fill, type, select, screenshot, scroll, press, drag, wait, "
           "evaluate, history, find, file_upload, fill_form, browser_batch\n"
           "\n"
           "Batching: browser_batch chains 2+ predictable steps in one round trip. fill_form fills multiple form "
           "fields at once. USE THESE for multi-step sequences.\n"
           "\n"
           "## Rules\n"
           "- read_page FIRST before interacting — see what's on screen\n"
           "- Scroll down to find content below the fold — read_page only shows the viewport\n"
           "- For text inputs: click → press(key: \"ctrl+a\") → type. fill is for dropdowns/checkboxes only\n"
           "- NEVER navigate with search query params (triggers anti-bot). Navigate to the site, find the search box, "
           "type your query\n"
           "- Do NOT click file upload buttons. Use file_upload(ref) instead\n"
           "- After search results appear, extract data from results BEFORE visiting individual pages\n"
           "- When you have enough info, STOP and respond. Don't keep browsing to be thorough\n"
           "- Do NOT retry failing searches with rephrased variations of the same query — vary the approach entirely "
           "or report what you have";
}

nlohmann::json web_input_schema() {
    using nlohmann::json;
    auto prop = [](const char* type, const char* description) {
        return json{{"type", type}, {"description", description}};
    };
    auto array_of = [](const char* item_type, const char* description) {
        return json{{"type", "array"}, {"items", {{"type", item_type}}}, {"description", description}};
    };
    json p = json::object();
    p["resource"] = prop("string", "REQUIRED. The web resource category — determines which actions are available.");
    p["resource"]["enum"] = json::array({"http", "search", "browser", "devtools"});
    p["action"] = prop("string", "The operation to perform on the selected resource.");
    p["action"]["enum"] = json::array(
        {"fetch",     "sanitize",   "search",    "navigate",      "read_page", "click",       "hover",
         "fill",      "type",       "select",    "screenshot",    "scroll",    "press",       "drag",
         "wait",      "evaluate",   "list_tabs", "new_tab",       "close_tab", "history",     "find",
         "file_upload", "fill_form", "browser_batch", "read_console_messages", "read_network_requests",
         "resize_window", "status", "console"});
    p["url"] = prop("string", "URL for HTTP request or browser navigation");
    p["method"] = prop("string", "HTTP method (GET, POST, PUT, DELETE, HEAD, PATCH)");
    p["headers"] = prop("object", "HTTP headers as key-value pairs");
    p["body"] = prop("string", "HTTP request body");
    p["query"] = prop("string",
                      "For search: write ONE short keyword query (≤ ~10 words). Do NOT chain `site:` operators or "
                      "paste lists of domains — search engines reject long queries and return nothing. To dig deeper, "
                      "run a NEW query with different keywords, not more filters. For find: a natural-language "
                      "description of the element(s) to locate.");
    p["queries"] = array_of("string",
                            "For search: MULTIPLE short keyword queries run CONCURRENTLY in one call (max 8). Prefer "
                            "this for research — 3-6 distinct angles on the question (news, technical, comparison, "
                            "recent-year) beat sequential single searches.");
    p["offset"] = prop("integer", "Byte offset for paginated content");
    p["ref"] = prop("string", "Element reference from read_page output (e.g. ref_1, ref_2)");
    p["selector"] = prop("string", "CSS selector for browser operations");
    p["value"] = json{{"type", json::array({"string", "boolean", "number"})},
                      {"description",
                       "Value for fill/select operations. For checkboxes use true/false, for selects use option value "
                       "or text, for other inputs use string/number."}};
    p["text"] = prop("string", "Text to type character by character");
    p["key"] = prop("string", "Key name for press (Enter, Tab, Escape, etc.)");
    p["filter"] = prop("string", "Filter mode for read_page: all (default) or interactive");
    p["filter"]["enum"] = json::array({"all", "interactive"});
    p["click_count"] = prop("integer", "For click: number of clicks (1=single, 2=double, 3=triple). Default 1.");
    p["button"] = prop("string", "For click: mouse button. Default left.");
    p["button"]["enum"] = json::array({"left", "right"});
    p["direction"] = prop("string", "For scroll: up/down/left/right. For history: back/forward.");
    p["direction"]["enum"] = json::array({"up", "down", "left", "right", "back", "forward"});
    p["fields"] = json{
        {"type", "array"},
        {"items",
         {{"type", "object"},
          {"properties", {{"ref", {{"type", "string"}}}, {"value", {{"type", json::array({"string", "boolean", "number"})}}}}},
          {"required", json::array({"ref", "value"})}}},
        {"description",
         "For fill_form: array of fields to fill. Each field: {ref, value}. Text inputs use click+type, "
         "selects/checkboxes use fill."}};
    p["expression"] = prop("string", "JavaScript expression for evaluate");
    p["depth"] = prop("integer", "Max tree depth for read_page (default 15). Use smaller values for large pages.");
    p["maxChars"] = prop("integer", "Max output characters for read_page. Omit for no limit.");
    p["refId"] = prop("string", "Element ref to read subtree from (e.g. ref_3). For read_page only.");
    p["ms"] = prop("integer", "Milliseconds to wait (for wait action, max 10000)");
    p["amount"] = prop("integer", "Scroll amount in ticks (default 3, 100px per tick)");
    p["coordinate"] = array_of("number", "[x, y] coordinates for click/scroll actions (alternative to ref)");
    p["modifiers"] = prop("string", "Modifier keys for click: ctrl, shift, alt, cmd. Combine with + (e.g. ctrl+shift)");
    p["repeat"] = prop("integer", "Number of times to repeat key sequence (for press, default 1, max 100)");
    p["start_coordinate"] = array_of("number", "[x, y] start coordinates for drag action");
    p["chunk_size"] = prop("integer", "Max characters per chunk for sanitize (default 4000)");
    p["onlyErrors"] = prop("boolean", "For read_console_messages: only return error/exception messages (default false)");
    p["clear"] = prop("boolean", "For read_console_messages/read_network_requests: clear after reading (default false)");
    p["pattern"] = prop("string", "For read_console_messages: regex pattern to filter messages");
    p["limit"] = prop("integer", "For read_console_messages/read_network_requests: max results (default 100)");
    p["urlPattern"] = prop("string", "For read_network_requests: URL substring to filter requests");
    p["width"] = prop("number", "For resize_window: target window width in pixels");
    p["height"] = prop("number", "For resize_window: target window height in pixels");
    p["paths"] = array_of("string", "For file_upload: absolute file paths to upload");
    p["force"] = prop("boolean", "For navigate: force navigation past 'Leave site?' dialogs (default false)");
    p["fresh"] = prop("boolean", "For navigate: skip the recently-visited cache and load the page fresh (default false)");
    p["actions"] = json{{"type", "array"},
                        {"items", {{"type", "object"}}},
                        {"description",
                         "For browser_batch: list of actions to execute sequentially in one round trip. Each item is an "
                         "object with 'action' plus that action's normal params. Stops on first error."}};
    return json{{"type", "object"}, {"properties", std::move(p)}, {"required", json::array({"resource", "action"})}};
}

WebTool::WebTool(std::shared_ptr<db::Store> store, std::shared_ptr<browser::BrowserExecutor> browser,
                 WebEventCallback events, WebConfig config)
    : store_(std::move(store)),
      browser_(std::move(browser)),
      events_(std::move(events)),
      config_(std::move(config)),
      redirecting_(make_client(config_, true)),
      plain_(make_client(config_, false)) {}

WebTool::~WebTool() = default;

std::string WebTool::description() const { return web_tool_description(); }
nlohmann::json WebTool::input_schema() const { return web_input_schema(); }

std::optional<std::string> WebTool::call_resource(const nlohmann::json& input) const {
    // As execute() routes the call.
    const std::string action = string_member(input, "action");
    std::string resource = string_member(input, "resource");
    if (resource.empty() && std::find(std::begin(kResources), std::end(kResources), action) != std::end(kResources))
        resource = action;
    if (resource.empty()) resource = std::string(resource_for_action(action));
    if (resource.empty()) return std::nullopt;
    return resource;
}

ResourceKind WebTool::resource_kind(const nlohmann::json& input) const {
    std::string resource = string_member(input, "resource");
    if (resource.empty()) resource = std::string(resource_for_action(string_member(input, "action")));
    return resource == "browser" || resource == "devtools" ? ResourceKind::Browser : ResourceKind::None;
}

const CallRules& WebTool::call_rules() const { return web_call_rules(); }

bool WebTool::is_read_only(const nlohmann::json& input) const {
    const std::string action = string_member(input, "action");
    std::string resource = string_member(input, "resource");
    if (resource.empty()) {
        for (auto r : kResources) {
            if (r == action) resource = action;
        }
    }
    if (resource.empty()) resource = std::string(resource_for_action(action));
    if (resource == "search") return true;
    if (resource == "http") {
        if (action == "sanitize") return true;
        std::string method = string_member(input, "method");
        for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return method.empty() || method == "GET" || method == "HEAD";
    }
    if (resource == "browser" || resource == "devtools") return is_reading_browser_action(action);
    return false;
}

void WebTool::emit(std::string name, nlohmann::json data) const {
    if (events_) events_(std::move(name), std::move(data));
}

std::uint64_t WebTool::unix_now() const {
    if (config_.unix_now) return config_.unix_now();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::chrono::steady_clock::time_point WebTool::steady_now() const {
    return config_.steady_now ? config_.steady_now() : std::chrono::steady_clock::now();
}

namespace {
constexpr std::chrono::seconds kCacheTtl{300};
}

std::optional<CachedResult> WebTool::cache_get(const std::string& scope, const std::string& key) const {
    const auto now = steady_now();
    std::lock_guard lk(cache_mu_);
    auto s = cache_.find(scope);
    if (s == cache_.end()) return std::nullopt;
    auto e = s->second.find(key);
    if (e == s->second.end()) return std::nullopt;
    auto age = now > e->second.stored_at ? now - e->second.stored_at : std::chrono::steady_clock::duration::zero();
    if (age >= kCacheTtl) return std::nullopt;
    return e->second;
}

void WebTool::cache_put(const std::string& scope, const std::string& key, std::string content, std::string visited_by,
                        core::OptionalJson data) const {
    const auto now = steady_now();
    std::lock_guard lk(cache_mu_);
    for (auto s = cache_.begin(); s != cache_.end();) {
        std::erase_if(s->second, [&](const auto& kv) {
            return now > kv.second.stored_at && now - kv.second.stored_at >= kCacheTtl;
        });
        s = s->second.empty() ? cache_.erase(s) : std::next(s);
    }
    cache_[scope][key] = CachedResult{std::move(content), std::move(visited_by), now, std::move(data), false};
}

ToolResult WebTool::execute(const ToolContext& ctx, nlohmann::json input) const {
    auto head = os::read_os_head(input);
    if (!head) return tool_result_error("Failed to parse input: " + head.error().message());
    const DomainInput domain{head->resource, head->action};
    std::string resource = resolve_resource_value(domain, input, kResources);
    if (resource.empty()) resource = std::string(resource_for_action(domain.action));
    if (resource.empty()) return tool_result_error("Resource is required. Available: http, search, browser, devtools");
    const std::string scope = cache_scope(ctx.session_key);
    logger().info("web_tool session scoping", {{"session_id", ctx.session_id}, {"resource", resource}, {"group", scope}});
    if ((resource == "search" || resource == "browser" || resource == "devtools") && browser_) {
        browser_->notify_all("show_indicators", ctx.session_id);
    }
    if (resource == "http") {
        if (!input.is_object() || !input.contains("url") || !input["url"].is_string()) {
            return tool_result_error("Missing required parameter 'url' for fetch action.\nExample: web(action: "
                                     "\"fetch\", url: \"https://example.com\")");
        }
        const std::string url = input["url"].get<std::string>();
        if (string_member(input, "action") == "sanitize") return http_sanitize(*this, input, url);
        return http_fetch(*this, input, url);
    }
    if (resource == "search") return search_action(*this, input, ctx.session_id, scope);
    if (resource == "browser") return browser_resource(*this, input, ctx.session_id, scope);
    if (resource == "devtools") return devtools_resource(*this, input, ctx.session_id);
    return tool_result_error("Resource " + resource + ": not available. Available: http, search, browser, devtools");
}

std::shared_ptr<WebTool> make_web_tool(std::shared_ptr<db::Store> store,
                                       std::shared_ptr<browser::BrowserExecutor> browser, WebEventCallback events,
                                       WebConfig config) {
    return std::make_shared<WebTool>(std::move(store), std::move(browser), std::move(events), std::move(config));
}

}  // namespace orvo::tools::web
