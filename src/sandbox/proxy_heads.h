#pragma once
// The two request readers of the filtering proxies: the head of an HTTP
// proxy request (CONNECT or a plain request) and the SOCKS5 greeting and
// CONNECT request. Pure functions over the bytes that arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::sandbox {

inline constexpr std::string_view kHttpBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view kHttpBlocked =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Proxy-Error: blocked-by-allowlist\r\n\r\n"
    "Connection blocked by network allowlist";
inline constexpr std::string_view kHttpBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
inline constexpr std::string_view kHttpTunnelReady = "HTTP/1.1 200 Connection Established\r\n\r\n";

enum class HttpHeadKind { BadRequest, Connect, Forward };

struct HttpProxyHead {
    HttpHeadKind kind = HttpHeadKind::BadRequest;
    std::string host;
    std::uint16_t port = 0;
    // CONNECT: where the bytes after the head begin (the end of the first
    // "\r\n\r\n"), or the size of the input when the head is not complete.
    std::size_t body_offset = 0;
};

// An unsigned 16-bit decimal with an optional leading '+', else `fallback`.
std::uint16_t parse_port_or(std::string_view text, std::uint16_t fallback);

// The first read of a client, decoded lossily as UTF-8: request line
// "METHOD TARGET ...", CONNECT host[:port] (default 443), or an absolute
// URI (default 443 for https, else 80) or the Host header (default 80).
HttpProxyHead parse_http_proxy_head(std::string_view bytes);

inline constexpr std::uint8_t kSocksSucceeded = 0;
inline constexpr std::uint8_t kSocksNotAllowed = 2;
inline constexpr std::uint8_t kSocksHostUnreachable = 4;
inline constexpr std::uint8_t kSocksCommandNotSupported = 7;
inline constexpr std::uint8_t kSocksAddressNotSupported = 8;

// The method choice, sent whatever the client offered.
inline constexpr std::string_view kSocksMethodChoice{"\x05\x00", 2};

// The 10-byte reply to a request: 127.0.0.1 port 0 for success, 0.0.0.0
// port 0 otherwise.
std::string socks_reply(std::uint8_t code);

enum class SocksStep {
    NeedMore,  // the bytes so far end inside the greeting or the request
    Close,     // version of the greeting is not 5: close without a reply
    Reply,     // greeting answered, then the reply `code` and close
    Connect,   // greeting answered, then decide on host and port
};

struct SocksParse {
    SocksStep step = SocksStep::NeedMore;
    std::size_t greeting_size = 0;  // bytes of the greeting, once complete
    std::uint8_t code = 0;          // Reply
    std::string host;               // Connect
    std::uint16_t port = 0;         // Connect
    std::size_t consumed = 0;       // Reply and Connect: bytes of greeting and request
};

// Reads a client's bytes from the start of the connection.
SocksParse parse_socks(std::string_view bytes);

// Eight big-endian groups in lower-case hexadecimal, no zero compression.
std::string format_ipv6_groups(const std::uint8_t* bytes16);

}  // namespace orvo::sandbox
