#pragma once
// The one reading of a ws:// or wss:// address that both the safety check
// and the dial use: the dial goes to the address rebuilt from the parts
// checked here, never to the text as given.
#include <expected>
#include <string>
#include <string_view>

namespace orvo::comm {

struct WsEndpoint {
    bool tls = false;
    std::string host;  // a bracketed IPv6 literal keeps its brackets
    std::string port;  // "" when the address has none
    std::string target = "/";
    // scheme://host[:port]target
    std::string url() const;
    // localhost, 127.0.0.1 or [::1], exactly.
    bool loopback() const;
};

struct WsEndpointProblem {
    enum class Kind {
        Scheme,     // neither "wss://" nor "ws://" (compared byte for byte)
        UserInfo,   // a user name or password before the host
        Malformed,  // see `detail`
        Plaintext,  // ws:// to a host that is not this machine
    };
    Kind kind;
    std::string detail;
};

std::expected<WsEndpoint, WsEndpointProblem> parse_ws_endpoint(std::string_view text);

}  // namespace orvo::comm
