#pragma once
// Internal to src/net: the options of a server-side WebSocket stream, shared
// by the sessions and the fuzz target of the frame reader. Includes Beast;
// never include it from a public header.
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include "net/http_server.h"

namespace orvo::net::detail {

// Server timeouts (idle pings, handshake and close limits) and the largest
// message the peer may send.
template <class WsStream>
void configure_server_websocket(WsStream& ws, const ServerOptions& opts) {
    ws.set_option(boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    ws.read_message_max(opts.ws_max_message_bytes);
}

}  // namespace orvo::net::detail
