#pragma once
// The layers around whole routers: who may talk to the server (Host and
// Origin), the cross-origin policy, the security and API answer headers, and
// request logging.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/middleware.h"
#include "server/http/origin_policy.h"

namespace orvo::server {

// Whether a Host header names this machine: localhost, 127.0.0.1, [::1] or
// `app_domain`, with an optional numeric port; letter case ignored.
bool host_allowed(std::string_view host, std::string_view app_domain);

// Refuses a request whose Host names another machine (421) and one whose
// Origin the policy does not trust (403), both with {"error": ...}. The
// Host may be this machine, the policy's App domain, or `bind_host`, the
// address the listener was configured with, unless that is a wildcard.
Stage front_door(OriginPolicy policy, std::string bind_host = {});

// Whether front_door(policy, bind_host) refuses the request itself.
std::function<bool(const net::Request&)> front_door_refuses(OriginPolicy policy, std::string bind_host = {});

// The server-wide cross-origin policy: preflights answered here, trusted
// origins echoed with credentials.
Stage cors_layer(OriginPolicy policy);
// The permissive policy of the app routes: access-control-allow-origin "*".
net::Response app_cors_stage(net::Request& req, const NextFn& next);
// Permissions, transport and framing headers on every answer.
net::Response security_headers(net::Request& req, const NextFn& next);
// No caching and a content security policy on every API answer. Served
// files may be framed by the server's own pages (`port` is the port it is
// configured with); pages and scripts among them run sandboxed, never as
// the application's origin. The cloud file route keeps its own caching; an
// app's interface files get no policy, as on the top-level app route.
net::Response api_response_headers(net::Request& req, const NextFn& next, std::uint16_t port);

// One span "http" per request (method, uri): debug events when it starts
// and finishes, an error "request failed" for a 5xx answer. Like every
// request log line, they show the target without its query values
// (loggable_target, request_log_text.h).
net::Response request_logging(net::Request& req, const NextFn& next);
// "Status code: 500 Internal Server Error"; a code without a standard
// phrase is followed by "<unknown status code>".
std::string status_code_text(int status);

}  // namespace orvo::server
