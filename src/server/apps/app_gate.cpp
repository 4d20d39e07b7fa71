/*
 * Decides whether a request comes from a running app and whether that app's grants allow what it
 * asks. authenticate_app finds the app in the registry and compares tokens; the permission checks
 * build a "kind:value" text and match it against the app's permissions. Refusals are finished
 * plain-text responses, 401 for identity and 403 for permission, for the caller to return.
 */
#include "server/apps/app_gate.h"

#include "core/hash.h"
#include "server/apps/app_registry.h"

namespace orvo::server::apps {

namespace {

constexpr std::string_view kBearer = "Bearer ";

net::Response plain(int status, std::string_view text) {
    return net::Response::text(status, std::string(text), "text/plain; charset=utf-8");
}

bool usable_header_value(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

}  // namespace

std::expected<std::shared_ptr<AppRuntime>, net::Response> authenticate_app(const AppRegistry& registry,
                                                                           std::string_view app_id,
                                                                           const net::Headers& headers) {
    auto value = headers.get("authorization");
    // The prefix is matched exactly, so "bearer abc" is answered as a missing header, as is a
    // value holding control or non-ASCII bytes.
    if (!value || !usable_header_value(*value) || !value->starts_with(kBearer)) {
        return std::unexpected(plain(401, "missing Authorization: Bearer <token>"));
    }
    auto presented = value->substr(kBearer.size());
    auto app = registry.find(app_id);
    if (!app) return std::unexpected(plain(401, "app not running"));
    const std::string token = app->token();
    // The empty test is needed because an app without a token would otherwise match "Bearer " with
    // nothing after it.
    if (token.empty() || !core::constant_time_equal(token, presented)) {
        return std::unexpected(plain(401, "invalid app token"));
    }
    return app;
}

bool grants_cover(const std::vector<std::string>& grants, std::string_view asked) {
    // Without a colon, find returns npos and the kind is the whole text.
    const auto colon = asked.find(':');
    const std::string_view kind = asked.substr(0, colon);
    for (const auto& g : grants) {
        if (g == asked) return true;
        // The length makes the match exact: "network" has 7 characters, so only a grant of 9,
        // "network:*", can pass.
        if (g.size() == kind.size() + 2 && g.starts_with(kind) &&
            std::string_view(g).substr(kind.size()) == ":*") {
            return true;
        }
        // A grant ending in ':' is a prefix: "subagent:team:" covers "subagent:team:a" but not
        // "subagent:team".
        if (!g.empty() && g.back() == ':' && g.size() <= asked.size() && asked.starts_with(g)) return true;
    }
    return false;
}

bool app_has_permission(const AppRuntime& app, std::string_view asked) { return grants_cover(app.permissions(), asked); }

bool app_may_reach_host(const AppRuntime& app, std::string_view host, HostKind kind) {
    const std::string asked = "network:" + std::string(host);
    switch (kind) {
        case HostKind::public_host: return app_has_permission(app, asked);
        case HostKind::private_host: {
            // Compares directly instead of calling app_has_permission, which would let "network:*"
            // open private hosts.
            for (const auto& g : app.permissions()) {
                if (g == asked) return true;
            }
            return false;
        }
        case HostKind::machine_local:
        case HostKind::server_itself: return false;
    }
    // Reached only by a value outside the enumerators, and it denies.
    return false;
}

net::Response permission_refusal(std::string_view permission) {
    return plain(403, "app lacks permission: " + std::string(permission));
}

std::optional<net::Response> check_app_permission(const AppRegistry& registry, std::string_view app_id,
                                                  std::string_view target) {
    // Settled before the registry is asked, so an app's own agent needs neither a grant nor a
    // registry entry; for other targets an app that is not found gets the 403.
    if (target == app_id) return std::nullopt;
    const std::string asked = "subagent:" + std::string(target);
    auto app = registry.find(app_id);
    if (!app || !app_has_permission(*app, asked)) return permission_refusal(asked);
    return std::nullopt;
}

}  // namespace orvo::server::apps
