#pragma once
// The layers around whole routers: who may talk to the server (Host and
// Origin), the cross-origin policy, the security and API answer headers, and
// request logging.
#include <optional>
#include <string>
#include <string_view>

#include "server/http/middleware.h"

namespace orvo::server {

// The scheme and host under which the desktop window shell serves its own pages.
inline constexpr std::string_view kShellPageScheme = "orvo";
inline constexpr std::string_view kShellPageHost = "localhost";
// The scheme of installed apps' pages shown by the window shell.
inline constexpr std::string_view kAppPageScheme = "orvoapp";

// The WebSocket origin rule: no Origin is the user's own program (trusted);
// otherwise http, https or the shell's scheme with the host localhost,
// 127.0.0.1, [::1] or the shell's host, any port. A value with bytes outside
// visible ASCII is not trusted.
bool is_trusted_origin(std::optional<std::string_view> origin);
// The cross-origin policy's exact list, and any page of an installed app.
bool origin_allowed(std::string_view origin);

// Whether a Host header names this machine: localhost, 127.0.0.1, [::1] or
// `app_domain`, with an optional numeric port; letter case ignored.
bool host_allowed(std::string_view host, std::string_view app_domain);

// Refuses a request whose Host names another machine (421) and one whose
// Origin is present but not trusted (403), both with {"error": ...}.
// `app_domain` is the configured App domain; `bind_host` the address the
// listener was configured with, also accepted as a Host name unless it is a
// wildcard address.
Stage front_door(std::string app_domain, std::string bind_host = {});

// The server-wide cross-origin policy: preflights answered here, allowed
// origins echoed with credentials.
net::Response cors_layer(net::Request& req, const NextFn& next);
// The permissive policy of the app routes: access-control-allow-origin "*".
net::Response app_cors_stage(net::Request& req, const NextFn& next);
// Permissions, transport and framing headers on every answer.
net::Response security_headers(net::Request& req, const NextFn& next);
// No caching and a content security policy on every API answer.
net::Response api_response_headers(net::Request& req, const NextFn& next);

// One span "http" per request (method, uri): debug events when it starts
// and finishes, an error "request failed" for a 5xx answer.
net::Response request_logging(net::Request& req, const NextFn& next);
// "Status code: 500 Internal Server Error"; a code without a standard
// phrase is followed by "<unknown status code>".
std::string status_code_text(int status);

}  // namespace orvo::server
