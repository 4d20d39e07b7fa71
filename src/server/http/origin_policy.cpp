#include "server/http/origin_policy.h"

#include <charconv>
#include <span>
#include <utility>

#include "net/http_types.h"

namespace orvo::server {

namespace {

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c <= 0x20 || c > 0x7e) return false;
    }
    return true;
}

bool is_loopback_name(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// "host" or "host:port" after the scheme: whether it names `host` at `port`;
// an absent port (the scheme's default) counts when `bare` allows it.
bool names(std::string_view authority, std::string_view host, std::uint16_t port, bool bare) {
    if (!authority.starts_with(host)) return false;
    auto rest = authority.substr(host.size());
    if (rest.empty()) return bare;
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
    rest.remove_prefix(1);
    if (rest.front() == '0') return false;  // browsers never write a port with leading zeros
    unsigned value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return ec == std::errc() && end == rest.data() + rest.size() && value == port;
}

bool own_page(std::string_view origin, std::uint16_t port) {
    if (!origin.starts_with("http://")) return false;
    auto authority = origin.substr(7);
    return names(authority, "localhost", port, port == 80) || names(authority, "127.0.0.1", port, port == 80);
}

// An app's id as a route or an app page's origin names it: one path
// segment, and not a dot segment.
bool is_app_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

// The path below one app's route prefix has no dot segment that could lead
// out of it (the router refuses the decoded ones as well).
bool plain_app_path(std::string_view rest) {
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        if (seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

bool app_domain_page(std::string_view origin, const OriginPolicy& policy) {
    if (policy.app_domain.empty() || is_loopback_name(policy.app_domain)) return false;
    // Without a port it is the page of a front server (a reverse proxy) for this one.
    if (origin.starts_with("http://")) return names(origin.substr(7), policy.app_domain, policy.port, true);
    if (origin.starts_with("https://")) return names(origin.substr(8), policy.app_domain, policy.port, true);
    return false;
}

// A sandboxed app page ("null"): the app script, the apps' interface files
// (a module script of the page is fetched with its origin), and of the API
// only the routes that take an app's token.
bool opaque_origin_may_reach(std::string_view path) {
    if (path == kAppScriptPath) return true;
    static constexpr std::string_view api_routes[] = {"storage", "http/proxy", "ravik/", "agents/", "ui/"};
    static constexpr std::string_view ui_routes[] = {"ui/"};
    struct Base {
        std::string_view prefix;
        std::span<const std::string_view> routes;
    };
    static constexpr Base bases[] = {{"/api/v1/apps/", api_routes}, {"/apps/", ui_routes}};
    for (const auto& [base, routes] : bases) {
        if (!path.starts_with(base)) continue;
        auto rest = path.substr(base.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        if (!is_app_id(rest.substr(0, slash))) return false;
        rest.remove_prefix(slash + 1);
        if (!plain_app_path(rest)) return false;
        for (std::string_view route : routes) {
            if (rest.starts_with(route) &&
                (route.ends_with('/') || rest.size() == route.size() || rest[route.size()] == '/'))
                return true;
        }
        return false;
    }
    return false;
}

}  // namespace

bool is_trusted_origin(const OriginPolicy& policy, std::optional<std::string_view> origin) {
    if (!origin) return true;
    if (origin->empty() || !visible_ascii(*origin)) return false;
    if (own_page(*origin, policy.port) || app_domain_page(*origin, policy)) return true;
    return policy.dev_origins && (own_page(*origin, kDevServerPort) || own_page(*origin, kPreviewServerPort));
}

std::optional<std::string_view> app_page_id(std::string_view origin) {
    constexpr std::string_view prefix = "orvoapp://";
    static_assert(prefix.substr(0, prefix.size() - 3) == kAppPageScheme);
    if (!origin.starts_with(prefix) || !visible_ascii(origin)) return std::nullopt;
    auto host = origin.substr(prefix.size());
    if (!is_app_id(host)) return std::nullopt;
    return host;
}

bool fetch_site_may_reach(std::optional<std::string_view> fetch_site, std::string_view raw_path) {
    if (!fetch_site || (*fetch_site != "cross-site" && *fetch_site != "same-site")) return true;
    // The router matches the decoded path (the query is not part of it): so
    // does this rule.
    const std::string decoded = net::percent_decode(raw_path);
    const std::string_view path = decoded;
    static constexpr std::string_view exact[] = {"/api/v1/orvoai/open", "/api/v1/orvoai/oauth/start",
                                                 "/api/v1/update/check"};
    for (auto e : exact)
        if (path.starts_with(e) && (path.size() == e.size() || path[e.size()] == '/')) return false;
    if (path.starts_with("/api/v1/agent/voice-sample/")) return false;
    // /api/v1/integrations/{id}/oauth-url starts a sign-in of an integration.
    constexpr std::string_view integrations = "/api/v1/integrations/";
    return !(path.starts_with(integrations) && path.substr(integrations.size()).ends_with("/oauth-url"));
}

bool origin_may_reach(const OriginPolicy& policy, std::optional<std::string_view> origin, std::string_view path) {
    if (is_trusted_origin(policy, origin)) return true;
    if (origin == "null") return opaque_origin_may_reach(path);
    auto app = origin ? app_page_id(*origin) : std::nullopt;
    if (!app) return false;
    if (path == kAppScriptPath) return true;
    if (path.starts_with("/ws/app/") && path.substr(8) == *app) return true;
    // The app's API under /api/v1 and its interface files at the top level.
    for (auto [base, below] : {std::pair<std::string_view, std::string_view>{"/api/v1/apps/", ""}, {"/apps/", "ui/"}}) {
        if (!path.starts_with(base)) continue;
        auto rest = path.substr(base.size());
        if (rest.starts_with(*app) && rest.substr(app->size()).starts_with('/')) {
            rest.remove_prefix(app->size() + 1);
            return rest.starts_with(below) && plain_app_path(rest);
        }
    }
    return false;
}

}  // namespace orvo::server
