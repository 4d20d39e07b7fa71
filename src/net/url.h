#pragma once
// URL parsing and host resolution for outbound requests: our own parser,
// which reads a URL as libcurl's transfer will (numeric IPv4 host forms such
// as 2130706433 or 0x7f.1 come out as dotted addresses) without loading
// libcurl, and the system resolver.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::net {

struct UrlParts {
    std::string url;           // the normalised whole
    std::string scheme;        // lower case
    std::string host;          // as parsed; an IPv6 literal without brackets
    bool host_is_ip = false;   // an IPv4 or IPv6 literal
    std::string port;          // the explicit port, "" when none
    std::string effective_port;  // the explicit port or the scheme's default ("" when unknown)
    std::string path;          // as written (still percent-encoded), "/" when none
};

// Any scheme is accepted here; the caller decides which it takes. The error
// is the parser's own text.
std::expected<UrlParts, std::string> parse_url(std::string_view text);

// `reference` resolved against `base` (relative references allowed), its
// fragment dropped.
std::expected<std::string, std::string> resolve_url_reference(std::string_view base, std::string_view reference);

// The addresses (as text) that the system resolver gives for the host; an
// error text when it fails. Blocks while the resolver works.
std::expected<std::vector<std::string>, std::string> resolve_host_addresses(const std::string& host,
                                                                           const std::string& port);

}  // namespace orvo::net
