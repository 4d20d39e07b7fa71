#pragma once
// The one error of the MCP client: seven kinds, each with its display text.
// An HTTP answer outside 2xx keeps its status, so callers test the number
// (a 401 renews the token) instead of searching the text.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::mcp {

struct McpError {
    enum class Kind { Http, Io, Json, Crypto, NotFound, Auth, Other };
    Kind kind = Kind::Other;
    std::string message;
    // The HTTP status of the answer that failed the exchange, when there was one.
    std::optional<int> status;
    // Http: the server could not be reached at all (refused, reset, no such
    // host, TLS), as opposed to a slow answer.
    bool unreachable = false;

    static McpError http(std::string m) { return {Kind::Http, std::move(m), std::nullopt}; }
    static McpError io(std::string m) { return {Kind::Io, std::move(m), std::nullopt}; }
    static McpError json(std::string m) { return {Kind::Json, std::move(m), std::nullopt}; }
    static McpError crypto(std::string m) { return {Kind::Crypto, std::move(m), std::nullopt}; }
    static McpError not_found(std::string m) { return {Kind::NotFound, std::move(m), std::nullopt}; }
    static McpError auth(std::string m) { return {Kind::Auth, std::move(m), std::nullopt}; }
    static McpError other(std::string m) { return {Kind::Other, std::move(m), std::nullopt}; }

    // "HTTP error: {}", "IO error: {}", "JSON error: {}", "crypto error: {}",
    // "not found: {}", "auth error: {}", or the text alone.
    std::string to_string() const;
    bool is_unauthorized() const { return status && *status == 401; }
};

}  // namespace orvo::mcp
