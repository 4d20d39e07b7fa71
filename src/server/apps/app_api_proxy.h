#pragma once
// The app HTTP proxy: sends the request an app describes to a host its
// grants cover, and hands back the target's answer as
// {"body", "headers", "status"}.
//
// Only http and https; the URL is parsed once by the client's own parser
// and its host named in the permission "network:<host>" (lower case, an
// IPv6 literal in brackets, never a port). The host's addresses are
// resolved and checked before any connection and the connection pinned to
// them: a loopback or private address needs a grant naming the host
// exactly, this server's own port is never reached. Every redirect hop (at
// most 10) is checked the same way; a hop the app may not take is not
// followed and its answer is the target's answer; Authorization, Cookie and
// Proxy-Authorization are dropped when the host changes. 10 s to connect,
// 120 s for the whole call, 16 MiB of answer body.
#include <cstdint>
#include <string_view>

#include "net/http_types.h"
#include "server/apps/app_api_proxy_request.h"

namespace orvo::server::apps {

class AppRuntime;

struct ProxyLimits {
    std::uint16_t server_port = 27895;  // this server's own port: never a target on this machine
    // Loopback, unspecified and link-local targets are never reached,
    // whatever the app's grants; tests whose peers listen on loopback let
    // 127/8 and ::1 count as private (an exact grant reaches them).
    bool loopback_reachable = false;
};

// The answer to the app: 200 with the JSON object, or a plain-text refusal
// (400 "invalid URL", 403 "app lacks permission: network:<host>", the
// ask's own refusal, 502 "proxy error: ...").
net::Response send_proxy_request(const AppRuntime& app, std::string_view agent_id, ProxyAsk ask,
                                 const ProxyLimits& limits);

}  // namespace orvo::server::apps
