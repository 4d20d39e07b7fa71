#pragma once
// Internal to src/net: the options of a server-side WebSocket stream and the
// check of a message read, shared by the sessions and the fuzz target of the
// frame reader. Includes Beast;
// never include it from a public header.
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <string_view>

#include "core/utf8.h"
#include "net/http_server.h"

namespace orvo::net::detail {

// Server timeouts (idle pings, handshake and close limits) and the largest
// message the peer may send: the route's own limit, else the server's.
template <class WsStream>
void configure_server_websocket(WsStream& ws, const ServerOptions& opts, std::size_t route_max_message_bytes = 0) {
    ws.set_option(boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    ws.read_message_max(route_max_message_bytes != 0 ? route_max_message_bytes : opts.ws_max_message_bytes);
}

// Beast checks the UTF-8 of a text message as its frames arrive, but when
// the last frame is empty it misses a character cut off at the end of the
// message. Everything before that character was checked, so the last
// character is all that needs looking at.
inline bool text_ends_on_whole_char(std::string_view text) {
    std::size_t i = text.size();
    std::size_t continuation = 0;
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i == 0) return continuation == 0;
    return core::is_valid_utf8(text.substr(i - 1));
}

}  // namespace orvo::net::detail
