/*
 * Sets a parser's limits, maps a failed read to a response status and turns a parsed message into
 * the handler's Request.
 */
#include "net/request_head.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace orvo::net::detail {

namespace http = boost::beast::http;

void limit_request_parser(RequestParser& parser, const ServerOptions& opts) {
    parser.header_limit(static_cast<std::uint32_t>(opts.max_header_bytes));
    parser.body_limit(opts.max_body_bytes);
}

int read_failure_status(const boost::beast::error_code& ec) {
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
    // The limits and the end-of-stream cases are sorted out above, so what remains of Beast's HTTP
    // error category is answered as a malformed message; socket errors and timeouts have other
    // categories and give 0.
    if (&ec.category() == &http::make_error_code(http::error::bad_target).category()) return 400;
    return 0;
}

Request request_from_message(RequestMessage& msg, bool& upgrade) {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        req.query = req.target.substr(q + 1);
        req.query_params = parse_query(req.query);
    }
    for (const auto& f : msg) req.headers.add(f.name_string(), f.value());
    req.http_version = msg.version() == 10 ? 10 : 11;
    upgrade = boost::beast::websocket::is_upgrade(msg);
    // With an upgrade the body stays in `msg`, which the caller still holds.
    if (!upgrade) req.body = std::move(msg.body());
    return req;
}

}  // namespace orvo::net::detail
