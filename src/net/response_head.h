#pragma once
// Internal to src/net: the status line and header block of a whole (not
// streamed) response, written into one buffer in the form Beast gives the
// same message, so that a response leaves in one write with its body.
#include <cstddef>
#include <optional>
#include <string>

#include "net/http_types.h"

namespace orvo::net::detail {

// Appends "HTTP/x.y <status> <reason>\r\n", the response's fields in their
// order ("Content-Length" and "Transfer-Encoding" left out, "Connection"
// only read), the connection field the keep-alive decision calls for,
// "Content-Length: <content_length>" when given, and the blank line. Field
// values lose their surrounding spaces and tabs. `keep` comes in as what
// the request allows; it leaves false when the response asked for
// "Connection: close".
void append_response_head(std::string& out, const Response& resp, unsigned version, bool& keep,
                          std::optional<std::size_t> content_length);

}  // namespace orvo::net::detail
