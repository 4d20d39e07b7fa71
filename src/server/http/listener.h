#pragma once
// The local server's listening socket: the early port check, the loopback
// rule, the bind, and the same-user check of every accepted connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "types/error.h"

namespace orvo::config {
struct Config;
}

namespace orvo::server {

// `Host`, a colon and `Port`: "127.0.0.1:27895".
std::string listen_address(const config::Config& config);

// Exactly "127.0.0.1", "localhost" or "::1".
bool is_loopback_host(std::string_view host);

// Binds a throw-away listener on each address `host` resolves to, closing
// it at once; PortInUse when none can be bound, whose cause tells another
// program listening there from a connection still holding the port.
types::Result<void> check_port_free(const std::string& host, std::uint16_t port);

// Refuses a host that is not loopback unless ORVO_ALLOW_REMOTE is exactly
// "true"; an allowed remote host is announced on `warnings` (standard error),
// with a second warning when the process has no MCP API key (start-up
// always takes one, so it stays silent).
types::Result<void> check_host_allowed(const config::Config& config, std::ostream& warnings);

// Whether a connection may be served: on a loopback listener only from a
// process of this user; on an allowed remote listener, a loopback peer of
// another user is still refused.
bool accept_peer(const net::PeerInfo& peer, bool remote_allowed);

// Builds the router anew for each attempt (a failed server consumes it).
using RouterFactory = std::function<net::Router()>;

// Resolves `host` and starts the server on the first address that binds;
// the `Server` error "failed to bind: {}" otherwise.
types::Result<std::unique_ptr<net::HttpServer>> bind_listener(const std::string& host, std::uint16_t port,
                                                              const RouterFactory& make_router,
                                                              bool remote_allowed);

}  // namespace orvo::server
