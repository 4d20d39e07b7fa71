#include "comm/tunnel/ws_endpoint.h"

#include <algorithm>

namespace orvo::comm {

namespace {

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool ipv6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

std::unexpected<WsEndpointProblem> malformed(std::string detail) {
    return std::unexpected(WsEndpointProblem{WsEndpointProblem::Kind::Malformed, std::move(detail)});
}

}  // namespace

std::string WsEndpoint::url() const {
    std::string out = tls ? "wss://" : "ws://";
    out += host;
    if (!port.empty()) out += ":" + port;
    out += target;
    return out;
}

bool WsEndpoint::loopback() const { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

std::expected<WsEndpoint, WsEndpointProblem> parse_ws_endpoint(std::string_view text) {
    WsEndpoint ep;
    std::string_view rest = text;
    if (rest.starts_with("wss://")) {
        ep.tls = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else {
        return std::unexpected(WsEndpointProblem{WsEndpointProblem::Kind::Scheme, {}});
    }
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return malformed("the address holds a space, a control or a non-ASCII byte");
    }
    if (rest.find('\\') != std::string_view::npos) return malformed("the address holds a backslash");
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) {
        return std::unexpected(WsEndpointProblem{WsEndpointProblem::Kind::UserInfo, {}});
    }
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return malformed("unclosed IPv6 literal");
        auto inner = authority.substr(1, close - 1);
        if (inner.empty() || !std::all_of(inner.begin(), inner.end(), ipv6_char)) return malformed("bad IPv6 literal");
        ep.host = std::string(authority.substr(0, close + 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return malformed("junk after the IPv6 literal");
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        ep.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (ep.host.empty()) return malformed("no host");
        if (!std::all_of(ep.host.begin(), ep.host.end(), host_char)) return malformed("bad host name");
    }
    if (authority.find(':') != std::string_view::npos && !authority.starts_with('[') && port.empty()) {
        return malformed("empty port");
    }
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
            return malformed("bad port");
        }
        ep.port = std::string(port);
    }
    if (tail.empty()) {
        ep.target = "/";
    } else if (tail.front() == '?') {
        ep.target = "/" + std::string(tail);
    } else {
        ep.target = std::string(tail);
    }
    if (!ep.tls && !ep.loopback()) return std::unexpected(WsEndpointProblem{WsEndpointProblem::Kind::Plaintext, {}});
    return ep;
}

}  // namespace orvo::comm
