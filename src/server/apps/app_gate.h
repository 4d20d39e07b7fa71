#pragma once
// The app API gate: whether a request comes from the running app its route
// names (its launch token as a bearer token) and whether that app was
// granted what it asks for (the permissions of its manifest).
//
//   auto app = authenticate_app(registry, agent_id, req.headers);
//   if (!app) return std::move(app.error());           // 401, plain text
//   if (!app_may_reach_host(**app, host, reach)) return permission_refusal("network:" + host);
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace orvo::server::apps {

class AppRegistry;
class AppRuntime;

// The running app named `app_id` when the first Authorization header is
// "Bearer " followed by its token (compared in constant time); otherwise a
// 401 plain-text refusal: "missing Authorization: Bearer <token>",
// "app not running" or "invalid app token".
std::expected<std::shared_ptr<AppRuntime>, net::Response> authenticate_app(const AppRegistry& registry,
                                                                           std::string_view app_id,
                                                                           const net::Headers& headers);

// Whether one of `grants` covers `asked` ("kind:value"): the same text, the
// kind followed by ":*", or a grant ending in ":" that begins it. Exact and
// case-sensitive; an empty grant covers nothing.
bool grants_cover(const std::vector<std::string>& grants, std::string_view asked);
bool app_has_permission(const AppRuntime& app, std::string_view asked);

// What a network target is, as far as grants go.
enum class HostKind {
    public_host,   // reachable with "network:<host>", "network:*" or "network:"
    private_host,  // private networks, multicast, reserved...: only a grant naming it exactly
    machine_local,  // loopback, unspecified or link-local (cloud metadata among them): never
    server_itself  // this server's own port on this machine: never
};
bool app_may_reach_host(const AppRuntime& app, std::string_view host, HostKind kind);

// 403 "app lacks permission: <permission>", plain text.
net::Response permission_refusal(std::string_view permission);

// The sub-agent rule: an app may always run its own agent; any other needs
// "subagent:<target>". None when allowed, else the 403 refusal.
std::optional<net::Response> check_app_permission(const AppRegistry& registry, std::string_view app_id,
                                                  std::string_view target);

}  // namespace orvo::server::apps
