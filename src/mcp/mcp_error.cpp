/*
 * Renders an error for display by putting a prefix chosen by kind before the message; Other leaves
 * the switch and gives the bare message, without status or unreachable.
 */
#include "mcp/mcp_error.h"

namespace orvo::mcp {

std::string McpError::to_string() const {
    switch (kind) {
        case Kind::Http: return "HTTP error: " + message;
        case Kind::Io: return "IO error: " + message;
        case Kind::Json: return "JSON error: " + message;
        case Kind::Crypto: return "crypto error: " + message;
        case Kind::NotFound: return "not found: " + message;
        case Kind::Auth: return "auth error: " + message;
        case Kind::Other: break;
    }
    return message;
}

}  // namespace orvo::mcp
