#pragma once
// Internal to src/net: reading a request the way the HTTP sessions do. The
// fuzz target of the request head goes through these same steps, so Beast's
// parser is exercised as the server configures it. Includes Beast; never
// include it from a public header.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/http_server.h"
#include "net/http_types.h"

namespace orvo::net::detail {

using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The server's header and body limits on a fresh parser.
void limit_request_parser(RequestParser& parser, const ServerOptions& opts);

// What a failed read answers before the connection closes: 413 for a body
// over the limit, 431 for a header block over it, 400 for a malformed
// request; 0 when the connection just closes (the peer left, reset or timed
// out, or the message was cut short).
int read_failure_status(const boost::beast::error_code& ec);

// The handler's view of a parsed message: method, target, the path and raw
// query split at the first '?' (the query also decoded), the header fields
// in arrival order and the version (10 or 11). The body is moved out unless
// the message asks for a WebSocket upgrade, which `upgrade` then says.
Request request_from_message(RequestMessage& msg, bool& upgrade);

}  // namespace orvo::net::detail
