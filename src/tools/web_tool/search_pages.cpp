// The search tiers that reach outside services: the user's own search keys
// and the scraped result pages of DuckDuckGo and Brave.
#include <nlohmann/json.hpp>

#include <map>

#include "core/text.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "net/url.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_internal.h"

namespace orvo::tools::web {
namespace {

constexpr std::size_t kResultLimit = 10;

constexpr std::string_view kSkippedLinkHosts[] = {
    "google.com",  "bing.com",      "duckduckgo.com", "brave.com",   "microsoft.com", "facebook.com",
    "twitter.com", "x.com",         "instagram.com",  "linkedin.com", "youtube.com",  "tiktok.com"};

std::optional<std::string> string_at(const nlohmann::json& item, const char* name) {
    auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<WebSearchResult> read_item(const nlohmann::json& item, const char* title, const char* url,
                                         const char* snippet) {
    if (!item.is_object()) return std::nullopt;
    auto t = string_at(item, title);
    auto u = string_at(item, url);
    if (!t || !u) return std::nullopt;
    return WebSearchResult{*t, *u, string_at(item, snippet).value_or("")};
}

std::string host_of(const std::string& url) {
    auto p = net::parse_url(url);
    return p ? core::ascii_lowercase(p->host) : std::string();
}

bool is_or_under(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    for (auto w : core::split_unicode_whitespace(text)) {
        if (!out.empty()) out += ' ';
        out.append(w);
    }
    return out;
}

int hex(char c) { return core::hex_digit_value(c); }

std::string percent_decode_bytes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<WebSearchResult> read_gateway_search_result(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    auto u = string_at(item, "url");
    if (!u) return std::nullopt;
    return WebSearchResult{string_at(item, "title").value_or(*u), *u, string_at(item, "snippet").value_or("")};
}

std::expected<std::vector<WebSearchResult>, std::string> byok_search(const WebTool& tool, std::string_view provider,
                                                                     const std::string& key, const std::string& query,
                                                                     const std::string& metadata) {
    const auto& c = tool.config();
    const std::string q = encode_query_component(query);
    net::HttpRequest req;
    std::string label;
    if (provider == "search-brave") {
        req = net::HttpRequest::get(c.brave_api_url + "/res/v1/web/search?q=" + q + "&count=10");
        req.headers.set("X-Subscription-Token", key);
        req.headers.set("Accept", "application/json");
        label = "Brave API returned status ";
    } else if (provider == "search-tavily") {
        req = net::HttpRequest::post_json(c.tavily_url + "/search",
                                          nlohmann::json{{"api_key", key}, {"query", query}, {"max_results", 10}}.dump());
        label = "Tavily API returned status ";
    } else if (provider == "search-serpapi") {
        req = net::HttpRequest::get(c.serpapi_url + "/search.json?api_key=" + encode_query_component(key) + "&q=" + q +
                                    "&num=10");
        label = "SerpAPI returned status ";
    } else if (provider == "search-google") {
        auto meta = nlohmann::json::parse(metadata, nullptr, false);
        if (meta.is_discarded() || !meta.is_object() || !meta.contains("cx") || !meta["cx"].is_string()) {
            return std::unexpected("Google CSE requires 'cx' in metadata");
        }
        req = net::HttpRequest::get(c.google_url + "/customsearch/v1?key=" + encode_query_component(key) +
                                    "&cx=" + encode_query_component(meta["cx"].get<std::string>()) + "&q=" + q);
        label = "Google CSE API returned status ";
    } else {
        return std::unexpected("unknown search provider: " + std::string(provider));
    }
    // Keys travel to their own service only: no redirect is followed.
    req.follow_redirects = false;
    req.max_body_bytes = kServiceBodyCap;
    auto r = tool.redirecting_client().send(req);
    if (!r) return std::unexpected(r.error().message);  // the client's text names no URL
    if (!r->ok()) return std::unexpected(label + status_with_reason(r->status));
    if (r->body_truncated) return std::unexpected("response body exceeds " + std::to_string(kServiceBodyCap) + " bytes");
    auto answer = nlohmann::json::parse(r->body, nullptr, false);
    if (answer.is_discarded()) return std::unexpected("error decoding response body: invalid JSON");
    std::vector<WebSearchResult> out;
    if (!answer.is_object()) return out;
    const nlohmann::json* items = nullptr;
    if (provider == "search-brave") {
        auto web = answer.find("web");
        if (web == answer.end() || !web->is_object()) return out;
        auto res = web->find("results");
        if (res != web->end()) items = &*res;
    } else {
        const char* name = provider == "search-tavily" ? "results" : provider == "search-serpapi" ? "organic_results" : "items";
        auto res = answer.find(name);
        if (res != answer.end()) items = &*res;
    }
    if (!items || !items->is_array()) return out;
    for (const auto& item : *items) {
        if (out.size() >= kResultLimit) break;
        std::optional<WebSearchResult> r2;
        if (provider == "search-brave") {
            r2 = read_item(item, "title", "url", "description");
        } else if (provider == "search-tavily") {
            r2 = read_item(item, "title", "url", "content");
        } else {
            r2 = read_item(item, "title", "link", "snippet");
        }
        if (r2) out.push_back(std::move(*r2));
    }
    return out;
}

std::string normalize_snippet(std::string_view text) {
    std::string s = collapse_whitespace(text);
    if (s.size() <= 600) return s;
    return cut_to_bytes(s, 600);
}

std::vector<WebSearchResult> parse_search_result_links(std::string_view page, std::string_view own_host) {
    std::vector<WebSearchResult> list;
    std::map<std::string, std::size_t> index;
    std::size_t pos = page.find("<a ");
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + 3;
        const std::size_t next = page.find("<a ", start);
        std::string_view piece = page.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        pos = next;
        auto gt = piece.find('>');
        if (gt == std::string_view::npos) continue;
        std::string_view tag = piece.substr(0, gt);
        std::string_view rest = piece.substr(gt + 1);
        auto opener = tag.find("href=\"");
        if (opener == std::string_view::npos) continue;
        auto close = tag.find('"', opener + 6);
        if (close == std::string_view::npos) continue;
        std::string href(tag.substr(opener + 6, close - opener - 6));
        for (auto a = href.find("&amp;"); a != std::string::npos; a = href.find("&amp;", a + 1)) href.replace(a, 5, "&");
        std::string url = href;
        if (auto u = href.find("uddg="); u != std::string::npos) {
            std::string_view enc = std::string_view(href).substr(u + 5);
            enc = enc.substr(0, enc.find('&'));
            std::string decoded = percent_decode_bytes(enc);
            if (core::is_valid_utf8(decoded)) url = std::move(decoded);
        }
        if (url.size() < 2) continue;
        if (url.starts_with("//")) url = "https://" + url.substr(2);
        if (url.size() < 4 || !url.starts_with("http")) continue;
        std::string host;
        if (auto s = url.find("://"); s != std::string::npos) {
            std::string_view after = std::string_view(url).substr(s + 3);
            after = after.substr(0, after.find("://"));
            after = after.substr(0, after.find('/'));
            while (after.starts_with("www.")) after.remove_prefix(4);
            host = core::ascii_lowercase(after);
        }
        if (host.empty()) continue;
        if (is_or_under(host, own_host)) continue;
        bool skipped = false;
        for (auto h : kSkippedLinkHosts) skipped = skipped || is_or_under(host, h);
        if (skipped) continue;
        auto end_a = rest.find("</a>");
        std::string title = collapse_whitespace(html_to_text(rest.substr(0, end_a)));
        std::string key = url.substr(0, url.find_first_of("?#"));
        while (!key.empty() && key.back() == '/') key.pop_back();
        key = core::ascii_lowercase(key);
        if (auto it = index.find(key); it != index.end()) {
            auto& e = list[it->second];
            if (core::split_unicode_whitespace(title).size() >= 5 && title.size() > e.title.size() &&
                title.size() > e.snippet.size()) {
                e.snippet = normalize_snippet(title);
            }
            continue;
        }
        if (title.size() < 3 || title.size() > 300 || list.size() >= kResultLimit) continue;
        std::string snippet;
        if (end_a != std::string_view::npos) {
            std::string_view after = rest.substr(end_a + 4);
            snippet = normalize_snippet(html_to_text(after.substr(0, after.find("</a>"))));
        }
        index.emplace(key, list.size());
        list.push_back({std::move(title), std::move(url), std::move(snippet)});
    }
    return list;
}

std::expected<std::string, std::string> fetch_search_page(const WebTool& tool, const std::string& url) {
    net::HttpRequest req = net::HttpRequest::get(url);
    req.timeout = tool.config().search_page_timeout;
    req.max_body_bytes = kServiceBodyCap;
    auto r = tool.redirecting_client().send(req);
    if (!r) {
        if (r.error().kind == net::HttpError::Kind::Timeout) {
            return std::unexpected("timed out after " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                      tool.config().search_page_timeout)
                                                      .count()) +
                                   "s");
        }
        return std::unexpected(r.error().message);
    }
    return core::to_utf8_lossy(r->body);
}

std::string ddg_page_url(const WebTool& tool, std::string_view query) {
    return tool.config().ddg_url + "/html/?q=" + encode_query_component(query);
}

std::string ddg_own_host(const WebTool& tool) {
    std::string host = host_of(tool.config().ddg_url);
    if (host.starts_with("html.")) host = host.substr(5);
    return host;
}

std::string brave_own_host(const WebTool& tool) { return host_of(tool.config().brave_url); }

ToolResult brave_scrape(const WebTool& tool, const std::string& query) {
    auto page = fetch_search_page(tool, tool.config().brave_url + "/search?q=" + encode_query_component(query));
    if (!page) {
        return tool_result_error("Web search failed: all search engines unreachable (Brave: " + page.error() +
                                 "). Connect the Orvo Chrome extension or configure a search API key for reliable "
                                 "results.");
    }
    return format_search_results(query, parse_search_result_links(*page, brave_own_host(tool)), "brave-scrape");
}

}  // namespace orvo::tools::web
