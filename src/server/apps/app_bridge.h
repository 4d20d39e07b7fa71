#pragma once
// The bridge from an app's page to its sidecar: any request to
// /api/v1/apps/{agent_id}/api/{*path} becomes one HandleRequest call on the
// app's socket, and the sidecar's answer the HTTP answer. A stopped app is
// started first (once, however many requests ask at the same time); a
// disabled one is refused (409 "app is disabled") and stays stopped.
// Credentials the browser attaches (Cookie, Authorization,
// Proxy-Authorization) are not forwarded; Set-Cookie and connection-level
// headers in the answer are dropped.
//
//   return app_sidecar_api(bridge, req);   // req's "agent_id" and "path" parameters
#include <cstddef>
#include <memory>

#include "net/http_types.h"

namespace orvo::server {
class ApiHandlers;
}

namespace orvo::server::apps {

class AppLifecycle;

// Largest request body the bridge forwards.
inline constexpr std::size_t kMaxBridgeBodyBytes = 10'485'760;

struct AppBridge {
    std::shared_ptr<AppLifecycle> lifecycle;  // its registry and store too
};

net::Response app_sidecar_api(const AppBridge& bridge, const net::Request& req);

// Binds the bridge to its route ("app_api_proxy"); without a lifecycle the
// route keeps its "not implemented" answer.
void register_app_bridge_handler(std::shared_ptr<AppLifecycle> lifecycle, ApiHandlers& api);

}  // namespace orvo::server::apps
